/*
 * Presents a tree of file nodes to Qt views and keeps its own mirror of the source's rows. levels_
 * maps a parent node, null for the top, to its rows and their positions, and parents_ maps each
 * row to its parent, so an index can be built from a node alone. sync() compares the mirror with
 * the source level by level and announces the differences as removals, a reordering and
 * insertions. adopt() and forget() keep both maps in step within those announcements, and data()
 * fills cells from a node's item or its message.
 */
#include "Views/OutlineModel.hpp"

#include "Model/PathHelpers.hpp"

#include <QApplication>
#include <QFont>
#include <QPalette>

#include <algorithm>
#include <unordered_set>

namespace ferrowin {

namespace {

const std::vector<FileNodePtr>& outlineNoRows() {
    // Static because rowsOf() returns a reference, which needs an object that outlives the call.
    static const std::vector<FileNodePtr> none;
    return none;
}

} // namespace

// Has to follow every change to `rows`, because indexOf() takes its row numbers from `positions`.
void OutlineModel::Level::reindex() {
    positions.clear();
    positions.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        positions[rows[i].get()] = int(i);
}

OutlineModel::OutlineModel(Source source, QObject* parent)
    : QAbstractItemModel(parent), source_(std::move(source)) {
    titles_.push_back(QString());
    // The subscript creates the empty top level under the null key, so it exists before the first
    // sync().
    levels_[nullptr];
}

void OutlineModel::setCellData(decltype(Source::cellData) cellData) {
    source_.cellData = std::move(cellData);
    refreshAll();
}

std::string OutlineModel::columnKey(int section) const {
    return section >= 0 && std::size_t(section) < columns_.size() ? columns_[std::size_t(section)]
                                                                  : std::string();
}

void OutlineModel::setColumns(std::vector<std::string> keys, std::vector<QString> titles) {
    if (keys.empty())
        keys.push_back("name");
    // Pads missing titles with empty ones and cuts surplus ones, which keeps both vectors the same
    // length for headerData().
    titles.resize(keys.size());
    const int before = int(columns_.size());
    const int after = int(keys.size());
    // Qt is told of a change in number at the right end only: going from 4 keys to 2 announces the
    // loss of columns 2 and 3, whichever keys have really gone. Titles that changed in place are
    // announced by headerDataChanged() below.
    if (after < before) {
        beginRemoveColumns({}, after, before - 1);
        columns_ = std::move(keys);
        titles_ = std::move(titles);
        endRemoveColumns();
    } else if (after > before) {
        beginInsertColumns({}, before, after - 1);
        columns_ = std::move(keys);
        titles_ = std::move(titles);
        endInsertColumns();
    } else {
        columns_ = std::move(keys);
        titles_ = std::move(titles);
    }
    headerDataChanged(Qt::Horizontal, 0, after - 1);
    const auto& top = levels_[nullptr].rows;
    if (!top.empty())
        dataChanged(index(0, 0), index(int(top.size()) - 1, after - 1));
}

FileNode* OutlineModel::nodeOf(const QModelIndex& index) {
    // The index carries a plain pointer that does not keep the node alive; the rows held in
    // levels_ do that.
    return index.isValid() ? static_cast<FileNode*>(index.internalPointer()) : nullptr;
}

// Goes from the node to its parent, from there to the level and then to the position, without
// searching through rows. A node missing at any of these steps is not shown and gets an invalid
// index.
QModelIndex OutlineModel::indexOf(const FileNode* node, int column) const {
    if (!node)
        return {};
    const auto parent = parents_.find(node);
    if (parent == parents_.end())
        return {};
    const auto level = levels_.find(parent->second);
    if (level == levels_.end())
        return {};
    const auto position = level->second.positions.find(node);
    if (position == level->second.positions.end())
        return {};
    return createIndex(position->second, column, const_cast<FileNode*>(node));
}

QModelIndex OutlineModel::parentIndex(const FileNode* parent) const {
    // An invalid result has two meanings, the top level or a parent that is not shown.
    // refreshAll() has to tell them apart.
    return parent ? indexOf(parent) : QModelIndex();
}

const std::vector<FileNodePtr>& OutlineModel::rowsOf(const FileNode* parent) const {
    const auto level = levels_.find(parent);
    return level == levels_.end() ? outlineNoRows() : level->second.rows;
}

void OutlineModel::adopt(const FileNode* parent) {
    // A node that cannot have children gets no level at all, and rowsOf() answers for it with the
    // shared empty list.
    if (parent && !parent->mayHaveChildren())
        return;
    // This reference stays in use while the recursion adds entries to levels_, so that map has to
    // keep references valid on insertion, as std::map and std::unordered_map do. No signal is sent
    // here: the callers wrap the call in beginInsertRows() and endInsertRows().
    auto& level = levels_[parent];
    level.rows = source_.children(parent);
    level.reindex();
    for (const auto& row : level.rows) {
        parents_[row.get()] = parent;
        adopt(row.get());
    }
}

void OutlineModel::forget(const FileNode* parent) {
    const auto level = levels_.find(parent);
    if (level == levels_.end())
        return;
    // The rows are moved out before the level is erased, which keeps the nodes alive while their
    // addresses serve as keys. The entry of `parent` itself in parents_ is left to the caller.
    const auto rows = std::move(level->second.rows);
    levels_.erase(level);
    for (const auto& row : rows) {
        parents_.erase(row.get());
        forget(row.get());
    }
}

void OutlineModel::sync(const FileNode* parent) {
    // A folder that is not shown has no rows to correct; adopt() reads them from the source if it
    // appears later.
    if (parent && !indexOf(parent).isValid())
        return;
    syncLevel(parent);
    if (parent) {
        const auto first = indexOf(parent, 0);
        dataChanged(first, indexOf(parent, int(columns_.size()) - 1));
    }
}

// Counts the contiguous runs to remove plus those to insert. Shown A B C D against wanted A X D Y
// gives 3: B C goes as one run, X and Y come as two. Order is not looked at, so a mere reordering
// counts 0.
std::size_t OutlineModel::changeRuns(const std::vector<FileNodePtr>& shown,
                                     const std::vector<FileNodePtr>& wanted) {
    std::unordered_set<const FileNode*> wantedSet;
    wantedSet.reserve(wanted.size());
    for (const auto& node : wanted)
        wantedSet.insert(node.get());
    std::unordered_set<const FileNode*> shownSet;
    shownSet.reserve(shown.size());
    for (const auto& node : shown)
        shownSet.insert(node.get());
    std::size_t runs = 0;
    bool inRun = false;
    for (const auto& node : shown) {
        const bool gone = !wantedSet.contains(node.get());
        // Adds one only where a run starts, that is, where this row is gone and the one before it
        // was not.
        runs += gone && !inRun;
        inRun = gone;
    }
    inRun = false;
    for (const auto& node : wanted) {
        const bool added = !shownSet.contains(node.get());
        runs += added && !inRun;
        inRun = added;
    }
    return runs;
}

void OutlineModel::syncLevel(const FileNode* parent) {
    if (parent && !parent->mayHaveChildren())
        return;
    const QModelIndex parentAt = parentIndex(parent);
    // Compares the node pointers and their order; a node whose contents changed in place counts as
    // equal here.
    if (levels_[parent].rows != source_.children(parent)) {
        // A copy: the signals below reach the view, which may reach the source.
        const auto wanted = source_.children(parent);
        // Up to the limit each run gets its own signal, and kept rows keep their indexes. Beyond
        // it replaceTail() needs two signals at most, but the rows from the first difference on
        // lose their persistent indexes, even those that come back.
        if (changeRuns(levels_[parent].rows, wanted) <= exactRunLimit)
            applyRuns(parent, parentAt, wanted);
        else
            replaceTail(parent, parentAt, wanted);
    }
    // The levels below the rows.
    const auto rows = levels_[parent].rows;
    // Walks a copy, because signals sent from the deeper levels run view code, which may come back
    // into this model.
    for (const auto& node : rows)
        syncLevel(node.get());
}

void OutlineModel::replaceTail(const FileNode* parent, const QModelIndex& parentAt,
                               const std::vector<FileNodePtr>& wanted) {
    // Many scattered changes: the rows from the first difference on go and come back in one
    // removal and one insertion each, which costs time in proportion to the rows.
    auto& level = levels_[parent];
    // Shown A B C D against wanted A C D B leaves `first` at 1: B C D are removed, then C D B are
    // inserted. If one list is the start of the other, only one of the two steps below runs.
    std::size_t first = 0;
    while (first < level.rows.size() && first < wanted.size() && level.rows[first] == wanted[first])
        ++first;
    if (first < level.rows.size()) {
        beginRemoveRows(parentAt, int(first), int(level.rows.size()) - 1);
        // Holds the removed nodes until their entries in both maps, which are keyed by address,
        // have been erased.
        std::vector<FileNodePtr> gone(level.rows.begin() + std::ptrdiff_t(first), level.rows.end());
        level.rows.resize(first);
        level.reindex();
        for (const auto& node : gone) {
            parents_.erase(node.get());
            forget(node.get());
        }
        endRemoveRows();
    }
    if (first < wanted.size()) {
        beginInsertRows(parentAt, int(first), int(wanted.size()) - 1);
        // Looked up again, since endRemoveRows() has let view code run in the meantime.
        auto& grown = levels_[parent];
        grown.rows.insert(grown.rows.end(), wanted.begin() + std::ptrdiff_t(first), wanted.end());
        grown.reindex();
        for (std::size_t i = first; i < wanted.size(); ++i) {
            parents_[wanted[i].get()] = parent;
            // The levels below are filled before endInsertRows(), because the view may ask for the
            // children as soon as that signal arrives.
            adopt(wanted[i].get());
        }
        endInsertRows();
    }
}

void OutlineModel::applyRuns(const FileNode* parent, const QModelIndex& parentAt,
                             const std::vector<FileNodePtr>& wanted) {
    // The order of the three steps matters. After the removals only wanted rows are left, after
    // the reordering they stand in wanted order, and the insertions then just fill the gaps. Shown
    // A B C D against wanted D A X C: B goes, A C D becomes D A C, and X comes in at row 2.
    std::unordered_set<const FileNode*> wantedSet;
    wantedSet.reserve(wanted.size());
    for (const auto& node : wanted)
        wantedSet.insert(node.get());

    // Removals, from the end, one contiguous run at a time.
    {
        auto& rows = levels_[parent].rows;
        // Going backwards leaves the numbers of the rows still to be examined unchanged by each
        // erase. `end` is exclusive, while Qt takes the last row of the run, hence `end - 1`.
        int end = int(rows.size());
        while (end > 0) {
            if (wantedSet.contains(rows[std::size_t(end - 1)].get())) {
                --end;
                continue;
            }
            int first = end - 1;
            while (first > 0 && !wantedSet.contains(rows[std::size_t(first - 1)].get()))
                --first;
            beginRemoveRows(parentAt, first, end - 1);
            auto& level = levels_[parent];
            std::vector<FileNodePtr> gone(level.rows.begin() + first, level.rows.begin() + end);
            level.rows.erase(level.rows.begin() + first, level.rows.begin() + end);
            // Positions must be right again before endRemoveRows(), when the view starts asking
            // for indexes.
            level.reindex();
            for (const auto& node : gone) {
                parents_.erase(node.get());
                forget(node.get());
            }
            endRemoveRows();
            end = first;
        }
    }

    // The kept rows in the source's order: a layout change that keeps their indexes (and so
    // their expansion and selection) when the order differs.
    {
        auto& level = levels_[parent];
        std::vector<FileNodePtr> kept;
        kept.reserve(level.rows.size());
        // After the removals `positions` knows the surviving rows only, so this picks them out in
        // the source's order and leaves the new ones for the last step.
        for (const auto& node : wanted)
            if (level.positions.contains(node.get()))
                kept.push_back(node);
        if (kept != level.rows) {
            // Qt does not move persistent indexes during a layout change by itself; the model has
            // to do so between the two signals, or they would keep their old row numbers.
            layoutAboutToBeChanged({QPersistentModelIndex(parentAt)},
                                   QAbstractItemModel::VerticalSortHint);
            level.rows = std::move(kept);
            level.reindex();
            const auto persistent = persistentIndexList();
            for (const auto& old : persistent) {
                const FileNode* node = nodeOf(old);
                const auto owner = parents_.find(node);
                // The list covers the whole tree, and only rows directly in this level have moved.
                // Rows below them keep their number within their parent, and parent() finds the
                // parent's new position through parents_.
                if (owner == parents_.end() || owner->second != parent)
                    continue;
                // Keeps node and column and changes the row only: when A C D becomes D A C, an
                // index on D goes from row 2 to row 0.
                changePersistentIndex(old, createIndex(level.positions.at(node), old.column(),
                                                       const_cast<FileNode*>(node)));
            }
            layoutChanged({QPersistentModelIndex(parentAt)}, QAbstractItemModel::VerticalSortHint);
        }
    }

    // Insertions, one contiguous run at a time.
    std::size_t at = 0;
    // All rows before `at` already match `wanted`.
    while (at < wanted.size()) {
        auto& level = levels_[parent];
        if (at < level.rows.size() && level.rows[at] == wanted[at]) {
            ++at;
            continue;
        }
        std::size_t end = at;
        // The kept rows are in wanted order, so the first mismatch is a node not yet in
        // `positions`, and the run has at least one row. This relies on `wanted` naming each node
        // once.
        while (end < wanted.size() && !level.positions.contains(wanted[end].get()))
            ++end;
        beginInsertRows(parentAt, int(at), int(end) - 1);
        level.rows.insert(level.rows.begin() + std::ptrdiff_t(at),
                          wanted.begin() + std::ptrdiff_t(at),
                          wanted.begin() + std::ptrdiff_t(end));
        level.reindex();
        // Parents and lower levels are recorded before endInsertRows(), so the view's first
        // questions about the new rows find them.
        for (std::size_t i = at; i < end; ++i) {
            parents_[wanted[i].get()] = parent;
            adopt(wanted[i].get());
        }
        endInsertRows();
        at = end;
    }
}

void OutlineModel::refreshRows(const FileNode* parent,
                               const std::function<bool(const FileNode&)>& changed) {
    // A copy, because `changed` and the receivers of the signal are outside code that may alter
    // the level during the loop.
    const auto rows = rowsOf(parent);
    const QModelIndex parentAt = parentIndex(parent);
    const int last = int(columns_.size()) - 1;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (changed(*rows[i]))
            dataChanged(index(int(i), 0, parentAt), index(int(i), last, parentAt));
}

void OutlineModel::refreshAll() {
    const int last = int(columns_.size()) - 1;
    for (const auto& [parent, level] : levels_) {
        if (level.rows.empty())
            continue;
        const QModelIndex parentAt = parentIndex(parent);
        // With an invalid parent index the calls below would address the top rows instead of this
        // level's.
        if (parent && !parentAt.isValid())
            continue;
        dataChanged(index(0, 0, parentAt), index(int(level.rows.size()) - 1, last, parentAt));
    }
}

QModelIndex OutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= int(columns_.size()))
        return {};
    // A stale question (rows changed before the view caught up) gets no index, not a crash.
    const auto& rows = rowsOf(nodeOf(parent));
    if (std::size_t(row) >= rows.size())
        return {};
    return createIndex(row, column, rows[std::size_t(row)].get());
}

QModelIndex OutlineModel::parent(const QModelIndex& child) const {
    const FileNode* node = nodeOf(child);
    if (!node)
        return {};
    const auto parent = parents_.find(node);
    // Top rows are recorded with a null parent, so they and unknown nodes alike get the invalid
    // index.
    if (parent == parents_.end() || !parent->second)
        return {};
    return indexOf(parent->second);
}

int OutlineModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention for trees only column 0 has children; the other cells of a row report
    // none.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(rowsOf(nodeOf(parent)).size());
}

int OutlineModel::columnCount(const QModelIndex&) const {
    return int(columns_.size());
}

bool OutlineModel::hasChildren(const QModelIndex& parent) const {
    const FileNode* node = nodeOf(parent);
    if (!node)
        return !rowsOf(nullptr).empty();
    if (parent.column() != 0)
        return false;
    // A folder without rows in the mirror still counts as having children if the source calls it
    // expandable, so the view offers to open it.
    return !rowsOf(node).empty() || (source_.expandable && source_.expandable(*node));
}

// Translates the item's symbol name into an icon theme name for QIcon::fromTheme(). A symbol not
// in the table gets the generic text icon.
QString OutlineModel::iconName(const FileItem& item) {
    const std::string_view symbol = item.symbol();
    static const std::array<std::pair<std::string_view, const char*>, 9> names{{
        {"app.fill", "package-x-generic"},
        {"folder.fill", "folder"},
        {"link", "inode-symlink"},
        {"photo", "image-x-generic"},
        {"film", "video-x-generic"},
        {"music.note", "audio-x-generic"},
        {"doc.zipper", "package-x-generic"},
        {"chevron.left.forwardslash.chevron.right", "text-x-script"},
        {"doc.richtext", "application-pdf"},
    }};
    for (const auto& [from, to] : names)
        if (from == symbol)
            return QString::fromLatin1(to);
    return QStringLiteral("text-x-generic");
}

QVariant OutlineModel::data(const QModelIndex& index, int role) const {
    // Not const, although data() is: a placeholder's item is stored in the node below, and later
    // calls then find it there without asking for the page again.
    FileNode* node = nodeOf(index);
    if (!node || index.column() >= int(columns_.size()))
        return {};
    const std::string& key = columns_[std::size_t(index.column())];
    // A placeholder asks for its page when it is drawn; the item found is kept in the node.
    if (node->rootRow() && !node->hasItem() && source_.pagedItem)
        if (auto item = source_.pagedItem(*node->rootRow()))
            node->setPagedMetadata(std::move(item));
    if (const auto item = node->item()) {
        // Answered in every column and before cellData, so the path is available whatever the
        // callback does with other roles.
        if (role == Qt::UserRole)
            return QString::fromStdString((*item)->path);
        // A callback decides all remaining roles by itself; the switch below serves a model
        // without one, which shows text and icon in the "name" column only.
        if (source_.cellData)
            return source_.cellData(*item, key, role);
        switch (role) {
        case Qt::DisplayRole:
            return key == "name" ? QString::fromStdString(ShownNames::visible((*item)->name))
                                 : QString();
        case Qt::DecorationRole:
            if (key == "name")
                return QIcon::fromTheme(iconName(*item));
            return {};
        default:
            return {};
        }
    }
    // From here on the node has no item: it is a message row, or a placeholder whose page has not
    // come yet. Without a message the text is empty.
    const QString message = QString::fromStdString(node->message().value_or(""));
    switch (role) {
    case Qt::DisplayRole:
        return key == "name" ? message : QString();
    case Qt::ToolTipRole:
        return message;
    case Qt::ForegroundRole:
        // Read from the palette on each call, so a changed application palette takes effect at the
        // next drawing.
        return QApplication::palette().color(QPalette::PlaceholderText);
    case Qt::FontRole: {
        QFont font = QApplication::font();
        font.setPointSizeF(11);
        return font;
    }
    default:
        return {};
    }
}

QVariant OutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(titles_.size()))
        return {};
    if (role == Qt::DisplayRole)
        return titles_[std::size_t(section)];
    // Every column's first sort is ascending, as in the plain table.
    if (role == Qt::InitialSortOrderRole)
        return int(Qt::AscendingOrder);
    return {};
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex& index) const {
    const FileNode* node = nodeOf(index);
    if (!node)
        return Qt::NoItemFlags;
    // Message rows cannot be selected; placeholders can, their item comes with the page.
    // Only a row whose item is known can be dragged: its record binds it.
    if (node->hasItem())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // A node with a root row but no item is a placeholder, the same test data() uses before it
    // asks for a page.
    if (node->rootRow())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled;
}

} // namespace ferrowin
