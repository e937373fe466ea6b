#pragma once
// The file area's side of the expandable outline: the list once it has joined the views, the
// folders remembered open until then, and what the file area does on the outline's rows
// (selection, reveal, columns, known items). It changes the outline with the list's updating
// flag raised, so the list does not take the change for the user's. Main thread only.

#include "Listing/ListingSnapshot.hpp"
#include "Model/FileItem.hpp"

#include <Qt>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QHeaderView;

namespace ferrowin {

class ExpandableList;
class ExpandableListHost;

class OutlineRows final {
public:
    OutlineRows();
    ~OutlineRows();
    OutlineRows(const OutlineRows&) = delete;
    OutlineRows& operator=(const OutlineRows&) = delete;

    // The list joins with the remembered opened folders, and asks the file area through
    // `host`, which it holds weakly; until then the file area shows its plain table even when
    // expandable.
    void join(std::shared_ptr<ExpandableList> list, std::shared_ptr<ExpandableListHost> host);
    // Stops the list's work and deletes its outline, before the views' own widgets go.
    void leave();
    bool joined() const noexcept { return bool(list_); }
    ExpandableList& list() const noexcept { return *list_; }
    ExpandableList* joinedList() const noexcept { return list_.get(); }

    // The remembered opened folders (the list's, once it has joined).
    const std::set<std::string>& expandedPaths() const noexcept;
    // Another tab or location: its opened folders.
    void setListContext(std::set<std::string> expanded);
    void cancelPreparation();
    void cancelChildLoading();
    // The user stopped loading: every opened folder still loading says so.
    void markChildLoadingStopped();

    // The items of the rows on screen, top to bottom.
    std::vector<FileItem> visibleItems() const;
    // Draws a path's row again, when it has one.
    void refreshRow(const std::string& path);
    // Selects the rows of those paths that have one, keeping the current row when it is
    // selected.
    void select(const std::set<std::string>& paths);
    std::set<std::string> selectedPaths() const;
    // Scrolls a path's row into view, or once it is built.
    void reveal(const std::string& path);
    // The item of a path in the top level or an opened folder.
    std::optional<FileItem> item(const std::string& path) const;
    // The loaded children of opened folders among the paths.
    std::vector<FileItem> loadedChildren(const std::set<std::string>& paths) const;
    // A paged listing's top-level rows known by path.
    void setPagedRootIndex(std::map<std::string, std::int64_t> known);

    void applyColumns(const std::vector<std::string>& columns);
    void setSortIndicator(int section, Qt::SortOrder order);
    // The outline shows the columns in the order of the plain table's header.
    void copyColumnsFrom(const QHeaderView& table);
    // The list in use takes over the column order, hidden columns and widths of the other one:
    // the outline's header when `outlineInUse`, else the table's.
    void takeOverColumns(QHeaderView& table, bool outlineInUse);

private:
    template <typename Change>
    void quietly(Change change);

    std::shared_ptr<ExpandableList> list_;
    std::shared_ptr<ExpandableListHost> host_;
    std::set<std::string> expandedPaths_;
    // The paths the list's index of a paged top level views.
    std::map<std::string, std::int64_t> pagedKeys_;
    // Whether the outline's header holds the lists' column state (else the table's).
    bool holdsColumns_ = false;
};

} // namespace ferrowin
