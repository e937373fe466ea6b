#pragma once
// The window's file area until the file views exist: the shown location's title and path over
// a plain list of the names of the listing snapshot it was given, with the selection the user
// makes there. It takes the calls the listing presentation makes of the file views, under
// their names, and answers them the plain way a list of names can.

#include "Codec/Uuid.hpp"
#include "Listing/ListingSnapshot.hpp"
#include "Model/FileItem.hpp"
#include "Model/Location.hpp"
#include "Model/SortOrder.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QKeyEvent;
class QLabel;
class QListWidget;
class QListWidgetItem;

namespace ferrowin {

class FolderStandIn final : public QWidget {
public:
    explicit FolderStandIn(QWidget* parent = nullptr);

    void show(const Location& location);
    // Shows these rows as an unrelated listing (the snapshot-free way, for previews).
    void setItems(std::vector<FileItem> items, bool showHidden);

    // Shows a snapshot with the selected paths. While a name is edited inline the snapshot
    // waits until editing ends; a failed snapshot goes to `pagingError` and changes nothing.
    void update(const ListingSnapshot& snapshot, std::set<std::string> selection);
    // Another tab or location: a new list generation, inline editing ended.
    void setListContext(const Uuid& tab, const Location& location, std::set<std::string> expanded);
    // The order and hidden-files choice of what follows; the plain list shows rows as given.
    void setListOptions(const FileSortOrder& sort, bool hidden);
    // The vertical offset of the list, in pixels.
    void restoreScroll(double offset);
    double scrollOffset() const;
    void reveal(const std::string& path);
    // Makes the paths the desired selection and reports it through `selectionChanged`.
    void selectPaths(const std::set<std::string>& paths);
    void selectAll();
    void focus();
    // The plain list cannot expand folders: a path that is not a row is never restored.
    bool canRestoreExpandedSelection(const std::string& path) const;
    // Up to 256 rows from the top of the visible area whose details are incomplete.
    std::vector<std::string> thumbnailMetadataPaths() const;

    // Inline renaming: the name field of one row.
    void editName(const std::string& path);
    bool isEditingName() const;
    // Waits for the row of a paged listing; the plain list never waits.
    const std::optional<std::string>& pendingInlineRename() const noexcept {
        return pendingInlineRename_;
    }
    void cancelInlineEditing();

    const ListingRows& items() const noexcept { return items_; }
    const ListingIndex& index() const noexcept { return index_; }
    // The rows of the shown listing, resident or not.
    std::int64_t shownCount() const noexcept { return shownCount_; }
    const FileItem* item(const std::string& path) const;
    const std::set<std::string>& desiredSelection() const noexcept { return desiredSelection_; }
    const std::optional<Uuid>& displayedSnapshotID() const noexcept { return displayedSnapshotID_; }
    const Uuid& listGeneration() const noexcept { return listGeneration_; }
    bool expandable() const noexcept { return false; }
    const std::set<std::string>& expandedPaths() const noexcept { return expandedPaths_; }
    QListWidget* list() const noexcept { return list_; }

    // A selection change of the user.
    std::function<void(std::set<std::string>)> selectionChanged;
    // Key presses the list does not handle itself go here first (type to search).
    std::function<bool(QKeyEvent&)> keyPressed;
    std::function<void(const FileItem&)> opened;
    // The failure text of a snapshot that could not be shown.
    std::function<void(const std::string&)> pagingError;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showRows(ListingRows rows, ListingIndex index, std::int64_t count);
    void applySelection();
    void editingEnded();
    QListWidgetItem* row(const std::string& path) const;

    QLabel* location_;
    QListWidget* list_;
    ListingRows items_;
    ListingIndex index_;
    std::int64_t shownCount_ = 0;
    std::set<std::string> desiredSelection_;
    std::optional<Uuid> displayedSnapshotID_;
    Uuid listGeneration_ = Uuid::random();
    std::set<std::string> expandedPaths_;
    std::optional<std::string> pendingInlineRename_;
    std::optional<std::pair<ListingSnapshot, std::set<std::string>>> deferredListing_;
    bool editing_ = false;
    bool updating_ = false;
};

} // namespace ferrowin
