#pragma once
// The painting of list rows and grid items: cut items at reduced opacity, grid items with the
// icon above the name and the caption.

#include <QStyledItemDelegate>

namespace ferrowin {

class FileRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // At least this tall (0: the style's height); a tree view takes its row height from here.
    int rowHeight = 0;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        return nullptr;
    }
};

// Where a grid item draws its parts: the icon on top, never taller than leaves room for the
// name's line and the caption's below it, all inside the item.
struct GridItemLayout {
    QRect icon;
    QRect name;
    QRect caption; // empty without a caption
    static GridItemLayout of(const QRect& item, QSize iconSize, int lineHeight, bool caption);
};

// The name and the caption each take one line, elided in the middle, under an icon or
// thumbnail that is scaled into its own square.
class FileGridDelegate : public FileRowDelegate {
public:
    using FileRowDelegate::FileRowDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

} // namespace ferrowin
