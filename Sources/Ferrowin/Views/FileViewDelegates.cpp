#include "Views/FileViewDelegates.hpp"

#include "Views/FileRowsModel.hpp"

#include <QPainter>

#include <algorithm>

namespace ferrowin {

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    painter->save();
    // Rows without an item (an opened folder's notice) are drawn in full.
    const QVariant opacity = index.data(FileRowsModel::opacityRole);
    painter->setOpacity(opacity.isValid() ? opacity.toDouble() : 1.0);
    QStyledItemDelegate::paint(painter, option, index);
    painter->restore();
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), rowHeight));
    return size;
}

void FileGridDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->decorationPosition = QStyleOptionViewItem::Top;
    option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
    option->textElideMode = Qt::ElideMiddle;
    option->features |= QStyleOptionViewItem::WrapText;
    const QString caption = index.data(FileRowsModel::captionRole).toString();
    if (!caption.isEmpty())
        option->text += QChar::LineSeparator + caption;
}

} // namespace ferrowin
