/*
 * Builds a window's menu bar from one static table and routes the commands chosen from it.
 * Installing creates an item for each action and keeps the items in a shared list, which the menus
 * and the window's refresh function use to enable and retitle them. A triggered item is validated
 * again and then performed: editing commands go to a focused text field of that window if there is
 * one, other window commands go to the window, and the rest go to the delegate, a message box or a
 * link. Except after an edit inside a text field, performing ends by revalidating the menus of all
 * windows.
 */
#include "App/MainMenu.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ShortcutsWindow.hpp"
#include "Model/Localization.hpp"
#include "Operations/AppUpdates.hpp"
#include "Services/FileOpening.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <array>

namespace ferrowin::MainMenu {
namespace {

// An empty optional, so that separators can stand between actions in the same list of the table.
constexpr std::optional<Action> separator = std::nullopt;

// The six commands a text field can take over from the window. Validation and performing both ask
// this, so the one that enables a command is also the one that receives it.
bool isEditingAction(Action action) {
    return action == Action::undo || action == Action::redo || action == Action::cut ||
           action == Action::copy || action == Action::paste || action == Action::selectAll;
}

// The focused text field of the window, if any.
QWidget* focusedEditor(BrowserWindow& window) {
    // The focus widget belongs to the whole application, so its window is compared too: a field in
    // a dialog or in another browser window must not receive this window's command.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != &window)
        return nullptr;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
        qobject_cast<QPlainTextEdit*>(focus))
        return focus;
    return nullptr;
}

// Tells whether the editor can take the command now. Only a line edit is asked for its undo, redo
// and selection state; a multi-line editor is taken to accept all six commands.
bool editorCan(QWidget* editor, Action action) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        if (action == Action::undo)
            return line->isUndoAvailable();
        if (action == Action::redo)
            return line->isRedoAvailable();
        if (action == Action::cut || action == Action::copy)
            return line->hasSelectedText();
        // Paste and select all remain, and they stay enabled whatever the field or the clipboard
        // holds.
        return true;
    }
    return true;
}

// The editor's slot of the same name as the action ("undo", "copy", "selectAll"…).
void editorPerform(QWidget* editor, Action action) {
    // The action's name is one character longer than the slot's, so the last character is cut off.
    // The slot is then found by its text at run time: renaming one of the six actions would still
    // compile but would no longer reach the editor.
    const std::string_view name = actionInfo(action).name;
    const std::string slot(name.substr(0, name.size() - 1));
    QMetaObject::invokeMethod(editor, slot.c_str());
}

void openLink(const std::string& link) {
    FileOpening::openURI(link);
}

} // namespace

// The table is built on the first call and lives until the program ends, so references to it stay
// valid. Its titles serve both as localization keys and as the menus' object names.
const std::vector<Menu>& table() {
    static const std::vector<Menu> menus{
        {"Ferrowin",
         {Action::orderFrontStandardAboutPanel, Action::checkForUpdates, separator,
          Action::settings, separator, Action::terminate}},
        {"File",
         {Action::newWindow,
          Action::newTab,
          Action::duplicateCurrentTab,
          Action::reopenClosedTab,
          Action::closeCurrentTab,
          separator,
          Action::createEmptyFile,
          Action::createFolder,
          Action::openSelected,
          Action::openFolderInTerminal,
          Action::quickLook,
          Action::duplicateItems,
          Action::rename,
          Action::showProperties,
          separator,
          Action::trashFiles,
          Action::deleteFiles,
          Action::putBack,
          Action::emptyTrash,
          separator,
          Action::compressFiles,
          Action::extractHere,
          Action::createFolderWithSelection}},
        {"Edit",
         {Action::undo,
          Action::redo,
          separator,
          Action::cut,
          Action::copy,
          Action::copyFilenames,
          Action::copyFilenameStems,
          Action::paste,
          Action::selectAll,
          Action::selectFiles,
          Action::selectEmptyFiles,
          Action::selectFolders,
          Action::selectSymbolicLinks,
          Action::selectSameExtension,
          Action::selectSameFileType,
          Action::selectMatching,
          Action::invertSelection,
          separator,
          Action::copyLocation,
          Action::copyShellQuotedPaths,
          Action::copyFileURLs,
          Action::copyRelativePaths,
          Action::copyParentFolderPaths,
          Action::copyTo,
          Action::moveTo,
          Action::createLinks,
          Action::pasteLinks}},
        {"View",
         {Action::showTabOverview, Action::gridView, Action::listView, separator,
          Action::beginSearch, Action::editLocation, Action::toggleHidden, Action::refresh,
          Action::stopLoading, Action::toggleSidebar, Action::zoomIn, Action::zoomOut,
          Action::showOperations}},
        {"Go",
         {Action::goBack, Action::goForward, Action::parentFolder, Action::bookmarkFolder,
          Action::nextTab, Action::previousTab, Action::showItemLocation, Action::showLinkTarget}},
        {"Window", {Action::performMiniaturize, Action::performZoom, Action::arrangeInFront}},
        {"Help",
         {Action::openFerrowinHelp, Action::showShortcuts, separator, Action::openFerrowinWebsite,
          Action::openFerrowinSupport}},
    };
    return menus;
}

// Reads a key from left to right. "Cmd+Shift+n" gives up "Cmd" and then "Shift", and the remaining
// "n" becomes the N key with Ctrl and Shift held. An empty key gives an empty sequence, which
// means no shortcut.
QKeySequence keySequence(std::string_view key) {
    if (key.empty())
        return {};
    Qt::KeyboardModifiers modifiers;
    std::string_view rest = key;
    // Modifiers come first, each followed by "+"; what remains is the key ("+" itself included).
    for (;;) {
        const auto plus = rest.find('+');
        // A "+" at position 0 is the key itself. "Cmd++" loses "Cmd+" in the first pass, the
        // remaining "+" is found at 0, and the loop ends with the plus key still to be read.
        if (plus == std::string_view::npos || plus == 0)
            break;
        const auto word = rest.substr(0, plus);
        if (word == "Cmd" || word == "Ctrl")
            modifiers |= Qt::ControlModifier;
        else if (word == "Opt")
            modifiers |= Qt::AltModifier;
        else if (word == "Shift")
            modifiers |= Qt::ShiftModifier;
        else
            break;
        rest = rest.substr(plus + 1);
    }
    Qt::Key code;
    // "Delete" means the key above Return, as on a Mac keyboard, which the toolkit calls
    // Backspace; the toolkit's own Delete key is spelled "ForwardDelete" here.
    if (rest == "Delete")
        code = Qt::Key_Backspace;
    else if (rest == "ForwardDelete")
        code = Qt::Key_Delete;
    else if (rest == "Up")
        code = Qt::Key_Up;
    else if (rest == "Left")
        code = Qt::Key_Left;
    else if (rest == "Right")
        code = Qt::Key_Right;
    else if (rest == "Tab")
        code = Qt::Key_Tab;
    else if (rest == "F2")
        code = Qt::Key_F2;
    else
        code = Qt::Key(QChar(rest.front()).toUpper().unicode());
    // A key without a name above is read from its first character alone, in upper case, because
    // the toolkit's letter codes equal the capital letters: "n" becomes 0x4E, Key_N. A new key
    // with a longer name therefore needs its own branch, or "F3" would turn into F. At least one
    // character must follow the modifiers.
    return QKeySequence(QKeyCombination(modifiers, code));
}

bool validate(AppDelegate& appDelegate, BrowserWindow& window, Action action) {
    const ActionInfo& info = actionInfo(action);
    // Commands not aimed at a window need the delegate's store, apart from five that work without
    // it: quitting, the about box and the three links.
    if (info.target != ActionTarget::window) {
        return appDelegate.store() || action == Action::terminate ||
               action == Action::orderFrontStandardAboutPanel ||
               action == Action::openFerrowinHelp || action == Action::openFerrowinWebsite ||
               action == Action::openFerrowinSupport;
    }
    // With a text field in focus the editor's answer is final and the window is not asked, so Copy
    // is disabled in a line edit without selected text even when files are selected.
    if (isEditingAction(action))
        if (QWidget* editor = focusedEditor(window))
            return editorCan(editor, action);
    if (action == Action::showShortcuts)
        return true;
    return window.validate(action);
}

// Turns each index below actionCount into an action, which relies on the enumerators running from
// zero without gaps.
ActionStates validateAll(AppDelegate& appDelegate, BrowserWindow& window) {
    ActionStates states;
    for (std::size_t index = 0; index < actionCount; ++index) {
        const auto action = Action(index);
        states.set(action, validate(appDelegate, window, action));
    }
    return states;
}

// Does not check whether the command is allowed; the menu items validate just before calling it.
// The shortcuts window is tested first because its action also targets the window and would
// otherwise be passed on to it.
void perform(AppDelegate& appDelegate, BrowserWindow& window, Action action) {
    if (action == Action::showShortcuts) {
        ShortcutsWindow::showOn(&window);
    } else if (actionInfo(action).target == ActionTarget::window) {
        if (isEditingAction(action))
            if (QWidget* editor = focusedEditor(window)) {
                editorPerform(editor, action);
                // Leaves before the window sees the command, so Cut in the search field never cuts
                // files. It also skips the revalidation at the end.
                return;
            }
        window.perform(action);
    } else if (action == Action::terminate) {
        appDelegate.applicationShouldTerminate();
    } else if (action == Action::newWindow) {
        appDelegate.newWindowCommand();
    } else if (action == Action::settings) {
        appDelegate.settings();
    } else if (action == Action::showOperations) {
        appDelegate.showOperations();
    } else if (action == Action::checkForUpdates) {
        appDelegate.checkForUpdates();
    } else if (action == Action::arrangeInFront) {
        for (auto* each : appDelegate.windows())
            each->raise();
    } else if (action == Action::orderFrontStandardAboutPanel) {
        auto* about = new QMessageBox(QMessageBox::Information, "Ferrowin", "Ferrowin",
                                      QMessageBox::Ok, &window);
        // The box is opened without blocking and has no other owner waiting for it, so it deletes
        // itself when closed.
        about->setAttribute(Qt::WA_DeleteOnClose);
        about->open();
    } else if (action == Action::openFerrowinHelp) {
        openLink(FerrowinWebsite::help());
    } else if (action == Action::openFerrowinWebsite) {
        openLink(FerrowinWebsite::home());
    } else if (action == Action::openFerrowinSupport) {
        openLink(FerrowinWebsite::support());
    }
    // A command in one window can change what is possible in another, so the menus of all windows
    // are brought up to date.
    for (auto* each : appDelegate.windows())
        revalidate(*each);
}

namespace {

// Ties a menu item to its action. The item belongs to its menu, so the pointer is only borrowed.
struct Entry {
    QAction* item;
    Action action;
};

void update(BrowserWindow& window, const ActionStates& states, const Entry& entry) {
    entry.item->setEnabled(states.enabled(entry.action));
    if (entry.action == Action::undo || entry.action == Action::redo) {
        const std::string suffix = entry.action == Action::undo
                                       ? window.fileUndoManager().undoActionName()
                                       : window.fileUndoManager().redoActionName();
        // Undo and Redo name the file operation they would act on: with the name "Rename" the item
        // reads "Undo Rename". While a text field has the focus the name is left out, because the
        // command would then go to the field's own history.
        std::string title = L(actionInfo(entry.action).title);
        if (!suffix.empty() && !focusedEditor(window))
            title += " " + suffix;
        entry.item->setText(QString::fromStdString(title));
    }
}

void updateAll(BrowserWindow& window, AppDelegate& appDelegate, const std::vector<Entry>& entries) {
    // Validates once for the whole list, so that updating an item is only a lookup.
    const ActionStates states = validateAll(appDelegate, window);
    for (const auto& entry : entries)
        update(window, states, entry);
}

// The File menu's Open With: the applications of the selection, looked up when it opens.
void addOpenWith(QMenu& menu, BrowserWindow& window) {
    QMenu* submenu = menu.addMenu(QString::fromStdString(L("Open With")));
    submenu->setObjectName("fileOpenWith");
    // The submenu is rebuilt each time it opens, since the selection may have changed. A disabled
    // placeholder goes in first and is what remains if nothing suitable is selected.
    QObject::connect(submenu, &QMenu::aboutToShow, &window, [submenu, &window] {
        submenu->clear();
        submenu->addAction(QString::fromStdString(L("Finding applications…")))->setEnabled(false);
        const auto facts = window.commands().selection().selectionMenuFacts();
        if (facts.count > 0 && facts.representative())
            window.commands().opening().populateApplicationsMenu(submenu, facts);
    });
    // The submenu is not in the list of entries, so it needs its own check, made whenever the
    // parent menu opens: it is enabled only if the selection has a representative item.
    auto update = [submenu, &window] {
        submenu->menuAction()->setEnabled(
            window.commands().selection().selectionMenuFacts().representative().has_value());
    };
    QObject::connect(&menu, &QMenu::aboutToShow, &window, update);
}

} // namespace

void install(BrowserWindow& window, AppDelegate& appDelegate) {
    auto* bar = window.menuBar();
    // Shared by the lambdas below, which keep the list alive after this function returns. Menus
    // connected early in the loop also see the items added later, because they hold the same list
    // and not a copy.
    auto entries = std::make_shared<std::vector<Entry>>();
    for (const auto& menu : table()) {
        const std::string title =
            menu.title == "Ferrowin" ? std::string(menu.title) : L(menu.title);
        QMenu* qmenu = bar->addMenu(QString::fromStdString(title));
        // The object name is the title before localization, so it is the same in every language.
        qmenu->setObjectName(QString::fromUtf8(menu.title.data(), qsizetype(menu.title.size())));
        for (const auto& row : menu.items) {
            if (!row) {
                qmenu->addSeparator();
                continue;
            }
            const Action action = *row;
            const ActionInfo& info = actionInfo(action);
            QAction* item = qmenu->addAction(QString::fromStdString(L(info.title)));
            item->setObjectName(QString::fromUtf8(info.name.data(), qsizetype(info.name.size())));
            // The main key comes first because the toolkit treats the first shortcut of the list
            // as the primary one; alternate keys only add further ways to trigger the item.
            QList<QKeySequence> keys{keySequence(info.key)};
            for (auto key : info.alternateKeys)
                if (!key.empty())
                    keys.append(keySequence(key));
            item->setShortcuts(keys);
            if (action == Action::terminate)
                item->setMenuRole(QAction::QuitRole);
            QObject::connect(item, &QAction::triggered, &window, [&window, &appDelegate, action] {
                // The enabled state dates from the last refresh and may be stale by now, so the
                // command is validated again before it runs.
                if (validate(appDelegate, window, action))
                    perform(appDelegate, window, action);
            });
            entries->push_back({item, action});
            if (action == Action::openSelected)
                addOpenWith(*qmenu, window);
        }
        QObject::connect(qmenu, &QMenu::aboutToShow, &window, [&window, &appDelegate, entries] {
            updateAll(window, appDelegate, *entries);
        });
    }
    auto refresh = [&window, &appDelegate, entries] { updateAll(window, appDelegate, *entries); };
    // A change of focus can move the editing commands between a text field and the window, which
    // changes both their state and the Undo and Redo titles.
    QObject::connect(qApp, &QApplication::focusChanged, &window,
                     [&window] { window.scheduleMenuValidation(); });
    window.setMenuRefresh(refresh);
    refresh();
}

// The list of items is held by the function that installing gave to the window, so the refresh has
// to go through the window.
void revalidate(BrowserWindow& window) {
    window.refreshMenus();
}

} // namespace ferrowin::MainMenu
