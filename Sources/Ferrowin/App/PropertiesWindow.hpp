#pragma once
// The Properties window of one selection: a header, the Basic tab filled by a worker's details
// scan, the Permissions tab whose changes leave as a permissions job for the queue, and the
// SHA-256 tab of a single ordinary file. It never touches a file; every worker reply is checked
// against the identities the window was bound to. Modeless; several may be open at once, each
// owned by its browser window, and closing one stops its scan and checksum.

#include "Model/FileItem.hpp"
#include "Model/Job.hpp"
#include "Model/PermissionRecords.hpp"
#include "Projections/PropertiesSelection.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"

#include <QDialog>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTabWidget;

namespace ferrowin {

class ActionButton;
class AppDelegate;
class WorkerClient;

class PropertiesWindow final : public QDialog {
    Q_OBJECT
public:
    // Resident: every item in memory, in selection order; paged: rows in a private type table.
    using SummarySource =
        std::variant<std::vector<PropertiesSummaryItem>, PropertiesSelectionSnapshot>;

    PropertiesWindow(PropertiesSelectionHeader header, SummarySource summary, AppDelegate& app,
                     QWidget* parent);
    PropertiesWindow(const std::vector<FileItem>& items, AppDelegate& app, QWidget* parent);
    ~PropertiesWindow() override;

    // Places the window over the browser window, shifted by `offset`, and brings it forward.
    void present(QWidget* browser, int offset);
    // Closes for good: Done, Close Tab, the close button and the browser window closing; then
    // signals closedForGood(), and its owner lets it go.
    void dismiss();
    // The queue changed: reports the end of the window's permissions job and reads again.
    void operationsChanged();
    void stopChecksum();
    void stopScan();

    // The whole summary text as lines; free of the window so that it can be checked alone.
    static std::vector<std::string> summaryLines(const std::vector<PropertiesSummaryItem>& items,
                                                 std::size_t total,
                                                 const std::optional<PropertiesDetails>& snapshot,
                                                 const std::optional<std::string>& failure);

    bool dismissed() const noexcept { return dismissed_; }
    const PropertiesSelectionHeader& selection() const noexcept { return selection_; }
    const std::optional<PropertiesDetails>& details() const noexcept { return details_; }
    const std::optional<Uuid>& pendingJob() const noexcept { return pendingJob_; }
    bool scanning() const noexcept { return bool(requestID_); }
    const std::optional<std::string>& currentChecksum() const noexcept {
        return checksumRun_.current;
    }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

signals:
    void closedForGood();

private:
    void buildBasic(QWidget* tab);
    void buildPermissions(QWidget* tab);
    void buildChecksum(QWidget* tab);
    AliveToken weak() const { return alive_.token(); }
    bool end(bool closePanel);

    // The details scan.
    void refresh();
    Awaitable<std::optional<PropertiesDetails>> scanPart(AliveToken alive,
                                                         std::shared_ptr<WorkerClient> client,
                                                         std::vector<std::string> paths,
                                                         bool showing);
    void receive(const PropertiesDetails& details);
    void fail(const std::string& message);
    void showFailure(const std::string& message);
    bool entryPasses(const PermissionEntry& entry) const;
    void acceptChecksumInput(const PropertiesDetails& details);
    void showBasic(const PropertiesDetails& details);

    // The summary.
    void copyPropertiesSummary();

    // The permissions editor.
    void configurePermissions(const PropertiesDetails& details);
    void changedAccess(int index);
    void updateApply();
    void applyChanges();
    void changeEnclosed();
    void submit(const PermissionChange& change);
    Job permissionJob(const PermissionChange& change) const;
    void lockPermissions();

    // The checksum tab.
    void startChecksum();
    void setChecksumTabVisible(bool visible);
    void updateChecksumVerification();
    void resetVerification();
    void copyChecksum();
    void tabSelected(int index);

    AppDelegate& app_;
    PropertiesSelectionHeader selection_;
    std::optional<SummarySource> summarySource_;
    Task summaryCopyTask_;
    Uuid summaryCopyID_ = Uuid::random();
    std::optional<PropertiesDetails> details_;
    std::optional<IdentityMap> parentBindings_;
    std::optional<IdentityMap> selectionBindings_;
    std::optional<std::map<std::string, std::string>> inspectedIdentities_;
    std::optional<std::string> bindingFailure_;
    std::optional<Uuid> requestID_;
    Task scan_;
    std::optional<Uuid> pendingJob_;
    // The user's changes to the permissions not applied yet.
    struct PermissionEdits {
        std::uint16_t modeMask = 0;
        bool groupChanged = false;
        bool executeChanged = false;
    };
    PermissionEdits edits_;
    // The checksum of the one file: what it is calculated over, the run and its result.
    struct ChecksumRun {
        bool invalidated = false;
        std::optional<ChecksumInput> input;
        std::optional<Uuid> id;
        Task task;
        bool stopping = false;
        std::optional<std::string> current;
    };
    ChecksumRun checksumRun_;
    std::optional<std::string> propertiesFailure_;
    std::optional<PropertiesDetails> summarySnapshot_;
    bool dismissed_ = false;

    QTabWidget* tabs_ = nullptr;
    // The widgets of each tab, made with it.
    struct BasicWidgets {
        QLabel* name = nullptr;
        QLabel* size = nullptr;
        QLabel* contents = nullptr;
        QLabel* freeSpace = nullptr;
        QLabel* application = nullptr;
        QLabel* linkTarget = nullptr;
        ActionButton* copySummary = nullptr;
    };
    struct PermissionWidgets {
        QLabel* owner = nullptr;
        QComboBox* group = nullptr;
        // Owner, group and everyone else.
        std::array<QComboBox*, 3> access{};
        QCheckBox* executable = nullptr;
        QLabel* note = nullptr;
        ActionButton* apply = nullptr;
        ActionButton* enclosed = nullptr;
        QLabel* result = nullptr;
    };
    struct ChecksumWidgets {
        QWidget* tab = nullptr;
        QLabel* status = nullptr;
        QProgressBar* progress = nullptr;
        QLabel* value = nullptr;
        ActionButton* calculate = nullptr;
        ActionButton* cancel = nullptr;
        ActionButton* copy = nullptr;
        QLineEdit* expected = nullptr;
        QLabel* verification = nullptr;
    };
    BasicWidgets basic_;
    PermissionWidgets permissions_;
    ChecksumWidgets checksum_;
    Alive alive_;
};

} // namespace ferrowin
