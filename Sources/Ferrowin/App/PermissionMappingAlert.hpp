#pragma once
// The question a move asks when the copy at its destination reports other permissions than the
// original: keep the original (the move ends, both items stay) or finish with the copy's
// permissions, optionally for the remaining differences of the operation.

#include "Protocol/Conflict.hpp"

#include <optional>

class QCheckBox;
class QMessageBox;
class QWidget;

namespace ferrowin::PermissionMappingAlert {

struct Alert {
    QMessageBox* alert;    // buttons "Keep Original", then "Finish Move"
    QCheckBox* applyToAll; // enabled only when both modes have the same special bits
};

// Nothing for a conflict without a permission difference. The alert is not shown.
std::optional<Alert> make(const Conflict& conflict, QWidget* parent);

} // namespace ferrowin::PermissionMappingAlert
