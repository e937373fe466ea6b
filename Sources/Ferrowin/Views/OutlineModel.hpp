#pragma once
// The item model under the outline. It keeps its own copy of the tree it has announced to the
// view (the node lists of every level) and turns each change of the source into the exact row
// removals, moves of the kept rows, insertions and data changes that lead from the announced
// tree to the source's: never a model reset, which would collapse every folder and end an
// edit. Every index carries its node; a level's parent is the node whose children it holds.

#include "Views/FileNode.hpp"

#include <QAbstractItemModel>
#include <QIcon>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ferrowin {

class OutlineModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    // Up to this many runs of removed and inserted rows are announced one run at a time;
    // beyond it the rows from the first difference on are replaced at once.
    static constexpr std::size_t exactRunLimit = 16;

    // The source: the rows under a node (the top level for none) and whether a node shows a
    // disclosure triangle.
    struct Source {
        std::function<const std::vector<FileNodePtr>&(const FileNode*)> children;
        std::function<bool(const FileNode&)> expandable;
        // What a file row's cell of a column shows in a role (the plain table's cells); without
        // it a row shows its name and a themed icon.
        std::function<QVariant(const FileItem&, const std::string& key, int role)> cellData;
        // The item of a paged placeholder, fetched when its row is drawn.
        std::function<std::optional<FileItem>(std::int64_t)> pagedItem;
    };

    explicit OutlineModel(Source source, QObject* parent = nullptr);

    // The file area hands in its list cells once the outline joins it.
    void setCellData(decltype(Source::cellData) cellData);

    // The column keys, "name" first; changes the columns with exact insertions and removals.
    void setColumns(std::vector<std::string> keys, std::vector<QString> titles);
    const std::vector<std::string>& columns() const noexcept { return columns_; }
    // The key of the column at a header section; empty for none.
    std::string columnKey(int section) const;

    // Brings the node's level (the top level for none) and every level below it in step with
    // the source, and refreshes the node's own row.
    void sync(const FileNode* parent);
    // Refreshes every announced row (dimming, icons).
    void refreshAll();
    // Refreshes the cells of the rows under `parent` whose node passes the test.
    void refreshRows(const FileNode* parent, const std::function<bool(const FileNode&)>& changed);

    // The node of an index, and the index of a node the view has been told of (invalid when
    // it has not).
    static FileNode* nodeOf(const QModelIndex& index);
    QModelIndex indexOf(const FileNode* node, int column = 0) const;
    // The announced rows of a level.
    const std::vector<FileNodePtr>& rowsOf(const FileNode* parent) const;

    static QString iconName(const FileItem& item);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Level {
        std::vector<FileNodePtr> rows;
        std::unordered_map<const FileNode*, int> positions;
        void reindex();
    };

    QModelIndex parentIndex(const FileNode* parent) const;
    // Announces the source's rows under a node that is being inserted, without signals: they
    // come with their parent's insertion.
    void adopt(const FileNode* parent);
    void forget(const FileNode* parent);
    void syncLevel(const FileNode* parent);
    // The removal and insertion runs that lead from one row list to the other.
    static std::size_t changeRuns(const std::vector<FileNodePtr>& shown,
                                  const std::vector<FileNodePtr>& wanted);
    void applyRuns(const FileNode* parent, const QModelIndex& parentAt,
                   const std::vector<FileNodePtr>& wanted);
    void replaceTail(const FileNode* parent, const QModelIndex& parentAt,
                     const std::vector<FileNodePtr>& wanted);

    Source source_;
    std::vector<std::string> columns_{"name"};
    std::vector<QString> titles_;
    std::unordered_map<const FileNode*, Level> levels_;
    std::unordered_map<const FileNode*, const FileNode*> parents_;
};

} // namespace ferrowin
