#pragma once
// The window-side receiver of the file views' gestures. The views decide only what a click, a
// key or a drop means; every effect is one of these operations, implemented by the browser
// window. The views hold it weakly: a gesture that needs a receiver does nothing without one.

#include "Model/FileItem.hpp"
#include "Model/Location.hpp"

#include <Qt>

#include <optional>
#include <set>
#include <string>
#include <vector>

class QKeyEvent;
class QMenu;
class QMimeData;

namespace ferrowin {

class FileViewActions {
public:
    virtual ~FileViewActions() = default;

    virtual void openSelection() = 0;
    virtual void openInTab(const FileItem& item) = 0;
    virtual void renameSelection() = 0;
    // An inline rename ended with a new name for the item.
    virtual void renameItem(const FileItem& item, const std::string& name) = 0;
    virtual void previewSelection() = 0;
    // True when the key was taken as the start of a typed search.
    virtual bool startSearch(const QKeyEvent& event) = 0;
    // The item context menu of the current selection; none for no menu.
    virtual QMenu* contextMenu() = 0;
    virtual void selectionChanged(const std::set<std::string>& paths) = 0;
    virtual void sortChanged(const std::string& key, bool ascending) = 0;
    // The operation allowed for this drag over a folder (none: the folder on show);
    // Qt::IgnoreAction refuses.
    virtual Qt::DropAction dropOperation(const QMimeData& drag,
                                         const std::optional<std::string>& into,
                                         bool accepting) = 0;
    virtual void dropped(const std::vector<std::string>& paths, const Location& at,
                         Qt::DropAction operation) = 0;
    virtual void fileDragEnded() = 0;
    virtual void navigate(const Location& location) = 0;
};

} // namespace ferrowin
