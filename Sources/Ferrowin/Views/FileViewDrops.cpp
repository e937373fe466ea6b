// Files dragged over the grid or the list: into the folder of a row, else into the folder on
// show; the window decides the operation and performs the drop.
#include "Views/FileViews.hpp"

#include "Browser/BreadcrumbButton.hpp"

#include <QMimeData>

namespace ferrowin {

Qt::DropAction FileViews::validateDrop(const QMimeData& data, std::optional<std::int64_t> row) {
    const auto actions = receiver();
    if (row) {
        const auto target = item(*row);
        if (!target) {
            // A row whose item is not known yet takes no drop.
            hover(std::nullopt);
            return Qt::IgnoreAction;
        }
        if (target->isNavigable()) {
            const Qt::DropAction action =
                actions ? actions->dropOperation(data, (*target)->path, false) : Qt::IgnoreAction;
            hover(action == Qt::IgnoreAction ? std::nullopt : target);
            return action;
        }
    }
    hover(std::nullopt);
    return actions ? actions->dropOperation(data, std::nullopt, false) : Qt::IgnoreAction;
}

bool FileViews::acceptDrop(const QMimeData& data, std::optional<std::int64_t> row,
                           Qt::DropAction& performed) {
    hover(std::nullopt);
    std::optional<std::string> destination;
    if (row) {
        const auto target = item(*row);
        if (!target)
            return false;
        if (target->isNavigable())
            destination = (*target)->path;
    }
    const auto actions = receiver();
    if (!actions)
        return false;
    const Qt::DropAction action = actions->dropOperation(data, destination, true);
    if (action == Qt::IgnoreAction)
        return false;
    // A drop past the intake limits, or of anything but local files, holds no URLs.
    const auto urls = droppedFileURLs(data);
    if (urls.empty())
        return false;
    std::vector<std::string> paths;
    paths.reserve(urls.size());
    for (const auto& url : urls)
        paths.push_back(url.toLocalFile().toStdString());
    actions->dropped(paths, destination ? Location::folder(*destination) : listLocation_,
                     action == Qt::CopyAction);
    performed = action;
    return true;
}

} // namespace ferrowin
