/*
 * Starts the drag of a paged selection once its records have arrived. prepare captures the press
 * and its surroundings and starts a task; load awaits the records, turns them into items in
 * batches and hands them to the starter. Since the user can act during each wait, load tests the
 * captured state again before going on. requestID_ tells the present request from a replaced one,
 * and a set task_ means one is pending. The default starter claims the application-wide source
 * slot, which the source's finish gives back.
 */
#include "Views/PagedFileDrag.hpp"

#include "Runtime/Checks.hpp"
#include "Views/FileDragAndDrop.hpp"
#include "Views/PagedSupport.hpp"

#include "Browser/SharedControls.hpp"

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace ferrowin {

namespace {

// Not an owner: finish and the source's destructor both clear it, so it does not outlive its
// source.
PagedDragSource* activeSource = nullptr;

// A widget is in a window while it is on show there.
bool inWindow(const QWidget& view) {
    return view.isVisible();
}

bool startsDrag(const QMouseEvent& event) {
    if (event.type() == QEvent::MouseButtonPress)
        return event.button() == Qt::LeftButton;
    // A move event names no button of its own, so the held buttons are tested instead.
    if (event.type() == QEvent::MouseMove)
        return (event.buttons() & Qt::LeftButton) != 0;
    return false;
}

// Ends the drag's source however the deferred start goes: run, or dropped with its view.
class SourceEnd {
public:
    explicit SourceEnd(std::shared_ptr<PagedDragSource> source) : source(std::move(source)) {}
    ~SourceEnd() { source->finish(); }
    SourceEnd(const SourceEnd&) = delete;
    SourceEnd& operator=(const SourceEnd&) = delete;

    // Keeps the source alive while the drag runs, after the loading task has let go of its own
    // hold.
    const std::shared_ptr<PagedDragSource> source;
};

} // namespace

PagedDragSource::PagedDragSource(Qt::DropActions localMask, std::weak_ptr<FileViewActions> actions)
    : localMask_(localMask), actions_(std::move(actions)) {}

// Gives back the slot but does not tell the actions that a drag ended; that is left to finish.
PagedDragSource::~PagedDragSource() {
    if (activeSource == this)
        activeSource = nullptr;
}

PagedDragSource* PagedDragSource::active() noexcept {
    return activeSource;
}

void PagedDragSource::activate() noexcept {
    FERROWIN_CHECK_MAIN_THREAD();
    // Replaces whatever source is there, so the caller tests active() first.
    activeSource = this;
}

Qt::DropActions PagedDragSource::sourceOperationMask(bool insideApplication) const noexcept {
    return insideApplication ? localMask_ : Qt::DropActions(Qt::CopyAction);
}

void PagedDragSource::willBegin(const QMimeData& data) {
    selection_.begin(data);
}

void PagedDragSource::finish() {
    if (finished_)
        return;
    // Set before the receiver is called, so a call back into finish returns at once. The slot is
    // free by then as well.
    finished_ = true;
    if (activeSource == this)
        activeSource = nullptr;
    selection_.clear();
    if (const auto actions = actions_.lock())
        actions->fileDragEnded();
}

// Everything one request needs, held by its task rather than by the drag object. What may vanish
// during a wait (drag, origin, view, window) is held weakly and looked up again after it.
struct PagedFileDrag::Captured {
    // Points to the drag's alive_, which goes with the drag; a failed lock means the drag is gone.
    std::weak_ptr<PagedFileDrag*> drag;
    std::weak_ptr<PagedDragOrigin> origin;
    QPointer<QWidget> view;
    // Qt's mouse events name no window: the drag belongs to the top-level widget the view was
    // in when it was pressed.
    QPointer<QWidget> window;
    Uuid requestID;
    PagedDragState state;
    PagedFileSelection selection;
    bool pruneChildren = false;
    std::shared_ptr<PagedDragSource> source;
    // A clone, as Qt's own event does not outlast its handler.
    std::unique_ptr<QMouseEvent> event;
    QPoint location;
};

PagedFileDrag::PagedFileDrag(asio::any_io_executor main) : main_(std::move(main)) {
    // The selection is taken by value, so it lives in the coroutine while the records load.
    loader_ = [](PagedFileSelection selection,
                 bool pruneChildren) -> Awaitable<std::vector<FileDragRecord>> {
        co_return co_await selection.dragRecords(pruneChildren);
    };
    isPressed_ = [] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; };
    starter_ = &PagedFileDrag::defaultStarter;
}

PagedFileDrag::~PagedFileDrag() {
    cancel();
}

void PagedFileDrag::prepare(PagedFileSelection selection,
                            const std::shared_ptr<PagedDragOrigin>& origin, QWidget& view,
                            const QMouseEvent& event, bool pruneChildren) {
    if (task_ || origin->editingName() || !inWindow(view) || !startsDrag(event) || !isPressed_())
        return;
    requestID_ = Uuid::random();
    auto captured = std::make_shared<Captured>();
    captured->drag = alive_;
    captured->origin = origin;
    captured->view = &view;
    captured->window = view.window();
    captured->requestID = requestID_;
    captured->state = origin->pagedDragState();
    captured->selection = std::move(selection);
    captured->pruneChildren = pruneChildren;
    captured->source = std::make_shared<PagedDragSource>(FileDragAndDrop::localFileDragMask,
                                                         origin->actionReceiver());
    captured->event.reset(static_cast<QMouseEvent*>(event.clone()));
    // The scene position is relative to the window. With the view at (200, 80) in it, a press at
    // (230, 100) becomes (30, 20).
    captured->location = view.mapFrom(view.window(), event.scenePosition().toPoint());
    // The task captures the shared record and not this, so it may outlive the drag object.
    task_ = Task::start(main_, [captured]() -> Awaitable<void> {
        co_await continueLater();
        co_await load(captured);
    });
}

bool PagedFileDrag::current(const Captured& captured) const {
    const auto origin = captured.origin.lock();
    const auto* view = captured.view.data();
    if (!origin || !view || requestID_ != captured.requestID || !isPressed_())
        return false;
    const PagedDragState state = origin->pagedDragState();
    // Equal states alone are not enough: a selection made for an earlier layout would match a
    // state taken after the layout changed. Its source's layout must also be the one on show, and
    // a listing that is no longer paged fails.
    if (state != captured.state || !state.pagedLayout || !captured.selection.source ||
        *state.pagedLayout != captured.selection.source->layoutID())
        return false;
    return !origin->editingName() && inWindow(*view) && view->window() == captured.window.data();
}

// Static because the drag may be destroyed during any wait: its members are reached through
// self(), asked anew each time.
Awaitable<void> PagedFileDrag::load(std::shared_ptr<Captured> captured) {
    const auto self = [&captured]() -> PagedFileDrag* {
        const auto alive = captured->drag.lock();
        return alive ? *alive : nullptr;
    };
    // Current: the drag object is alive and the test passes.
    const auto live = [&]() {
        auto* drag = self();
        return drag && drag->current(*captured);
    };
    std::vector<FileDragRecord> records;
    std::exception_ptr failure;
    if (auto* drag = self()) {
        auto loading = drag->loader_(captured->selection, captured->pruneChildren);
        try {
            records = co_await std::move(loading);
        } catch (...) {
            // Kept for later, as a co_await is not allowed inside a catch block and the
            // cancellation has to be asked for first.
            failure = std::current_exception();
        }
    }
    bool cancelled = co_await cancellationRequested();
    std::vector<PagedDragItem> items;
    bool start = false;
    // A failure is reported only while the drag could still start; once the button is up it passes
    // silently. An empty result starts nothing and reports nothing.
    if (failure) {
        if (!cancelled && live())
            captured->origin.lock()->reportFailure(pagedFailureText(failure));
    } else if (!cancelled && live() && !records.empty()) {
        const QRect frame(captured->location, QSize(frameSide, frameSide));
        items.reserve(records.size());
        start = true;
        for (std::size_t i = 0; i < records.size(); ++i) {
            auto* drag = self();
            if (!drag) {
                start = false;
                break;
            }
            PagedDragItem item{captured->source->fileDragSelection().writer(records[i]), frame,
                               std::nullopt};
            if (i < imagedItems)
                item.symbol = records[i].isDirectory ? "folder" : "doc";
            items.push_back(std::move(item));
            // Lets other main-thread work run after every 128 items, then tests again, as the
            // button may have been released meanwhile; 300 records pause after the 128th and the
            // 256th.
            if ((i + 1) % itemsPerYield == 0) {
                co_await continueLater();
                cancelled = co_await cancellationRequested();
                if (cancelled || !live()) {
                    start = false;
                    break;
                }
            }
        }
    }
    cancelled = co_await cancellationRequested();
    // No wait lies between live() and the starter, so the drag and the view it found are still
    // there when dereferenced.
    if (start && !cancelled && live())
        self()->starter_(*captured->view, *captured->event, std::move(items), captured->source);
    // After a cancel and a new prepare, task_ belongs to the newer request; the ID test keeps this
    // one from dropping it.
    if (auto* drag = self(); drag && drag->requestID_ == captured->requestID)
        drag->task_.reset();
}

void PagedFileDrag::cancel() {
    FERROWIN_CHECK_MAIN_THREAD();
    // The new ID alone makes current() fail for a load still under way, and the empty task_ lets
    // the next prepare in at once.
    requestID_ = Uuid::random();
    task_.reset();
}

bool PagedFileDrag::defaultStarter(QWidget& view, const QMouseEvent&,
                                   std::vector<PagedDragItem> items,
                                   std::shared_ptr<PagedDragSource> source) {
    if (PagedDragSource::active() || items.empty() || !inWindow(view))
        return false;
    // Claimed before the timer fires, so a second paged drag is refused from here on.
    source->activate();
    std::vector<FileDragItem> writers;
    writers.reserve(items.size());
    for (auto& item : items)
        writers.push_back(std::move(item.writer));
    auto* drag = new QDrag(&view);
    // The QDrag takes ownership of the data, hence the release.
    drag->setMimeData(fileDragData(writers).release());
    // Only the writers were moved out above, so the first item's symbol can still be read; it
    // stands for the whole drag.
    if (items.front().symbol)
        drag->setPixmap(symbolIcon(*items.front().symbol).pixmap(frameSide, frameSide));
    // The drag's own event loop runs outside the loading task; the source ends either way.
    auto end = std::make_shared<SourceEnd>(source);
    // The drag is the timer's context and the view's child: if the view goes first, the lambda is
    // dropped unrun. Either way its SourceEnd, the last one left, finishes the source.
    QTimer::singleShot(0, drag, [drag, end] {
        end->source->willBegin(*drag->mimeData());
        drag->exec(end->source->localMask(), Qt::CopyAction);
    });
    return true;
}

} // namespace ferrowin
