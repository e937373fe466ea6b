// The selection as the menus and the commands read it: the selected paths the window stores
// and the items the file views know for them, summarised once per question.

#include "App/BrowserWindow.hpp"

#include <algorithm>

namespace ferrowin {

std::int64_t BrowserWindow::menuSelectionCount() const {
    return std::int64_t(storedSelection_.size());
}

SelectionSummaryContext BrowserWindow::selectionSummaryContext() const {
    SelectionSummaryContext context;
    if (const auto folder = location().path()) {
        context.folder = *folder;
        context.relativeBase = *folder;
    }
    return context;
}

std::vector<FileItem> BrowserWindow::selectedItems() const {
    return files_->metadata(storedSelection_);
}

std::vector<FileItem> BrowserWindow::sortedSelectedItems() const {
    auto items = selectedItems();
    const auto& sort = activeTab().sort;
    std::stable_sort(items.begin(), items.end(),
                     [&sort](const FileItem& a, const FileItem& b) { return sort.ordered(a, b); });
    return items;
}

SelectionMenuPresentation BrowserWindow::selectionMenuFacts() const {
    SelectionMenuPresentation facts;
    facts.count = menuSelectionCount();
    if (facts.count == 0)
        return facts;
    const auto items = selectedItems();
    facts.summary = SelectionMenuSummary(items, selectionSummaryContext());
    // Rows of a large listing that are not resident yet leave the facts incomplete.
    facts.complete = std::int64_t(items.size()) == facts.count;
    return facts;
}

} // namespace ferrowin
