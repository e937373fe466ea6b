/*
 * Decides what a file drag may do over a folder or the Trash and releases the matching bindings
 * when it is dropped. The application event filter notes the actions and keys of each drag event;
 * the hover calls then run through prepare(), which ties the drag to a sequence number and its
 * paths. While hovering, operation() caches decisions per destination and may ask a worker through
 * resolve(), whose answer lands in complete(). A call with accepting set records the target and
 * action, and consume() must follow with the same paths, target and action. Ending or cancelling a
 * drag empties the per-drag maps, while the known folders stay.
 */
#include "App/FileDropResolver.hpp"

#include "Browser/BreadcrumbButton.hpp"
#include "Browser/FilePasteboardIntake.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Runtime/Checks.hpp"
#include "Selection/FileSelection.hpp"
#include "Views/FileDragSelection.hpp"

#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace ferrowin {
namespace {

// Tests an identity by trying to bind it: destinationBinding() throws on one it cannot use, and
// that exception becomes false here. An absent identity is false too, so callers that must tell
// absent from malformed check the optional themselves, as operation() does.
bool folderIdentityValid(const std::optional<std::string>& identity) {
    if (!identity)
        return false;
    try {
        FileSelection::destinationBinding(identity);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

enum class ForcedDrop { none, copy, move, link };

// The keys of Linux desktops, not the key map's: Ctrl forces a copy, Shift a move and both a
// link (Alt with the button is the window manager's move).
ForcedDrop forcedDrop(Qt::KeyboardModifiers keys) {
    const bool control = keys.testFlag(Qt::ControlModifier),
               shift = keys.testFlag(Qt::ShiftModifier);
    // Both keys must be tested before either one alone, or Ctrl+Shift would be taken for a plain
    // copy.
    if (control && shift)
        return ForcedDrop::link;
    if (control)
        return ForcedDrop::copy;
    return shift ? ForcedDrop::move : ForcedDrop::none;
}

// Fire and forget: the cancel runs on the client's own strand and nobody waits for it, so this can
// be called from destructors and from catch blocks, where co_await is not allowed.
void stopRequest(const std::shared_ptr<WorkerClient>& client, const Uuid& id) {
    if (client)
        asio::co_spawn(client->strand(), client->cancel(id), asio::detached);
}

} // namespace

FileDropResolver::FileDropResolver(std::shared_ptr<WorkerClient> client, MainThread main)
    : client_(std::move(client)), main_(std::move(main)) {
    // Installed on the application object, the filter sees a drag event before the widget under
    // the pointer does, so lastEvent_ is already current when that widget asks for an operation.
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

FileDropResolver::~FileDropResolver() {
    cancelPending();
}

bool FileDropResolver::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so this one cast fits all
    // three event types let through above.
    const auto* drop = static_cast<QDropEvent*>(event);
    const QMimeData* data = drop->mimeData();
    if (!data)
        return false;
    // A drag from another application entering one of the windows is a new drag, even when Qt
    // hands it over in the data object of the last one.
    if (type == QEvent::DragEnter && watched->isWindowType() && !FileDragSelection::forDrag(*data))
        dragEnded();
    // Recorded after a possible dragEnded(), and for the data object of this event alone; mask()
    // and keys() ignore the record when asked about another object.
    lastEvent_.data = data;
    lastEvent_.actions = drop->possibleActions();
    lastEvent_.modifiers = drop->modifiers();
    return false;
}

// Gives a drag its number: the same data object within the same epoch keeps its number, anything
// else gets the next one. The first drag gets 1; after dragEnded() raises the epoch from 0 to 1,
// the same pointer no longer matches dataEpoch 0 and gets 2.
std::int64_t FileDropResolver::sequenceOf(const QMimeData& drag) {
    if (&drag != sequencing_.data || sequencing_.dataEpoch != sequencing_.epoch) {
        sequencing_.data = &drag;
        sequencing_.dataEpoch = sequencing_.epoch;
        ++sequencing_.counter;
    }
    return sequencing_.counter;
}

Qt::DropActions FileDropResolver::mask(const QMimeData& drag) const {
    // An event that offered no actions at all counts as unknown, so the full set of file actions
    // is assumed rather than none.
    if (&drag == lastEvent_.data && lastEvent_.actions != Qt::IgnoreAction)
        return lastEvent_.actions & fileDropActions;
    return fileDropActions;
}

Qt::KeyboardModifiers FileDropResolver::keys(const QMimeData& drag,
                                             std::optional<Qt::KeyboardModifiers> given) const {
    if (given)
        return *given;
    if (&drag == lastEvent_.data)
        return lastEvent_.modifiers;
    return QGuiApplication::keyboardModifiers();
}

// Checks the drag again at every position and returns whether it may still be judged. A new
// sequence replaces all state of the former drag; a known one must still show the same paths.
// False means no action at this position, and a refused or consumed sequence stays false until the
// drag gets a new number.
bool FileDropResolver::prepare(const QMimeData& drag) {
    FERROWIN_CHECK_MAIN_THREAD();
    const std::int64_t sequence = sequenceOf(drag);
    if (sequence == consumedSequence_ || sequence == refusedSequence_)
        return false;
    const auto read = droppedFilePaths(drag);
    if (read.empty()) {
        cancel();
        // Content that offers files but reads empty may come at the next position: the drag
        // source is slow to answer, so only this position is refused.
        if (!FilePasteboardIntake::offersFiles(drag))
            refusedSequence_ = sequence;
        return false;
    }
    FileDragSelection* source = FileDragSelection::forDrag(drag);
    // cancel() must run before the new values are stored, since it resets sequence_ and dragged_.
    // The entries start with paths alone; a source in this application replaces them with
    // described ones below.
    if (sequence != sequence_) {
        cancel();
        sequence_ = sequence;
        dragged_.paths = read;
        dragged_.data = &drag;
        dragged_.local = source != nullptr;
        dragged_.entries.clear();
        for (const auto& path : dragged_.paths)
            dragged_.entries.push_back(
                FileDragEntry{path, std::nullopt, std::nullopt, std::nullopt});
    }
    // Paths that changed in the middle of a drag refuse it for good: cancel() leaves
    // refusedSequence_ alone, so later positions stop at the first check.
    if (dragged_.paths.empty() || read != dragged_.paths || dragged_.data != &drag) {
        refusedSequence_ = sequence;
        cancel();
        return false;
    }
    if (source) {
        try {
            // Throws unless the drag is still the one whose identities the view saw.
            dragged_.bindings = source->bindings(drag, dragged_.paths);
            dragged_.parents = *source->parentIdentities();
            dragged_.entries = source->sourceEntries();
            return true;
        } catch (const std::exception&) {
            // Without valid bindings an earlier acceptance must not survive, or consume() could
            // still match it. The sequence is not marked as refused, so the next position tries
            // again.
            dragged_.bindings.reset();
            dragged_.parents.reset();
            acceptance_.accepted = false;
            return false;
        }
    }
    // A drag from another program passes here without bindings. One that began in this application
    // but no longer has its source is refused, since its identities cannot be checked.
    return !dragged_.local;
}

void FileDropResolver::clearAcceptance() {
    acceptance_ = {};
}

// Turns a decision, the offered actions and the held keys into one action. A rejection wins over
// any key. A forced action that is not offered gives nothing: Ctrl over a source offering just
// Move is ignored. Without keys the decision is a preference, so a move decision with just Copy
// offered becomes a copy, and a source offering just Link gets nothing.
Qt::DropAction FileDropResolver::operationFor(FileDropDecision decision, Qt::DropActions mask,
                                              Qt::KeyboardModifiers keys) {
    const bool copy = mask.testFlag(Qt::CopyAction), move = mask.testFlag(Qt::MoveAction),
               link = mask.testFlag(Qt::LinkAction);
    if (decision == FileDropDecision::reject)
        return Qt::IgnoreAction;
    switch (forcedDrop(keys)) {
    case ForcedDrop::copy:
        return copy ? Qt::CopyAction : Qt::IgnoreAction;
    case ForcedDrop::move:
        return move ? Qt::MoveAction : Qt::IgnoreAction;
    case ForcedDrop::link:
        return link ? Qt::LinkAction : Qt::IgnoreAction;
    case ForcedDrop::none:
        break;
    }
    if (!copy && !move)
        return Qt::IgnoreAction;
    if (decision == FileDropDecision::move)
        return move ? Qt::MoveAction : Qt::CopyAction;
    return copy ? Qt::CopyAction : Qt::MoveAction;
}

std::optional<std::string> FileDropResolver::boundIdentity(const std::string& path) const {
    const auto found = destinationBindings_.find(path);
    if (found == destinationBindings_.end())
        return std::nullopt;
    return found->second;
}

Qt::DropAction FileDropResolver::operation(const QMimeData& drag, const std::string& path,
                                           std::optional<std::int64_t> device,
                                           std::optional<std::string> identity, bool accepting,
                                           std::optional<Qt::KeyboardModifiers> modifiers) {
    // Cleared first, so that every early return below leaves no accepted drop behind.
    if (accepting)
        clearAcceptance();
    const Qt::DropActions allowed = mask(drag);
    const Qt::KeyboardModifiers held = keys(drag, modifiers);
    if (!prepare(drag) || !(allowed & fileDropActions))
        return Qt::IgnoreAction;
    // The caches are bounded by emptying them whole. A 33rd path clears 32 entries, which are
    // worked out again when the drag returns to them.
    if (advertised_.size() >= destinationLimit && !advertised_.contains(path))
        advertised_.clear();
    // Whether the path can take these entries is asked once per path and drag, and then served
    // from targets_ on each later move.
    auto target = targets_.find(path);
    if (target == targets_.end()) {
        if (targets_.size() >= destinationLimit)
            targets_.clear();
        target = targets_.emplace(path, FileDropTarget::accepts(path, dragged_.entries)).first;
    }
    if (!target->second) {
        advertised_[path] = Qt::IgnoreAction;
        return Qt::IgnoreAction;
    }
    const bool valid = folderIdentityValid(identity);
    // An identity that was given but is malformed rejects the folder for the rest of the drag,
    // unlike an absent one, which may still come from folders_ or the worker.
    if (identity && !valid) {
        decisions_[path] = FileDropDecision::reject;
        advertised_[path] = Qt::IgnoreAction;
        return Qt::IgnoreAction;
    }
    // A drag binds at most 32 destinations; a further new one is refused.
    if (!destinationBindings_.contains(path) && destinationBindings_.size() >= destinationLimit)
        return Qt::IgnoreAction;
    // The first valid identity seen for a path becomes its binding. If the folder was A at first
    // and B later, the path is rejected, and the stored rejection also holds for the drop.
    if (valid) {
        if (const auto bound = boundIdentity(path); bound && *bound != *identity) {
            decisions_[path] = FileDropDecision::reject;
            advertised_[path] = Qt::IgnoreAction;
            return Qt::IgnoreAction;
        }
        destinationBindings_[path] = *identity;
    } else if (!destinationBindings_.contains(path)) {
        if (const auto known = folders_.find(path);
            known != folders_.end() && known->second.identity)
            destinationBindings_[path] = *known->second.identity;
    }
    remember(path, device, identity);

    if (accepting) {
        if (const auto found = decisions_.find(path);
            found != decisions_.end() && found->second == FileDropDecision::reject)
            return Qt::IgnoreAction;
        // A drop needs a bound identity, because consume() hands it on as the destination the job
        // must find.
        const auto bound = boundIdentity(path);
        if (!bound)
            return Qt::IgnoreAction;
        acceptance_.target = Location::folder(path);
        acceptance_.identity = bound;
        // The drop follows what the user was last shown: nothing shown as ignored is accepted, a
        // shown move stays a move, and the rest counts as a copy. Keys held now still apply, so a
        // folder that showed Move gives a copy when Ctrl is down and Copy is offered.
        const auto shown = advertised_.find(path);
        if (shown != advertised_.end() && shown->second == Qt::IgnoreAction)
            return Qt::IgnoreAction;
        const auto decision = shown != advertised_.end() && shown->second == Qt::MoveAction
                                  ? FileDropDecision::move
                                  : FileDropDecision::copy;
        const Qt::DropAction result = operationFor(decision, allowed, held);
        acceptance_.operation = result;
        acceptance_.accepted = result != Qt::IgnoreAction;
        return result;
    }

    // Copy stands while a worker's answer is pending; a rejection or a move shows at a later
    // position, once complete() has stored it in decisions_.
    FileDropDecision decision = FileDropDecision::copy;
    if (const auto found = decisions_.find(path); found != decisions_.end()) {
        decision = found->second;
    } else {
        std::optional<std::int64_t> knownDevice = device;
        if (!knownDevice)
            if (const auto known = folders_.find(path); known != folders_.end())
                knownDevice = known->second.device;
        // The choice can be made here when the folder's device is known and each item carries both
        // its device and canDelete. Items from another program carry neither, so those drags go to
        // the worker.
        bool described = knownDevice && dragged_.entries.size() == dragged_.paths.size();
        bool folder = false;
        for (const auto& entry : dragged_.entries) {
            described = described && entry.device && entry.canDelete;
            folder = folder || entry.isDirectory.value_or(false);
        }
        const bool pending = pendingPath_ == path;
        if (described) {
            // Even a described drag asks the worker when the folder has no binding yet or a folder
            // is among the items. The local preference is shown meanwhile, and the stored answer
            // replaces it at later positions. A request already pending for this path is not
            // repeated.
            if ((!destinationBindings_.contains(path) || folder) && !pending)
                resolve(path);
            decision = preferredDropDecision(knownDevice, dragged_.entries);
        } else if (!pending) {
            resolve(path);
        }
        // The worker may have answered at once (no client).
        if (const auto found = decisions_.find(path); found != decisions_.end() && !described)
            decision = found->second;
    }
    const Qt::DropAction result = operationFor(decision, allowed, held);
    advertised_[path] = result;
    return result;
}

Qt::DropAction FileDropResolver::trashOperation(const QMimeData& drag, bool accepting,
                                                std::optional<Qt::KeyboardModifiers> modifiers) {
    if (accepting)
        clearAcceptance();
    const Qt::DropActions allowed = mask(drag);
    const Qt::KeyboardModifiers held = keys(drag, modifiers);
    if (!prepare(drag))
        return Qt::IgnoreAction;
    // The Trash takes a move alone: with no key or with Shift it gives Move if offered, while Ctrl
    // or Ctrl+Shift gives nothing.
    const auto forced = forcedDrop(held);
    const Qt::DropAction result = allowed.testFlag(Qt::MoveAction) &&
                                          (forced == ForcedDrop::none || forced == ForcedDrop::move)
                                      ? Qt::MoveAction
                                      : Qt::IgnoreAction;
    if (accepting) {
        acceptance_.accepted = result == Qt::MoveAction;
        if (acceptance_.accepted) {
            acceptance_.target = Location::trash();
            acceptance_.operation = Qt::MoveAction;
        }
    }
    return result;
}

FileDropResolver::Selection FileDropResolver::consume(const std::vector<std::string>& paths,
                                                      const Location& at,
                                                      Qt::DropAction operation) {
    // The destructor of this local ends the drag on every way out, including the throws below. The
    // returned selection holds its own copies, so clearing dragged_ afterwards does not touch it.
    struct End {
        FileDropResolver& resolver;
        ~End() { resolver.cancel(); }
    } end{*this};
    const auto refuse = [] {
        throw ServiceError(L("The drop no longer matches its accepted file selection, "
                             "destination and operation. Start the drag again."));
    };
    if (!sequence_ || !acceptance_.accepted)
        refuse();
    if (paths != dragged_.paths)
        refuse();
    if (!acceptance_.target || !(*acceptance_.target == at))
        refuse();
    if (!acceptance_.operation || *acceptance_.operation != operation)
        refuse();
    // Set before the drag state goes: cancel() keeps this number, so prepare() turns the same drag
    // away until dragEnded() gives it a new one.
    consumedSequence_ = sequence_;
    Selection selection;
    if (dragged_.local) {
        if (!dragged_.bindings || !dragged_.parents)
            throw ServiceError(L("The dragged file details are incomplete. Start the drag again."));
        selection.sourceBindings = dragged_.bindings;
        selection.sourceParents = dragged_.parents;
    }
    if (!(at == Location::trash()))
        selection.destinationIdentity = FileSelection::destinationBinding(acceptance_.identity);
    return selection;
}

// Merges what is newly known about a folder: an absent device or an unusable identity leaves the
// older value in place. Past 256 folders the whole map is emptied, which costs at most new
// lookups.
void FileDropResolver::remember(const std::string& path, std::optional<std::int64_t> device,
                                std::optional<std::string> identity) {
    if (!device && !identity)
        return;
    if (folders_.size() >= folderLimit && !folders_.contains(path))
        folders_.clear();
    Folder& folder = folders_[path];
    if (device)
        folder.device = device;
    if (folderIdentityValid(identity))
        folder.identity = identity;
}

void FileDropResolver::resolve(const std::string& path) {
    FERROWIN_CHECK_MAIN_THREAD();
    // One request is in flight at a time: moving on to another folder stops the question about the
    // last one.
    cancelPending();
    pendingPath_ = path;
    auto request = WorkerRequest::make(Service::fileDrop, path);
    request.paths = dragged_.paths;
    const Uuid id = request.id;
    // The request's token: an answer or timeout carrying another id is dropped, so a late reply
    // about a former folder cannot decide the present one.
    requestID_ = id;
    if (!client_) {
        complete(FileDropDecision::copy, std::nullopt, path, id);
        return;
    }
    AliveToken alive = alive_.token();
    auto client = client_;
    task_ = Task::start(
        main_.executor, [this, alive, client, request, path, id]() mutable -> Awaitable<void> {
            std::optional<std::pair<FileDropDecision, std::optional<std::string>>> answer;
            try {
                auto stream = co_await client->start(std::move(request));
                while (auto event = co_await stream.next()) {
                    if (alive.expired() || requestID_ != id)
                        break;
                    if (event->fileDropDecision) {
                        answer = {*event->fileDropDecision, event->folderIdentity};
                        break;
                    }
                }
            } catch (...) {
                if (isCancellation(std::current_exception())) {
                    stopRequest(client, id);
                    throw;
                }
            }
            stopRequest(client, id);
            if (!alive.expired() && requestID_ == id)
                complete(answer ? answer->first : FileDropDecision::copy,
                         answer ? answer->second : std::nullopt, path, id);
        });
    // Races the worker's answer. Whichever comes first clears requestID_ through complete(), and
    // the other then finds a different id and does nothing.
    deadline_ = afterDelay(main_, workerWait, alive, [this, path, id] {
        if (requestID_ == id)
            complete(FileDropDecision::copy, std::nullopt, path, id);
    });
}

void FileDropResolver::complete(FileDropDecision decision, std::optional<std::string> identity,
                                const std::string& path, const Uuid& request) {
    if (requestID_ != request)
        return;
    // The worker's identity may bind a folder that had none, but may not replace a binding: a
    // different one rejects the path, whatever the worker decided.
    if (folderIdentityValid(identity)) {
        const auto bound = boundIdentity(path);
        if (bound && *bound != *identity) {
            decision = FileDropDecision::reject;
        } else if (bound || destinationBindings_.size() < destinationLimit) {
            destinationBindings_[path] = *identity;
        }
        remember(path, std::nullopt, identity);
    }
    // With no identity from the caller, folders_ or the worker, nothing could be checked at the
    // drop, so the folder is rejected even when the default was a copy.
    if (!destinationBindings_.contains(path))
        decision = FileDropDecision::reject;
    if (decisions_.size() >= destinationLimit)
        decisions_.clear();
    decisions_[path] = decision;
    cancelPending();
}

void FileDropResolver::cancelPending() {
    task_ = Task();
    deadline_ = Task();
    pendingPath_.reset();
    // The id is cleared before the stop is sent, so resolving() is false at once and a second call
    // sends nothing.
    if (const auto id = std::exchange(requestID_, std::nullopt))
        stopRequest(client_, *id);
}

// Keeps folders_, the refused and consumed numbers and the sequencing, so cancelling in the middle
// of a drag does not make it count as a new one.
void FileDropResolver::cancel() {
    cancelPending();
    sequence_.reset();
    dragged_ = {};
    decisions_.clear();
    advertised_.clear();
    targets_.clear();
    clearAcceptance();
    destinationBindings_.clear();
}

void FileDropResolver::dragEnded() {
    ++sequencing_.epoch;
    cancel();
}

} // namespace ferrowin
