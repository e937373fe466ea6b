// Rename of several selected items opens the batch rename sheet; the rename of one item is
// not this family's.

#include "App/BatchRenameCommands.hpp"
#include "App/AppDelegate.hpp"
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
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"

namespace ferrowin {

// An empty answer means this family has no opinion on the action, which differs from false, an
// answer that would refuse it.
std::optional<bool> BatchRenameCommands::validate(Action action) const {
    if (action == Action::rename && context_.pane().selection().size() >= 2)
        return true;
    return std::nullopt;
}

bool BatchRenameCommands::perform(Action action) {
    // The test of validate() is repeated, so a selection that has shrunk to one item since then is
    // declined.
    if (action != Action::rename || context_.pane().selection().size() < 2)
        return false;
    context_.commands().creation().renameSelection();
    return true;
}

// Resident rows, numbered in the window's sort order ("Current order").
void BatchRenameCommands::showBatchRename() {
    const auto items = context_.commands().trash().selectedRows();
    if (!items || items->size() < 2)
        return;
    // The sorted list is used only when it has as many items as the selected rows. If 5 rows are
    // selected and it holds 4, the rows' own order is taken, so that no item drops out of the
    // rename.
    std::vector<FileItem> ordered = context_.commands().selection().sortedSelectedItems();
    if (ordered.size() != items->size())
        ordered = *items;
    present(BatchRenameWindow::make(ordered, context_.app(), context_.window()));
}

// The old sheet is dismissed first, which cancels its preview request, and the event loop deletes
// it later. The template field takes the focus once the new sheet is open.
void BatchRenameCommands::present(BatchRenameWindow* window) {
    if (batchRenameWindow_) {
        batchRenameWindow_->dismiss();
        batchRenameWindow_->deleteLater();
    }
    batchRenameWindow_ = window;
    batchRenameWindow_->open();
    if (auto* field = batchRenameWindow_->findChild<QWidget*>("renameTemplate"))
        field->setFocus();
}

} // namespace ferrowin
