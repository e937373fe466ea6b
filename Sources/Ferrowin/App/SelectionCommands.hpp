#pragma once
// The commands on the selection and the facts the menus read of it. A command on a
// paged listing first defers itself: the selection is resolved on the page source in a task
// and the command runs again with `preparedFileSelection` set. One of the window's command
// families: it reaches the window only through its CommandContext.

#include "App/Actions.hpp"
#include "App/BrowserSelectionState.hpp"
#include "App/CommandContext.hpp"
#include "Model/Job.hpp"
#include "Runtime/Alive.hpp"
#include "Views/FileViews.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class SelectionCommands final {
public:
    explicit SelectionCommands(CommandContext& context) : context_(context) {}

    // Defers a command on a paged listing until its selection is prepared; answers false when
    // the command is to go ahead now.
    bool deferPagedAction(std::function<void(BrowserWindow&)> action,
                          PagedActionPreparation preparation,
                          std::optional<PagedFileSelection> captured = std::nullopt);
    const std::optional<PreparedFileSelection>& preparedFileSelection() const;
    std::size_t pagedActionCount() const;
    std::optional<PagedFileSelection> capturePagedSelection() const;
    // The items the file views know of the selected paths.
    std::vector<FileItem> selectedItems() const;
    // The facts of the current selection; reading them may start a paged summary.
    SelectionMenuPresentation selectionMenuFacts() const;
    SelectionMenuKey selectionMenuKey() const;
    SelectionSummaryContext selectionSummaryContext() const;
    std::int64_t menuSelectionCount() const;
    // A summary arrived or was dropped: the status line and the menus catch up.
    void selectionMenusDidChange();
    SelectionMenuCache& selectionMenuCache() const;
    // Replaces the selection with the rows the query selects, resident or paged.
    void beginSelectionQuery(BrowserSelectionQuery query);
    const SelectionQueryRunner& selectionQuery() const;
    const SelectionQueryAvailability& queryAvailability() const;
    bool canSelectEmptyFiles() const;
    bool canSelectSymbolicLinks() const;
    // The copied paths: the selection's, or the folder on show when nothing is selected.
    void copyLocation();
    void copyShellQuotedPaths();
    void copyFileURLs();
    void copyRelativePaths();
    void copyParentFolderPaths();
    bool canCopyFileURLs() const;
    bool canCopyParentFolderPaths() const;
    bool canCopyRelativePaths() const;
    // The folder Open Folder in Terminal opens; absent where none can.
    std::optional<std::string> terminalFolderPath() const;
    BrowserSelectionState& selectionState() const;
    // Loading another listing: the menu summary, the selection query and the first result's
    // focus stop. Commands waiting for their selection go on: each runs or says it did not.
    void cancelSelectionWork();
    // The window closes: the waiting commands end without a word.
    void cancelPagedActions();
    // Where a paged command was pressed: while the window shows it, the selected paths the
    // command was pressed on still name what the user sees.
    struct Place {
        Uuid tab;
        Location location;
        bool operator==(const Place&) const = default;
    };
    Place place() const;
    bool shows(const Place& place) const;
    // A command that waited for its selection found another folder on show.
    void tellNotRun();
    // The one item selected, prepared or resident; none for any other selection.
    std::optional<FileItem> singleSelectedItem() const;
    void selectSameExtension();
    void selectSameFileType();
    void selectMatching();
    void bookmarkSelection();
    void openFolderInTerminal();
    bool residentRowMatches(const std::function<bool(const FileItem&)>& test) const;
    std::vector<FileItem> outlineChildren() const;
    // The selection's paths in the active tab's sort order, prepared or resident.
    std::vector<std::string> orderedSelectionPaths() const;
    // The selection's paths in that order, or the folder on show when nothing is selected;
    // none when Copy File URLs is not available.
    std::optional<std::vector<std::string>> copiedPaths() const;
    std::optional<bool> validate(Action action) const;
    bool perform(Action action);
    // The paths of the selection's items in the active tab's sort order.
    std::vector<FileItem> sortedSelectedItems() const;

private:
    CommandContext& context_;
    // Validation may start a paged summary, so the state is reached from const members too.
    mutable std::unique_ptr<BrowserSelectionState> state_;
};

} // namespace ferrowin
