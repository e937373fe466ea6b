/*
 * Builds the fixed-height row of status widgets. The constructor makes, styles and places them;
 * everything but the main label starts hidden, for the line's holder to show and fill through the
 * accessors.
 */
#include "App/StatusLine.hpp"

#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace ferrowin {
namespace {

QPushButton* accessoryButton(const std::string& title, QWidget* parent) {
    auto* button = new QPushButton(qs(title), parent);
    button->setFlat(true);
    QFont font = button->font();
    font.setPointSizeF(8.5);
    button->setFont(font);
    // Hidden explicitly, as a child would otherwise appear together with its parent.
    button->hide();
    return button;
}

} // namespace

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
    this->setObjectName("statusBar");
    this->setFixedHeight(30);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 5, 16, 5);
    layout->setSpacing(8);
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName("spinner");
    // An empty range turns the progress bar into a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(16, 8);
    spinner_->setTextVisible(false);
    spinner_->hide();
    label_ = new QLabel(this);
    label_->setObjectName("browserStatus");
    QFont small = label_->font();
    small.setPointSizeF(8.5);
    label_->setFont(small);
    // Takes the colour from a palette role, so the text follows a change of palette.
    label_->setForegroundRole(QPalette::PlaceholderText);
    externalSelectionStatus_ = new QLabel(this);
    externalSelectionStatus_->setObjectName("externalSelectionStatus");
    // The width limit keeps a long text from crowding out the label on the left.
    externalSelectionStatus_->setMaximumWidth(180);
    externalSelectionStatus_->hide();
    cancelExternalSelectionButton_ = accessoryButton(L("Cancel"), this);
    // The visible "Cancel" does not say what it cancels, so assistive tools get the longer name.
    cancelExternalSelectionButton_->setAccessibleName(qs(L("Cancel Pending File Actions")));
    cancelExternalSelectionButton_->setObjectName("cancelExternalSelections");
    cancelExternalSelectionButton_->hide();
    observationButton_ = accessoryButton(L("Live updates paused"), this);
    observationButton_->setObjectName("observationRecovery");
    observationButton_->setMaximumWidth(190);
    stopLoadingButton_ = accessoryButton(L("Stop"), this);
    stopLoadingButton_->setObjectName("stopLoading");
    stopLoadingButton_->setAccessibleName(qs(L("Stop Loading")));
    layout->addWidget(spinner_);
    layout->addWidget(label_);
    // The stretch takes the spare width and pushes what is added after it to the trailing edge.
    // Hidden widgets take no room, so the visible ones close up.
    layout->addStretch(1);
    layout->addWidget(externalSelectionStatus_);
    layout->addWidget(cancelExternalSelectionButton_);
    layout->addWidget(observationButton_);
    layout->addWidget(stopLoadingButton_);
}

} // namespace ferrowin
