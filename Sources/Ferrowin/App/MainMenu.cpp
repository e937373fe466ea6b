#include "App/MainMenu.hpp"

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

constexpr auto app = Target::app;
constexpr auto delegate = Target::delegate;

const Item separator{"-", "", ""};

bool isEditingAction(std::string_view action) {
    return action == "undo:" || action == "redo:" || action == "cut:" || action == "copy:" ||
           action == "paste:" || action == "selectAll:";
}

// The focused text field of the window, if any.
QWidget* focusedEditor(BrowserWindow& window) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != &window)
        return nullptr;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
        qobject_cast<QPlainTextEdit*>(focus))
        return focus;
    return nullptr;
}

bool editorCan(QWidget* editor, std::string_view action) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        if (action == "undo:")
            return line->isUndoAvailable();
        if (action == "redo:")
            return line->isRedoAvailable();
        if (action == "cut:" || action == "copy:")
            return line->hasSelectedText();
        return true;
    }
    return true;
}

void editorPerform(QWidget* editor, std::string_view action) {
    const std::string slot(action.substr(0, action.size() - 1));
    QMetaObject::invokeMethod(editor, slot.c_str());
}

void openLink(const std::string& link) {
    FileOpening::openURI(link);
}

} // namespace

const std::vector<Menu>& table() {
    static const std::vector<Menu> menus{
        {"Ferrowin",
         {{"About Ferrowin", "orderFrontStandardAboutPanel:", "", app},
          {"Check for Updates…", "checkForUpdates:", "", delegate},
          separator,
          {"Settings…", "settings:", "Cmd+,", delegate},
          separator,
          {"Quit Ferrowin", "terminate:", "Cmd+Q", app}}},
        {"File",
         {{"New Window", "newWindow:", "Cmd+N", delegate},
          {"New Tab", "newTab:", "Cmd+T"},
          {"Duplicate Tab", "duplicateCurrentTab:", ""},
          {"Reopen Closed Tab", "reopenClosedTab:", "Shift+Cmd+T"},
          {"Close Tab", "closeCurrentTab:", "Cmd+W"},
          separator,
          {"New Empty File…", "createEmptyFile:", ""},
          {"New Folder…", "createFolder:", "Shift+Cmd+N"},
          {"Open", "openSelected:", ""},
          {"Open Folder in Terminal", "openFolderInTerminal:", ""},
          {"Preview", "quickLook:", ""},
          {"Duplicate", "duplicateItems:", ""},
          {"Rename", "rename:", "F2"},
          {"Properties", "showProperties:", "Cmd+I"},
          separator,
          {"Move to Trash", "trashFiles:", "Cmd+Delete", Target::firstResponder, "ForwardDelete"},
          {"Delete Permanently…", "deleteFiles:", "Shift+Cmd+Delete", Target::firstResponder,
           "Shift+ForwardDelete"},
          {"Put Back", "putBack:", ""},
          {"Empty Trash…", "emptyTrash:", ""},
          separator,
          {"Compress…", "compressFiles:", ""},
          {"Extract Here…", "extractHere:", ""},
          {"New Folder with Selection…", "createFolderWithSelection:", ""}}},
        {"Edit",
         {{"Undo", "undo:", "Cmd+Z"},
          {"Redo", "redo:", "Shift+Cmd+Z"},
          separator,
          {"Cut", "cut:", "Cmd+X"},
          {"Copy", "copy:", "Cmd+C"},
          {"Copy Filenames", "copyFilenames:", ""},
          {"Copy Filenames Without Extensions", "copyFilenameStems:", ""},
          {"Paste", "paste:", "Cmd+V"},
          {"Select All", "selectAll:", "Cmd+A"},
          {"Select Files", "selectFiles:", ""},
          {"Select Empty Files", "selectEmptyFiles:", ""},
          {"Select Folders", "selectFolders:", ""},
          {"Select Symbolic Links", "selectSymbolicLinks:", ""},
          {"Select Same Extension", "selectSameExtension:", ""},
          {"Select Same File Type", "selectSameFileType:", ""},
          {"Select Matching Names…", "selectMatching:", "Cmd+S"},
          {"Invert Selection", "invertSelection:", "Shift+Cmd+I"},
          separator,
          {"Copy Path", "copyLocation:", "Opt+Cmd+C"},
          {"Copy Shell-Quoted Paths", "copyShellQuotedPaths:", "Opt+Shift+Cmd+C"},
          {"Copy File URLs", "copyFileURLs:", ""},
          {"Copy Relative Paths", "copyRelativePaths:", ""},
          {"Copy Parent Folder Paths", "copyParentFolderPaths:", ""},
          {"Copy To…", "copyTo:", ""},
          {"Move To…", "moveTo:", ""},
          {"Create Links", "createLinks:", "Shift+Cmd+M"},
          {"Paste as Links", "pasteLinks:", "Opt+Shift+Cmd+V"}}},
        {"View",
         {{"Show All Tabs", "showTabOverview:", "Shift+Cmd+O"},
          {"Grid View", "gridView:", "Cmd+1"},
          {"List View", "listView:", "Cmd+2"},
          separator,
          {"Search", "beginSearch:", "Cmd+F"},
          {"Enter Location", "editLocation:", "Cmd+L"},
          {"Show Hidden Files", "toggleHidden:", "Shift+Cmd+."},
          {"Refresh", "refresh:", "Cmd+R"},
          {"Stop Loading", "stopLoading:", ""},
          {"Toggle Sidebar", "toggleSidebar:", ""},
          {"Larger Icons", "zoomIn:", "Cmd++"},
          {"Smaller Icons", "zoomOut:", "Cmd+-"},
          {"File Operations", "showOperations:", "", delegate}}},
        {"Go",
         {{"Back", "goBack:", "Cmd+[", Target::firstResponder, {"Opt+Left", "Delete"}},
          {"Forward", "goForward:", "Cmd+]", Target::firstResponder, {"Opt+Right"}},
          {"Parent Folder", "parentFolder:", "Cmd+Up", Target::firstResponder, {"Opt+Up"}},
          {"Bookmark This Location", "bookmarkFolder:", "Cmd+D"},
          {"Next Tab", "nextTab:", "Ctrl+Tab"},
          {"Previous Tab", "previousTab:", "Ctrl+Shift+Tab"},
          {"Open Item Location", "showItemLocation:", ""},
          {"Open Link Target Location", "showLinkTarget:", ""}}},
        {"Window",
         {{"Minimize", "performMiniaturize:", "Cmd+M"},
          {"Zoom", "performZoom:", ""},
          {"Bring All to Front", "arrangeInFront:", "", app}}},
        {"Help",
         {{"Ferrowin Help", "openFerrowinHelp:", "", delegate},
          {"Keyboard Shortcuts", "showShortcuts:", ""},
          separator,
          {"Ferrowin Website", "openFerrowinWebsite:", "", delegate},
          {"Ferrowin Support", "openFerrowinSupport:", "", delegate}}},
    };
    return menus;
}

QKeySequence keySequence(std::string_view key) {
    if (key.empty())
        return {};
    Qt::KeyboardModifiers modifiers;
    std::string_view rest = key;
    // Modifiers come first, each followed by "+"; what remains is the key ("+" itself included).
    for (;;) {
        const auto plus = rest.find('+');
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
    return QKeySequence(QKeyCombination(modifiers, code));
}

bool validate(AppDelegate& appDelegate, BrowserWindow& window, const Item& item) {
    if (item.target != Target::firstResponder) {
        return appDelegate.store() || item.action == "terminate:" ||
               item.action == "orderFrontStandardAboutPanel:" ||
               item.action.starts_with("openFerrowin");
    }
    if (isEditingAction(item.action))
        if (QWidget* editor = focusedEditor(window))
            return editorCan(editor, item.action);
    if (item.action == "showShortcuts:")
        return true;
    return window.validate(item.action);
}

void perform(AppDelegate& appDelegate, BrowserWindow& window, const Item& item) {
    const std::string_view action = item.action;
    if (action == "showShortcuts:") {
        ShortcutsWindow::showOn(&window);
    } else if (item.target == Target::firstResponder) {
        if (isEditingAction(action))
            if (QWidget* editor = focusedEditor(window)) {
                editorPerform(editor, action);
                return;
            }
        window.perform(action);
    } else if (action == "terminate:") {
        appDelegate.applicationShouldTerminate();
    } else if (action == "newWindow:") {
        appDelegate.newWindowCommand();
    } else if (action == "settings:") {
        appDelegate.settings();
    } else if (action == "showOperations:") {
        appDelegate.showOperations();
    } else if (action == "checkForUpdates:") {
        appDelegate.checkForUpdates();
    } else if (action == "arrangeInFront:") {
        for (auto* each : appDelegate.windows())
            each->raise();
    } else if (action == "orderFrontStandardAboutPanel:") {
        auto* about = new QMessageBox(QMessageBox::Information, "Ferrowin", "Ferrowin",
                                      QMessageBox::Ok, &window);
        about->setAttribute(Qt::WA_DeleteOnClose);
        about->open();
    } else if (action == "openFerrowinHelp:") {
        openLink(FerrowinWebsite::help());
    } else if (action == "openFerrowinWebsite:") {
        openLink(FerrowinWebsite::home());
    } else if (action == "openFerrowinSupport:") {
        openLink(FerrowinWebsite::support());
    }
    for (auto* each : appDelegate.windows())
        revalidate(*each);
}

namespace {

struct Entry {
    QAction* action;
    const Item* item;
};

void update(BrowserWindow& window, AppDelegate& appDelegate, const Entry& entry) {
    entry.action->setEnabled(validate(appDelegate, window, *entry.item));
    const std::string_view name = entry.item->action;
    if (name == "undo:" || name == "redo:") {
        const std::string suffix = name == "undo:" ? window.fileUndoManager.undoActionName()
                                                   : window.fileUndoManager.redoActionName();
        std::string title = L(entry.item->title);
        if (!suffix.empty() && !focusedEditor(window))
            title += " " + suffix;
        entry.action->setText(QString::fromStdString(title));
    }
}

// The File menu's Open With: the applications of the selection, looked up when it opens.
void addOpenWith(QMenu& menu, BrowserWindow& window) {
    QMenu* submenu = menu.addMenu(QString::fromStdString(L("Open With")));
    submenu->setObjectName("fileOpenWith");
    QObject::connect(submenu, &QMenu::aboutToShow, &window, [submenu, &window] {
        submenu->clear();
        submenu->addAction(QString::fromStdString(L("Finding applications…")))->setEnabled(false);
        const auto facts = window.selectionMenuFacts();
        if (facts.count > 0 && facts.representative())
            window.populateApplicationsMenu(submenu, facts);
    });
    auto update = [submenu, &window] {
        submenu->menuAction()->setEnabled(window.selectionMenuFacts().representative().has_value());
    };
    QObject::connect(&menu, &QMenu::aboutToShow, &window, update);
}

} // namespace

void install(BrowserWindow& window, AppDelegate& appDelegate) {
    auto* bar = window.menuBar();
    auto entries = std::make_shared<std::vector<Entry>>();
    for (const auto& menu : table()) {
        const std::string title =
            menu.title == "Ferrowin" ? std::string(menu.title) : L(menu.title);
        QMenu* qmenu = bar->addMenu(QString::fromStdString(title));
        qmenu->setObjectName(QString::fromUtf8(menu.title.data(), qsizetype(menu.title.size())));
        for (const auto& item : menu.items) {
            if (item.title == "-") {
                qmenu->addSeparator();
                continue;
            }
            QAction* action = qmenu->addAction(QString::fromStdString(L(item.title)));
            action->setObjectName(
                QString::fromUtf8(item.action.data(), qsizetype(item.action.size())));
            QList<QKeySequence> keys{keySequence(item.key)};
            for (auto key : item.alternateKeys)
                if (!key.empty())
                    keys.append(keySequence(key));
            action->setShortcuts(keys);
            if (item.action == "terminate:")
                action->setMenuRole(QAction::QuitRole);
            const Item* itemPointer = &item;
            QObject::connect(action, &QAction::triggered, &window,
                             [&window, &appDelegate, itemPointer] {
                                 if (validate(appDelegate, window, *itemPointer))
                                     perform(appDelegate, window, *itemPointer);
                             });
            entries->push_back({action, itemPointer});
            if (item.action == "openSelected:")
                addOpenWith(*qmenu, window);
        }
        QObject::connect(qmenu, &QMenu::aboutToShow, &window, [&window, &appDelegate, entries] {
            for (const auto& entry : *entries)
                update(window, appDelegate, entry);
        });
    }
    auto refresh = [&window, &appDelegate, entries] {
        for (const auto& entry : *entries)
            update(window, appDelegate, entry);
    };
    QObject::connect(qApp, &QApplication::focusChanged, &window, refresh);
    window.setMenuRefresh(refresh);
    refresh();
}

void revalidate(BrowserWindow& window) {
    window.refreshMenus();
}

} // namespace ferrowin::MainMenu
