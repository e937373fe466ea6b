// The item context menu of the file area, built anew for every right-click from two tables of
// entries: one for the empty area, one for a selection. A command family adds its item to a
// table here; the item is then enabled by the window's one validation, like its menu-bar item.

#include "App/AppDelegate.hpp"
#include "App/ApplicationsMenu.hpp"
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
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"
#include "Projections/SelectionQueries.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <array>
#include <vector>

namespace ferrowin {
namespace {

// What the entries' conditions read.
struct MenuFacts {
    // Both references are valid only while populateContextMenu runs, so an item's handler must not
    // capture these facts.
    const CommandContext& window;
    const SelectionMenuPresentation& facts;
    Location location;
    // May be empty even when items are selected, so conditions test it before use.
    std::optional<FileItem> representative;
    // Complete facts naming one item.
    bool single = false;
    bool showCreateLinks = false;
};

using Condition = bool (*)(const MenuFacts&);

// Marks the entries that populateContextMenu treats differently from a plain title and action.
enum class Role {
    plain,
    // "Copy Path": its tool tip names the alternate that follows it, shown while Shift is held.
    pathWithAlternate,
    // Must come after a pathWithAlternate entry in its table; without one before it, it is shown
    // as an ordinary item.
    alternate,
    // "Rename", or "Rename Items…" for several.
    rename,
    // The Open With submenu, filled by the applications lookup.
    openWith,
    // A submenu removed again when none of its items is added.
    prunable,
};

// One row of a menu table. The title is the key for translation and, for a submenu, also the
// object name, so it must refer to text that lives as long as the table, as the literals do. A
// null condition means the entry is shown whatever the facts are.
struct Entry {
    std::string_view title;       // "-" is a separator
    std::optional<Action> action; // none for a submenu
    Condition when = nullptr;
    std::vector<Entry> items = {}; // a submenu's, when there is no action
    Role role = Role::plain;
};

// These conditions decide whether an entry appears at all; whether it is enabled is asked of
// validate afterwards.
bool inTrash(const MenuFacts& m) {
    return m.location.kind() == Location::Kind::trash;
}
bool notInTrash(const MenuFacts& m) {
    return !inTrash(m);
}
bool terminal(const MenuFacts& m) {
    return m.window.commands().selection().terminalFolderPath().has_value();
}
bool createLinksShown(const MenuFacts& m) {
    return m.showCreateLinks;
}
// Incomplete facts or a missing summary count as no, so the entry is left out rather than guessed.
bool anyNavigable(const MenuFacts& m) {
    return m.facts.complete && m.facts.summary && m.facts.summary->anyNavigable;
}
// The base for conditions about one item: once it holds, the representative exists and may be
// dereferenced without another test.
bool singleRepresentative(const MenuFacts& m) {
    return m.single && m.facts.summary && m.facts.summary->count == 1 && m.representative;
}
// The first dereference opens the optional, the arrow then goes through the FileItem to its
// fields.
bool linkTarget(const MenuFacts& m) {
    return singleRepresentative(m) && (*m.representative)->isSymlink;
}
// An item whose package state is not known counts as no package.
bool packageContents(const MenuFacts& m) {
    return singleRepresentative(m) && (*m.representative)->isPackage.value_or(false);
}
bool pasteInto(const MenuFacts& m) {
    return singleRepresentative(m) && m.representative->isNavigable();
}
// Outside the folder on show: a search result, a recent item, anything in the Trash or the
// volumes.
bool itemLocation(const MenuFacts& m) {
    if (!m.representative)
        return false;
    // Tested before the folder, because a search leaves the location a folder while its results
    // may lie deeper.
    if (m.window.pane().searchBar().visible() || m.location.kind() == Location::Kind::recent)
        return true;
    if (!m.location.isFolder())
        return true;
    const auto& path = (*m.representative)->path;
    // With "/a" on show, "/a/b.txt" has parent "/a" and the entry is left out, while "/a/c/b.txt"
    // has parent "/a/c" and gets it. A slash at 0 means the parent is the root, which substr would
    // give as an empty string.
    const auto slash = path.rfind('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    return parent != m.location.folderPath();
}
// Stricter than opening in tabs: one item that cannot be navigated into is enough to leave the
// entry out.
bool bookmarkable(const MenuFacts& m) {
    return m.facts.complete && m.facts.summary && m.facts.summary->allNavigable && notInTrash(m);
}
// One navigable item in the selection hides the submenu.
bool openWithShown(const MenuFacts& m) {
    return !anyNavigable(m) && m.representative;
}
bool singleOnly(const MenuFacts& m) {
    return m.facts.count == 1;
}
// An item for which no extension is found leaves the entry out, since there would be nothing to
// match.
bool sameExtension(const MenuFacts& m) {
    return m.facts.complete && m.facts.summary && m.facts.summary->count == 1 && m.representative &&
           SameExtensionSelection::fileExtension(*m.representative);
}
bool sameFileType(const MenuFacts& m) {
    return m.facts.complete && m.facts.summary && m.facts.summary->count == 1 && m.representative &&
           SameFileTypeSelection::typeIdentifier(*m.representative);
}
bool createLinksHere(const MenuFacts& m) {
    return m.showCreateLinks && notInTrash(m);
}
// Uses the validation itself as the condition, so this entry disappears where others would be
// shown disabled.
bool canGroup(const MenuFacts& m) {
    return m.window.validate(Action::createFolderWithSelection);
}
// Goes by the name alone and does not look into the file. "Photos.ZIP" becomes "zip" and matches;
// "backup.tar.gz" matches through "gz"; a name without a dot, or ending in one, does not match.
bool extractable(const MenuFacts& m) {
    if (!m.representative)
        return false;
    const auto& name = (*m.representative)->name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    // The parameter is unsigned char because tolower is undefined for the negative values that
    // bytes of non-ASCII names can have as char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    static constexpr std::array<std::string_view, 6> archives{"zip", "tar", "gz",
                                                              "bz2", "xz",  "tgz"};
    return std::find(archives.begin(), archives.end(), extension) != archives.end();
}

// Copied into the tables; populateContextMenu recognises it by its title.
const Entry separator{"-", std::nullopt};

// Built on the first call and kept. Titles are stored untranslated and go through L whenever a
// menu is filled.
const std::vector<Entry>& emptyAreaEntries() {
    static const std::vector<Entry> entries{
        {"New Empty File…", Action::createEmptyFile},
        {"New Folder…", Action::createFolder},
        {"Paste", Action::pasteFiles},
        {"Paste as Links", Action::pasteLinks, createLinksShown},
        separator,
        {"Copy Path", Action::copyLocation, nullptr, {}, Role::pathWithAlternate},
        {"Copy Shell-Quoted Paths", Action::copyShellQuotedPaths, nullptr, {}, Role::alternate},
        {"Copy Details", std::nullopt, nullptr, {{"Copy File URLs", Action::copyFileURLs}}},
        {"Open Folder in Terminal", Action::openFolderInTerminal, terminal},
        {"Empty Trash…", Action::emptyTrash, inTrash},
        separator,
        {"Properties", Action::showProperties},
    };
    return entries;
}

// The table's order is the menu's order. inTrash and notInTrash are opposites, so a menu offers
// either Put Back and Delete Permanently or Move to Trash. Copy Details, Organize and Archives
// need no pruning, as each holds at least one entry without a condition; a submenu whose entries
// are all conditional should be prunable.
const std::vector<Entry>& selectionEntries() {
    static const std::vector<Entry> entries{
        {"Open", Action::openSelected},
        {"Open and Navigate",
         std::nullopt,
         nullptr,
         {{"Open Folder in Terminal", Action::openFolderInTerminal, terminal},
          {"Open Link Target Location", Action::showLinkTarget, linkTarget},
          {"Open Item Location", Action::showItemLocation, itemLocation},
          {"Show Package Contents", Action::showPackageContents, packageContents},
          {"Open in New Tab", Action::openNewTab, anyNavigable},
          {"Open in New Window", Action::openNewWindow, anyNavigable},
          {"Add to Bookmarks", Action::bookmarkSelection, bookmarkable}},
         Role::prunable},
        {"Open With", std::nullopt, openWithShown, {}, Role::openWith},
        separator,
        {"Cut", Action::cutFiles},
        {"Copy", Action::copyFiles},
        {"Copy Path", Action::copyLocation, nullptr, {}, Role::pathWithAlternate},
        {"Copy Shell-Quoted Paths", Action::copyShellQuotedPaths, nullptr, {}, Role::alternate},
        {"Copy Details",
         std::nullopt,
         nullptr,
         {{"Copy Filenames", Action::copyFilenames},
          {"Copy Filenames Without Extensions", Action::copyFilenameStems},
          {"Copy Relative Paths", Action::copyRelativePaths},
          {"Copy Parent Folder Paths", Action::copyParentFolderPaths},
          {"Copy File URLs", Action::copyFileURLs}}},
        {"Rename", Action::rename, nullptr, {}, Role::rename},
        {"Paste Into Folder", Action::pasteIntoFolder, pasteInto},
        {"Organize",
         std::nullopt,
         nullptr,
         {{"Duplicate", Action::duplicateItems},
          {"Copy To…", Action::copyTo},
          {"Move To…", Action::moveTo},
          {"Create Links", Action::createLinks, createLinksHere},
          {"New Folder with Selection…", Action::createFolderWithSelection, canGroup}}},
        {"Select Similar",
         std::nullopt,
         singleOnly,
         {{"Select Same Extension", Action::selectSameExtension, sameExtension},
          {"Select Same File Type", Action::selectSameFileType, sameFileType}},
         Role::prunable},
        separator,
        {"Put Back", Action::putBack, inTrash},
        {"Delete Permanently…", Action::deleteFiles, inTrash},
        {"Move to Trash", Action::trashFiles, notInTrash},
        separator,
        {"Archives",
         std::nullopt,
         nullptr,
         {{"Compress…", Action::compressFiles},
          {"Extract Here…", Action::extractHere, extractable},
          {"Extract To…", Action::extractTo, extractable}}},
        {"Properties", Action::showProperties},
    };
    return entries;
}

// Swaps "Copy Path" for its alternate while Shift is held in the open menu.
class AlternateSwitch final : public QObject {
public:
    // The menu becomes the parent and so deletes the switch. Starting with show(false) hides the
    // alternate before the menu opens.
    AlternateSwitch(QMenu* menu, QAction* primary, QAction* alternate)
        : QObject(menu), primary_(primary), alternate_(alternate) {
        menu->installEventFilter(this);
        show(false);
    }
    // Answers false even for Shift, so the menu still receives its keys for navigation.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            // The cast is valid because the event type was tested just before.
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Shift)
                show(event->type() == QEvent::KeyPress);
        }
        return false;
    }
    // Exactly one of the two is left visible, so they appear to share one place in the menu.
    void show(bool shift) {
        primary_->setVisible(!shift);
        alternate_->setVisible(shift);
    }

private:
    // Neither action is owned here. The menu deletes them when it is cleared, so the switch has to
    // go with them, or the next Shift press would reach deleted actions.
    QAction* primary_;
    QAction* alternate_;
};

} // namespace

// Returns the menu filled but not opened. Closing deletes it, so a caller must not keep a plain
// pointer to it beyond that.
QMenu* WindowCommands::contextMenu() {
    auto* menu = new QMenu(&context_.widget());
    menu->setObjectName("fileContextMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    populateContextMenu(*menu, selection().selectionMenuFacts());
    // In a paged listing the facts may still be incomplete at this point. The menu and the
    // selection's key are noted together, so both describe the same selection when the menu is
    // filled again.
    if (context_.pane().files()->isPaged()) {
        auto& state = selection().selectionState();
        state.pendingContextMenu = menu;
        state.pendingContextKey = selection().selectionMenuKey();
    }
    return menu;
}

void WindowCommands::refillContextMenu(QMenu& menu) {
    // Deletes the actions that the menu owns. A submenu's action belongs to the submenu instead,
    // so submenus have to be deleted separately. The switch has no meta-object of its own, hence
    // dynamic_cast for it, and findChildren returns a list of its own, so deleting during the loop
    // does not disturb it.
    menu.clear();
    // The submenus and Shift switches of the items just removed go with them.
    for (auto* child : menu.findChildren<QObject*>(Qt::FindDirectChildrenOnly))
        if (qobject_cast<QMenu*>(child) || dynamic_cast<AlternateSwitch*>(child))
            delete child;
    populateContextMenu(menu, selection().selectionMenuFacts());
}

// Three outcomes: no selection gives the table of the empty area, incomplete facts give one
// disabled line, and complete facts give the selection's table.
void WindowCommands::populateContextMenu(QMenu& menu, const SelectionMenuPresentation& facts) {
    const auto& preferences = context_.app().preferences();
    // The values follow the order of the fields in MenuFacts, so a new field there must be added
    // at the matching place here.
    MenuFacts m{context_,
                facts,
                context_.tabSet().location(),
                facts.representative(),
                facts.complete && facts.count == 1,
                preferences.showCreateLinks.value_or(false)};
    // Lets an item's handler find out whether the window is gone before it touches this object.
    auto alive = context_.weak();
    // The latest Copy Path item, waiting for its alternate. The function below is a std::function
    // because it calls itself for submenus, which a plain lambda held in auto cannot do by name.
    QAction* pathItem = nullptr;

    // Adds the entries to a menu; answers whether any item was added.
    std::function<bool(QMenu&, const std::vector<Entry>&)> add =
        [&](QMenu& into, const std::vector<Entry>& entries) {
            bool added = false;
            for (const auto& entry : entries) {
                if (entry.title == "-") {
                    // Does not count as an added item, so separators alone would not save a
                    // prunable submenu.
                    into.addSeparator();
                    continue;
                }
                if (entry.when && !entry.when(m))
                    continue;
                const std::string title = L(entry.title);
                // Handled before the general submenu case: the entry has no action and no items,
                // so it would end up there as an empty submenu.
                if (entry.role == Role::openWith) {
                    QMenu* submenu = ApplicationsMenu::make(&into);
                    into.addMenu(submenu);
                    opening().populateApplicationsMenu(submenu, facts);
                    added = true;
                    continue;
                }
                if (!entry.action) {
                    auto* submenu = new QMenu(qs(title), &into);
                    submenu->setObjectName(qs(entry.title));
                    submenu->setToolTipsVisible(true);
                    // The call stands first so that the submenu is filled whatever its role. For a
                    // plain file in the folder on show, with no terminal folder, the conditions
                    // under "Open and Navigate" all fail, and the submenu is deleted before the
                    // menu has it. Without the prunable role an empty submenu would stay.
                    if (!add(*submenu, entry.items) && entry.role == Role::prunable) {
                        delete submenu;
                        continue;
                    }
                    into.addMenu(submenu);
                    added = true;
                    continue;
                }
                std::string shown = title;
                // Two or more items change the title only; the action stays the same.
                if (entry.role == Role::rename && facts.count >= 2)
                    shown = L("Rename Items…");
                const Action action = *entry.action;
                auto* item = into.addAction(qs(shown));
                item->setObjectName(qs(actionInfo(action).name));
                // Reflects the moment the menu is filled, which is why the handler asks again.
                item->setEnabled(context_.validate(action));
                QObject::connect(item, &QAction::triggered, &context_.widget(),
                                 [this, alive, action] {
                                     // The order matters: this object may be gone with the window,
                                     // so the weak pointer is tested before context_ is read. The
                                     // second validation covers changes made while the menu was
                                     // open.
                                     if (!alive.expired() && context_.validate(action))
                                         context_.perform(action);
                                 });
                if (entry.role == Role::pathWithAlternate) {
                    item->setToolTip(qs(L("Hold Shift to copy shell-quoted paths.")));
                    pathItem = item;
                } else if (entry.role == Role::alternate && pathItem) {
                    // Owned by the menu it is created for. pathItem must be in that same menu, as
                    // the switch watches only that menu's keys.
                    new AlternateSwitch(&into, pathItem, item);
                }
                added = true;
            }
            return added;
        };

    // Tested before completeness, so a right-click on the empty area does not wait for facts.
    if (facts.count == 0) {
        add(menu, emptyAreaEntries());
        return;
    }
    // The disabled line stands in until refillContextMenu replaces it; after an error it carries
    // the reason as its tool tip.
    if (!facts.complete) {
        auto* placeholder =
            menu.addAction(qs(L(facts.error ? "Unable to complete action" : "Loading…")));
        placeholder->setEnabled(false);
        if (facts.error)
            placeholder->setToolTip(qs(*facts.error));
    }
    // Reached only with complete facts about at least one item, which openWithShown relies on:
    // incomplete facts would look to it like a selection without folders.
    add(menu, selectionEntries());
}

} // namespace ferrowin
