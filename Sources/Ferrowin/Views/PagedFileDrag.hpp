#pragma once
// Drags of a paged listing's selection: the rows are not in memory, so the drag's records are
// loaded from the page source while the button stays down, and the drag starts only if the
// press, the listing, the selection and the view are still the ones the user dragged from.
// One paged drag may run in the whole application at a time. Main thread only.

#include "Views/FileDragSelection.hpp"
#include "Views/FileViewActions.hpp"
#include "Views/PagedFileSelection.hpp"

#include "Codec/Uuid.hpp"
#include "Model/ViewMode.hpp"
#include "Runtime/Task.hpp"

#include <QMouseEvent>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

// What a paged drag depends on in the file area it starts from: taken when the drag is
// prepared, and the drag starts only if it is still the same.
struct PagedDragState {
    Uuid listGeneration;
    Uuid pagedSelectionID;
    ViewMode mode = ViewMode::list;
    bool expandable = false;
    std::set<std::string> expandedPaths;
    // The layout of the paged listing on show; none while the listing is not paged.
    std::optional<Uuid> pagedLayout;

    bool operator==(const PagedDragState&) const = default;
};

// The file area a paged drag starts from, as the drag reads it.
class PagedDragOrigin {
public:
    virtual ~PagedDragOrigin() = default;

    virtual PagedDragState pagedDragState() const = 0;
    // No drag starts while a name is edited.
    virtual bool editingName() const = 0;
    virtual std::weak_ptr<FileViewActions> actionReceiver() const = 0;
    // Loading the drag's records failed.
    virtual void reportFailure(const std::string& message) const = 0;
};

// The dragging source of one paged drag.
class PagedDragSource final : public FileDragMetadataSource {
public:
    PagedDragSource(Qt::DropActions localMask, std::weak_ptr<FileViewActions> actions);
    ~PagedDragSource() override;
    PagedDragSource(const PagedDragSource&) = delete;
    PagedDragSource& operator=(const PagedDragSource&) = delete;

    // The source of the paged drag that is running, anywhere in the application.
    static PagedDragSource* active() noexcept;
    void activate() noexcept;

    FileDragSelection& fileDragSelection() override { return selection_; }
    Qt::DropActions localMask() const noexcept { return localMask_; }
    // Inside the application the views' mask, outside it copy only.
    Qt::DropActions sourceOperationMask(bool insideApplication) const noexcept;
    // The drag begins with this data.
    void willBegin(const QMimeData& data);
    // The drag ended; only the first call has an effect.
    void finish();
    bool finished() const noexcept { return finished_; }

private:
    FileDragSelection selection_;
    Qt::DropActions localMask_;
    std::weak_ptr<FileViewActions> actions_;
    bool finished_ = false;
};

// One dragged item: its part of the drag's data, the frame it is drawn in and, for the first
// few, its image.
struct PagedDragItem {
    FileDragItem writer;
    QRect frame;
    std::optional<std::string> symbol; // "folder" or "doc"
};

class PagedFileDrag final {
public:
    static constexpr std::size_t imagedItems = 32;
    static constexpr std::size_t itemsPerYield = 128;
    static constexpr int frameSide = 32;

    using Loader = std::function<Awaitable<std::vector<FileDragRecord>>(PagedFileSelection, bool)>;
    using Starter = std::function<bool(QWidget& view, const QMouseEvent& event,
                                       std::vector<PagedDragItem> items,
                                       std::shared_ptr<PagedDragSource> source)>;

    explicit PagedFileDrag(asio::any_io_executor main);
    ~PagedFileDrag();
    PagedFileDrag(const PagedFileDrag&) = delete;
    PagedFileDrag& operator=(const PagedFileDrag&) = delete;

    // The views use the defaults: the selection's own records, the left button of the
    // application's pressed buttons, and a QDrag.
    void setLoader(Loader loader) { loader_ = std::move(loader); }
    void setPressedTest(std::function<bool()> isPressed) { isPressed_ = std::move(isPressed); }
    void setStarter(Starter starter) { starter_ = std::move(starter); }

    // Refused (without any effect) while a drag is pending, while the origin edits a name, when
    // the view is in no window, for anything but a left press or a move with the left button,
    // or when the button is no longer down. The origin is held weakly.
    void prepare(PagedFileSelection selection, const std::shared_ptr<PagedDragOrigin>& origin,
                 QWidget& view, const QMouseEvent& event, bool pruneChildren);
    void cancel();
    bool pending() const noexcept { return task_.has_value(); }
    const Uuid& requestID() const noexcept { return requestID_; }

    static bool defaultStarter(QWidget& view, const QMouseEvent& event,
                               std::vector<PagedDragItem> items,
                               std::shared_ptr<PagedDragSource> source);

private:
    struct Captured;
    bool current(const Captured& captured) const;
    static Awaitable<void> load(std::shared_ptr<Captured> captured);

    asio::any_io_executor main_;
    Loader loader_;
    std::function<bool()> isPressed_;
    Starter starter_;
    std::optional<Task> task_;
    Uuid requestID_ = Uuid::random();
    std::shared_ptr<PagedFileDrag*> alive_ = std::make_shared<PagedFileDrag*>(this);
};

} // namespace ferrowin
