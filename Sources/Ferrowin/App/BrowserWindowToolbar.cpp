// The toolbar, the View Options and main menus, and the window commands they and the menu bar
// send.

#include "App/AppDelegate.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/MainMenu.hpp"
#include "App/ShortcutsWindow.hpp"
#include "Model/Localization.hpp"
#include "Views/FileItemText.hpp"
#include "Views/FileViews.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolBar>

namespace ferrowin {
namespace {

QWidget* spacer(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return view;
}

QAction* checked(QMenu& menu, const std::string& title, bool on, std::function<void()> run) {
    auto* item = addClosureItem(menu, title, std::move(run));
    item->setCheckable(true);
    item->setChecked(on);
    return item;
}

} // namespace

void BrowserWindow::buildToolbar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName("TarnquillBrowser");
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    auto* sidebarButton = toolbarButton("sidebar.leading", L("Toggle Sidebar"),
                                        [this] { perform("toggleSidebar:"); });
    sidebarButton->setObjectName("sidebar");
    toolbar_->addWidget(sidebarButton);
    toolbarButtons_["sidebar"] = sidebarButton;
    for (const auto& [name, back] : {std::pair{"back", true}, std::pair{"forward", false}}) {
        const std::string help = L(back ? "Back" : "Forward");
        auto* button = new HistoryButton(toolbar_);
        button->setObjectName(name);
        button->setIcon(symbolIcon(back ? "chevron.backward" : "chevron.forward"));
        button->setAutoRaise(true);
        button->setFixedSize(34, 28);
        button->setToolTip(qs(help + L(" · right-click for history")));
        button->setAccessibleName(qs(help));
        auto alive = weak();
        const bool direction = back;
        connect(button, &QToolButton::clicked, this,
                [this, direction] { perform(direction ? "goBack:" : "goForward:"); });
        button->historyMenu = [this, alive, direction]() -> QMenu* {
            return alive.expired() ? new QMenu : historyMenu(direction);
        };
        button->openInTab = [this, alive, direction] {
            if (!alive.expired())
                openHistoryInTab(direction);
        };
        toolbar_->addWidget(button);
        toolbarButtons_[name] = button;
    }
    toolbar_->addWidget(spacer(toolbar_));

    auto* locationItem = new QWidget(toolbar_);
    locationItem->setObjectName("location");
    locationItem->setFixedSize(400, 28);
    auto* stack = new QStackedLayout(locationItem);
    stack->setStackingMode(QStackedLayout::StackAll);
    locationBar_ = new LocationBar(main_, locationItem);
    stack->addWidget(locationBar_);
    searchRow_ = new QWidget(locationItem);
    searchRow_->setObjectName("searchRow");
    auto* row = new QHBoxLayout(searchRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    searchField_ = new QLineEdit(searchRow_);
    searchField_->setObjectName("searchFiles");
    searchField_->setPlaceholderText(qs(L("Search in this folder")));
    searchField_->setAccessibleName(qs(L("Search files")));
    searchField_->setClearButtonEnabled(true);
    connect(searchField_, &QLineEdit::textEdited, this, [this] { searchChanged(); });
    auto* optionsButton =
        toolbarButton("slider.horizontal.3", L("Search Options"), [this] { showSearchOptions(); });
    optionsButton->setObjectName("searchOptionsButton");
    row->addWidget(searchField_, 1);
    row->addWidget(optionsButton);
    stack->addWidget(searchRow_);
    searchRow_->hide();
    toolbar_->addWidget(locationItem);
    toolbar_->addWidget(spacer(toolbar_));

    auto* searchButton =
        toolbarButton("magnifyingglass", L("Search"), [this] { perform("beginSearch:"); });
    searchButton->setObjectName("search");
    toolbar_->addWidget(searchButton);
    toolbarButtons_["search"] = searchButton;

    auto* view = new QWidget(toolbar_);
    view->setObjectName("view");
    view->setAccessibleName(qs(L("Grid or list view")));
    auto* segments = new QHBoxLayout(view);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    viewControl_ = new QButtonGroup(view);
    viewControl_->setExclusive(true);
    const std::pair<const char*, const char*> modes[] = {{"square.grid.2x2", "Grid View"},
                                                         {"list.bullet", "List View"}};
    for (int i = 0; i < 2; ++i) {
        auto* segment = new QToolButton(view);
        segment->setObjectName(i == 0 ? "gridSegment" : "listSegment");
        segment->setIcon(symbolIcon(modes[i].first));
        segment->setCheckable(true);
        segment->setAutoRaise(true);
        segment->setToolTip(qs(L(modes[i].second)));
        viewControl_->addButton(segment, i);
        segments->addWidget(segment);
    }
    connect(viewControl_, &QButtonGroup::idClicked, this,
            [this](int id) { setView(id == 0 ? ViewMode::grid : ViewMode::list); });
    toolbar_->addWidget(view);

    auto* options = toolbarButton("line.3.horizontal.decrease", L("View Options"), [this] {
        auto* button = toolbarButtons_["options"];
        QMenu* menu = viewOptionsMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
    });
    options->setObjectName("options");
    toolbar_->addWidget(options);
    toolbarButtons_["options"] = options;
}

void BrowserWindow::updateToolbar() {
    const auto& history = activeTab().history;
    if (auto* back = toolbarButtons_["back"])
        back->setEnabled(history.canBack());
    if (auto* forward = toolbarButtons_["forward"])
        forward->setEnabled(history.canForward());
    locationBar_->setVisible(!searchVisible_);
    searchRow_->setVisible(searchVisible_);
    if (auto* segment = viewControl_->button(activeTab().view == ViewMode::list ? 1 : 0))
        segment->setChecked(true);
    searchField_->setPlaceholderText(
        qs(search_.everywhere ? L("Search Everywhere")
                              : L("Search in %@", Localization::fileArgument(location().title()))));
    // The menu's actions answer keys only while enabled: they follow the toolbar at once.
    refreshMenus();
}

QMenu* BrowserWindow::viewOptionsMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName("viewOptionsMenu");
    const auto& tab = activeTab();
    auto alive = weak();
    for (SortKey key : SortKeys::allCases()) {
        const std::string raw(SortKeys::rawValue(key));
        auto* item = checked(*menu, L("Sort by %@", SortKeys::title(key)), tab.sort.key == key,
                             [this, alive, raw] {
                                 if (!alive.expired())
                                     sortChoice(raw);
                             });
        item->setData(qs(raw));
    }
    menu->addSeparator();
    checked(*menu, L("Reverse Order"), !tab.sort.ascending, [this] { perform("reverseSort:"); });
    checked(*menu, L("Folders First"), tab.sort.foldersFirst,
            [this] { perform("toggleFoldersFirst:"); });
    checked(*menu, L("Show Hidden Files"), tab.showHidden, [this] { perform("toggleHidden:"); });
    menu->addSeparator();
    addClosureItem(*menu, L("Larger Icons"), [this] { zoom(true); });
    addClosureItem(*menu, L("Smaller Icons"), [this] { zoom(false); });
    if (tab.view == ViewMode::list) {
        auto* columns = menu->addMenu(qs(L("Visible Columns")));
        columns->setObjectName("visibleColumns");
        // The list's own columns in its order, the name column always shown.
        for (const auto& column : files_->listColumnStates()) {
            if (column.key == "name" || isTrashColumn(column.key))
                continue;
            const std::string id = column.key;
            const auto title = listColumns()[std::size_t(listColumnIndex(id))].title;
            auto* item = checked(*columns, L(title), !column.hidden, [this, alive, id] {
                if (!alive.expired())
                    toggleColumn(id);
            });
            item->setData(qs(id));
        }
    }
    return menu;
}

QMenu* BrowserWindow::mainMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName("windowMainMenu");
    AppDelegate* app = &app_;
    auto alive = weak();
    const auto command = [&](const char* title, const char* action) {
        const std::string name = action;
        addClosureItem(
            *menu, L(title),
            [this, alive, name] {
                if (!alive.expired())
                    perform(name);
            },
            validate(name));
    };
    addClosureItem(*menu, L("New Window"), [app] { app->newWindowCommand(); });
    command("New Tab", "newTab:");
    command("Show All Tabs", "showTabOverview:");
    command("Reopen Closed Tab", "reopenClosedTab:");
    menu->addSeparator();
    const std::string undo = fileUndoManager.undoActionName();
    const std::string redo = fileUndoManager.redoActionName();
    addClosureItem(
        *menu, undo.empty() ? L("Undo") : L("Undo") + " " + undo,
        [this] { perform("undoFileOperation:"); }, fileUndoManager.canUndo());
    addClosureItem(
        *menu, redo.empty() ? L("Redo") : L("Redo") + " " + redo,
        [this] { perform("redoFileOperation:"); }, fileUndoManager.canRedo());
    menu->addSeparator();
    command("New Folder…", "createFolder:");
    command("Bookmark This Location", "bookmarkFolder:");
    command("Properties", "showProperties:");
    command("Refresh", "refresh:");
    addClosureItem(*menu, L("File Operations"), [this, alive] {
        if (!alive.expired())
            showOperationDetails();
    });
    menu->addSeparator();
    command("Keyboard Shortcuts", "showShortcuts:");
    addClosureItem(*menu, L("Ferrowin Help"), [this] { perform("openFerrowinHelp:"); });
    addClosureItem(*menu, L("Settings…"), [app] { app->settings(); });
    return menu;
}

void BrowserWindow::setView(ViewMode mode) {
    activeTab().view = mode;
    applyPreferences();
    updateToolbar();
    files_->focus();
    app_.persist();
}

void BrowserWindow::sortChoice(const std::string& raw) {
    activeTab().sort.key = SortKeys::fromRawValue(raw).value_or(SortKey::name);
    listingController().resort();
}

void BrowserWindow::sortChanged(const std::string& column, bool ascending) {
    activeTab().sort.key = listColumnSortKey(column).value_or(SortKey::name);
    activeTab().sort.ascending = ascending;
    listingController().resort();
}

void BrowserWindow::toggleColumn(const std::string& identifier) {
    auto& columns = activeTab().columns;
    if (const auto found = std::find(columns.begin(), columns.end(), identifier);
        found != columns.end())
        columns.erase(found);
    else
        columns.push_back(identifier);
    applyPreferences();
    app_.persist();
}

void BrowserWindow::zoom(bool in) {
    auto& tab = activeTab();
    tab.zoom = in ? std::min(tab.zoom + 16, 160.0) : std::max(tab.zoom - 16, 48.0);
    applyPreferences();
    app_.persist();
}

bool BrowserWindow::validate(std::string_view action) const {
    if (const auto opening = validateOpening(action))
        return *opening;
    if (const auto clipboard = validateClipboard(action))
        return *clipboard;
    if (const auto selection = validateSelection(action))
        return *selection;
    const auto& history = activeTab().history;
    if (action == "undo:" || action == "undoFileOperation:")
        return fileUndoManager.canUndo();
    if (action == "redo:" || action == "redoFileOperation:")
        return fileUndoManager.canRedo();
    if (action == "goBack:")
        return history.canBack();
    if (action == "goForward:")
        return history.canForward();
    if (action == "nextTab:" || action == "previousTab:")
        return tabs_.size() > 1;
    if (action == "reopenClosedTab:")
        return !app_.closedTabs.empty();
    if (action == "bookmarkFolder:")
        return location().isFolder();
    if (const auto creation = validateCreation(action))
        return *creation;
    if (const auto answer = validateTrashAndArchive(action))
        return *answer;
    if (const auto answer = validateProperties(action))
        return *answer;
    if (const auto answer = validateBatchRename(action))
        return *answer;
    if (const auto answer = validateTransfers(action))
        return *answer;
    // A command whose operation is not part of the browser window yet.
    if (action == "showPackageContents:")
        return false;
    return true;
}

void BrowserWindow::perform(std::string_view action) {
    auto& tab = activeTab();
    auto& history = tab.history;
    const std::string name(action);
    if (performCreation(action) || performOpening(action) || performClipboard(action) ||
        performTransfers(action) || performSelection(action)) {
        refreshMenus();
        return;
    }
    if (name == "undo:" || name == "undoFileOperation:") {
        fileUndoManager.undo();
    } else if (name == "redo:" || name == "redoFileOperation:") {
        fileUndoManager.redo();
    } else if (name == "newTab:") {
        addTab(newBrowsingLocation());
    } else if (name == "duplicateCurrentTab:") {
        duplicateTab(tab.id);
    } else if (name == "reopenClosedTab:") {
        reopenClosedTab();
    } else if (name == "closeCurrentTab:") {
        closeTab(tab.id);
    } else if (name == "showTabOverview:") {
        showTabOverview();
    } else if (name == "nextTab:" || name == "previousTab:") {
        const auto count = std::int64_t(tabs_.size());
        switchTab(tabs_[std::size_t((active_ + (name == "nextTab:" ? 1 : count - 1)) % count)].id);
    } else if (name == "goBack:" || name == "goForward:") {
        const bool back = name == "goBack:";
        if (back ? !history.canBack() : !history.canForward())
            return;
        saveNavigation();
        back ? history.back() : history.forward();
        activate(false);
        app_.persist();
    } else if (name == "parentFolder:") {
        const Location shown = location();
        if (!shown.isFolder())
            return;
        const auto& path = shown.folderPath();
        const auto slash = path.rfind('/');
        navigate(Location::folder(
            slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash)));
    } else if (name == "editLocation:") {
        searchVisible_ = false;
        updateToolbar();
        locationBar_->edit();
    } else if (name == "toggleHidden:") {
        tab.showHidden = !tab.showHidden;
        listingController().resort();
    } else if (name == "refresh:") {
        observation().resetRetry();
        reload();
    } else if (name == "selectAllFiles:" || name == "selectAll:") {
        files_->selectAll();
    } else if (name == "toggleSidebar:") {
        sidebar_->setVisible(sidebar_->isHidden());
    } else if (name == "gridView:" || name == "listView:") {
        setView(name == "gridView:" ? ViewMode::grid : ViewMode::list);
    } else if (name == "beginSearch:") {
        beginSearch();
    } else if (name == "zoomIn:" || name == "zoomOut:") {
        zoom(name == "zoomIn:");
    } else if (name == "reverseSort:") {
        tab.sort.ascending = !tab.sort.ascending;
        listingController().resort();
    } else if (name == "toggleFoldersFirst:") {
        tab.sort.foldersFirst = !tab.sort.foldersFirst;
        listingController().resort();
    } else if (name == "bookmarkFolder:") {
        if (const auto path = location().path())
            app_.addBookmarks({*path});
    } else if (name == "openFerrowinHelp:") {
        for (const auto& menu : MainMenu::table())
            for (const auto& item : menu.items)
                if (item.action == "openFerrowinHelp:")
                    MainMenu::perform(app_, *this, item);
    } else if (name == "showShortcuts:") {
        ShortcutsWindow::showOn(this);
    } else if (name == "performMiniaturize:") {
        showMinimized();
    } else if (name == "performZoom:") {
        isMaximized() ? showNormal() : showMaximized();
    } else if (performTrashAndArchive(name) || performProperties(name) ||
               performBatchRename(name)) {
    }
    refreshMenus();
}

} // namespace ferrowin
