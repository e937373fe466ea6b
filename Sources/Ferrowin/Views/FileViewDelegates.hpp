#pragma once
// The painting of list rows and grid items: cut items at reduced opacity, grid items with the
// icon above the name and the caption.

#include <QStyledItemDelegate>

namespace ferrowin {

class FileRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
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
