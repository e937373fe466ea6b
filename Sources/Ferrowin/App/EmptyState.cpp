/*
 * Drives a label and a button that are children of the file area, so Qt deletes them with it. Text
 * and visibility are set in one step and geometry in another: place() works from the area's size
 * and the label's current text, so it has to run again when either changes.
 */
#include "App/EmptyState.hpp"

#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace ferrowin {

EmptyState::EmptyState(QWidget& area)
    : area_(area), label_(new QLabel(&area)),
      button_(new QPushButton(qs(L("Search Everywhere")), &area)) {
    label_->setObjectName("emptyLabel");
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    label_->setForegroundRole(QPalette::PlaceholderText);
    QFont large = label_->font();
    large.setPointSizeF(12);
    label_->setFont(large);
    label_->hide();
    button_->setObjectName("everywhereButton");
    button_->hide();
}

bool EmptyState::isPart(const QObject* object) const noexcept {
    return object == label_ || object == button_;
}

void EmptyState::installEventFilter(QObject* filter) {
    area_.installEventFilter(filter);
    label_->installEventFilter(filter);
    button_->installEventFilter(filter);
}

void EmptyState::clear() {
    label_->clear();
    hide();
}

void EmptyState::hide() {
    label_->hide();
    button_->hide();
}

void EmptyState::showMessage(const QString& text) {
    label_->setText(text);
    label_->show();
}

void EmptyState::showEmpty(const QString& text, bool offerEverywhere) {
    label_->show();
    // A message set earlier, such as a load's failure, wins over the given text. hide() keeps that
    // text; clear() makes room for a new one.
    if (label_->text().isEmpty())
        label_->setText(text);
    button_->setVisible(offerEverywhere);
}

void EmptyState::place(bool filesHaveRows) {
    if (filesHaveRows) {
        hide();
        return;
    }
    const QSize area = area_.size();
    // The upper bound stays at least 1, as std::clamp needs ordered bounds. An area 500 wide caps
    // a 600 wide label at 420, with x at 40.
    const int width = std::clamp(label_->sizeHint().width(), 1, std::max(area.width() - 80, 1));
    const int height = std::max(label_->heightForWidth(width), label_->sizeHint().height());
    const QRect label((area.width() - width) / 2, (area.height() - height) / 2, width, height);
    label_->setGeometry(label);
    // The button hangs 16 points under the label, which stays centred.
    const QSize button = button_->sizeHint();
    // QRect::bottom() is top plus height minus 1, so the 1 is added back: a label at 100, 40 high,
    // puts the button at 156.
    button_->setGeometry((area.width() - button.width()) / 2, label.bottom() + 1 + 16,
                         button.width(), button.height());
    label_->raise();
    button_->raise();
}

} // namespace ferrowin
