#pragma once
// The small fixed environment of every helper process, instead of the environment of the
// process that starts it.

#include <map>
#include <string>

namespace ferrowin::ChildEnvironment {

using Environment = std::map<std::string, std::string>;

// The sanitized test tree's variable naming the folder where helpers write sanitizer reports.
inline constexpr const char* sanitizerLogVariable = "FERROWIN_TEST_SANITIZER_LOGS";
// The sandbox layer's switch of the Landlock version (platform::testLandlockVersionVariable),
// passed on to every helper in the sanitized test tree.
inline constexpr const char* landlockVersionVariable = "TARNQUILL_TEST_LANDLOCK_VERSION";
// The sandbox layer's probe of every thread (platform::testConfinementProbeVariable), passed on
// the same way.
inline constexpr const char* confinementProbeVariable = "TARNQUILL_TEST_CONFINEMENT_PROBE";

// Exactly PATH, HOME, USER, LOGNAME, TMPDIR, LANG and LC_ALL (in the sanitized test tree, with
// sanitizerLogVariable set, also the sanitizer options that write reports there, and the forced
// Landlock version and the confinement probe when set). Fails with
// ServiceError "Cannot determine the account for a subprocess" or "Cannot determine the temporary
// folder for a subprocess". Looked up anew on every call.
Environment system();

// The folders a helper must share with the application: the XDG base folders and runtime
// folder, so that both agree on the Trash, settings, caches and temporary folder, and the
// checkpoint root and state database, which the worker's guards keep every job away from.
inline constexpr const char* sharedFolderVariables[] = {
    "XDG_DATA_HOME",   "XDG_CONFIG_HOME",     "XDG_CACHE_HOME",     "XDG_STATE_HOME",
    "XDG_RUNTIME_DIR", "TARNQUILL_STATE_DIR", "TARNQUILL_APP_STATE"};
// The switches that slow the copy loop, refuse renames, report volumes as not local and stop a
// replacement at a phase, passed on in the sanitized test tree only.
inline constexpr const char* testVariables[] = {
    "TARNQUILL_TEST_SLOW_COPY", "TARNQUILL_TEST_DELAY_US", "TARNQUILL_TEST_UNSUPPORTED_RENAME",
    "TARNQUILL_TEST_REPLACEMENT_HOOK", "TARNQUILL_TEST_REMOTE_VOLUME"};

// system(), plus each shared folder variable that holds an absolute path, from `overrides` or
// else from `inherited` (the application's own environment); nothing else of either reaches a
// helper (in the sanitized test tree, also the test variables).
Environment worker(const Environment& inherited, const Environment& overrides);

// The general worker reaches the file index over the session bus: adds the bus address this
// process was given (DBUS_SESSION_BUS_ADDRESS), when it has one.
void addSessionBus(Environment& environment);

} // namespace ferrowin::ChildEnvironment
