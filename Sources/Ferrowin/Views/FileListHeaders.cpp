/*
 * Reads and writes the column state of a QHeaderView in terms of the keys in listColumns(). A
 * column's logical index is its fixed position in that table, while its visual index is where the
 * user sees it; the functions translate between the two. Nothing is stored here, the headers
 * themselves hold the state.
 */
#include "Views/FileListHeaders.hpp"

#include "Views/FileItemText.hpp"

#include <QHeaderView>

#include <algorithm>

namespace ferrowin::FileListHeaders {

// Widths and resize modes are set by logical index, so the header must already have its sections,
// which come from its model.
void prepare(QHeaderView& header) {
    header.setSectionsMovable(true);
    header.setSectionsClickable(true);
    header.setSortIndicatorShown(true);
    header.setHighlightSections(false);
    header.setMinimumSectionSize(60);
    header.setStretchLastSection(false);
    for (std::size_t i = 0; i < listColumns().size(); ++i) {
        header.resizeSection(int(i), listColumns()[i].width);
        // Only the name column follows the list's width (the list does that itself).
        header.setSectionResizeMode(int(i), QHeaderView::Interactive);
    }
}

void apply(QHeaderView& header, const std::vector<std::string>& columns) {
    // Positions are filled from the left, so a move pulls a section in from the right and leaves
    // the finished ones in place. With logical order 0 1 2 3 and keys for 2 and 0, the first step
    // gives 2 0 1 3 and the second finds 0 already at position 1.
    for (std::size_t p = 0; p < columns.size(); ++p) {
        const int logical = listColumnIndex(columns[p]);
        if (logical < 0 || p >= listColumns().size() || logical >= header.count())
            continue;
        const int visual = header.visualIndex(logical);
        if (visual != int(p))
            header.moveSection(visual, int(p));
    }
    // An empty request leaves the name column alone on show, so the list never loses all its
    // columns.
    for (std::size_t i = 0; i < listColumns().size() && int(i) < header.count(); ++i) {
        const auto key = listColumns()[i].key;
        const bool shown =
            key == "name" || std::find(columns.begin(), columns.end(), key) != columns.end();
        header.setSectionHidden(int(i), !shown);
    }
}

std::vector<std::string> shownKeys(const QHeaderView& header) {
    std::vector<std::string> keys;
    for (int visual = 0; visual < header.count(); ++visual) {
        const int logical = header.logicalIndex(visual);
        if (logical >= 0 && logical < int(listColumns().size()) && !header.isSectionHidden(logical))
            keys.emplace_back(listColumns()[std::size_t(logical)].key);
    }
    return keys;
}

std::vector<ColumnState> columns(const QHeaderView& header) {
    std::vector<ColumnState> states;
    for (int visual = 0; visual < header.count(); ++visual) {
        const int logical = header.logicalIndex(visual);
        if (logical >= 0 && logical < int(listColumns().size()))
            states.push_back({std::string(listColumns()[std::size_t(logical)].key),
                              header.isSectionHidden(logical)});
    }
    return states;
}

void copy(const QHeaderView& from, QHeaderView& to, bool widths) {
    const int count = std::min(from.count(), to.count());
    for (int visual = 0; visual < count; ++visual) {
        const int logical = from.logicalIndex(visual);
        if (logical < 0 || logical >= count)
            continue;
        // As in apply, positions before this one already match, so each section is moved at most
        // once.
        if (const int at = to.visualIndex(logical); at != visual)
            to.moveSection(at, visual);
    }
    for (int logical = 0; logical < count; ++logical) {
        // Visibility comes before the width: a hidden section reports size 0, which would spoil
        // the comparison below.
        to.setSectionHidden(logical, from.isSectionHidden(logical));
        // A hidden section reports no width: it keeps its own.
        if (widths && !from.isSectionHidden(logical) &&
            to.sectionSize(logical) != from.sectionSize(logical))
            to.resizeSection(logical, from.sectionSize(logical));
    }
}

} // namespace ferrowin::FileListHeaders
