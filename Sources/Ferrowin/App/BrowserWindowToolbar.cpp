// The toolbar, the View Options and main menus, and the window commands they and the menu bar
// send.

#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/MainMenu.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/ShortcutsWindow.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Browser/HistoryButton.hpp"
#include "Browser/Sidebar.hpp"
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

// Builds the window's toolbar and its two menus, and routes what they send. Controls call perform
// with an Action, or go straight to the pane, the tab set or the app. perform carries out a few
// window actions itself and passes the rest to commands(), which also answers validate.
// updateToolbar later brings the controls into line with the active tab and the search bar, so
// buildToolbar must have run before it. The menus are built anew on each request, and their ticks
// and enabled items show the state at that moment.
QWidget* spacer(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return view;
}

// The tick is set once, from the state at building. The action is returned so that callers can
// attach the key it stands for as its data.
QAction* checked(QMenu& menu, const std::string& title, bool on, std::function<void()> run) {
    auto* item = addClosureItem(menu, title, std::move(run));
    item->setCheckable(true);
    item->setChecked(on);
    return item;
}

} // namespace

// Creates the widgets from the leading edge to the trailing one and files the buttons that are
// needed again in toolbarButtons_ under their names.
void BrowserWindow::buildToolbar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName("TarnquillBrowser");
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    // QMainWindow offers each toolbar's toggle action in its context menu; hiding the action keeps
    // the user from switching this toolbar off there.
    toolbar_->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    auto* sidebarButton = toolbarButton("sidebar.leading", L("Toggle Sidebar"),
                                        [this] { perform(Action::toggleSidebar); });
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
        // A copy of its own for the closures to take by value, as they run long after the loop's
        // pair has gone.
        const bool direction = back;
        connect(button, &QToolButton::clicked, this,
                [this, direction] { perform(direction ? Action::goBack : Action::goForward); });
        // Hands back an empty menu, not null, once the window has gone.
        button->historyMenu = [this, alive, direction]() -> QMenu* {
            return alive.expired() ? new QMenu : tabSet().historyMenu(direction);
        };
        button->openInTab = [this, alive, direction] {
            if (!alive.expired())
                tabSet().openHistoryInTab(direction);
        };
        toolbar_->addWidget(button);
        toolbarButtons_[name] = button;
    }
    // This spacer and the one after the location item both expand, so they share the spare width
    // and keep the location between the two groups of buttons.
    toolbar_->addWidget(spacer(toolbar_));

    auto* locationItem = new QWidget(toolbar_);
    locationItem->setObjectName("location");
    locationItem->setFixedSize(400, 28);
    auto* stack = new QStackedLayout(locationItem);
    // StackAll leaves both layers shown at once, where the default mode would show only the
    // current one. Visibility is therefore set by hand: the search row starts hidden, and
    // updateToolbar then shows one of the two.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(&pane().buildLocationBar(locationItem));
    auto* searchRow = new QWidget(locationItem);
    searchRow->setObjectName("searchRow");
    auto* row = new QHBoxLayout(searchRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Hands the row and its field to the search bar first, because every field() call below relies
    // on it.
    pane().searchBar().setWidgets(searchRow, new QLineEdit(searchRow));
    pane().searchBar().field()->setObjectName("searchFiles");
    pane().searchBar().field()->setPlaceholderText(qs(L("Search in this folder")));
    pane().searchBar().field()->setAccessibleName(qs(L("Search files")));
    pane().searchBar().field()->setClearButtonEnabled(true);
    // textEdited fires for the user's typing but not for setText, so filling the field from code
    // does not start a search.
    connect(pane().searchBar().field(), &QLineEdit::textEdited, this,
            [this] { pane().searchBar().changed(); });
    auto* optionsButton = toolbarButton("slider.horizontal.3", L("Search Options"),
                                        [this] { pane().searchBar().showOptions(); });
    optionsButton->setObjectName("searchOptionsButton");
    row->addWidget(pane().searchBar().field(), 1);
    row->addWidget(optionsButton);
    stack->addWidget(searchRow);
    searchRow->hide();
    toolbar_->addWidget(locationItem);
    toolbar_->addWidget(spacer(toolbar_));

    auto* searchButton =
        toolbarButton("magnifyingglass", L("Search"), [this] { perform(Action::beginSearch); });
    searchButton->setObjectName("search");
    toolbar_->addWidget(searchButton);
    toolbarButtons_["search"] = searchButton;

    auto* view = new QWidget(toolbar_);
    view->setObjectName("view");
    view->setAccessibleName(qs(L("Grid or list view")));
    auto* segments = new QHBoxLayout(view);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // The ids given below are the contract with the rest: 0 is grid and 1 is list, both in the
    // click handler and in updateToolbar.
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
    // idClicked comes from clicks only, so when updateToolbar checks a segment it does not set the
    // view again.
    connect(viewControl_, &QButtonGroup::idClicked, this,
            [this](int id) { pane().setView(id == 0 ? ViewMode::grid : ViewMode::list); });
    toolbar_->addWidget(view);

    auto* options = toolbarButton("line.3.horizontal.decrease", L("View Options"), [this] {
        // Looked up at the click, since the button is still being created when this closure is
        // made. It relies on the entry stored under the same name at the end of this method.
        auto* button = toolbarButtons_["options"];
        QMenu* menu = viewOptionsMenu();
        // The menu is a child of the window, so without this each opening would leave one more
        // behind until the window closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
    });
    options->setObjectName("options");
    toolbar_->addWidget(options);
    toolbarButtons_["options"] = options;
}

// Reads the active tab and the search bar and sets every dependent control from them, so it can be
// called after any change and repeated without harm.
void BrowserWindow::updateToolbar() {
    const auto& history = tabSet().activeTab().history;
    // Looking up a name that was not stored gives a null button, hence the tests.
    if (auto* back = toolbarButtons_["back"])
        back->setEnabled(history.canBack());
    if (auto* forward = toolbarButtons_["forward"])
        forward->setEnabled(history.canForward());
    // The location bar and the search row share one place, and these two opposite settings ensure
    // that just one of them shows.
    pane().locationBar()->setVisible(!pane().searchBar().visible());
    pane().searchBar().row()->setVisible(pane().searchBar().visible());
    if (auto* segment = viewControl_->button(tabSet().activeTab().view == ViewMode::list ? 1 : 0))
        segment->setChecked(true);
    pane().searchBar().field()->setPlaceholderText(
        qs(pane().searchBar().options().everywhere
               ? L("Search Everywhere")
               : L("Search in %@", Localization::fileArgument(tabSet().location().title()))));
    // The menu's actions answer keys only while enabled: they follow the toolbar at once.
    refreshMenus();
}

// The caller owns the closing of the menu: the toolbar button marks it to delete itself. Each
// closure that captures the weak handle checks it before touching the window.
QMenu* BrowserWindow::viewOptionsMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName("viewOptionsMenu");
    const auto& tab = tabSet().activeTab();
    auto alive = weak();
    for (SortKey key : SortKeys::allCases()) {
        const std::string raw(SortKeys::rawValue(key));
        // The raw value serves twice: the closure passes it to sortChoice, and the action carries
        // it as data, which identifies the item whatever the language of its title.
        auto* item = checked(*menu, L("Sort by %@", SortKeys::title(key)), tab.sort.key == key,
                             [this, alive, raw] {
                                 if (!alive.expired())
                                     pane().sortChoice(raw);
                             });
        item->setData(qs(raw));
    }
    menu->addSeparator();
    // Ticked when the order is descending, the opposite of the stored flag.
    checked(*menu, L("Reverse Order"), !tab.sort.ascending,
            [this] { perform(Action::reverseSort); });
    checked(*menu, L("Folders First"), tab.sort.foldersFirst,
            [this] { perform(Action::toggleFoldersFirst); });
    checked(*menu, L("Show Hidden Files"), tab.showHidden,
            [this] { perform(Action::toggleHidden); });
    menu->addSeparator();
    addClosureItem(*menu, L("Larger Icons"), [this] { pane().zoom(true); });
    addClosureItem(*menu, L("Smaller Icons"), [this] { pane().zoom(false); });
    if (tab.view == ViewMode::list) {
        auto* columns = menu->addMenu(qs(L("Visible Columns")));
        columns->setObjectName("visibleColumns");
        // The list's own columns in its order, the name column always shown.
        for (const auto& column : pane().files()->listColumnStates()) {
            // The name column cannot be hidden, so it is not offered. The Trash's columns are left
            // out too, as they come with that location and not from the tab's own choice.
            if (column.key == "name" || isTrashColumn(column.key))
                continue;
            const std::string id = column.key;
            // The index is used without a check, so each key from listColumnStates must be one
            // that listColumnIndex knows.
            const auto title = listColumns()[std::size_t(listColumnIndex(id))].title;
            auto* item = checked(*columns, L(title), !column.hidden, [this, alive, id] {
                if (!alive.expired())
                    pane().toggleColumn(id);
            });
            item->setData(qs(id));
        }
    }
    return menu;
}

// Mixes three kinds of item: window actions sent through perform, app commands that need only the
// app, and the operations panel. An item's enabled state is fixed as the menu is built.
QMenu* BrowserWindow::mainMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName("windowMainMenu");
    // New Window and Settings capture this pointer and not the window, so they do not depend on
    // the window still being there.
    AppDelegate* app = &app_;
    auto alive = weak();
    // The same Action is used for the enabled state now and for the call later, so the two cannot
    // drift apart.
    const auto command = [&](const char* title, Action action) {
        addClosureItem(
            *menu, L(title),
            [this, alive, action] {
                if (!alive.expired())
                    perform(action);
            },
            validate(action));
    };
    addClosureItem(*menu, L("New Window"), [app] { app->newWindowCommand(); });
    command("New Tab", Action::newTab);
    command("Show All Tabs", Action::showTabOverview);
    command("Reopen Closed Tab", Action::reopenClosedTab);
    menu->addSeparator();
    // The name of the pending operation is added to the title: a name of Rename gives Undo Rename,
    // while an empty one leaves the bare word. Whether the item is enabled depends on canUndo or
    // canRedo, not on the name.
    const std::string undo = fileUndoManager().undoActionName();
    const std::string redo = fileUndoManager().redoActionName();
    addClosureItem(
        *menu, undo.empty() ? L("Undo") : L("Undo") + " " + undo,
        [this] { perform(Action::undoFileOperation); }, fileUndoManager().canUndo());
    addClosureItem(
        *menu, redo.empty() ? L("Redo") : L("Redo") + " " + redo,
        [this] { perform(Action::redoFileOperation); }, fileUndoManager().canRedo());
    menu->addSeparator();
    command("New Folder…", Action::createFolder);
    command("Bookmark This Location", Action::bookmarkFolder);
    command("Properties", Action::showProperties);
    command("Refresh", Action::refresh);
    addClosureItem(*menu, L("File Operations"), [this, alive] {
        if (!alive.expired())
            showOperationDetails();
    });
    menu->addSeparator();
    command("Keyboard Shortcuts", Action::showShortcuts);
    addClosureItem(*menu, L("Ferrowin Help"), [this] { perform(Action::openFerrowinHelp); });
    addClosureItem(*menu, L("Settings…"), [app] { app->settings(); });
    return menu;
}

bool BrowserWindow::validate(Action action) const {
    return commands().validate(action);
}

// Keyboard, toolbar and menu actions meet here, whichever control sent them.
void BrowserWindow::perform(Action action) {
    // The window's own frame and help; every other action is a command's.
    if (action == Action::openFerrowinHelp) {
        MainMenu::perform(app_, *this, Action::openFerrowinHelp);
    } else if (action == Action::showShortcuts) {
        ShortcutsWindow::showOn(this);
    } else if (action == Action::performMiniaturize) {
        showMinimized();
    } else if (action == Action::performZoom) {
        // Zoom is a toggle: a maximized window returns to its normal size, any other is maximized.
        isMaximized() ? showNormal() : showMaximized();
    } else {
        commands().perform(action);
        // Returns before the refresh below, which serves only the window actions handled above.
        return;
    }
    refreshMenus();
}

} // namespace ferrowin
