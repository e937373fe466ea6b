/*
 * Builds the environment of a helper from nothing, so a variable reaches it only when code here
 * puts it in. The base comes from the account database, the platform's folder lookups and a locale
 * probe. The worker variant starts from that base and adds selected variables from two maps, while
 * the session bus address is a separate step on a finished map.
 */
#include "Launch/ChildEnvironment.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Platform/UserFolders/TemporaryFolder.hpp"

#include <locale.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ferrowin::ChildEnvironment {
namespace {

// en_US.UTF-8 where it is installed; otherwise C.UTF-8, which every system has, so that a
// helper never falls back to ASCII.
std::string helperLocale() {
    // newlocale returns null when the locale is not installed. Only that answer matters, so the
    // probe is freed at once.
    if (locale_t probe = newlocale(LC_ALL_MASK, "en_US.UTF-8", nullptr)) {
        freelocale(probe);
        return "en_US.UTF-8";
    }
    return "C.UTF-8";
}

#ifdef FERROWIN_SANITIZED
// In the sanitized test tree only: a test that names a folder for sanitizer reports has its
// helpers (and theirs) write them there, where its fixture finds them; a fixed environment
// would otherwise leave the helpers' reports on a standard error that nobody reads.
void addSanitizerOptions(Environment& environment) {
    const char* folder = std::getenv(sanitizerLogVariable);
    if (!folder || *folder != '/')
        return;
    // Options already set are kept and log_path goes last. With ASAN_OPTIONS unset and the folder
    // /tmp/r the result is "detect_leaks=1:abort_on_error=1:log_path=/tmp/r/asan".
    const auto options = [&](const char* name, const char* defaults, const char* log) {
        const char* own = std::getenv(name);
        return std::string(own && *own ? own : defaults) + ":log_path=" + folder + "/" + log;
    };
    environment[sanitizerLogVariable] = folder;
    environment["ASAN_OPTIONS"] =
        options("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1", "asan");
    environment["UBSAN_OPTIONS"] =
        options("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", "ubsan");
}
#endif

} // namespace

Environment system() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked. The
    // entry's strings point into the buffer, which must outlive their use.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !found->pw_name || !*found->pw_name)
        throw ServiceError("Cannot determine the account for a subprocess");
    const std::string user = found->pw_name;
    const std::string home = platform::homeFolder();
    const auto temporary = platform::userTemporaryFolder();
    // A temporary folder path of 1023 bytes passes, one of 1024 is refused.
    if (home.empty() || home.front() != '/' || !temporary || temporary->size() >= 1024)
        throw ServiceError("Cannot determine the temporary folder for a subprocess");
    const std::string locale = helperLocale();
    Environment environment{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                            {"HOME", home},
                            {"USER", user},
                            {"LOGNAME", user},
                            {"TMPDIR", *temporary},
                            {"LANG", locale},
                            {"LC_ALL", locale}};
#ifdef FERROWIN_SANITIZED
    addSanitizerOptions(environment);
    for (const char* name : {landlockVersionVariable, confinementProbeVariable})
        if (const char* value = std::getenv(name))
            environment[name] = value;
#endif
    return environment;
}

Environment worker(const Environment& inherited, const Environment& overrides) {
    Environment environment = system();
    // An override wins by being present, whatever it holds. If it is empty or relative, the folder
    // loop below drops the variable and does not fall back to the inherited value.
    const auto value = [&](const std::string& name) -> const std::string* {
        if (const auto found = overrides.find(name); found != overrides.end())
            return &found->second;
        if (const auto found = inherited.find(name); found != inherited.end())
            return &found->second;
        return nullptr;
    };
    for (const char* name : sharedFolderVariables)
        if (const std::string* folder = value(name); folder && folder->starts_with('/'))
            environment[name] = *folder;
#ifdef FERROWIN_SANITIZED
    // These are switches, not folders, so they are copied without the absolute path test.
    for (const char* name : testVariables)
        if (const std::string* setting = value(name))
            environment[name] = *setting;
#endif
    return environment;
}

void addSessionBus(Environment& environment) {
    // An empty address counts as none, and the map then stays as it was.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        environment["DBUS_SESSION_BUS_ADDRESS"] = address;
}

} // namespace ferrowin::ChildEnvironment
