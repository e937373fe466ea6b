// The window's file area: the file views over the rows of the active tab's listing, their
// gestures and events, and the thumbnail controller of this window.

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "App/SelectionMenuCache.hpp"
#include "Browser/SharedControls.hpp"
#include "Listing/MetadataEnrichment.hpp"
#include "Views/FileItemText.hpp"

#include <QKeyEvent>

#include <stdexcept>

namespace ferrowin {
namespace {

// The helpers of the application's worker client; without a client every request fails at
// once and the controller shows the icons it has.
class WindowThumbnailWorkers final : public ThumbnailWorkers {
public:
    explicit WindowThumbnailWorkers(std::shared_ptr<WorkerClient> client)
        : client_(std::move(client)) {}
    Awaitable<WorkerEventStream> start(WorkerRequest request) override {
        if (!client_)
            throw std::runtime_error("No worker is available.");
        co_return co_await client_->start(std::move(request));
    }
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
    explicit WindowFileActions(BrowserWindow& window) : window_(window) {}

    void openSelection() override { window_.openSelection(); }
    void openInTab(const FileItem& item) override { window_.openInTab(item); }
    void renameSelection() override { window_.renameSelection(); }
    void renameItem(const FileItem& item, const std::string& name) override {
        window_.renameItem(item, name);
    }
    void previewSelection() override { window_.previewSelection(); }
    bool startSearch(const QKeyEvent& event) override {
        QKeyEvent copy(event.type(), event.key(), event.modifiers(), event.text(),
                       event.isAutoRepeat(), ushort(event.count()));
        return window_.startSearch(copy);
    }
    QMenu* contextMenu() override { return window_.contextMenu(); }
    void selectionChanged(const std::set<std::string>& paths) override {
        window_.setSelectionFromFiles(paths);
    }
    void sortChanged(const std::string& key, bool ascending) override {
        window_.sortChanged(key, ascending);
    }
    Qt::DropAction dropOperation(const QMimeData& data, const std::optional<std::string>& into,
                                 bool accepting) override {
        return window_.dropOperation(data, into, accepting);
    }
    void dropped(const std::vector<std::string>& paths, const Location& at, bool copy) override {
        window_.dropped(paths, at, copy);
    }
    void fileDragEnded() override { window_.fileDragEnded(); }
    void navigate(const Location& location) override { window_.navigate(location); }

private:
    BrowserWindow& window_;
};

// The window as the file views' listener: the status line counts the rows on show and says why
// a read failed, and the tab keeps the columns.
class WindowFileEvents final : public FileViewEvents {
public:
    explicit WindowFileEvents(BrowserWindow& window) : window_(window) {}

    void presentationChanged() override { window_.updateCountStatus(); }
    void listingFailed(const std::string& message) override { window_.showListingFailure(message); }
    void columnsChanged(const std::vector<std::string>& columns) override {
        window_.keepColumns(columns);
    }
    bool mayPrunePagedSelection() const override { return !window_.isLoading(); }

private:
    BrowserWindow& window_;
};

} // namespace

void BrowserWindow::buildFiles(QWidget* fileArea) {
    thumbnails_ = ThumbnailController::make(
        app_.mainExecutor(), std::make_shared<WindowThumbnailWorkers>(app_.client()),
        app_.thumbnailCache(),
        app_.backgroundExecutor() ? app_.backgroundExecutor() : app_.mainExecutor());
    files_ = new FileViews(thumbnails_, app_.metadataScheduler(), app_.mainExecutor(), app_.clock(),
                           fileArea);
    files_->setObjectName("fileArea");
    // Opened folders of the outline are listed through the application's workers.
    if (auto client = app_.client())
        files_->setOutlineWorkers(std::make_shared<ClientMetadataWorker>(std::move(client)),
                                  app_.backgroundExecutor() ? app_.backgroundExecutor()
                                                            : app_.mainExecutor());
    pin(files_, fileArea, 0);
}

void BrowserWindow::wireFiles() {
    fileActions_ = std::make_shared<WindowFileActions>(*this);
    files_->setActions(fileActions_);
    fileEvents_ = std::make_shared<WindowFileEvents>(*this);
    files_->setEvents(fileEvents_);
}

void BrowserWindow::showListingFailure(const std::string& message) {
    statusNotice_ = message;
    updateCountStatus();
}

void BrowserWindow::keepColumns(std::vector<std::string> columns) {
    // The Trash's own columns come with the Trash, not with the tab.
    std::erase_if(columns, [](const std::string& key) { return isTrashColumn(key); });
    activeTab().columns = std::move(columns);
    app_.persist();
}

void BrowserWindow::renameItem(const FileItem& item, const std::string& name) {
    try {
        enqueueFromCommand(renameJob(item, name));
    } catch (const std::exception& error) {
        showError(error.what());
    }
}

void BrowserWindow::setSelectionFromFiles(const std::set<std::string>& paths) {
    selectionMenuCache().cancel();
    storedSelection_ = paths;
    updateCountStatus();
}

std::optional<FileItem> BrowserWindow::fileAt(const std::string& path) const {
    return files_->knownItem(path);
}

} // namespace ferrowin
