/*
 * Sizes and paints list rows and grid items. A list row goes through Qt's styled painting with
 * only the painter's opacity changed, while a grid item is composed here from the style's panel,
 * an icon and one or two elided lines of text placed by GridItemLayout::of. Both read the opacity
 * from the model and wrap their painter changes in save and restore, so that one item's state does
 * not reach the next.
 */
#include "Views/FileViewDelegates.hpp"

#include "Views/FileRowsModel.hpp"

#include <QApplication>
#include <QListView>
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
    // Raises a shorter height but never lowers a taller one, so a rowHeight of 0 leaves the
    // style's height as it is.
    size.setHeight(std::max(size.height(), rowHeight));
    return size;
}

namespace {

constexpr int gridInset = 4;
constexpr int gridGap = 3;

} // namespace

// An item of 128 by 150 at the origin, with 96-pixel icons, 16-pixel lines and a caption, has an
// inner area of 120 by 142. The height leaves 142 - 32 - 3 = 107 for the icon, so its side stays
// 96 and it sits at (16, 4); the name starts at y 103 and the caption at 119.
GridItemLayout GridItemLayout::of(const QRect& item, QSize iconSize, int lineHeight, bool caption) {
    const QRect area = item.adjusted(gridInset, gridInset, -gridInset, -gridInset);
    const int text = lineHeight * (caption ? 2 : 1);
    // The smallest of the four limits keeps the icon square; a negative remainder in a very low
    // item becomes 0.
    const int side = std::max(0, std::min({iconSize.width(), iconSize.height(), area.width(),
                                           area.height() - text - gridGap}));
    GridItemLayout layout;
    layout.icon = QRect(area.left() + (area.width() - side) / 2, area.top(), side, side);
    layout.name = QRect(area.left(), area.top() + side + gridGap, area.width(), lineHeight);
    // QRect::bottom() is the last pixel row inside the rectangle, so adding 1 puts the caption
    // directly below the name.
    if (caption)
        layout.caption = QRect(area.left(), layout.name.bottom() + 1, area.width(), lineHeight);
    return layout;
}

void FileGridDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->decorationPosition = QStyleOptionViewItem::Top;
    option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
    option->textElideMode = Qt::ElideMiddle;
}

QSize FileGridDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // Every item takes the view's grid size when one is set, whatever its text or image; a null
    // widget or another kind of view falls through to the row sizing.
    if (const auto* view = qobject_cast<const QListView*>(option.widget);
        view && view->gridSize().isValid())
        return view->gridSize();
    return FileRowDelegate::sizeHint(option, index);
}

void FileGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // A copy, because initStyleOption fills in the text, icon and state and may shrink
    // decorationSize to the image's own size. The icon square is therefore taken from the
    // untouched option.
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QWidget* widget = item.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    painter->save();
    const QVariant opacity = index.data(FileRowsModel::opacityRole);
    painter->setOpacity(opacity.isValid() ? opacity.toDouble() : 1.0);
    // Drawn first, as the background and selection lie beneath the icon and text.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);

    const QString name = index.data(Qt::DisplayRole).toString();
    const QString caption = index.data(FileRowsModel::captionRole).toString();
    const QFontMetrics& metrics = item.fontMetrics;
    // The view's icon square, whatever the shape of the image.
    const auto layout =
        GridItemLayout::of(item.rect, option.decorationSize, metrics.height(), !caption.isEmpty());
    const bool selected = item.state & QStyle::State_Selected;
    // Disabled takes precedence over selected.
    const QIcon::Mode mode = !(item.state & QStyle::State_Enabled) ? QIcon::Disabled
                             : selected                            ? QIcon::Selected
                                                                   : QIcon::Normal;
    item.icon.paint(painter, layout.icon, Qt::AlignCenter, mode);
    const QPalette::ColorGroup group =
        item.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    painter->setFont(item.font);
    painter->setPen(
        item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(layout.name, Qt::AlignHCenter | Qt::AlignTop,
                      metrics.elidedText(name, Qt::ElideMiddle, layout.name.width()));
    if (!caption.isEmpty()) {
        painter->setPen(item.palette.color(group, selected ? QPalette::HighlightedText
                                                           : QPalette::PlaceholderText));
        painter->drawText(layout.caption, Qt::AlignHCenter | Qt::AlignTop,
                          metrics.elidedText(caption, Qt::ElideMiddle, layout.caption.width()));
    }
    painter->restore();
}

} // namespace ferrowin
