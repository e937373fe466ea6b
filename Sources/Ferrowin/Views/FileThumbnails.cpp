// Thumbnail prefetch of the grid: what is on screen first, then the items just above and below,
// then, while the controller is idle, the other rows within a margin of those on screen, in
// order. Rows farther away wait until they are scrolled near: a folder of 200,000 images would
// otherwise start a helper for every one of them and read every page of its listing.
#include "Views/FileViews.hpp"

#include "Views/FilePresentations.hpp"
#include "Views/FileRowsModel.hpp"
#include "Views/NativeListingPages.hpp"

#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <unordered_set>

namespace ferrowin {
namespace {

constexpr std::size_t nearbyThumbnailLimit = 128;
constexpr std::size_t metadataPathLimit = 256;
constexpr int backgroundScanStep = 128;
constexpr std::int64_t backgroundScanMargin = 256;

} // namespace

std::vector<std::pair<std::int64_t, QRect>> FileViews::gridRowsIn(const QRect& area) const {
    std::vector<std::pair<std::int64_t, QRect>> rows;
    const int count = int(gridModel_->count());
    if (count == 0 || area.isEmpty())
        return rows;
    const auto rectOf = [this](int row) {
        return collection_->visualRect(gridModel_->index(row, 0));
    };
    // Items flow left to right in lines, so their tops never decrease with the row.
    int low = 0;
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
        if (rect.intersects(area))
            rows.emplace_back(row, rect);
    }
    return rows;
}

std::vector<std::int64_t> FileViews::visibleGridRows() const {
    collection_->layoutNow();
    std::vector<std::int64_t> rows;
    for (const auto& [row, rect] : gridRowsIn(collection_->viewport()->rect()))
        rows.push_back(row);
    return rows;
}

std::vector<FileItem> FileViews::thumbnailViewportItems(bool includeVisible) {
    std::vector<FileItem> result;
    if (mode_ != ViewMode::grid || !preferences_.thumbnails)
        return result;
    collection_->layoutNow();
    const QRect visibleArea = collection_->viewport()->rect();
    const auto visible = gridRowsIn(visibleArea);
    if (visibleArea.isEmpty() || visible.empty())
        return result;
    const int extension = std::max(2 * visibleArea.height(), collection_->gridSize().height());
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
    for (const auto& [row, rect] : candidates)
        if (auto each = item(row))
            result.push_back(*each);
    return result;
}

std::vector<FileItem> FileViews::nearbyThumbnailItems() {
    std::vector<FileItem> nearby;
    for (auto& each : thumbnailViewportItems(false)) {
        if (nearby.size() == nearbyThumbnailLimit)
            break;
        if (preferences_.allowsThumbnail(each))
            nearby.push_back(std::move(each));
    }
    return nearby;
}

std::vector<std::string> FileViews::thumbnailMetadataPaths() {
    std::vector<std::string> paths;
    for (const auto& each : thumbnailViewportItems(true)) {
        if (paths.size() == metadataPathLimit)
            break;
        if (each->metadataComplete.has_value() && !*each->metadataComplete)
            paths.push_back(each->path);
    }
    return paths;
}

void FileViews::thumbnailViewportChanged() {
    pagedViewportChanged();
    if (mode_ == ViewMode::grid)
        scheduleThumbnailPrefetch();
    else
        fillVisibleNameCells([](std::int64_t) { return false; });
}

void FileViews::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // More of the presentation may be on screen once it is laid out at the new size.
    QMetaObject::invokeMethod(
        this, [this] { thumbnailViewportChanged(); }, Qt::QueuedConnection);
}

void FileViews::scheduleThumbnailPrefetch() {
    if (mode_ != ViewMode::grid || !preferences_.thumbnails) {
        thumbnailPrefetch_.cancel();
        if (thumbnails_) {
            thumbnails_->prefetch({});
            thumbnails_->setBackgroundSource(nullptr, nullptr);
        }
        return;
    }
    if (thumbnailPrefetch_.pending())
        return;
    thumbnailPrefetch_.schedule(prefetchDelay, [this] {
        if (isVisible())
            runThumbnailPrefetch();
    });
}

void FileViews::runThumbnailPrefetch() {
    if (!thumbnails_)
        return;
    const auto visible = visibleGridRows();
    std::unordered_set<std::string> visiblePaths;
    for (const auto row : visible)
        if (auto each = item(row))
            visiblePaths.insert((*each)->path);
    // Cells scrolled away are given up; their requests lose their callbacks.
    std::erase_if(gridCells_, [&visiblePaths](const auto& entry) {
        return !visiblePaths.contains(entry.first);
    });
    std::set<Uuid> tokens;
    for (const auto& [path, cell] : gridCells_)
        tokens.insert(cell.imageToken);
    thumbnails_->retainVisibleRequests(tokens);
    fillVisibleGridCells([](std::int64_t) { return true; });
    std::vector<std::pair<FileItem, bool>> nearby;
    for (auto& each : nearbyThumbnailItems())
        nearby.emplace_back(std::move(each), true);
    thumbnails_->prefetch(nearby);
    if (!visible.empty())
        setThumbnailScanRange(visible.front(), visible.back());
    thumbnails_->setBackgroundSource(
        [self = QPointer<FileViews>(this)]() {
            return self ? self->nextBackgroundThumbnail() : ThumbnailController::ScanResult{};
        },
        [self = QPointer<FileViews>(this)]() {
            if (self)
                self->thumbnailScanNeedsRescan_ = true;
        });
}

void FileViews::setThumbnailScanRange(std::int64_t firstVisible, std::int64_t lastVisible) {
    const std::int64_t begin = std::max<std::int64_t>(0, firstVisible - backgroundScanMargin);
    const std::int64_t end = lastVisible + 1 + backgroundScanMargin;
    const bool moved = !thumbnailScanRange_ || thumbnailScanRange_->first != begin;
    thumbnailScanRange_ = std::pair(begin, end);
    // The rows that came near are passed over from their start; those of the old range that
    // are still near were attempted already or are answered from the ledger.
    if (moved)
        thumbnailScanCursor_ = begin;
}

ThumbnailController::ScanResult FileViews::nextBackgroundThumbnail() {
    using Kind = ThumbnailController::ScanResult::Kind;
    const bool paged = isPaged();
    if (mode_ != ViewMode::grid || !preferences_.thumbnails || !isVisible() ||
        (paged && pagedRows().failed()))
        return {Kind::done, std::nullopt};
    if (!thumbnailScanRange_) {
        const auto visible = visibleGridRows();
        setThumbnailScanRange(visible.empty() ? 0 : visible.front(),
                              visible.empty() ? 0 : visible.back());
    }
    const auto [begin, end] = *thumbnailScanRange_;
    const std::int64_t count = std::min(rowCount(), end);
    thumbnailScanCursor_ = std::max(thumbnailScanCursor_, begin);
    for (int examined = 0; examined < backgroundScanStep; ++examined) {
        if (thumbnailScanCursor_ >= count) {
            if (thumbnailScanNeedsRescan_) {
                thumbnailScanCursor_ = begin;
                thumbnailScanNeedsRescan_ = false;
                return {Kind::more, std::nullopt};
            }
            return {Kind::done, std::nullopt};
        }
        // A paged row not loaded yet is asked for, and the scan waits for it where it is.
        const auto candidate = item(thumbnailScanCursor_);
        if (!candidate)
            return {Kind::more, std::nullopt};
        ++thumbnailScanCursor_;
        if (preferences_.allowsThumbnail(*candidate) &&
            !thumbnails_->isThumbnailScheduled(*candidate))
            return {Kind::item, *candidate};
    }
    return {Kind::more, std::nullopt};
}

void FileViews::cancelThumbnails(bool resetBackgroundAttempts) {
    thumbnailPrefetch_.cancel();
    thumbnailScanCursor_ = 0;
    thumbnailScanRange_.reset();
    thumbnailScanNeedsRescan_ = false;
    if (thumbnails_)
        thumbnails_->cancel(resetBackgroundAttempts);
}

} // namespace ferrowin
