/*
 * Holds the application's commands as one compile-time table and answers two questions about it:
 * which row belongs to an action id, and which id belongs to a name. The first is plain indexing,
 * because a check at compile time proves that the rows stand in id order. The second walks the
 * rows, since names are not sorted. Nothing here changes at run time, so both lookups may run at
 * any moment, in any order and on any thread, and the references handed out stay valid until the
 * program ends.
 */
#include "App/Actions.hpp"

#include <algorithm>
#include <stdexcept>

namespace ferrowin {
namespace {

// A new action needs an enumerator and a row at the same position. An action added after the last
// enumerator must also become the one that actionCount is computed from, or its row no longer fits
// the array. Titles are not unique: undo and undoFileOperation both read "Undo", and cut and
// cutFiles both read "Cut", with the key equivalent on the first of each pair only. In a key such
// as "Cmd++" the last plus is the key itself, so a reader of these strings cannot simply split at
// every plus. Rows that end at the target get two empty alternate keys.
constexpr std::array<ActionInfo, actionCount> table{{
    {Action::orderFrontStandardAboutPanel, "orderFrontStandardAboutPanel:", "About Ferrowin", "",
     ActionTarget::app},
    {Action::checkForUpdates, "checkForUpdates:", "Check for Updates…", "", ActionTarget::delegate},
    {Action::settings, "settings:", "Settings…", "Cmd+,", ActionTarget::delegate},
    {Action::terminate, "terminate:", "Quit Ferrowin", "Cmd+Q", ActionTarget::app},
    {Action::newWindow, "newWindow:", "New Window", "Cmd+N", ActionTarget::delegate},
    {Action::newTab, "newTab:", "New Tab", "Cmd+T", ActionTarget::window},
    {Action::duplicateCurrentTab, "duplicateCurrentTab:", "Duplicate Tab", "",
     ActionTarget::window},
    {Action::reopenClosedTab, "reopenClosedTab:", "Reopen Closed Tab", "Shift+Cmd+T",
     ActionTarget::window},
    {Action::closeCurrentTab, "closeCurrentTab:", "Close Tab", "Cmd+W", ActionTarget::window},
    {Action::createEmptyFile, "createEmptyFile:", "New Empty File…", "", ActionTarget::window},
    {Action::createFolder, "createFolder:", "New Folder…", "Shift+Cmd+N", ActionTarget::window},
    {Action::openSelected, "openSelected:", "Open", "", ActionTarget::window},
    {Action::openFolderInTerminal, "openFolderInTerminal:", "Open Folder in Terminal", "",
     ActionTarget::window},
    {Action::quickLook, "quickLook:", "Preview", "", ActionTarget::window},
    {Action::duplicateItems, "duplicateItems:", "Duplicate", "", ActionTarget::window},
    {Action::rename, "rename:", "Rename", "F2", ActionTarget::window},
    {Action::showProperties, "showProperties:", "Properties", "Cmd+I", ActionTarget::window},
    // Delete and Shift+Delete first, as Linux file managers show them.
    {Action::trashFiles,
     "trashFiles:",
     "Move to Trash",
     "ForwardDelete",
     ActionTarget::window,
     {"Cmd+Delete"}},
    {Action::deleteFiles,
     "deleteFiles:",
     "Delete Permanently…",
     "Shift+ForwardDelete",
     ActionTarget::window,
     {"Shift+Cmd+Delete"}},
    {Action::putBack, "putBack:", "Put Back", "", ActionTarget::window},
    {Action::emptyTrash, "emptyTrash:", "Empty Trash…", "", ActionTarget::window},
    {Action::compressFiles, "compressFiles:", "Compress…", "", ActionTarget::window},
    {Action::extractHere, "extractHere:", "Extract Here…", "", ActionTarget::window},
    {Action::createFolderWithSelection, "createFolderWithSelection:", "New Folder with Selection…",
     "", ActionTarget::window},
    {Action::undo, "undo:", "Undo", "Cmd+Z", ActionTarget::window},
    {Action::redo, "redo:", "Redo", "Shift+Cmd+Z", ActionTarget::window},
    {Action::cut, "cut:", "Cut", "Cmd+X", ActionTarget::window},
    {Action::copy, "copy:", "Copy", "Cmd+C", ActionTarget::window},
    {Action::copyFilenames, "copyFilenames:", "Copy Filenames", "", ActionTarget::window},
    {Action::copyFilenameStems, "copyFilenameStems:", "Copy Filenames Without Extensions", "",
     ActionTarget::window},
    {Action::paste, "paste:", "Paste", "Cmd+V", ActionTarget::window},
    {Action::selectAll, "selectAll:", "Select All", "Cmd+A", ActionTarget::window},
    {Action::selectFiles, "selectFiles:", "Select Files", "", ActionTarget::window},
    {Action::selectEmptyFiles, "selectEmptyFiles:", "Select Empty Files", "", ActionTarget::window},
    {Action::selectFolders, "selectFolders:", "Select Folders", "", ActionTarget::window},
    {Action::selectSymbolicLinks, "selectSymbolicLinks:", "Select Symbolic Links", "",
     ActionTarget::window},
    {Action::selectSameExtension, "selectSameExtension:", "Select Same Extension", "",
     ActionTarget::window},
    {Action::selectSameFileType, "selectSameFileType:", "Select Same File Type", "",
     ActionTarget::window},
    {Action::selectMatching, "selectMatching:", "Select Matching Names…", "Cmd+S",
     ActionTarget::window},
    {Action::invertSelection, "invertSelection:", "Invert Selection", "Shift+Cmd+I",
     ActionTarget::window},
    {Action::copyLocation, "copyLocation:", "Copy Path", "Opt+Cmd+C", ActionTarget::window},
    {Action::copyShellQuotedPaths, "copyShellQuotedPaths:", "Copy Shell-Quoted Paths",
     "Opt+Shift+Cmd+C", ActionTarget::window},
    {Action::copyFileURLs, "copyFileURLs:", "Copy File URLs", "", ActionTarget::window},
    {Action::copyRelativePaths, "copyRelativePaths:", "Copy Relative Paths", "",
     ActionTarget::window},
    {Action::copyParentFolderPaths, "copyParentFolderPaths:", "Copy Parent Folder Paths", "",
     ActionTarget::window},
    {Action::copyTo, "copyTo:", "Copy To…", "", ActionTarget::window},
    {Action::moveTo, "moveTo:", "Move To…", "", ActionTarget::window},
    {Action::createLinks, "createLinks:", "Create Links", "Shift+Cmd+M", ActionTarget::window},
    {Action::pasteLinks, "pasteLinks:", "Paste as Links", "Opt+Shift+Cmd+V", ActionTarget::window},
    {Action::showTabOverview, "showTabOverview:", "Show All Tabs", "Shift+Cmd+O",
     ActionTarget::window},
    {Action::gridView, "gridView:", "Grid View", "Cmd+1", ActionTarget::window},
    {Action::listView, "listView:", "List View", "Cmd+2", ActionTarget::window},
    {Action::beginSearch, "beginSearch:", "Search", "Cmd+F", ActionTarget::window},
    {Action::editLocation, "editLocation:", "Enter Location", "Cmd+L", ActionTarget::window},
    {Action::toggleHidden,
     "toggleHidden:",
     "Show Hidden Files",
     "Shift+Cmd+.",
     ActionTarget::window,
     {"Ctrl+H"}},
    {Action::refresh, "refresh:", "Refresh", "Cmd+R", ActionTarget::window},
    {Action::stopLoading, "stopLoading:", "Stop Loading", "", ActionTarget::window},
    {Action::toggleSidebar, "toggleSidebar:", "Toggle Sidebar", "", ActionTarget::window},
    {Action::zoomIn, "zoomIn:", "Larger Icons", "Cmd++", ActionTarget::window},
    {Action::zoomOut, "zoomOut:", "Smaller Icons", "Cmd+-", ActionTarget::window},
    {Action::showOperations, "showOperations:", "File Operations", "", ActionTarget::delegate},
    {Action::goBack, "goBack:", "Back", "Cmd+[", ActionTarget::window, {"Opt+Left", "Delete"}},
    {Action::goForward, "goForward:", "Forward", "Cmd+]", ActionTarget::window, {"Opt+Right"}},
    {Action::parentFolder,
     "parentFolder:",
     "Parent Folder",
     "Cmd+Up",
     ActionTarget::window,
     {"Opt+Up"}},
    {Action::bookmarkFolder, "bookmarkFolder:", "Bookmark This Location", "Cmd+D",
     ActionTarget::window},
    {Action::nextTab, "nextTab:", "Next Tab", "Ctrl+Tab", ActionTarget::window},
    {Action::previousTab, "previousTab:", "Previous Tab", "Ctrl+Shift+Tab", ActionTarget::window},
    {Action::showItemLocation, "showItemLocation:", "Open Item Location", "", ActionTarget::window},
    {Action::showLinkTarget, "showLinkTarget:", "Open Link Target Location", "",
     ActionTarget::window},
    {Action::performMiniaturize, "performMiniaturize:", "Minimize", "Cmd+M", ActionTarget::window},
    {Action::performZoom, "performZoom:", "Zoom", "", ActionTarget::window},
    {Action::arrangeInFront, "arrangeInFront:", "Bring All to Front", "", ActionTarget::app},
    {Action::openFerrowinHelp, "openFerrowinHelp:", "Ferrowin Help", "", ActionTarget::delegate},
    {Action::showShortcuts, "showShortcuts:", "Keyboard Shortcuts", "", ActionTarget::window},
    {Action::openFerrowinWebsite, "openFerrowinWebsite:", "Ferrowin Website", "",
     ActionTarget::delegate},
    {Action::openFerrowinSupport, "openFerrowinSupport:", "Ferrowin Support", "",
     ActionTarget::delegate},
    {Action::undoFileOperation, "undoFileOperation:", "Undo", "", ActionTarget::window},
    {Action::redoFileOperation, "redoFileOperation:", "Redo", "", ActionTarget::window},
    {Action::selectAllFiles, "selectAllFiles:", "Select All", "", ActionTarget::window},
    {Action::reverseSort, "reverseSort:", "Reverse Sort Order", "", ActionTarget::window},
    {Action::toggleFoldersFirst, "toggleFoldersFirst:", "Folders First", "", ActionTarget::window},
    {Action::cutFiles, "cutFiles:", "Cut", "", ActionTarget::window},
    {Action::copyFiles, "copyFiles:", "Copy", "", ActionTarget::window},
    {Action::pasteFiles, "pasteFiles:", "Paste", "", ActionTarget::window},
    {Action::pasteIntoFolder, "pasteIntoFolder:", "Paste Into Folder", "", ActionTarget::window},
    {Action::openNewTab, "openNewTab:", "Open in New Tab", "", ActionTarget::window},
    {Action::openNewWindow, "openNewWindow:", "Open in New Window", "", ActionTarget::window},
    {Action::bookmarkSelection, "bookmarkSelection:", "Add to Bookmarks", "", ActionTarget::window},
    {Action::showPackageContents, "showPackageContents:", "Show Package Contents", "",
     ActionTarget::window},
    {Action::extractTo, "extractTo:", "Extract To…", "", ActionTarget::window},
    {Action::otherApp, "otherApp:", "Other…", "", ActionTarget::window},
    {Action::openWith, "openWith:", "Open With", "", ActionTarget::window},
    {Action::cancelExternalSelections, "cancelExternalSelections:", "Cancel Pending File Actions",
     "", ActionTarget::window},
}};

// Rows stand in the order of the ids, so an id is its row's index.
constexpr bool ordered() {
    // Compares each row's id with its position: terminate is enumerator 3 and must be found in row
    // 3. This also catches a forgotten row. The array has actionCount elements, so a missing
    // initializer leaves the last element value-initialized, with id 0; at the last index that
    // differs from the position and the function answers false. Two swapped rows fail at the first
    // of the two.
    for (std::size_t index = 0; index < table.size(); ++index)
        if (std::size_t(table[index].id) != index)
            return false;
    return true;
}
// Turns a misplaced or missing row into a build error. Without it actionInfo would quietly return
// another command's title, keys and target. Only the ids are compared, so a wrong name or title in
// the right row still compiles.
static_assert(ordered());

} // namespace

// Constant time and no copy: the reference points into the static table, so callers may keep it,
// and the string views inside it refer to literals that live as long.
const ActionInfo& actionInfo(Action action) {
    // The id is the index, which holds only because of the assertion above. The bounds check of
    // at() matters for a number cast to Action from elsewhere: a value of actionCount or more
    // throws std::out_of_range instead of reading past the table.
    return table.at(std::size_t(action));
}

// The way back from text to id, for callers that hold only an object name. An unknown name is an
// ordinary outcome and gives an empty optional, not an exception, so a caller must test the result
// before using it.
std::optional<Action> actionNamed(std::string_view name) {
    // The comparison is exact, with case and the trailing colon: "undo:" finds Action::undo, while
    // "undo" and "Undo:" find nothing. The search is linear and stops at the first hit, so names
    // have to stay unique; the compile-time check does not cover that.
    const auto found = std::find_if(table.begin(), table.end(),
                                    [name](const ActionInfo& row) { return row.name == name; });
    if (found == table.end())
        return std::nullopt;
    // The id comes from the row itself, so this result passed to actionInfo leads back to the same
    // row.
    return found->id;
}

} // namespace ferrowin
