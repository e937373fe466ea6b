#pragma once
// The folder chooser of Copy To, Move To and Extract To: a file dialog for one folder, shown
// window-modal on its browser window, that has a worker check the folder under the selection
// ("folder-selection") and can only be confirmed for a folder whose check succeeded. Its answer
// is the folder bound to the identity that was checked, no folder (cancelled), or an error,
// given once. Main thread only.

#include "Browser/SharedControls.hpp"
#include "Client/WorkerClient.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"
#include "Selection/FolderSelection.hpp"

#include <QFileDialog>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QLabel;
class QProgressBar;

namespace ferrowin {

class DestinationChooser final : public QFileDialog {
public:
    // A chosen folder, none when cancelled, or the text of the error that ended the chooser.
    using Result = std::variant<std::optional<FolderSelection>, std::string>;
    using Completion = std::function<void(Result)>;

    DestinationChooser(std::shared_ptr<WorkerClient> client, MainThread main,
                       std::optional<std::string> initialPath,
                       std::map<std::string, std::string> known, const std::string& prompt,
                       const std::string& message, Completion completion, QWidget* parent);
    ~DestinationChooser() override;

    // Shows the chooser window-modal on its parent.
    void present();
    // Ends a chooser that is still open, without a folder.
    void cancelChooser();
    // Checks the folder at the path, or clears the check.
    void select(const std::optional<std::string>& path);

    bool finished() const noexcept { return finished_; }
    bool presented() const noexcept { return presented_; }
    QLabel* status() const noexcept { return status_; }
    QLabel* problem() const noexcept { return problem_; }
    const std::optional<FolderSelection>& selection() const noexcept { return selection_; }
    const Uuid& id() const noexcept { return id_; }

    void accept() override;
    void done(int result) override;

private:
    Awaitable<void> checkFolder(WorkerRequest request, std::string path, Uuid generation,
                                std::optional<Uuid> previousRequest, Task previous);
    void failCheck(const std::string& message, const Uuid& request);
    void finish(Result result);
    void setStatus(const std::string& text, bool spinning);
    std::optional<std::string> chosenPath() const;

    Uuid id_ = Uuid::random();
    std::shared_ptr<WorkerClient> client_;
    MainThread main_;
    std::map<std::string, std::string> known_;
    Completion completion_;
    QLabel* status_ = nullptr;
    QLabel* problem_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    Task work_;
    std::optional<Uuid> requestID_;
    Uuid generation_ = Uuid::random();
    std::optional<std::string> selectedPath_;
    std::optional<FolderSelection> selection_;
    std::optional<FolderSelection> accepted_;
    std::optional<std::string> failure_;
    std::optional<std::string> confirmedPath_;
    bool finished_ = false;
    bool presented_ = false;
    Alive alive_;
};

} // namespace ferrowin
