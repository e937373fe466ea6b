// Thumbnail prefetch of the grid: what is on screen first, then the items just above and below,
// then, while the controller is idle, the other rows within a margin of those on screen, in
// order. Rows farther away wait until they are scrolled near: a folder of 200,000 images would
// otherwise start a helper for every one of them and read every page of its listing.
#include "Views/FileThumbnails.hpp"

#include "Views/FilePresentations.hpp"
#include "Views/FileRowsModel.hpp"

#include "Model/Localization.hpp"

#include <QScrollBar>

#include <algorithm>
#include <unordered_set>

namespace ferrowin {
namespace {

// Counts items accepted by nearbyItems, not rows looked at; as viewportItems sorts by distance,
// the nearest ones are kept.
constexpr std::size_t nearbyThumbnailLimit = 128;
constexpr std::size_t metadataPathLimit = 256;
// Rows one call of nextBackgroundThumbnail looks at before it answers Kind::more, so a long run
// with nothing to load does not hold the caller for the whole range.
constexpr int backgroundScanStep = 128;
constexpr std::int64_t backgroundScanMargin = 256;

// What a grid cell whose row is not resident yet shows.
FileCell loadingCell() {
    FileCell cell;
    cell.label = QString::fromStdString(L("Loading…"));
    return cell;
}

} // namespace

FileThumbnails::FileThumbnails(std::shared_ptr<ThumbnailController> controller,
                               FileCollection& grid, FileRowsModel& gridModel,
                               std::unique_ptr<FileThumbnailsHost> host, asio::any_io_executor main,
                               Clock& clock)
    : controller_(std::move(controller)), grid_(grid), gridModel_(gridModel),
      host_(std::move(host)), loadingCell_(loadingCell()), prefetch_(std::move(main), clock) {
    // The callback captures this, so it tests the token of alive_ before it touches host_.
    if (controller_)
        controller_->storageFailure = [this, alive = alive_.token()](const std::string& text) {
            if (!alive.expired())
                host_->storageFailed(text);
        };
}

// The controller is shared and may outlive this object, so the callbacks that capture this are
// taken out of it here.
FileThumbnails::~FileThumbnails() {
    if (!controller_)
        return;
    controller_->storageFailure = nullptr;
    controller_->setBackgroundSource(nullptr, nullptr);
}

bool FileThumbnails::thumbnailsOnShow() const {
    return host_->gridOnShow() && host_->preferences().thumbnails;
}

// Gives the rows whose rectangles touch the area, in ascending order, with those rectangles in
// viewport coordinates. A binary search finds the first line that reaches the area, so a large
// folder costs a few visualRect calls instead of one for each row above. The rectangles are only
// as current as the grid's layout, which is why callers run layoutNow first.
std::vector<std::pair<std::int64_t, QRect>> FileThumbnails::gridRowsIn(const QRect& area) const {
    std::vector<std::pair<std::int64_t, QRect>> rows;
    const int count = int(gridModel_.count());
    if (count == 0 || area.isEmpty())
        return rows;
    const auto rectOf = [this](int row) { return grid_.visualRect(gridModel_.index(row, 0)); };
    // Items flow left to right in lines, so their tops never decrease with the row.
    int low = 0;
    // The search keeps every row below low entirely above the area; with no such row it ends at 0,
    // and with all rows above it ends at count and the loop below does not run.
    int high = count;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (rectOf(middle).bottom() < area.top())
            low = middle + 1;
        else
            high = middle;
    }
    for (int row = low; row < count; ++row) {
        const QRect rect = rectOf(row);
        if (rect.top() > area.bottom())
            break;
        // A row in a line that overlaps the area vertically can still lie beside it.
        if (rect.intersects(area))
            rows.emplace_back(row, rect);
    }
    return rows;
}

std::vector<std::int64_t> FileThumbnails::visibleGridRows() const {
    grid_.layoutNow();
    std::vector<std::int64_t> rows;
    for (const auto& [row, rect] : gridRowsIn(grid_.viewport()->rect()))
        rows.push_back(row);
    return rows;
}

// Items in and around the viewport, in the order they should load: rows on screen first, then by
// vertical distance from the centre, then by row. Without a visible row the result is empty, even
// if rows lie close by.
std::vector<FileItem> FileThumbnails::viewportItems(bool includeVisible) {
    std::vector<FileItem> result;
    if (!thumbnailsOnShow())
        return result;
    grid_.layoutNow();
    const QRect visibleArea = grid_.viewport()->rect();
    const auto visible = gridRowsIn(visibleArea);
    if (visibleArea.isEmpty() || visible.empty())
        return result;
    // A viewport 600 high with cells 120 high extends by 1200 both ways, so five viewport heights
    // are covered. The cell height takes over only when the viewport is less than half a cell
    // tall.
    const int extension = std::max(2 * visibleArea.height(), grid_.gridSize().height());
    const QRect extended = visibleArea.adjusted(0, -extension, 0, extension);
    std::unordered_set<std::int64_t> shown;
    for (const auto& entry : visible)
        shown.insert(entry.first);
    auto candidates = gridRowsIn(extended);
    if (!includeVisible)
        std::erase_if(candidates,
                      [&shown](const auto& entry) { return shown.contains(entry.first); });
    const double centre = visibleArea.center().y();
    std::sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
        const bool aShown = shown.contains(a.first);
        const bool bShown = shown.contains(b.first);
        if (aShown != bShown)
            return aShown;
        const double da = std::abs(a.second.center().y() - centre);
        const double db = std::abs(b.second.center().y() - centre);
        if (da != db)
            return da < db;
        return a.first < b.first;
    });
    // Rows without a resident item are left out of this result; asking for them here is what gets
    // them loaded for a later one.
    for (const auto& [row, rect] : candidates)
        if (auto each = host_->item(row))
            result.push_back(*each);
    return result;
}

std::vector<FileItem> FileThumbnails::nearbyItems() {
    std::vector<FileItem> nearby;
    for (auto& each : viewportItems(false)) {
        if (nearby.size() == nearbyThumbnailLimit)
            break;
        if (host_->preferences().allowsThumbnail(each))
            nearby.push_back(std::move(each));
    }
    return nearby;
}

std::vector<std::string> FileThumbnails::metadataPaths() {
    std::vector<std::string> paths;
    for (const auto& each : viewportItems(true)) {
        if (paths.size() == metadataPathLimit)
            break;
        // Only an explicit false counts; an item whose metadataComplete is unset is not listed.
        if (each->metadataComplete.has_value() && !*each->metadataComplete)
            paths.push_back(each->path);
    }
    return paths;
}

void FileThumbnails::schedulePrefetch() {
    if (!thumbnailsOnShow()) {
        prefetch_.cancel();
        releaseGrid();
        return;
    }
    // Calls during the delay join the run already waiting and do not push it back: with calls at
    // 0, 10 and 20 ms, one run follows at about 25 ms.
    if (prefetch_.pending())
        return;
    prefetch_.schedule(prefetchDelay, [this] {
        // Asked when the timer fires, since the file area may have left the screen during the
        // delay.
        if (host_->onScreen())
            runPrefetch();
    });
}

void FileThumbnails::releaseGrid() {
    if (!controller_)
        return;
    controller_->prefetch({});
    controller_->setBackgroundSource(nullptr, nullptr);
}

// One pass over the grid, from most to least urgent: cells on screen, nearby items, then the
// background source. Cells scrolled away go first, so that their tokens are missing from the set
// of requests to retain.
void FileThumbnails::runPrefetch() {
    if (!controller_)
        return;
    const auto visible = visibleGridRows();
    std::unordered_set<std::string> visiblePaths;
    for (const auto row : visible)
        if (auto each = host_->item(row))
            visiblePaths.insert((*each)->path);
    // Cells scrolled away are given up; their requests lose their callbacks.
    keepGridCells(visiblePaths);
    std::set<Uuid> tokens;
    for (const auto& [path, cell] : gridCells_)
        tokens.insert(cell.imageToken);
    // Has to come before the cells are filled: the tokens were gathered from the old requests, and
    // ones made by filling would not be among them.
    controller_->retainVisibleRequests(tokens);
    fillVisibleGridCells([](std::int64_t) { return true; });
    std::vector<std::pair<FileItem, bool>> nearby;
    for (auto& each : nearbyItems())
        nearby.emplace_back(std::move(each), true);
    controller_->prefetch(nearby);
    // With no row on screen the former scan range stays in force.
    if (!visible.empty())
        setScanRange(visible.front(), visible.back());
    controller_->setBackgroundSource(
        [this, alive = alive_.token()]() {
            return alive.expired() ? ThumbnailController::ScanResult{} : nextBackgroundThumbnail();
        },
        [this, alive = alive_.token()]() {
            if (!alive.expired())
                scanNeedsRescan_ = true;
        });
}

// Rows 300 to 339 on screen give the half-open range 44 to 596. The end may pass the last row;
// nextBackgroundThumbnail cuts it to the row count on each call, as that count can change in
// between.
void FileThumbnails::setScanRange(std::int64_t firstVisible, std::int64_t lastVisible) {
    const std::int64_t begin = std::max<std::int64_t>(0, firstVisible - backgroundScanMargin);
    const std::int64_t end = lastVisible + 1 + backgroundScanMargin;
    // Only a new start sends the cursor back. Going from rows 0–39 to 10–49 keeps the start at 0
    // and moves the end from 296 to 306, so the scan simply carries on.
    const bool moved = !scanRange_ || scanRange_->first != begin;
    scanRange_ = std::pair(begin, end);
    // The rows that came near are passed over from their start; those of the old range that
    // are still near were attempted already or are answered from the ledger.
    if (moved)
        scanCursor_ = begin;
}

// Answers the controller's request for one more background item: an item to load, more when the
// caller should ask again, or done when the range is exhausted or the grid is not in a state to be
// scanned.
ThumbnailController::ScanResult FileThumbnails::nextBackgroundThumbnail() {
    using Kind = ThumbnailController::ScanResult::Kind;
    if (!thumbnailsOnShow() || !host_->onScreen() || host_->rowsFailed())
        return {Kind::done, std::nullopt};
    // After cancel, or before any prefetch found visible rows, the range is made here; with
    // nothing on screen it covers rows 0 to 256.
    if (!scanRange_) {
        const auto visible = visibleGridRows();
        setScanRange(visible.empty() ? 0 : visible.front(), visible.empty() ? 0 : visible.back());
    }
    const auto [begin, end] = *scanRange_;
    const std::int64_t count = std::min(host_->rowCount(), end);
    scanCursor_ = std::max(scanCursor_, begin);
    for (int examined = 0; examined < backgroundScanStep; ++examined) {
        if (scanCursor_ >= count) {
            // The flag is cleared as the new pass starts, so one request brings one more pass, and
            // a request made during that pass brings another.
            if (scanNeedsRescan_) {
                scanCursor_ = begin;
                scanNeedsRescan_ = false;
                return {Kind::more, std::nullopt};
            }
            return {Kind::done, std::nullopt};
        }
        // A paged row not loaded yet is asked for, and the scan waits for it where it is.
        const auto candidate = host_->item(scanCursor_);
        if (!candidate)
            return {Kind::more, std::nullopt};
        // Moved on before the tests, so a returned or refused item is not looked at again in this
        // pass.
        ++scanCursor_;
        if (host_->preferences().allowsThumbnail(*candidate) &&
            !controller_->isThumbnailScheduled(*candidate))
            return {Kind::item, *candidate};
    }
    return {Kind::more, std::nullopt};
}

// Drops the waiting prefetch and the scan's position along with the controller's work. With the
// range gone, the next scan call derives a new one from the rows then on screen.
void FileThumbnails::cancel(bool resetBackgroundAttempts) {
    prefetch_.cancel();
    scanCursor_ = 0;
    scanRange_.reset();
    scanNeedsRescan_ = false;
    if (controller_)
        controller_->cancel(resetBackgroundAttempts);
}

} // namespace ferrowin
