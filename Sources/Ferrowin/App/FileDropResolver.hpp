#pragma once
// The application's one judge of file drags: what a drag may do over a folder or the Trash
// (copy, move, link or nothing), and, on the drop, the bound selection the job works on. A drag is
// bound to the paths seen when it was first met, to the identities its source recorded when it
// started in this application, and to the identity first seen for every destination, so a
// folder replaced under the same path refuses the drop. Where the choice cannot be made from
// the drag alone, a worker's "file-drop" answer decides; without one within a second a bound
// destination takes a copy. Main thread only.

#include "Browser/SharedControls.hpp"
#include "Client/WorkerClient.hpp"
#include "Model/FileDrop.hpp"
#include "Model/Job.hpp"
#include "Model/Location.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"

#include <QObject>
#include <Qt>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace ferrowin {

class FileDropResolver final : public QObject {
public:
    static constexpr std::size_t destinationLimit = 32, folderLimit = 256;
    static constexpr double workerWait = 1.0;
    // What a file drop may do; a link only when asked for with Ctrl+Shift.
    static constexpr Qt::DropActions fileDropActions{Qt::CopyAction | Qt::MoveAction |
                                                     Qt::LinkAction};

    struct Selection {
        std::optional<IdentityMap> sourceBindings;
        std::optional<IdentityMap> sourceParents;
        std::optional<std::string> destinationIdentity;
    };

    FileDropResolver(std::shared_ptr<WorkerClient> client, MainThread main);
    ~FileDropResolver() override;

    // The operation for this drag over the folder; with `accepting`, records it as the one
    // the drop must match. Modifiers absent: the drag's own, else the keyboard's.
    Qt::DropAction operation(const QMimeData& drag, const std::string& path,
                             std::optional<std::int64_t> device,
                             std::optional<std::string> identity, bool accepting,
                             std::optional<Qt::KeyboardModifiers> modifiers = std::nullopt);
    Qt::DropAction trashOperation(const QMimeData& drag, bool accepting,
                                  std::optional<Qt::KeyboardModifiers> modifiers = std::nullopt);
    // The bindings of the accepted drop; throws when the drop is not the one accepted. Ends
    // the drag either way.
    Selection consume(const std::vector<std::string>& paths, const Location& at,
                      Qt::DropAction operation);
    void remember(const std::string& path, std::optional<std::int64_t> device,
                  std::optional<std::string> identity);
    // Forgets the current drag.
    void cancel();
    // The drag is over: whatever comes next with the same data is another drag.
    void dragEnded();

    bool resolving() const noexcept { return requestID_.has_value(); }

protected:
    // Notes the actions and modifiers of every drag event, and a drag entering a window from
    // another application.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Folder {
        std::optional<std::int64_t> device;
        std::optional<std::string> identity;
    };
    std::int64_t sequenceOf(const QMimeData& drag);
    bool prepare(const QMimeData& drag);
    Qt::DropActions mask(const QMimeData& drag) const;
    Qt::KeyboardModifiers keys(const QMimeData& drag,
                               std::optional<Qt::KeyboardModifiers> given) const;
    void resolve(const std::string& path);
    void complete(FileDropDecision decision, std::optional<std::string> identity,
                  const std::string& path, const Uuid& request);
    void cancelPending();
    void clearAcceptance();
    static Qt::DropAction operationFor(FileDropDecision decision, Qt::DropActions mask,
                                       Qt::KeyboardModifiers keys);
    std::optional<std::string> boundIdentity(const std::string& path) const;

    std::shared_ptr<WorkerClient> client_;
    MainThread main_;
    std::map<std::string, Folder> folders_;
    std::map<std::string, std::string> destinationBindings_;
    // The folder the drag was last accepted on, and how.
    struct Acceptance {
        bool accepted = false;
        std::optional<Location> target;
        std::optional<std::string> identity;
        std::optional<Qt::DropAction> operation;
    };
    Acceptance acceptance_;
    std::optional<std::int64_t> sequence_;
    // The drag's items as read when it came: its data object, their paths and entries, and
    // when one of this application's views is its source, their bindings.
    struct Dragged {
        const QMimeData* data = nullptr;
        std::vector<std::string> paths;
        std::vector<FileDragEntry> entries;
        bool local = false;
        std::optional<IdentityMap> bindings;
        std::optional<IdentityMap> parents;
    };
    Dragged dragged_;
    std::map<std::string, FileDropDecision> decisions_;
    std::map<std::string, Qt::DropAction> advertised_;
    std::map<std::string, bool> targets_;
    std::optional<std::string> pendingPath_;
    std::optional<Uuid> requestID_;
    Task task_;
    Task deadline_;
    std::optional<std::int64_t> refusedSequence_;
    std::optional<std::int64_t> consumedSequence_;

    // Qt's drag data carries no sequence number: a drag is its data object until it ends.
    struct Sequencing {
        const QMimeData* data = nullptr;
        std::uint64_t dataEpoch = 0, epoch = 0;
        std::int64_t counter = 0;
    };
    Sequencing sequencing_;
    // The last drag event seen: its data, offered actions and modifiers.
    struct LastEvent {
        const QMimeData* data = nullptr;
        Qt::DropActions actions;
        Qt::KeyboardModifiers modifiers;
    };
    LastEvent lastEvent_;

    Alive alive_;
};

} // namespace ferrowin
