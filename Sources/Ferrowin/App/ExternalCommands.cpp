// Jobs whose sources came from outside the application (files another application put on the
// clipboard or dropped on the window) carry no bindings: the window's preparer has a worker
// snapshot their items, binds the job to what it found and validates it again before it is
// queued. The status line counts the files being checked; its button stops the checks.

#include "App/ExternalCommands.hpp"
#include "App/AppDelegate.hpp"
#include "App/BatchRenameCommands.hpp"
#include "App/BrowserAutomaticRefresh.hpp"
#include "App/BrowserListingController.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/ClipboardCommands.hpp"
#include "App/CreationCommands.hpp"
#include "App/DropCommands.hpp"
#include "App/FolderPane.hpp"
#include "App/OpeningCommands.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/SelectionCommands.hpp"
#include "App/TabSet.hpp"
#include "App/TransferCommands.hpp"
#include "App/TrashCommands.hpp"
#include "App/WindowCommands.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Text/LanguageRules.hpp"

#include <QLabel>
#include <QPushButton>

namespace ferrowin {

ExternalSelectionPreparer& ExternalCommands::preparer() {
    if (!preparer_) {
        preparer_ = std::make_unique<ExternalSelectionPreparer>(context_.app().client(),
                                                                context_.app().metadataScheduler(),
                                                                context_.app().mainExecutor());
        auto alive = context_.weak();
        preparer_->onChange = [this, alive] {
            if (!alive.expired())
                updateStatus();
        };
    }
    return *preparer_;
}

void ExternalCommands::updateStatus() {
    const auto count = preparer_ ? preparer_->fileCount() : 0;
    context_.pane().statusLine().externalSelectionStatus()->setText(
        qs(Localization::count("checking.files", std::int64_t(count), Localization::bundle(),
                               Localization::currentLocale())));
    context_.pane().statusLine().externalSelectionStatus()->setVisible(count > 0);
    context_.pane().statusLine().cancelExternalSelectionButton()->setVisible(count > 0);
}

void ExternalCommands::cancel() {
    if (preparer_)
        preparer_->cancelAll();
}

void ExternalCommands::close() {
    if (!preparer_)
        return;
    preparer_->closed = true;
    preparer_->cancelAll();
}

bool ExternalCommands::prepare(Job job) {
    auto alive = context_.weak();
    try {
        preparer().prepare(std::move(job), [this, alive](ExternalSelectionPreparer::Result result) {
            if (alive.expired() || !context_.isOpen())
                return;
            if (auto* failure = std::get_if<std::string>(&result)) {
                context_.showError(*failure);
                return;
            }
            context_.enqueue(std::move(std::get<Job>(result)));
        });
    } catch (const ServiceError& error) {
        context_.showError(error.message());
        return false;
    }
    return true;
}

} // namespace ferrowin
