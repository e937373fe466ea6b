/*
 * Turns folder selections in a file dialog into worker checks and delivers one result through the
 * completion. Dialog signals, the initial path and a retried confirmation lead to select(), which
 * retires the running check and starts checkFolder() on the main executor. That coroutine leaves
 * either selection_ or failure_ behind, and accept() lets the dialog close when selection_ matches
 * the path shown. Closing passes through done() to finish(), which sets finished_ and so shuts out
 * late checks. Since a check can outlive its selection or the dialog itself, it compares
 * generation_ and an alive token after each wait before touching members.
 */
#include "App/DestinationChooser.hpp"

#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Runtime/Checks.hpp"
#include "Runtime/RunOn.hpp"
#include "Selection/FileSelection.hpp"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ferrowin {
namespace {

// Polls instead of throwing: a nested awaitable shares its caller's cancellation state, so this
// answers for the check that awaits it.
Awaitable<bool> chooserCheckCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Starts the cancel detached, so the destructor and other plain functions can use it without
// waiting. checkFolder() awaits the same cancel instead, because a new request has to follow it.
void stopAndForget(const std::shared_ptr<WorkerClient>& client, const Uuid& id) {
    if (client)
        asio::co_spawn(client->strand(), client->cancelAndWait(id), asio::detached);
}

// Carries text ready to show. It does not derive from std::exception, so it needs its own handler
// in checkFolder().
struct FolderCheckFailure {
    std::string message;
};

} // namespace

DestinationChooser::DestinationChooser(std::shared_ptr<WorkerClient> client, MainThread main,
                                       std::optional<std::string> initialPath,
                                       std::map<std::string, std::string> known,
                                       const std::string& prompt, const std::string& message,
                                       Completion completion, QWidget* parent)
    : QFileDialog(parent), client_(std::move(client)), main_(std::move(main)),
      known_(std::move(known)), completion_(std::move(completion)) {
    setObjectName("destinationChooser");
    // Our own dialog: the desktop's portal dialog takes no accessory and no validation.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::ShowDirsOnly);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, qs(prompt));
    setWindowTitle(qs(message));
    status_ = new QLabel(qs(L("Choose a folder")));
    status_->setObjectName("destinationFolderStatus");
    QFont font = status_->font();
    font.setPointSizeF(12);
    status_->setFont(font);
    spinner_ = new QProgressBar;
    // An empty range makes Qt draw a busy indicator, as the check reports no progress.
    spinner_->setRange(0, 0);
    spinner_->setFixedWidth(16);
    spinner_->setTextVisible(false);
    spinner_->hide();
    problem_ = new QLabel;
    problem_->setObjectName("destinationFolderProblem");
    problem_->setWordWrap(true);
    problem_->hide();
    auto* accessory = new QWidget;
    accessory->setFixedWidth(380);
    auto* row = new QHBoxLayout(accessory);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(status_, 1, Qt::AlignVCenter);
    auto* message_ = new QLabel(qs(message));
    message_->setObjectName("destinationMessage");
    // Qt's own dialog lays its parts out in a grid. The new rows go below its last one, and a
    // column span of -1 stretches them to the right edge.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        const int next = grid->rowCount();
        grid->addWidget(message_, next, 0, 1, -1);
        grid->addWidget(accessory, next + 1, 0, 1, -1);
        grid->addWidget(problem_, next + 2, 0, 1, -1);
    }
    // Until present() has run, signals are ignored, so filling the dialog cannot replace the check
    // of the initial path. An empty path means no entry is current, and the folder being shown
    // counts instead.
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) {
        if (!presented_)
            return;
        select(path.isEmpty() ? directory().absolutePath().toStdString() : path.toStdString());
    });
    connect(this, &QFileDialog::directoryEntered, this, [this](const QString& path) {
        if (presented_)
            select(path.toStdString());
    });
    if (initialPath) {
        setDirectory(qs(*initialPath));
        select(*initialPath);
    }
}

// Destruction stops the worker request but does not run the completion. After finish() the id is
// already taken, so nothing is sent twice.
DestinationChooser::~DestinationChooser() {
    if (const auto id = std::exchange(requestID_, std::nullopt))
        stopAndForget(client_, *id);
}

void DestinationChooser::present() {
    FERROWIN_CHECK_MAIN_THREAD();
    if (finished_)
        return;
    // Set before open(), so that signals raised while the dialog appears already count.
    presented_ = true;
    setWindowModality(Qt::WindowModal);
    open();
}

// finish() comes first, so the done() that reject() leads to finds finished_ set and reports
// nothing more. The completion has run by then while this object is still in use, so it must not
// delete the chooser directly.
void DestinationChooser::cancelChooser() {
    if (finished_)
        return;
    finish(std::optional<FolderSelection>());
    reject();
}

void DestinationChooser::setStatus(const std::string& text, bool spinning) {
    status_->setText(qs(text));
    spinner_->setVisible(spinning);
    // A refusal speaks of the check before this one: the new state replaces it.
    problem_->hide();
}

void DestinationChooser::select(const std::optional<std::string>& given) {
    FERROWIN_CHECK_MAIN_THREAD();
    if (finished_)
        return;
    std::optional<std::string> path = given;
    // Only absolute paths are checked; "" or "docs" clears the selection just as no path does.
    if (path && (path->empty() || path->front() != '/'))
        path.reset();
    // Several signals can name the same folder, and a repeat must not restart its check. After a
    // failure the same path does pass, which makes choosing it again a retry.
    if (path && path == selectedPath_ && !failure_)
        return;
    if (!path && !selectedPath_ && !failure_)
        return;
    // The next check waits for this one and holds it: it is cancelled here.
    Task previous = work_;
    work_.cancel();
    const auto previousRequest = std::exchange(requestID_, std::nullopt);
    selectedPath_ = path;
    selection_.reset();
    accepted_.reset();
    failure_.reset();
    status_->setToolTip({});
    // A check still under way holds the old value and drops its result once it sees the
    // difference.
    generation_ = Uuid::random();
    if (!path) {
        setStatus(L("Choose a folder"), false);
        // No new check follows that would await this cancel, so it is sent from here.
        if (previousRequest)
            stopAndForget(client_, *previousRequest);
        return;
    }
    // The id is recorded before the task runs, so finish() or the destructor can stop the request
    // at any point.
    auto request = WorkerRequest::make(Service::folderSelection, *path);
    requestID_ = request.id;
    setStatus(L("Checking folder…"), true);
    work_ =
        Task::start(main_.executor,
                    [this, alive = alive_.token(), request, path = *path, generation = generation_,
                     previousRequest, previous]() -> Awaitable<void> {
                        if (alive.expired())
                            co_return;
                        co_await checkFolder(request, path, generation, previousRequest, previous);
                    });
}

Awaitable<void> DestinationChooser::checkFolder(WorkerRequest request, std::string path,
                                                Uuid generation,
                                                std::optional<Uuid> previousRequest,
                                                Task previous) {
    // Token and client are copied before the first suspension, since the chooser may be gone when
    // the coroutine resumes.
    AliveToken alive = alive_.token();
    auto client = client_;
    if (previousRequest && client)
        co_await runOn(client->strand(), client->cancelAndWait(*previousRequest));
    if (previous) {
        // How the earlier check ended does not matter here, only that it has ended.
        try {
            co_await previous.join();
        } catch (...) {
        }
    }
    // The token must be tested first: the other two operands read members, which are gone once it
    // has expired.
    const auto stale = [&] { return alive.expired() || finished_ || generation_ != generation; };
    if ((co_await chooserCheckCancelled()) || stale())
        co_return;
    const Uuid id = request.id;
    try {
        if (!client)
            throw FolderCheckFailure{L("This folder could not be checked. Choose it again.")};
        std::optional<FolderSelection> found;
        auto stream = co_await client->start(std::move(request));
        while (auto event = co_await stream.next()) {
            if ((co_await chooserCheckCancelled()) || stale())
                co_return;
            if (event->kind == EventKind::folderSelection) {
                // The returned binding is unused; the lines below dereference the identity, so it
                // must be present by then.
                FileSelection::destinationBinding(event->folderIdentity);
                FolderSelection checked(path, *event->folderIdentity);
                // known_ maps paths to the identities the caller expects. With "/a" listed as X, a
                // check reporting Y is refused, while a path not listed passes with whatever
                // identity was found.
                if (const auto known = known_.find(path);
                    known != known_.end() && known->second != checked.identity())
                    throw FolderCheckFailure{L("This folder changed while the chooser was open. "
                                               "Reopen the chooser to select it again.")};
                // One request must yield one folder; a second answer fails the check even if it
                // equals the first.
                if (found)
                    throw FolderCheckFailure{
                        L("The folder check returned inconsistent details. Choose the folder "
                          "again.")};
                found = std::move(checked);
            } else if (event->kind == EventKind::error) {
                throw FolderCheckFailure{event->message.value_or(
                    L("This folder could not be checked. Choose it again."))};
            }
        }
        if ((co_await chooserCheckCancelled()) || stale())
            co_return;
        // A stream that ends without a folder or an error counts as a failure too.
        if (!found)
            throw FolderCheckFailure{L("This folder could not be checked. Choose it again.")};
        selection_ = std::move(found);
        setStatus(L("Folder ready"), false);
    } catch (const FolderCheckFailure& failure) {
        if (!stale())
            failCheck(failure.message, id);
    } catch (const ServiceError& error) {
        if (!stale())
            failCheck(error.message(), id);
    } catch (const std::exception& error) {
        // Being cancelled is the normal end of a replaced check and must not show as a problem.
        if (!isCancellation(std::current_exception()) && !stale())
            failCheck(error.what(), id);
    }
}

// selectedPath_ stays as it is, and failure_ is what lets select() check that path again. The
// reason goes into the tooltip for now; accept() shows it in full.
void DestinationChooser::failCheck(const std::string& message, const Uuid& request) {
    selection_.reset();
    failure_ = message;
    setStatus(L("Folder unavailable"), false);
    status_->setToolTip(qs(message));
    stopAndForget(client_, request);
}

std::optional<std::string> DestinationChooser::chosenPath() const {
    const QStringList files = selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return files.front().toStdString();
}

void DestinationChooser::accept() {
    const auto path = chosenPath();
    const auto refuse = [this](const std::optional<std::string>& failure) {
        problem_->setText(
            qs(failure.value_or(L("This folder is still being checked. Try again in a moment."))));
        problem_->show();
    };
    // A finished chooser starts no further check.
    if (finished_)
        return refuse(failure_);
    // The path shown can differ from the one last checked: with "/a" checked and "/b" now
    // selected, confirmation is refused and "/b" is checked first.
    if (path && selection_ && selection_->path() == *path && selectedPath_ == path && !failure_) {
        // Both must be set before the base call, which leads to done(), where they are compared.
        accepted_ = selection_;
        confirmedPath_ = path;
        problem_->hide();
        QFileDialog::accept();
        return;
    }
    // Copied first because select() clears failure_. It also hides the problem label, so the
    // refusal is shown after it: the old reason stays readable while the retry runs.
    const auto noted = failure_;
    if (selectedPath_ != path || failure_)
        select(path);
    refuse(noted);
}

void DestinationChooser::done(int result) {
    QFileDialog::done(result);
    if (finished_)
        return;
    if (result != QDialog::Accepted)
        return finish(std::optional<FolderSelection>());
    // Accepted alone is not enough: the folder confirmed in accept() must still be the checked
    // one, otherwise the result is an error text.
    if (accepted_ && selection_ && *accepted_ == *selection_ && confirmedPath_ &&
        *confirmedPath_ == accepted_->path())
        return finish(accepted_);
    finish(L("The chosen folder changed or was not ready. Choose it again."));
}

void DestinationChooser::finish(Result result) {
    if (finished_)
        return;
    // Set before the completion runs, so a nested call back into the chooser cannot finish it
    // again.
    finished_ = true;
    work_.cancel();
    spinner_->hide();
    if (const auto id = std::exchange(requestID_, std::nullopt))
        stopAndForget(client_, *id);
    // Moving the completion out makes it run at most once and releases what it captured.
    if (auto completion = std::exchange(completion_, {}))
        completion(std::move(result));
}

} // namespace ferrowin
