// Rename of several selected items opens the batch rename sheet; the rename of one item is
// not this family's.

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
    showBatchRename();
    return true;
}

void BrowserWindow::showBatchRename() {
    const auto items = selectedRows();
    if (!items || items->size() < 2)
        return;
    if (batchRenameWindow_) {
        batchRenameWindow_->dismiss();
        batchRenameWindow_->deleteLater();
    }
    // The window's sort order numbers the items in "Current order".
    std::vector<FileItem> ordered = sortedSelectedItems();
    if (ordered.size() != items->size())
        ordered = *items;
    batchRenameWindow_ = BatchRenameWindow::make(ordered, app_, *this);
    batchRenameWindow_->open();
    if (auto* field = batchRenameWindow_->findChild<QWidget*>("renameTemplate"))
        field->setFocus();
}

} // namespace ferrowin
