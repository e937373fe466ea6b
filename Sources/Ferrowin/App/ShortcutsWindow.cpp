/*
 * Builds the table of keyboard shortcuts and shows it as a sheet on a window. The static rows
 * function flattens a fixed list of groups into text pairs, where an empty second text marks a
 * title and two empty texts a gap; the constructor takes row height, font and span from that same
 * pattern. showOn is the way in: it retires any earlier sheet and opens a new one.
 */
#include "App/ShortcutsWindow.hpp"

#include "App/MainMenu.hpp"
#include "Model/Localization.hpp"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <initializer_list>

namespace ferrowin {
namespace {

// The keys as the menu table writes them, shown as the toolkit names them, joined with " / ".
std::string keys(std::initializer_list<std::string_view> combinations) {
    std::string text;
    for (const auto combination : combinations) {
        // The separator goes before each combination but the first, so a single one stands alone
        // and two are joined by one " / ".
        if (!text.empty())
            text += " / ";
        text += MainMenu::keySequence(combination).toString(QKeySequence::NativeText).toStdString();
    }
    return text;
}

// The key is finished display text, while the action is still the untranslated text that rows
// passes through L.
struct Shortcut {
    std::string key;
    const char* action;
};

} // namespace

std::vector<ShortcutsWindow::Row> ShortcutsWindow::rows(bool rightToLeft) {
    // Group titles and actions are translated in the loop below. Entries in the key column that
    // are not combinations, such as Return, must go through L here, since the loop copies that
    // column unchanged.
    const std::vector<std::pair<const char*, std::vector<Shortcut>>> groups{
        {"Windows and Tabs",
         {{keys({"Cmd+N"}), "New window"},
          {keys({"Cmd+T"}), "New tab"},
          {keys({"Cmd+W"}), "Close current tab or window"},
          {keys({"Shift+Cmd+T"}), "Reopen closed tab"},
          {keys({"Ctrl+Tab", "Ctrl+Shift+Tab"}), "Next / previous tab"},
          {keys({"Shift+Cmd+O"}), "Show all tabs"}}},
        {"Navigation and Search",
         {{keys({"Cmd+L"}), "Enter a location"},
          {L("Tab in location"), "Complete a folder name"},
          {keys({"Cmd+["}), "Back"},
          {keys({"Cmd+]"}), "Forward"},
          {keys({"Cmd+Up"}), "Parent folder"},
          {keys({"Cmd+F"}), "Search this folder"},
          {L("Type a name"), "Search from Grid or List"},
          {L("↓ in search"), "Focus search results"},
          {L("Escape"), "Stop loading or close search"},
          {keys({"Cmd+R"}), "Refresh"},
          {keys({"Cmd+D"}), "Bookmark this location"}}},
        {"Files and Selection",
         {{L("Return"), "Open selection"},
          {L("Space"), "Preview"},
          {keys({"F2"}), "Rename one or multiple items"},
          {keys({"Shift+Cmd+N"}), "Create a folder"},
          {keys({"Cmd+I"}), "Properties and permissions"},
          {keys({"Cmd+A"}), "Select all"},
          {keys({"Cmd+S"}), "Select matching names"},
          {keys({"Shift+Cmd+I"}), "Invert selection"},
          {keys({"Cmd+C", "Cmd+X", "Cmd+V"}), "Copy / cut / paste"},
          {keys({"Opt+Cmd+C"}), "Copy file or folder location"},
          {keys({"Shift+Cmd+M"}), "Create links to selected items"},
          {keys({"Opt+Shift+Cmd+V"}), "Paste copied items as links"},
          {keys({"ForwardDelete", "Cmd+Delete"}), "Move to Trash"},
          {keys({"Shift+ForwardDelete", "Shift+Cmd+Delete"}),
           "Delete permanently, with confirmation"},
          {keys({"Cmd+Z", "Shift+Cmd+Z"}), "Undo / redo"}}},
        {"Views",
         {{keys({"Cmd+1", "Cmd+2"}), "Grid / List view"},
          {keys({"Shift+Cmd+.", "Ctrl+H"}), "Show hidden files"},
          {keys({"Cmd++", "Cmd+-"}), "Larger / smaller icons"},
          {rightToLeft ? "→ / ←" : "← / →", "Collapse / expand List folders"}}},
    };
    // Each group becomes its title, its shortcuts and one blank row: the six shortcuts of "Windows
    // and Tabs" take eight rows.
    std::vector<Row> made;
    for (const auto& [group, shortcuts] : groups) {
        made.emplace_back(L(group), "");
        // An action must not be empty, since the constructor would take its row for a title.
        for (const auto& shortcut : shortcuts)
            made.emplace_back(shortcut.key, L(shortcut.action));
        made.emplace_back("", "");
    }
    return made;
}

ShortcutsWindow::ShortcutsWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("shortcutsWindow");
    setWindowTitle(QString::fromStdString(L("Keyboard Shortcuts")));
    // Blocks input to the parent window only; other browser windows stay usable.
    setWindowModality(Qt::WindowModal);
    setFixedSize(620, 560);
    // The layout direction matters for one row only: the arrows that collapse and expand List
    // folders swap sides.
    const auto built = rows(QApplication::layoutDirection() == Qt::RightToLeft);
    table_ = new QTableWidget(int(built.size()), 2, this);
    table_->setObjectName("shortcuts");
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    // The table is for reading only: nothing can be selected or edited, and it does not take the
    // keyboard focus.
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setShowGrid(false);
    table_->setColumnWidth(0, 185);
    // The action column takes all the width that the 185 pixels of the key column leave.
    table_->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < int(built.size()); ++row) {
        const auto& [first, second] = built[std::size_t(row)];
        // True for blank rows too, so the height tests the first text as well: 12 for a gap, 34
        // for a title, 28 for a shortcut.
        const bool heading = second.empty();
        table_->setRowHeight(row, heading ? (first.empty() ? 12 : 34) : 28);
        // A group title spans both columns: the key column alone is too narrow for it.
        if (heading && !first.empty())
            table_->setSpan(row, 0, 1, 2);
        for (int column = 0; column < 2; ++column) {
            auto* cell = new QTableWidgetItem(QString::fromStdString(column == 0 ? first : second));
            QFont font = cell->font();
            font.setPointSize(heading ? 14 : 12);
            font.setBold(heading);
            cell->setFont(font);
            // Enabled without the selectable or editable flag, so the text is drawn in its normal
            // colour yet cannot be picked.
            cell->setFlags(Qt::ItemIsEnabled);
            // The table takes ownership of the cell.
            table_->setItem(row, column, cell);
        }
    }
    // Key combinations read the same way in a right-to-left interface.
    table_->setLayoutDirection(Qt::LeftToRight);
    auto* done = new QPushButton(QString::fromStdString(L("Done")), this);
    done->setObjectName("done");
    // The button leaves by the same path as Escape, which QDialog also turns into reject.
    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(14);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->addWidget(table_);
    stack->addWidget(done, 0, Qt::AlignTrailing);
}

ShortcutsWindow* ShortcutsWindow::showOn(QWidget* window) {
    // A dismissed sheet is only hidden and remains a child of the window, so it too is found and
    // removed here. Hiding takes effect at once; the deletion waits for the event loop.
    for (auto* earlier : window->findChildren<ShortcutsWindow*>(Qt::FindDirectChildrenOnly)) {
        earlier->hide();
        earlier->deleteLater();
    }
    auto* sheet = new ShortcutsWindow(window);
    // open returns at once instead of waiting for the sheet to be dismissed. The window owns the
    // sheet, so the caller must not delete the returned pointer.
    sheet->open();
    return sheet;
}

} // namespace ferrowin
