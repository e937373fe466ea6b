#pragma once
// The status line under a folder pane's file area: the loading spinner and the count or notice
// on the left; the pending outside selections, the recovery of paused live updates and Stop on
// the right.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ferrowin {

class StatusLine final : public QWidget {
public:
    explicit StatusLine(QWidget* parent);

    QLabel* label() const noexcept { return label_; }
    QProgressBar* spinner() const noexcept { return spinner_; }
    QLabel* externalSelectionStatus() const noexcept { return externalSelectionStatus_; }
    QPushButton* cancelExternalSelectionButton() const noexcept {
        return cancelExternalSelectionButton_;
    }
    QPushButton* stopLoadingButton() const noexcept { return stopLoadingButton_; }
    QPushButton* observationButton() const noexcept { return observationButton_; }

private:
    QLabel* label_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* externalSelectionStatus_ = nullptr;
    QPushButton* cancelExternalSelectionButton_ = nullptr;
    QPushButton* stopLoadingButton_ = nullptr;
    QPushButton* observationButton_ = nullptr;
};

} // namespace ferrowin
