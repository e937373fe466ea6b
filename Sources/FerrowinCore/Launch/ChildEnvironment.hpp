#pragma once
// The small fixed environment of every helper process, instead of the environment of the
// process that starts it.

#include <map>
#include <string>

namespace ferrowin::ChildEnvironment {

using Environment = std::map<std::string, std::string>;

// The sanitized test tree's variable naming the folder where helpers write sanitizer reports.
inline constexpr const char* sanitizerLogVariable = "FERROWIN_TEST_SANITIZER_LOGS";

// Exactly PATH, HOME, USER, LOGNAME, TMPDIR, LANG and LC_ALL (in the sanitized test tree, with
// sanitizerLogVariable set, also the sanitizer options that write reports there). Fails with
// ServiceError "Cannot determine the account for a subprocess" or "Cannot determine the temporary
// folder for a subprocess". Looked up anew on every call.
Environment system();

// The same as system(): neither argument has any effect.
Environment worker(const Environment& inherited, const Environment& overrides);

// The general worker reaches the file index over the session bus: adds the bus address this
// process was given (DBUS_SESSION_BUS_ADDRESS), when it has one.
void addSessionBus(Environment& environment);

} // namespace ferrowin::ChildEnvironment
