#pragma once
// The select-by commands over what the file views show: the rows a query is evaluated over
// (`FileViewQuerySnapshot`: a paged listing's page source plus the rows in memory), the query
// task of a window that replaces the selection with the matching rows only while nothing the
// user sees has changed, and the paged listing's answer whether it holds empty files and
// symbolic links at all. A paged listing is answered by its page source; nothing loads its rows.
//
// Main thread only; the page source and the evaluator's executor are awaited.

#include "Listing/ListingPageSource.hpp"
#include "Projections/SelectionQueries.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Clock.hpp"
#include "Runtime/Task.hpp"
#include "Views/PagedFileSelection.hpp"
#include "Views/PagedSupport.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ferrowin {

struct FileViewQuerySnapshot {
    // The page source of a paged listing; absent for a resident listing.
    std::shared_ptr<ListingPageSource> source;
    // In memory: a paged listing's loaded children of expanded folders, else every row of the
    // shown presentation.
    ListingRows rows;
    // Whether hidden items count: the page source's own setting for a paged listing.
    bool hidden = false;

    // What the views capture: a paged listing's source with the loaded children of expanded
    // folders and the source's own hidden setting, else every row of the shown presentation
    // under the tab's setting.
    static FileViewQuerySnapshot capture(std::shared_ptr<ListingPageSource> pagedSource,
                                         ListingRows expandedChildren, ListingRows shownRows,
                                         bool showHidden);

    // The matching rows of the page source together with the matching rows in memory; the
    // rows in memory are evaluated on `evaluator`.
    Awaitable<std::set<std::string>> paths(ListingSelectionQuery query,
                                           asio::any_io_executor evaluator) const;
};

// The window's select-by command: the rows satisfying a query (when `requiring` is present,
// only while the selection is exactly that path), or the inverse of the selection.
struct BrowserSelectionQuery {
    enum class Kind { matching, inverted };
    Kind kind = Kind::matching;
    ListingSelectionQuery query;
    std::optional<std::string> requiring;

    static BrowserSelectionQuery matching(ListingSelectionQuery query,
                                          std::optional<std::string> requiring = std::nullopt) {
        return {Kind::matching, std::move(query), std::move(requiring)};
    }
    static BrowserSelectionQuery inverted() { return {Kind::inverted, {}, std::nullopt}; }
};

// Everything a query result depends on: a result is applied only while it is unchanged.
struct SelectionQueryStamp {
    Uuid windowGeneration;
    Uuid tab;
    Uuid listGeneration;
    Uuid pagedSelectionID;
    // The page source's layout for a paged listing, else the resident rows' layout.
    std::optional<Uuid> layoutID;
    int mode = 0;
    bool expandable = false;
    std::set<std::string> expandedPaths;
    bool operator==(const SelectionQueryStamp&) const = default;
};

// What a query captures at the moment of the command.
struct SelectionQueryCapture {
    SelectionQueryStamp stamp;
    // The prepared selection's paths when present, else the window's stored selection.
    std::set<std::string> selectedPaths;
    std::optional<PagedFileSelection> pagedSelection;
    FileViewQuerySnapshot snapshot;
};

// The window's one selection query at a time (`selectionQueryTask` and `selectionQueryID`).
class SelectionQueryRunner {
public:
    struct Hooks {
        // What would be captured now; its stamp is compared when the result arrives.
        std::function<SelectionQueryCapture()> capture;
        std::function<SelectionQueryStamp()> currentStamp;
        // The id of the views' current page source (absent for a resident listing).
        std::function<std::optional<Uuid>()> currentSourceID;
        // selectPaths(result) of the views, then focus().
        std::function<void(const std::set<std::string>&)> apply;
        // The window's "Unable to complete action" sheet.
        std::function<void(const std::string&)> showError;
    };

    SelectionQueryRunner(asio::any_io_executor main, asio::any_io_executor evaluator, Hooks hooks);
    SelectionQueryRunner(const SelectionQueryRunner&) = delete;
    SelectionQueryRunner& operator=(const SelectionQueryRunner&) = delete;

    // Cancels the previous query and starts this one.
    void begin(BrowserSelectionQuery query);
    void cancel();
    bool running() const noexcept { return task_.has_value(); }
    const Uuid& selectionQueryID() const noexcept { return id_; }

private:
    void finish(const Uuid& id, const SelectionQueryCapture& captured,
                std::optional<std::set<std::string>> result, std::exception_ptr failure);

    asio::any_io_executor main_;
    asio::any_io_executor evaluator_;
    Hooks hooks_;
    std::optional<Task> task_;
    Uuid id_ = Uuid::random();
    Alive alive_;
};

// Whether the paged listing shown holds any empty file and any symbolic link, asked once per
// page source after a short pause, so that a burst of menu validations costs one scan.
class SelectionQueryAvailability {
public:
    static constexpr Clock::Duration pause = std::chrono::milliseconds(150);

    struct Hooks {
        // The id of the views' current page source, compared when the answer arrives.
        std::function<std::optional<Uuid>()> currentSourceID;
        // An answer arrived: the menus validate again.
        std::function<void()> answered;
        // The failure, as the views report theirs.
        std::function<void(const std::string&)> error;
    };

    SelectionQueryAvailability(asio::any_io_executor main, Clock& clock, Hooks hooks);
    SelectionQueryAvailability(const SelectionQueryAvailability&) = delete;
    SelectionQueryAvailability& operator=(const SelectionQueryAvailability&) = delete;

    // Asks for the source unless it was asked for already; nothing for a resident listing.
    void request(const std::shared_ptr<ListingPageSource>& source);
    // Forgets the question and its answer.
    void cancel();

    const std::optional<ListingSelectionAvailability>& availability() const noexcept {
        return availability_;
    }
    const std::optional<Uuid>& source() const noexcept { return source_; }
    bool asking() const noexcept { return task_.has_value(); }

private:
    asio::any_io_executor main_;
    Clock& clock_;
    Hooks hooks_;
    std::optional<Task> task_;
    std::optional<Uuid> source_;
    std::optional<ListingSelectionAvailability> availability_;
    Alive alive_;
};

} // namespace ferrowin
