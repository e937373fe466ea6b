#include "Views/FileViewDelegates.hpp"

#include "Views/FileRowsModel.hpp"

#include <QPainter>

namespace ferrowin {

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    painter->save();
    painter->setOpacity(index.data(FileRowsModel::opacityRole).toDouble());
    QStyledItemDelegate::paint(painter, option, index);
    painter->restore();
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
