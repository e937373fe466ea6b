#pragma once
// The batch rename sheet of a browser window: a name template with tokens and numbering, or
// find and replace, with trimming, prefix and suffix, letter case and the file extension. Every
// change of the form starts a preview cycle: a short pause for typing, then a "rename-preview"
// worker request whose acknowledged batches fill the table, each entry checked against the
// identities the user selected. Rename is enabled only by a complete preview without conflicts
// that changes a name; it queues one batch-rename job for the owner window. The sheet is
// window-modal, opened with open(); it renames nothing itself.

#include "Model/FileItem.hpp"
#include "Model/Job.hpp"
#include "Model/RenameOptions.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"
#include "Selection/RenameSelection.hpp"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTabBar;
class QTableView;
class QToolButton;

namespace ferrowin {

class ActionButton;
class AppDelegate;
class BrowserWindow;
class RenamePreviewModel;

class BatchRenameWindow final : public QDialog {
public:
    // The selection with its bindings; nil bindings open a window that explains instead of
    // previewing.
    BatchRenameWindow(std::vector<RenameSelectionItem> items,
                      std::optional<IdentityMap> selectionBindings,
                      std::optional<IdentityMap> parentBindings, AppDelegate& app,
                      BrowserWindow& owner);
    // Resident rows, already in the window's order; the bindings come from their identities.
    static BatchRenameWindow* make(const std::vector<FileItem>& items, AppDelegate& app,
                                   BrowserWindow& owner);
    ~BatchRenameWindow() override;

    // Stops the preview work and hides the sheet; the object stays until its owner drops it.
    void dismiss();
    // Starts a new preview cycle for the form as it is.
    void changed();
    // Queues the job of the preview for the owner, then dismisses the sheet.
    void apply();
    // The batch-rename job of the current preview; throws ServiceError without a usable one.
    Job renameJob() const;
    void addToken(int index);
    void toggleAdvanced();

    // The form read into options, or the message of the check that failed.
    std::variant<RenameOptions, std::string> readOptions() const;

    const std::vector<RenameEntry>& entries() const noexcept { return entries_; }
    QLabel* status() const noexcept { return status_; }
    ActionButton* renameButton() const noexcept { return renameButton_; }
    QTableView* table() const noexcept { return table_; }
    // How many "rename-preview" requests this window has started.
    std::size_t requestsStarted() const noexcept { return requestsStarted_; }

protected:
    void reject() override;

private:
    void buildForm();
    void refreshForm();
    bool advancedApplied() const;
    void showStatus(const std::string& text);
    void startPreview(RenameOptions options);
    Awaitable<void> preview(AliveToken alive, Uuid generation, std::int64_t order,
                            RenameOptions options);
    // Checks, shows and acknowledges a batch; false when the cycle must end.
    Awaitable<bool> receive(const WorkerEvent& event, const Uuid& request);
    bool matchesBinding(const RenameEntry& entry) const;
    bool summarize();
    void cancelRequest();

    AppDelegate& app_;
    QPointer<BrowserWindow> owner_;
    std::vector<RenameSelectionItem> items_;
    std::optional<IdentityMap> selectionBindings_;
    std::optional<IdentityMap> parentBindings_;
    std::optional<std::string> bindingFailure_;

    // The form's fields by section, made by buildForm().
    struct TemplateFields {
        QWidget* rows = nullptr;
        QLineEdit* text = nullptr;
        QComboBox* tokens = nullptr;
    };
    struct ReplaceFields {
        QWidget* rows = nullptr;
        QLineEdit* find = nullptr;
        QLineEdit* replacement = nullptr;
        QCheckBox* ignoreCase = nullptr;
    };
    // Its start shows with the template; its step and digits with the advanced options.
    struct NumberingFields {
        QWidget* row = nullptr;
        QWidget* options = nullptr;
        QLineEdit* start = nullptr;
        QLineEdit* step = nullptr;
        QComboBox* digits = nullptr;
    };
    struct AdvancedFields {
        QToolButton* button = nullptr;
        QScrollArea* scroll = nullptr;
        QComboBox* order = nullptr;
        QComboBox* nameCase = nullptr;
        QLineEdit* trimStart = nullptr;
        QLineEdit* trimEnd = nullptr;
        QLineEdit* prefix = nullptr;
        QLineEdit* suffix = nullptr;
        QCheckBox* changeExtension = nullptr;
        QLineEdit* fileExtension = nullptr;
    };
    QTabBar* mode_;
    TemplateFields templateForm_;
    ReplaceFields replaceForm_;
    NumberingFields numbering_;
    AdvancedFields advanced_;
    QCheckBox* preserve_;
    QLabel* status_;
    QTableView* table_;
    RenamePreviewModel* model_;
    ActionButton* renameButton_;

    std::vector<RenameEntry> entries_;
    Task task_;
    std::optional<Uuid> requestID_;
    Uuid generation_ = Uuid::random();
    std::size_t requestsStarted_ = 0;
    int collapsedHeight_ = 560;
    bool building_ = true;
    Alive alive_;
};

} // namespace ferrowin
