// Rename of several selected items opens the batch rename sheet, of resident rows or of the
// items a paged listing prepared; the rename of one item is not this family's.

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"

namespace ferrowin {

std::optional<bool> BrowserWindow::validateBatchRename(std::string_view action) const {
    if (action == "rename:" && storedSelection_.size() >= 2)
        return true;
    return std::nullopt;
}

bool BrowserWindow::performBatchRename(std::string_view action) {
    if (action != "rename:" || storedSelection_.size() < 2)
        return false;
    renameSelection();
    return true;
}

// Resident rows, numbered in the window's sort order ("Current order").
void BrowserWindow::showBatchRename() {
    try {
        completeSelectedItems();
    } catch (const std::exception& error) {
        return showError(error.what());
    }
    if (const auto items = sortedSelectedItems(); items.size() >= 2)
        presentBatchRename(BatchRenameWindow::make(items, app_, *this));
}

void BrowserWindow::presentBatchRename(BatchRenameWindow* window) {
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
