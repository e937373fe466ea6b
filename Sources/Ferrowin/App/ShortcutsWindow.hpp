#pragma once
// The read-only list of the application's keyboard shortcuts in four groups, a window-modal
// sheet on a browser window, dismissed with "Done", Escape or closing it. Its rows are built
// anew each time it opens, so it shows the current language and the keys the menus use.

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

class QTableWidget;

namespace ferrowin {

class ShortcutsWindow : public QDialog {
public:
    // (key, action) for a shortcut; (title, "") for a group; ("", "") after each group.
    using Row = std::pair<std::string, std::string>;
    static std::vector<Row> rows(bool rightToLeft);

    explicit ShortcutsWindow(QWidget* parent);
    // Dismisses the window's earlier sheet and opens a freshly built one.
    static ShortcutsWindow* showOn(QWidget* window);

    QTableWidget* table() const noexcept { return table_; }

private:
    QTableWidget* table_;
};

} // namespace ferrowin
