// The window's file area: the file views over the rows of the active tab's listing, their
// gestures and events, and the thumbnail controller of this window.

#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/ExternalCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/SelectionMenuCache.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Browser/SharedControls.hpp"
#include "Listing/MetadataEnrichment.hpp"
#include "Model/Localization.hpp"
#include "Views/FileItemText.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <stdexcept>

namespace ferrowin {
namespace {

// The helpers of the application's worker client; without a client every request fails at
// once and the controller shows the icons it has.
class WindowThumbnailWorkers final : public ThumbnailWorkers {
public:
    // The client may be null, which start() and cancel() both allow for. The shared pointer keeps
    // a client that does exist alive for as long as the thumbnail controller holds these workers.
    explicit WindowThumbnailWorkers(std::shared_ptr<WorkerClient> client)
        : client_(std::move(client)) {}
    // The co_return below makes this a coroutine, so a missing client is reported through the
    // awaitable's promise, like a failure of the client itself, and whoever awaits the stream
    // handles both in one place.
    Awaitable<WorkerEventStream> start(WorkerRequest request) override {
        if (!client_)
            throw std::runtime_error("No worker is available.");
        co_return co_await client_->start(std::move(request));
    }
    // Without a client there is nothing to cancel, because start() never got a request going; the
    // call then simply completes.
    Awaitable<void> cancel(Uuid id) override {
        if (client_)
            co_await client_->cancel(id);
    }

private:
    std::shared_ptr<WorkerClient> client_;
};

// The window as the file views' receiver of gestures. The window owns it and outlives it.
class WindowFileActions final : public FileViewActions {
public:
    // Keeps only the reference and asks the window for its commands or pane at each gesture, so no
    // pointer to one of them is held between gestures.
    explicit WindowFileActions(BrowserWindow& window) : window_(window) {}

    void openSelection() override { window_.commands().opening().openSelection(); }
    void openInTab(const FileItem& item) override { window_.commands().opening().openInTab(item); }
    void renameSelection() override { window_.commands().creation().renameSelection(); }
    // Carries the finished inline edit, with the item and its new name, to the pane, which queues
    // the job; renameSelection() instead hands the whole selection to the creation commands.
    void renameItem(const FileItem& item, const std::string& name) override {
        window_.pane().renameItem(item, name);
    }
    void previewSelection() override { window_.commands().opening().previewSelection(); }
    // The key event arrives const while FolderSearch::start() takes a mutable one, so a copy is
    // passed and the view's own event stays untouched. The result is true only once the search has
    // inserted the typed text.
    bool startSearch(const QKeyEvent& event) override {
        QKeyEvent copy(event.type(), event.key(), event.modifiers(), event.text(),
                       event.isAutoRepeat(), ushort(event.count()));
        return window_.pane().searchBar().start(copy);
    }
    QMenu* contextMenu() override { return window_.commands().contextMenu(); }
    // The pane stores this set and recounts the status line. It does not write the selection back
    // into the views, so a gesture cannot loop.
    void selectionChanged(const std::set<std::string>& paths) override {
        window_.pane().setSelectionFromFiles(paths);
    }
    void sortChanged(const std::string& key, bool ascending) override {
        window_.pane().sortChanged(key, ascending);
    }
    Qt::DropAction dropOperation(const QMimeData& data, const std::optional<std::string>& into,
                                 bool accepting) override {
        return window_.commands().drops().dropOperation(data, into, accepting);
    }
    void dropped(const std::vector<std::string>& paths, const Location& at,
                 Qt::DropAction operation) override {
        window_.commands().drops().dropped(paths, at, operation);
    }
    void fileDragEnded() override { window_.pane().fileDragEnded(); }
    void navigate(const Location& location) override { window_.pane().navigate(location); }

private:
    BrowserWindow& window_;
};

// The window as the file views' listener: the status line counts the rows on show and says why
// a read failed, and the tab keeps the columns.
class WindowFileEvents final : public FileViewEvents {
public:
    explicit WindowFileEvents(BrowserWindow& window) : window_(window) {}

    // Recounts when the rows on show change; the same call also schedules menu validation.
    void presentationChanged() override { window_.pane().updateCountStatus(); }
    void listingFailed(const std::string& message) override {
        window_.pane().showListingFailure(message);
    }
    void columnsChanged(const std::vector<std::string>& columns) override {
        window_.pane().keepColumns(columns);
    }
    // While a load runs the rows may still be incomplete, so a selected path that is missing from
    // them is no proof that the item is gone. Pruning waits until loading is false.
    bool mayPrunePagedSelection() const override { return !window_.pane().isLoading(); }

private:
    BrowserWindow& window_;
};

} // namespace

// Builds in order of need: the thumbnail controller first, because the views take it, then the
// views, then the empty state on the same file area. Call it before wireFiles(), fileAt() and
// updateCountStatus(), which use files_ without a null test.
void FolderPane::buildFiles(QWidget* fileArea) {
    // Without a background executor the main one serves both roles, so thumbnails still work, with
    // that work sharing the main executor. The outline workers below fall back in the same way.
    thumbnails_ = ThumbnailController::make(
        window_.app().mainExecutor(),
        std::make_shared<WindowThumbnailWorkers>(window_.app().client()),
        window_.app().thumbnailCache(),
        window_.app().backgroundExecutor() ? window_.app().backgroundExecutor()
                                           : window_.app().mainExecutor());
    // The views get the same thumbnail controller that the pane keeps in thumbnails_, so
    // cancelling through files_->thumbnails() and reading thumbnails() concern one set of
    // requests.
    files_ = new FileViews(thumbnails_, window_.app().metadataScheduler(),
                           window_.app().mainExecutor(), window_.app().clock(), fileArea);
    files_->setObjectName("fileArea");
    // Opened folders of the outline are listed through the application's workers.
    if (auto client = window_.app().client())
        files_->setOutlineWorkers(std::make_shared<ClientMetadataWorker>(std::move(client)),
                                  window_.app().backgroundExecutor()
                                      ? window_.app().backgroundExecutor()
                                      : window_.app().mainExecutor());
    pin(files_, fileArea, 0);
    emptyState_ = std::make_unique<EmptyState>(*fileArea);
    // The file area is the connection's context object, so the connection ends when it is
    // destroyed. The lambda captures the pane as a plain pointer, so the pane must live for as
    // long as the button can be clicked.
    QObject::connect(&emptyState_->everywhereButton(), &QPushButton::clicked, fileArea,
                     [this] { searchBar().everywhere(); });
}

// Needs files_ from buildFiles(). The pane holds a shared pointer to each receiver besides handing
// it to the views, so both receivers last at least as long as the pane keeps them.
void FolderPane::wireFiles() {
    fileActions_ = std::make_shared<WindowFileActions>(window_);
    files_->setActions(fileActions_);
    fileEvents_ = std::make_shared<WindowFileEvents>(window_);
    files_->setEvents(fileEvents_);
}

// Stores the message in the load state rather than writing the label directly, so later recounts
// keep showing it until statusNotice changes. A failure held by the listing controller still takes
// precedence over it in updateCountStatus().
void FolderPane::showListingFailure(const std::string& message) {
    load_.statusNotice = message;
    updateCountStatus();
}

// The list is taken by value, so filtering it leaves the views' own columns alone. The active tab
// gets what remains, in the user's order, and the change is persisted at once.
void FolderPane::keepColumns(std::vector<std::string> columns) {
    // The Trash's own columns come with the Trash, not with the tab.
    std::erase_if(columns, [](const std::string& key) { return isTrashColumn(key); });
    window_.tabSet().activeTab().columns = std::move(columns);
    window_.app().persist();
}

// Making the job and queuing it share one try block, so a name refused at either step ends in an
// error message instead of an exception escaping into the views' event handling. Only exceptions
// derived from std::exception are caught.
void FolderPane::renameItem(const FileItem& item, const std::string& name) {
    try {
        window_.commands().creation().enqueueFromCommand(
            window_.commands().creation().renameJob(item, name));
    } catch (const std::exception& error) {
        window_.showError(error.what());
    }
}

// The order matters: work for the menu of the former selection is cancelled first, then the new
// set is stored, and only then is the status line updated, because the count for resident rows
// reads storedSelection_.
void FolderPane::setSelectionFromFiles(const std::set<std::string>& paths) {
    window_.commands().selection().selectionMenuCache().cancel();
    storedSelection_ = paths;
    updateCountStatus();
}

// The result is empty when the views know no item at the path, so callers must test it.
// updateCountStatus() uses this lookup to size the selected files.
std::optional<FileItem> FolderPane::fileAt(const std::string& path) const {
    return files_->knownItem(path);
}

} // namespace ferrowin
