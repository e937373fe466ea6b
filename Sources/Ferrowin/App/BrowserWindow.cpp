#include "BrowserWindow.hpp"

#include "App/AppDelegate.hpp"
#include "App/MainMenu.hpp"
#include "Model/Localization.hpp"
#include "Model/SessionRestore.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

namespace ferrowin {
namespace {

double primaryScreenHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

} // namespace

BrowserWindow::BrowserWindow(AppDelegate& app, WindowState state)
    : app_(app), tabs_(std::move(state.tabs)), active_(state.active),
      sidebarWidth_(state.sidebarWidth) {
    setObjectName("browserWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    location_ = new QLabel(content);
    location_->setObjectName("locationLabel");
    location_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    selected_ = new QLabel(content);
    selected_->setObjectName("selectionLabel");
    layout->addWidget(location_);
    layout->addWidget(selected_);
    layout->addStretch();
    setCentralWidget(content);
    selection_ = activeTab().history.current().selection;
    MainMenu::install(*this, app_);
    if (const auto frame = WindowFrame::parse(state.frame)) {
        const Rect topLeft = WindowFrame::toTopLeft(*frame, primaryScreenHeight());
        setGeometry(int(topLeft.x), int(topLeft.y), int(topLeft.width), int(topLeft.height));
    } else {
        resize(900, 600);
    }
    refresh();
}

BrowserWindow::~BrowserWindow() {
    // Focus moves while the base class tears the window down: the menu must not look at it.
    menuRefresh = nullptr;
    QObject::disconnect(qApp, nullptr, this, nullptr);
}

Location BrowserWindow::newBrowsingLocation() const {
    return tabs_[static_cast<std::size_t>(active_)].history.current().location;
}

void BrowserWindow::saveNavigation() {
    activeTab().history.current().selection = selection_;
}

std::string BrowserWindow::frameText() const {
    if (!isVisible())
        return {};
    const QRect g = geometry();
    return WindowFrame::text(WindowFrame::toBottomLeft(
        Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())},
        primaryScreenHeight()));
}

WindowState BrowserWindow::capture() {
    saveNavigation();
    return SessionRestore::window(tabs_, active_, frameText(), sidebarWidth_);
}

void BrowserWindow::switchTab(const Uuid& id) {
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].id == id) {
            saveNavigation();
            active_ = std::int64_t(i);
            selection_ = activeTab().history.current().selection;
        }
    refresh();
}

void BrowserWindow::navigate(const Location& location) {
    saveNavigation();
    activeTab().history.navigate(location);
    selection_ = activeTab().history.current().selection;
    refresh();
    app_.persist();
}

void BrowserWindow::addTab(const Location& location) {
    saveNavigation();
    TabState tab = TabState::make(location);
    const auto& current = activeTab();
    tab.view = current.view;
    tab.sort = current.sort;
    tab.showHidden = current.showHidden;
    tab.zoom = current.zoom;
    tab.columns = current.columns;
    tabs_.insert(tabs_.begin() + active_ + 1, std::move(tab));
    ++active_;
    selection_.clear();
    refresh();
    app_.persist();
}

void BrowserWindow::setSelection(std::set<std::string> selection,
                                 std::optional<std::string> reveal) {
    selection_ = std::move(selection);
    revealSelection_ = std::move(reveal);
    saveNavigation();
    refresh();
}

void BrowserWindow::closeTab() {
    if (tabs_.size() <= 1) {
        close();
        return;
    }
    app_.closedTabs.push_back(activeTab());
    if (app_.closedTabs.size() > 20)
        app_.closedTabs.erase(app_.closedTabs.begin());
    tabs_.erase(tabs_.begin() + active_);
    active_ = std::min<std::int64_t>(active_, std::int64_t(tabs_.size()) - 1);
    selection_ = activeTab().history.current().selection;
    refresh();
    app_.persist();
}

bool BrowserWindow::validate(std::string_view action) const {
    if (action == "undo:")
        return fileUndoManager.canUndo();
    if (action == "redo:")
        return fileUndoManager.canRedo();
    if (action == "goBack:")
        return tabs_[std::size_t(active_)].history.canBack();
    if (action == "goForward:")
        return tabs_[std::size_t(active_)].history.canForward();
    if (action == "parentFolder:") {
        const auto& location = tabs_[std::size_t(active_)].history.current().location;
        return location.isFolder() && location.folderPath() != "/";
    }
    if (action == "reopenClosedTab:")
        return !app_.closedTabs.empty();
    if (action == "nextTab:" || action == "previousTab:")
        return tabs_.size() > 1;
    return action == "newTab:" || action == "closeCurrentTab:" ||
           action == "duplicateCurrentTab:" || action == "performMiniaturize:" ||
           action == "performZoom:" || action == "bookmarkFolder:";
}

void BrowserWindow::perform(std::string_view action) {
    auto& history = activeTab().history;
    if (action == "undo:") {
        fileUndoManager.undo();
    } else if (action == "redo:") {
        fileUndoManager.redo();
    } else if (action == "newTab:") {
        addTab(history.current().location);
    } else if (action == "duplicateCurrentTab:") {
        saveNavigation();
        tabs_.insert(tabs_.begin() + active_ + 1, activeTab().duplicated());
        ++active_;
        refresh();
        app_.persist();
    } else if (action == "reopenClosedTab:") {
        if (app_.closedTabs.empty())
            return;
        saveNavigation();
        tabs_.insert(tabs_.begin() + active_ + 1, app_.closedTabs.back().duplicated());
        app_.closedTabs.pop_back();
        ++active_;
        selection_ = activeTab().history.current().selection;
        refresh();
        app_.persist();
    } else if (action == "closeCurrentTab:") {
        closeTab();
    } else if (action == "nextTab:" || action == "previousTab:") {
        const auto count = std::int64_t(tabs_.size());
        switchTab(
            tabs_[std::size_t((active_ + (action == "nextTab:" ? 1 : count - 1)) % count)].id);
        app_.persist();
    } else if (action == "goBack:" || action == "goForward:") {
        saveNavigation();
        action == "goBack:" ? history.back() : history.forward();
        selection_ = history.current().selection;
        refresh();
        app_.persist();
    } else if (action == "parentFolder:") {
        const auto path = history.current().location.folderPath();
        const auto slash = path.rfind('/');
        navigate(Location::folder(slash == 0 ? "/" : path.substr(0, slash)));
    } else if (action == "bookmarkFolder:") {
        if (const auto path = history.current().location.path())
            app_.addBookmarks({*path});
    } else if (action == "performMiniaturize:") {
        showMinimized();
    } else if (action == "performZoom:") {
        isMaximized() ? showNormal() : showMaximized();
    }
}

void BrowserWindow::showError(const std::string& message) {
    auto* alert = new QMessageBox(
        QMessageBox::Warning, QString::fromStdString(L("Unable to complete action")),
        QString::fromStdString(L("Unable to complete action")), QMessageBox::Ok, this);
    alert->setObjectName("errorAlert");
    alert->setInformativeText(QString::fromStdString(message));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

void BrowserWindow::refresh() {
    const auto& tab = tabs_[static_cast<std::size_t>(active_)];
    const auto& location = tab.history.current().location;
    const QString shown =
        QString::fromStdString(location.isFolder() ? location.folderPath() : location.title());
    location_->setText(shown);
    setWindowTitle(QString::fromStdString(tab.displayName()));
    QStringList names;
    for (const auto& path : selection_)
        names << QString::fromStdString(path);
    selected_->setText(names.join('\n'));
}

void BrowserWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        app_.windowClosed(this);
}

void BrowserWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    app_.persist();
}

void BrowserWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    app_.persist();
}

} // namespace ferrowin
