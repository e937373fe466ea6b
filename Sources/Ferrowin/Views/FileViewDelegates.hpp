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

class FileGridDelegate : public FileRowDelegate {
public:
    using FileRowDelegate::FileRowDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

} // namespace ferrowin
