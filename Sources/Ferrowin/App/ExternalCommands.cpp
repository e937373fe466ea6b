// Jobs whose sources came from outside the application (files another application put on the
// clipboard or dropped on the window) carry no bindings: the window's preparer has a worker
// snapshot their items, binds the job to what it found and validates it again before it is
// queued. The status line counts the files being checked; its button stops the checks.

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Text/LanguageRules.hpp"

#include <QLabel>
#include <QPushButton>

namespace ferrowin {

ExternalSelectionPreparer& BrowserWindow::externalSelections() {
    if (!externalSelections_) {
        externalSelections_ = std::make_unique<ExternalSelectionPreparer>(
            app_.client(), app_.metadataScheduler(), app_.mainExecutor());
        auto alive = weak();
        externalSelections_->onChange = [this, alive] {
            if (!alive.expired())
                updateExternalSelectionStatus();
        };
    }
    return *externalSelections_;
}

void BrowserWindow::updateExternalSelectionStatus() {
    const auto count = externalSelections_ ? externalSelections_->fileCount() : 0;
    externalSelectionStatus_->setText(
        qs(Localization::count("checking.files", std::int64_t(count), Localization::bundle(),
                               Localization::currentLocale())));
    externalSelectionStatus_->setVisible(count > 0);
    cancelExternalSelectionButton_->setVisible(count > 0);
}

void BrowserWindow::cancelExternalSelections() {
    if (externalSelections_)
        externalSelections_->cancelAll();
}

void BrowserWindow::closeExternalSelections() {
    if (!externalSelections_)
        return;
    externalSelections_->closed = true;
    externalSelections_->cancelAll();
}

bool BrowserWindow::prepareExternal(Job job) {
    auto alive = weak();
    try {
        externalSelections().prepare(std::move(job),
                                     [this, alive](ExternalSelectionPreparer::Result result) {
                                         if (alive.expired() || !app_.isWindow(this))
                                             return;
                                         if (auto* failure = std::get_if<std::string>(&result)) {
                                             showError(*failure);
                                             return;
                                         }
                                         app_.enqueue(std::move(std::get<Job>(result)), this);
                                     });
    } catch (const ServiceError& error) {
        showError(error.message());
        return false;
    }
    return true;
}

} // namespace ferrowin
