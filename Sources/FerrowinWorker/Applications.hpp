#pragma once
// The "applications" service: the applications that can open every item of a selection, for
// the Open With menu, with the one default they share first.

#include "Protocol/WorkerRequest.hpp"

#include <optional>
#include <string>

namespace ferrowin {

class WorkerOutput;

// One "applications" event (pairs of display name and desktop file path, the shared default's
// path as its message), then "complete". Fails with "Choose an application with Other… for
// this selection." for a selection that is empty, too long or not of absolute paths.
void applications(const WorkerRequest& request, WorkerOutput& output);

// The desktop file of the application that would open the item; nothing when there is none.
std::optional<std::string> defaultApplicationForItem(const std::string& path);
// The name an application's desktop file gives it, as the Open With menu shows it.
std::string applicationDisplayName(const std::string& desktopFile);

} // namespace ferrowin
