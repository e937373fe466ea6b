#include "App/BrowserWindow.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserObservation.hpp"
#include "App/MainMenu.hpp"
#include "App/NameSheet.hpp"
#include "App/TabDragSession.hpp"
#include "App/TabOverviewWindow.hpp"
#include "Model/Localization.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Session/SessionRestore.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ferrowin {
namespace {

QPushButton* accessoryButton(const std::string& title, QWidget* parent) {
    auto* button = new QPushButton(qs(title), parent);
    button->setFlat(true);
    QFont font = button->font();
    font.setPointSizeF(8.5);
    button->setFont(font);
    button->hide();
    return button;
}

} // namespace

std::vector<BrowserWindow*>& BrowserWindow::activationOrder() {
    static std::vector<BrowserWindow*> order;
    return order;
}

BrowserWindow::BrowserWindow(AppDelegate& app, WindowState state, std::int64_t pagingThreshold,
                             std::optional<std::string> listingTemporaryDirectory)
    : app_(app), main_{app.mainExecutor(), &app.clock()},
      pagingThreshold_(std::max<std::int64_t>(pagingThreshold, 1)),
      listingTemporaryDirectory_(std::move(listingTemporaryDirectory)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("browser-" + qs(Uuid::random().text()));
    setWindowTitle("Ferrowin");
    tabs_ = std::move(state.tabs);
    if (tabs_.empty())
        tabs_.push_back(TabState::make(Location::folder(platform::homeFolder())));
    active_ = std::clamp<std::int64_t>(state.active, 0, std::int64_t(tabs_.size()) - 1);
    sidebarWidth_ = state.sidebarWidth;
    // Restored tabs: the history entry carries the search and expanded folders from now on.
    for (auto& tab : tabs_)
        if (!tab.history.current().search)
            tab.history.current().search = tab.search;
    for (auto& tab : tabs_)
        if (!tab.history.current().expandedFolders)
            tab.history.current().expandedFolders = tab.expandedFolders;

    resize(1120, 740);
    setMinimumSize(int(minimumWidth), int(minimumHeight));
    buildViews();
    MainMenu::install(*this, app_);
    restoreFrame(state.frame);
    // Shown filling its screen; the restored frame is where it returns when it is restored.
    if (state.maximized.value_or(false))
        setWindowState(windowState() | Qt::WindowMaximized);
    sidebarWidth_ = std::min(sidebarWidth_, std::max(double(width()) - 400, 170.0));
    buildToolbar();
    qApp->installEventFilter(this);
    wireSidebar();
    pathCompletion_ =
        std::make_unique<PathCompletionController>(app_.client(), locationBar_, main_);
    wireLocationBar();
    wireDrops();

    storedSelection_ = activeTab().history.current().selection;
    restoreSearch();
    sidebar_->update(app_.bookmarks());
    rebuildTabs();
    applyPreferences();
    load();
    split_->setSizes({int(sidebarWidth_), std::max(width() - int(sidebarWidth_), 1)});
    updateOperationSummary();
    activationOrder().push_back(this);
}

BrowserWindow::~BrowserWindow() {
    std::erase(activationOrder(), this);
    if (auto* drag = TabDragSession::current(); drag && drag->owner() == this)
        TabDragSession::cleanUpCurrent();
    // Focus moves while the base class tears the window down: the menu must not look at it.
    menuRefresh_ = nullptr;
    qApp->removeEventFilter(this);
    QObject::disconnect(qApp, nullptr, this, nullptr);
    pathCompletion_.reset();
}

void BrowserWindow::buildViews() {
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName("split");
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    sidebar_ = new Sidebar(split_);
    sidebar_->setMinimumWidth(170);
    sidebar_->mainMenu()->handler = [this] {
        QMenu* menu = mainMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        auto* button = sidebar_->mainMenu();
        menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
    };

    auto* content = new QWidget(split_);
    content->setObjectName("content");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tabBar_ = new QFrame(content);
    tabBar_->setObjectName("tabBar");
    tabBar_->setAutoFillBackground(true);
    tabBar_->setBackgroundRole(QPalette::Window);
    tabStrip_ = new NativeTabStrip(tabBar_);
    pin(tabStrip_, tabBar_, 4);
    column->addWidget(tabBar_);

    auto* fileArea = new QWidget(content);
    fileArea->setObjectName("fileAreaContainer");
    buildFiles(fileArea);
    fileArea_ = fileArea;
    emptyLabel_ = new QLabel(fileArea);
    emptyLabel_->setObjectName("emptyLabel");
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setWordWrap(true);
    emptyLabel_->setForegroundRole(QPalette::PlaceholderText);
    QFont large = emptyLabel_->font();
    large.setPointSizeF(12);
    emptyLabel_->setFont(large);
    emptyLabel_->hide();
    everywhereButton_ = new QPushButton(qs(L("Search Everywhere")), fileArea);
    everywhereButton_->setObjectName("everywhereButton");
    everywhereButton_->hide();
    connect(everywhereButton_, &QPushButton::clicked, this, [this] { searchEverywhere(); });
    // Neither is part of the file area's layout: they stand over the views, placed by hand.
    for (QWidget* watched :
         {fileArea, static_cast<QWidget*>(emptyLabel_), static_cast<QWidget*>(everywhereButton_)})
        watched->installEventFilter(this);
    column->addWidget(fileArea, 1);
    column->addWidget(buildStatusBar());

    split_->addWidget(sidebar_);
    split_->addWidget(content);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    connect(split_, &QSplitter::splitterMoved, this, [this] {
        if (isVisible())
            app_.persist();
    });
    setCentralWidget(split_);

    wireFiles();
}

QWidget* BrowserWindow::buildStatusBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName("statusBar");
    bar->setFixedHeight(30);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 5, 16, 5);
    layout->setSpacing(8);
    spinner_ = new QProgressBar(bar);
    spinner_->setObjectName("spinner");
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(16, 8);
    spinner_->setTextVisible(false);
    spinner_->hide();
    status_ = new QLabel(bar);
    status_->setObjectName("browserStatus");
    QFont small = status_->font();
    small.setPointSizeF(8.5);
    status_->setFont(small);
    status_->setForegroundRole(QPalette::PlaceholderText);
    externalSelectionStatus_ = new QLabel(bar);
    externalSelectionStatus_->setObjectName("externalSelectionStatus");
    externalSelectionStatus_->setMaximumWidth(180);
    externalSelectionStatus_->hide();
    cancelExternalSelectionButton_ = accessoryButton(L("Cancel"), bar);
    cancelExternalSelectionButton_->setAccessibleName(qs(L("Cancel Pending File Actions")));
    cancelExternalSelectionButton_->setObjectName("cancelExternalSelections");
    cancelExternalSelectionButton_->hide();
    connect(cancelExternalSelectionButton_, &QPushButton::clicked, this,
            [this] { perform("cancelExternalSelections:"); });
    observationButton_ = accessoryButton(L("Live updates paused"), bar);
    observationButton_->setObjectName("observationRecovery");
    observationButton_->setMaximumWidth(190);
    connect(observationButton_, &QPushButton::clicked, this, [this] { perform("refresh:"); });
    stopLoadingButton_ = accessoryButton(L("Stop"), bar);
    stopLoadingButton_->setObjectName("stopLoading");
    stopLoadingButton_->setAccessibleName(qs(L("Stop Loading")));
    connect(stopLoadingButton_, &QPushButton::clicked, this, [this] { perform("stopLoading:"); });
    layout->addWidget(spinner_);
    layout->addWidget(status_);
    layout->addStretch(1);
    layout->addWidget(externalSelectionStatus_);
    layout->addWidget(cancelExternalSelectionButton_);
    layout->addWidget(observationButton_);
    layout->addWidget(stopLoadingButton_);
    return bar;
}

void BrowserWindow::wireSidebar() {
    auto alive = weak();
    sidebar_->navigate = [this, alive](const Location& location) {
        if (!alive.expired())
            navigate(location);
    };
    sidebar_->showOperations = [this, alive] {
        if (!alive.expired())
            showOperationDetails();
    };
    sidebar_->openTab = [this, alive](const Location& location) {
        if (!alive.expired())
            addTab(location);
    };
    AppDelegate* app = &app_;
    sidebar_->openWindow = [app](const Location& location) { app->newWindow(location); };
    sidebar_->rename = [this, alive](const Uuid& id) {
        if (alive.expired())
            return;
        for (const auto& bookmark : app_.bookmarks())
            if (bookmark.id == id) {
                askName(L("Rename Bookmark"), bookmark.name, L("Rename"),
                        [this, alive, id](std::string name) {
                            if (alive.expired())
                                return;
                            try {
                                app_.renameBookmark(id, name);
                            } catch (const std::exception& error) {
                                showError(error.what());
                            }
                        });
                return;
            }
    };
    sidebar_->remove = [app](const Uuid& id) { app->removeBookmark(id); };
    sidebar_->properties = [this, alive](const std::string& path) {
        if (!alive.expired())
            lookupProperties(path);
    };
    sidebar_->reorder = [app](const Uuid& id, const Uuid& before) {
        app->reorderBookmark(id, before);
    };
}

void BrowserWindow::wireLocationBar() {
    auto alive = weak();
    locationBar_->navigate = [this, alive](const Location& location) {
        if (alive.expired())
            return;
        navigate(location);
        files_->focus();
    };
    locationBar_->submitted = [this, alive](const Location& location) {
        if (!alive.expired())
            openTypedLocation(location);
    };
    locationBar_->complete = [this, alive](const std::string& text) {
        if (alive.expired() || !pathCompletion_)
            return;
        const Location shown = location();
        pathCompletion_->complete(text,
                                  shown.isFolder() ? shown.folderPath() : platform::homeFolder());
    };
    locationBar_->menuForPath = [this, alive](const std::string& path) -> QMenu* {
        return alive.expired() ? new QMenu : breadcrumbMenu(path);
    };
    locationBar_->openPathInTab = [this, alive](const std::string& path) {
        if (!alive.expired())
            addBackgroundTabs({Location::folder(path)});
    };
}

void BrowserWindow::openTypedLocation(const Location& location) {
    if (!location.isFolder()) {
        navigate(location);
        return;
    }
    auto alive = weak();
    const auto refuse = [this, alive](const std::string& reason) {
        if (alive.expired())
            return;
        status_->setText(qs(reason));
        locationBar_->refuse(reason);
    };
    const std::string missing = L("This folder is unavailable or has been removed");
    lookupItem(
        "metadata", location.folderPath(),
        [this, alive, location, refuse, missing](FileItem item) {
            if (alive.expired())
                return;
            if (!item.isNavigable()) {
                refuse(missing);
                return;
            }
            locationBar_->field()->clearFocus();
            navigate(location);
            files_->focus();
        },
        [refuse, missing](const std::string&) { refuse(missing); });
}

void BrowserWindow::restoreFrame(const std::string& text) {
    const auto frame = WindowFrame::parse(text);
    const auto usable = [](const Rect& r) {
        for (double v : {r.x, r.y, r.width, r.height})
            if (!std::isfinite(v) || std::abs(v) > 100000)
                return false;
        return r.width >= 100 && r.height >= 100;
    };
    if (!frame || !usable(*frame)) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        return;
    }
    // The window system's own coordinates: logical, from the top left of the desktop, so a
    // frame saved at another scale factor keeps its corner and is kept on a screen.
    Rect topLeft = *frame;
    topLeft.width = std::max(topLeft.width, minimumWidth);
    topLeft.height = std::max(topLeft.height, minimumHeight);
    QRect wanted(int(std::lround(topLeft.x)), int(std::lround(topLeft.y)),
                 int(std::lround(topLeft.width)), int(std::lround(topLeft.height)));
    const QScreen* target = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(wanted)) {
            target = screen;
            break;
        }
    if (target) {
        const QRect area = target->availableGeometry();
        wanted.setWidth(std::min(wanted.width(), area.width()));
        wanted.setHeight(std::min(wanted.height(), area.height()));
        wanted.moveLeft(std::clamp(wanted.left(), area.left(), area.right() - wanted.width() + 1));
        wanted.moveTop(std::clamp(wanted.top(), area.top(), area.bottom() - wanted.height() + 1));
    }
    setGeometry(wanted);
    normalFrame_ = wanted;
}

void BrowserWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!sidebarSettled_) {
        sidebarSettled_ = true;
        split_->setSizes({int(sidebarWidth_), std::max(width() - int(sidebarWidth_), 1)});
    }
}

std::string BrowserWindow::frameText() const {
    if (!isVisible())
        return {};
    // A maximised window keeps the frame it had before, to return to it.
    QRect g = geometry();
    if (isMaximized())
        g = normalFrame_.isEmpty() ? normalGeometry() : normalFrame_;
    return WindowFrame::text(
        Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())});
}

double BrowserWindow::sidebarWidth() const {
    return sidebarSettled_ && isVisible() ? sidebar_->width() : sidebarWidth_;
}

WindowState BrowserWindow::capture() {
    saveNavigation();
    return SessionRestore::window(tabs_, active_, frameText(), sidebarWidth(),
                                  isVisible() && isMaximized());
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

void BrowserWindow::askName(const std::string& title, const std::string& value,
                            const std::string& action, std::function<void(std::string)> done) {
    NameSheet::open(this, title, value, action, std::move(done));
}

bool BrowserWindow::hasSheet() const {
    for (const auto* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal)
            return true;
    return false;
}

void BrowserWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    finishClose();
    app_.windowClosed(this);
}

void BrowserWindow::finishClose() {
    if (closing_)
        return;
    closing_ = true;
    locationBar_->cancelDropHover();
    closeExternalSelections();
    if (destinationChooser_)
        destinationChooser_->cancelChooser();
    if (auto* drag = TabDragSession::current(); drag && drag->owner() == this)
        TabDragSession::cleanUpCurrent();
    qApp->removeEventFilter(this);
    if (tabOverviewWindow_) {
        tabOverviewWindow_->dismiss();
    }
    for (auto* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        dialog->close();
    if (operationPopover_)
        operationPopover_->close();
    cancelLoading();
}

void BrowserWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    keepNormalFrame();
    app_.persist();
}

void BrowserWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    keepNormalFrame();
    app_.persist();
}

void BrowserWindow::keepNormalFrame() {
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        normalFrame_ = geometry();
}

void BrowserWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        auto& order = activationOrder();
        std::erase(order, this);
        order.insert(order.begin(), this);
    }
}

void BrowserWindow::layoutEmptyState() {
    if (!fileArea_ || !files_)
        return;
    if (files_->rowCount() > 0) {
        emptyLabel_->hide();
        everywhereButton_->hide();
        return;
    }
    const QSize area = fileArea_->size();
    const int width =
        std::clamp(emptyLabel_->sizeHint().width(), 1, std::max(area.width() - 80, 1));
    const int height =
        std::max(emptyLabel_->heightForWidth(width), emptyLabel_->sizeHint().height());
    const QRect label((area.width() - width) / 2, (area.height() - height) / 2, width, height);
    emptyLabel_->setGeometry(label);
    // The button hangs 16 points under the label, which stays centred.
    const QSize button = everywhereButton_->sizeHint();
    everywhereButton_->setGeometry((area.width() - button.width()) / 2, label.bottom() + 1 + 16,
                                   button.width(), button.height());
    emptyLabel_->raise();
    everywhereButton_->raise();
}

bool BrowserWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == fileArea_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        layoutEmptyState();
    // Shown, or given a new text while shown: placed anew once the change is complete.
    if ((watched == emptyLabel_ || watched == everywhereButton_) &&
        (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest))
        QMetaObject::invokeMethod(this, &BrowserWindow::layoutEmptyState, Qt::QueuedConnection);
    if (watched == searchField_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            closeSearch();
            return true;
        }
        if (key == Qt::Key_Down) {
            searchMoveDown();
            return true;
        }
    }
    if (event->type() != QEvent::MouseButtonPress)
        return QMainWindow::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!widget || widget->window() != this ||
        (mouse->button() != Qt::RightButton && mouse->button() != Qt::MiddleButton))
        return QMainWindow::eventFilter(watched, event);
    const QPoint position = mapFromGlobal(mouse->globalPosition().toPoint());
    if (locationBar_->handleContextEvent(this, position, mouse->button(), mouse->modifiers()))
        return true;
    for (const auto& [name, back] : {std::pair{"back", true}, std::pair{"forward", false}}) {
        const auto found = toolbarButtons_.find(name);
        if (found == toolbarButtons_.end() || !found->second->isEnabled())
            continue;
        auto* button = found->second;
        const QRect frame(button->mapTo(this, QPoint(0, 0)), button->size());
        if (!frame.contains(position))
            continue;
        if (mouse->button() == Qt::RightButton)
            static_cast<HistoryButton*>(button)->showHistory(mouse->globalPosition().toPoint());
        else
            openHistoryInTab(back);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace ferrowin
