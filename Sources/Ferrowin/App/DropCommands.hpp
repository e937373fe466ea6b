#pragma once
// Drops: the operation a drag may do over a folder and the job of a drop; the
// identity a drop into a folder binds. One of the window's command families: it reaches the window
// only through its CommandContext.

#include "App/Actions.hpp"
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

class DropCommands final {
public:
    explicit DropCommands(CommandContext& context) : context_(context) {}

    // Drops: the operation a drag may do over a folder (none: the folder on show) and the job
    // of a drop; the identity a drop into a folder binds.
    Qt::DropAction dropOperation(const QMimeData& data, const std::optional<std::string>& into,
                                 bool accepting);
    void dropped(std::vector<std::string> paths, const Location& at, Qt::DropAction operation);
    std::optional<std::string> dropFolderIdentity(const std::string& path,
                                                  std::optional<Uuid> tab) const;
    Qt::DropAction dropOperation(const Location& target, const QMimeData& data,
                                 std::optional<Uuid> tab, bool accepting);

private:
    CommandContext& context_;
};

} // namespace ferrowin
