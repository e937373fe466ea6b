/*
 * Builds the question box for a move whose copy reports different permissions, and returns it with
 * its check box so that the caller can show it and read the answer. A conflict without a
 * difference yields no box.
 */
#include "App/PermissionMappingAlert.hpp"

#include "Model/Localization.hpp"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

namespace ferrowin::PermissionMappingAlert {

std::optional<Alert> make(const Conflict& conflict, QWidget* parent) {
    if (!conflict.permissionDifference)
        return std::nullopt;
    const auto& difference = *conflict.permissionDifference;
    // The part after the last slash, or the whole path when it has none.
    const std::string name = conflict.source.substr(conflict.source.rfind('/') + 1);
    std::string information = L(
        "The copy of “%@” has different reported permissions.\n\nOriginal (%@)\n%@\n\nCopy "
        "(%@)\n%@\n\nKeeping the original leaves both copies. Finishing the move uses the "
        "copy’s permissions. Undo restores the original permissions.",
        name, difference.originalDescription(),
        PermissionDifference::accessDescription(difference.original),
        difference.copiedDescription(), PermissionDifference::accessDescription(difference.copied));
    // A missing flag counts as not being a link.
    if (difference.symbolicLink.value_or(false))
        information += L("\n\nThis choice applies to the link’s reported permissions. The link "
                         "target’s permissions will not be changed.");
    // The parent owns the box; with a null parent the caller has to delete it.
    auto* alert = new QMessageBox(parent);
    alert->setText(QString::fromStdString(L("Destination permissions differ")));
    alert->setInformativeText(QString::fromStdString(information));
    // Return keeps the original: finishing the move is the choice that changes permissions.
    QPushButton* keep =
        alert->addButton(QString::fromStdString(L("Keep Original")), QMessageBox::RejectRole);
    keep->setObjectName("keepOriginal");
    // As the only button with the reject role it also answers Escape, so dismissing the box never
    // finishes the move.
    alert->setDefaultButton(keep);
    alert->addButton(QString::fromStdString(L("Finish Move")), QMessageBox::AcceptRole)
        ->setObjectName("finishMove");
    auto* applyToAll = new QCheckBox(
        QString::fromStdString(L("Apply to remaining permission differences in this operation")),
        alert);
    applyToAll->setObjectName("applyToAll");
    // When disabled, the box stays unchecked and the answer covers this conflict alone.
    applyToAll->setEnabled(difference.allowsApplyToAll());
    alert->setCheckBox(applyToAll);
    return Alert{alert, applyToAll};
}

} // namespace ferrowin::PermissionMappingAlert
