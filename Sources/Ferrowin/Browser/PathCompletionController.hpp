#pragma once
// Completes the folder path typed into a location bar: on Tab it lists the parent folder of the
// typed text through one worker "directory" request, keeps the subfolders whose names begin
// with the typed last component, then beeps (no match), inserts the single match, or pops up a
// menu of matches. Abandoned silently after 3 s, on any edit and whenever the bar changes.

#include "Browser/LocationBar.hpp"
#include "Client/WorkerClient.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"

#include <QMenu>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class PathCompletionController final : public QObject {
    Q_OBJECT
public:
    static constexpr double deadlineSeconds = 3;
    static constexpr std::size_t menuLimit = 30;

    PathCompletionController(std::shared_ptr<WorkerClient> client, LocationBar* bar,
                             MainThread main);
    ~PathCompletionController();

    void complete(const std::string& text, const std::string& base);
    void cancel();
    // A match chosen from the menu.
    void chosen(const std::string& path);

    QMenu* menu() const noexcept { return menu_; }
    bool running() const noexcept { return requestID_.has_value() || menu_ != nullptr; }

signals:
    // No folder begins with the typed text; the window beeps.
    void noMatch();

private:
    struct Match {
        std::string name;
        std::string path;
    };
    Awaitable<void> completion(AliveToken alive, Uuid generation, WorkerRequest request,
                               std::string prefix);
    Awaitable<void> run(Uuid generation, WorkerRequest request, std::string prefix);
    void present(Uuid generation, std::vector<Match> matches);
    void insert(const std::string& path);

    std::shared_ptr<WorkerClient> client_;
    QPointer<LocationBar> bar_;
    MainThread main_;
    Task task_;
    Task deadline_;
    std::optional<Uuid> requestID_;
    Uuid generation_ = Uuid::random();
    QPointer<QMenu> menu_;
    std::string input_;
    Alive alive_;
};

} // namespace ferrowin
