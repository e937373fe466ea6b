#pragma once
// The file area's selection: the paths that should be selected, applied again to the
// presentation on show after every reload, the rows the user selected in it, and a Select All
// that goes on covering the rows read later. A paged listing's selection is its rows, resolved
// by the paged presentation. Changes the file area makes itself are made with its updating flag
// raised, so they are not taken for the user's. Main thread only.

#include "Views/FileViewActions.hpp"
#include "Views/PagedFileSelection.hpp"

#include "Listing/ListingSnapshot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QAbstractItemView;

namespace ferrowin {

class FileCollection;
class FileRowsModel;
class FileTable;
class OutlineRows;
class PagedPresentation;

// What the selection reads of the file area.
class FileViewSelectionHost {
public:
    virtual ~FileViewSelectionHost() = default;

    virtual std::shared_ptr<FileViewActions> actions() const = 0;
    // Which presentation is on show: the list (the outline when it is the list on show), else
    // the grid.
    virtual bool listOnShow() const = 0;
    virtual bool outlineOnShow() const = 0;
    // The paged presentation once made; its listing may be resident again.
    virtual PagedPresentation* paged() const = 0;
    virtual std::optional<std::int64_t> rowForPath(const std::string& path) const = 0;
    // A listing that waited for the selection goes on show with it.
    virtual void applyListing(const ListingSnapshot& snapshot,
                              const std::set<std::string>& selection) = 0;
};

class FileViewSelection final {
public:
    // The presentations it selects in; they outlive it.
    struct Views {
        FileTable& table;
        FileRowsModel& tableModel;
        FileCollection& grid;
        FileRowsModel& gridModel;
        OutlineRows& outline;
    };

    FileViewSelection(std::unique_ptr<FileViewSelectionHost> host, Views views, bool& updating);
    ~FileViewSelection();
    FileViewSelection(const FileViewSelection&) = delete;
    FileViewSelection& operator=(const FileViewSelection&) = delete;

    // The paths that should be selected, as the window last heard of them.
    const std::set<std::string>& desired() const noexcept { return desired_; }
    // A new listing's selection, applied once it is on show.
    void setDesired(std::set<std::string> paths) { desired_ = std::move(paths); }
    // The selected paths of the presentation on show (a paged listing's, once resolved).
    std::set<std::string> selectedPaths() const;
    void selectPaths(std::set<std::string> paths);
    void selectAll();
    // Another location: a Select All made before no longer covers the rows to come.
    void forgetSelectAll() noexcept { selectingAll_ = false; }
    // A Select All made while the folder is still being read covers the rows read later, and
    // the paged listing that takes over.
    void keepEveryRowSelected();
    // Selects the desired paths in the presentation on show again.
    void restoreVisible();
    // The selection model of a presentation changed; the user's change is told to the window.
    void userChanged();
    // The selection of the presentation on show: rows, and in the outline the loaded children
    // of opened folders (none when `complete` and a selected child has no item yet).
    std::optional<PagedNativeSelection> native(bool complete) const;

private:
    QAbstractItemView& viewOnShow() const;
    FileRowsModel& modelOnShow() const;
    std::set<std::int64_t> nativeRows() const;
    void notifyChanged();
    void selectEveryRow();
    void tell() const;

    std::unique_ptr<FileViewSelectionHost> host_;
    Views views_;
    bool& updating_;
    std::set<std::string> desired_;
    // The user's last selection was Select All, in this location: rows that arrive join it.
    bool selectingAll_ = false;
};

} // namespace ferrowin
