#pragma once
// Inline rename of one item of the file views: a name field laid over the item's name in the
// grid, the plain list or the outline, with the name preselected without its extension. Return
// or the field losing the focus hands (item, new name) to the views' receiver (renameItem);
// Escape puts the old name back. While a name is edited, listings that would rebuild the rows
// under the typing are parked and shown, the latest only, once editing has ended. The
// controller never renames anything itself. Main thread only.

#include "Views/DelayedAction.hpp"

#include "Listing/ListingSnapshot.hpp"
#include "Model/FileItem.hpp"

#include <QObject>
#include <QPointer>

#include <optional>
#include <set>
#include <string>
#include <utility>

class QAbstractItemView;
class QLabel;
class QLineEdit;

namespace ferrowin {

class FileViews;

class FileRenameController final : public QObject {
public:
    // `main` and `clock` run the wait for a double click after a click on a name.
    FileRenameController(FileViews& view, asio::any_io_executor main, Clock& clock);
    ~FileRenameController() override;

    // An edit asked for whose row cannot be edited yet (a paged row not resident, an outline
    // still being built); the views ask again once it can.
    const std::optional<std::string>& pendingInlineRename() const noexcept {
        return pendingInlineRename_;
    }
    void forgetPendingInlineRename() noexcept { pendingInlineRename_.reset(); }

    // Starts editing the name of the item at the path.
    void editName(const std::string& path);
    // The same for an item the caller has, which may have no row yet.
    void editName(const FileItem& item);
    // Ends an edit without a rename and forgets what was pending and parked.
    void cancelInlineEditing();
    // While editing: keeps the listing (the latest wins) and answers true.
    bool postponeListing(const ListingSnapshot& snapshot, const std::set<std::string>& selection);

    // A click on the one selected name renames it once no double click has followed.
    void scheduleNameClick();
    void cancelNameClick();

    // A name is being edited.
    bool editing() const noexcept;
    QLineEdit* inlineRenameField() const noexcept;
    const std::optional<std::string>& inlineRenamePath() const noexcept {
        return inlineRenamePath_;
    }
    // The sentence shown under the field when the typed name cannot be a file name.
    QLabel* refusal() const noexcept;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<std::string> pendingInlineRename_;
    // The item of the requested edit.
    std::optional<FileItem> pendingInlineRenameItem_;
    bool editResident(const std::string& path, const FileItem& item);
    void begin(QAbstractItemView& view, const QRect& area, const std::string& path,
               const FileItem& item);
    // Return (or, with `focusLost`, the field losing the focus).
    void renamed(bool focusLost);
    void refuse(const std::string& sentence);
    // Removes the field, gives the focus back to the presentation and shows what was parked.
    void endEditing(bool restoreFocus);
    void dropField();

    FileViews& view_;
    QPointer<QLineEdit> field_;
    QPointer<QLabel> refusal_;
    std::optional<std::string> inlineRenamePath_;
    std::optional<FileItem> inlineRenameItem_;
    std::optional<std::pair<ListingSnapshot, std::set<std::string>>> deferredListing_;
    bool ending_ = false;
    DelayedAction nameClick_;
};

} // namespace ferrowin
