#pragma once
// The one table of the commands a menu item, a key, a button or a context menu can start: each
// action's typed id, its name (the object name of every menu item that runs it), its title, its
// key equivalents and who performs it. The main menu, the context menu and the window's command
// families all speak of actions by id; validating every action is one call that answers an
// ActionStates.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrowin {

enum class Action : std::uint8_t {
    orderFrontStandardAboutPanel,
    checkForUpdates,
    settings,
    terminate,
    newWindow,
    newTab,
    duplicateCurrentTab,
    reopenClosedTab,
    closeCurrentTab,
    createEmptyFile,
    createFolder,
    openSelected,
    openFolderInTerminal,
    quickLook,
    duplicateItems,
    rename,
    showProperties,
    trashFiles,
    deleteFiles,
    putBack,
    emptyTrash,
    compressFiles,
    extractHere,
    createFolderWithSelection,
    undo,
    redo,
    cut,
    copy,
    copyFilenames,
    copyFilenameStems,
    paste,
    selectAll,
    selectFiles,
    selectEmptyFiles,
    selectFolders,
    selectSymbolicLinks,
    selectSameExtension,
    selectSameFileType,
    selectMatching,
    invertSelection,
    copyLocation,
    copyShellQuotedPaths,
    copyFileURLs,
    copyRelativePaths,
    copyParentFolderPaths,
    copyTo,
    moveTo,
    createLinks,
    pasteLinks,
    showTabOverview,
    gridView,
    listView,
    beginSearch,
    editLocation,
    toggleHidden,
    refresh,
    stopLoading,
    toggleSidebar,
    zoomIn,
    zoomOut,
    showOperations,
    goBack,
    goForward,
    parentFolder,
    bookmarkFolder,
    nextTab,
    previousTab,
    showItemLocation,
    showLinkTarget,
    performMiniaturize,
    performZoom,
    arrangeInFront,
    openFerrowinHelp,
    showShortcuts,
    openFerrowinWebsite,
    openFerrowinSupport,
    undoFileOperation,
    redoFileOperation,
    selectAllFiles,
    reverseSort,
    toggleFoldersFirst,
    cutFiles,
    copyFiles,
    pasteFiles,
    pasteIntoFolder,
    openNewTab,
    openNewWindow,
    bookmarkSelection,
    showPackageContents,
    extractTo,
    otherApp,
    openWith,
    cancelExternalSelections,
};

// The application performs it, the application delegate, or the window with the keyboard focus.
enum class ActionTarget { app, delegate, window };

struct ActionInfo {
    Action id;
    std::string_view name;
    std::string_view title;
    // The key as the table writes it: modifiers "Cmd", "Shift", "Opt", "Ctrl" joined with "+"
    // before the key; "Delete" is backspace, "ForwardDelete" the Delete key, "Up" the up arrow.
    // Empty for none.
    std::string_view key;
    ActionTarget target = ActionTarget::window;
    // Further keys answering the same command, as Linux file managers do; empty for none.
    std::array<std::string_view, 2> alternateKeys = {};
};

inline constexpr std::size_t actionCount = std::size_t(Action::cancelExternalSelections) + 1;

// The row of an action; every action has one.
const ActionInfo& actionInfo(Action action);
// The action of a name, for names that come from outside the table (object names).
std::optional<Action> actionNamed(std::string_view name);

// Whether each action can run now, answered for all of them at once.
class ActionStates {
public:
    bool enabled(Action action) const { return enabled_.test(std::size_t(action)); }
    void set(Action action, bool enabled) { enabled_.set(std::size_t(action), enabled); }
    bool operator==(const ActionStates&) const = default;

private:
    std::bitset<actionCount> enabled_;
};

} // namespace ferrowin
