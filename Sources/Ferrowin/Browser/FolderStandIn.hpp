#pragma once
// The window's file area until the file views exist: the shown location's title and path over
// a plain list of the names its listing delivered, with the selection the user makes there.

#include "Model/FileItem.hpp"
#include "Model/Location.hpp"

#include <QWidget>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QKeyEvent;
class QLabel;
class QListWidget;

namespace ferrowin {

class FolderStandIn final : public QWidget {
public:
    explicit FolderStandIn(QWidget* parent = nullptr);

    void show(const Location& location);
    void setItems(std::vector<FileItem> items, bool showHidden);
    void appendItems(const std::vector<FileItem>& items, bool showHidden);
    const std::vector<FileItem>& items() const noexcept { return items_; }
    const FileItem* item(const std::string& path) const;
    void selectPaths(const std::set<std::string>& paths);
    void selectAll();
    void focus();
    QListWidget* list() const noexcept { return list_; }

    // A selection change of the user.
    std::function<void(std::set<std::string>)> selectionChanged;
    // Key presses the list does not handle itself go here first (type to search).
    std::function<bool(QKeyEvent&)> keyPressed;
    std::function<void(const FileItem&)> opened;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addRow(const FileItem& item);

    QLabel* location_;
    QListWidget* list_;
    std::vector<FileItem> items_;
    bool updating_ = false;
};

} // namespace ferrowin
