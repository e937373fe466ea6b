#pragma once
// Rename of two or more items: the batch rename sheet, one at a time per window. One of the
// window's command families: it reaches the window only through its CommandContext.

#include "App/Actions.hpp"
#include "App/BatchRenameWindow.hpp"
#include "App/BrowserSelectionState.hpp"
#include "App/CommandContext.hpp"
#include "Model/Job.hpp"
#include "Runtime/Alive.hpp"
#include "Views/FileViews.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class BatchRenameCommands final {
public:
    explicit BatchRenameCommands(CommandContext& context) : context_(context) {}

    // Rename of two or more items: the batch rename sheet, one at a time per window.
    std::optional<bool> validate(Action action) const;
    bool perform(Action action);
    void showBatchRename();
    // Replaces the window's batch rename sheet with this one and shows it.
    void present(BatchRenameWindow* window);
    BatchRenameWindow* batchRenameWindow() const { return batchRenameWindow_; }

private:
    CommandContext& context_;
    QPointer<BatchRenameWindow> batchRenameWindow_;
};

} // namespace ferrowin
