/*
 * Holds start-up problems until there is a window to show them in. Unreadable paths pile up in a
 * list and are told together in one message, while a damaged state file gets a notice of its own.
 * Without a window both tell methods return and leave what is pending for a later call.
 */
#include "App/StartupNotices.hpp"
#include "App/BrowserWindow.hpp"
#include "Model/Localization.hpp"

#include <QMessageBox>

namespace ferrowin {

void StartupNotices::unavailable(std::string path, std::optional<std::string> failure) {
    unavailablePaths_.emplace_back(std::move(path), std::move(failure));
}

void StartupNotices::tellUnavailablePaths(BrowserWindow* window) {
    if (!window || unavailablePaths_.empty())
        return;
    std::string message;
    // The list is emptied before showError runs, so a further call finds nothing to repeat.
    for (const auto& [path, failure] : std::exchange(unavailablePaths_, {})) {
        if (!message.empty())
            message += "\n";
        message += failure ? L("“%@” cannot be opened: %@", path, *failure)
                           : L("“%@” cannot be opened: it does not exist or cannot be read.", path);
    }
    window->showError(message);
}

void StartupNotices::tellKeptState(BrowserWindow* window) {
    if (!window || !keptState_)
        return;
    auto* notice = new QMessageBox(
        QMessageBox::Information, QString::fromStdString(L("Saved state could not be read")),
        QString::fromStdString(L("Saved state could not be read")), QMessageBox::Ok, window);
    notice->setObjectName("keptStateNotice");
    notice->setInformativeText(QString::fromStdString(
        L("Ferrowin’s saved state was damaged. The damaged file was kept as “%@”, and Ferrowin "
          "started with a fresh state.",
          *std::exchange(keptState_, std::nullopt))));
    // open does not wait for an answer, so the box has to delete itself once closed.
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setWindowModality(Qt::WindowModal);
    notice->open();
}

} // namespace ferrowin
