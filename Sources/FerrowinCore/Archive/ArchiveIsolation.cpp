#include "Archive/ArchiveIsolation.hpp"

#include "Launch/ChildEnvironment.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Platform/Sandbox/Sandbox.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace ferrowin::ArchiveIsolation {
namespace {

constexpr const char* unverified = "The archive helper's isolation could not be verified.";
constexpr const char* notIsolated = "The archive helper is not isolated. Rebuild Ferrowin.";

// The sanitized test tree's helpers write their reports there.
std::vector<std::string> reportFolders() {
#ifdef FERROWIN_SANITIZED
    if (const char* reports = std::getenv(ChildEnvironment::sanitizerLogVariable);
        reports && *reports == '/')
        return {reports};
#endif
    return {};
}

std::string executablePath() {
    std::string path = platform::ownExecutablePath();
    if (path.empty())
        throw ServiceError(unverified);
    return path;
}

template <class F>
void orIsolationFailure(F&& step) {
    try {
        step();
    } catch (const std::exception&) {
        throw ServiceError(unverified);
    }
}

} // namespace

void requireLaunchIdentity(const std::optional<ArchiveLaunchIdentity>& identity) {
    if (!identity)
        throw ServiceError("The archive helper identity is missing. Rebuild Ferrowin.");
    WorkerLaunchPolicy::make(identity->helper);
    WorkerLaunchPolicy::make(identity->runner);
}

std::string executableFolder() {
    return std::filesystem::path(executablePath()).parent_path().string();
}

void confineSupervisor() {
    orIsolationFailure([] { platform::restrictSystemCalls(platform::SystemCalls::supervising); });
}

void keepSupervisorGroup() {
    orIsolationFailure([] { platform::keepProcessGroup(); });
}

void restrictSupervisorFiles(const std::string& outputFolder) {
    auto writable = reportFolders();
    writable.push_back(outputFolder);
    writable.emplace_back("/dev/null");
    orIsolationFailure([&] {
        platform::dropCapabilities();
        platform::restrictChanges(writable, {executableFolder(), "/usr"});
    });
}

namespace {

const std::vector<std::string>& toolFiles() {
    // The tool's program and libraries, the loader's cache, the user and group names it writes
    // into an archive, and the time zone of its dates; never the rest of /etc.
    static const std::vector<std::string> files{
        "/usr",       "/etc/ld.so.cache", "/etc/nsswitch.conf", "/etc/passwd",
        "/etc/group", "/etc/localtime",   "/dev/null"};
    return files;
}

} // namespace

void restrictSupervisorReading(const std::vector<std::string>& readable) {
    auto reading = reportFolders();
    reading.insert(reading.end(), readable.begin(), readable.end());
    reading.insert(reading.end(), toolFiles().begin(), toolFiles().end());
    // The runner's executable, which also proves the runner's identity: /proc/<runner>/exe
    // leads to it, and the runner lives inside this domain. Of /proc only this process's own
    // entry, for its footprint; the runner, which this domain cannot name, reads none of its own.
    reading.push_back(executableFolder());
    reading.emplace_back("/proc/self");
#ifdef FERROWIN_SANITIZED
    // The sanitized test tree's runner: its sanitizer reads its stack's bounds from its own maps.
    if (!reportFolders().empty())
        reading.emplace_back("/proc");
#endif
    orIsolationFailure([&] { platform::restrictReading(reading); });
}

void confineRunner(const std::vector<std::string>& readable, const std::string& writable,
                   bool executesTool) {
    auto readingFolders = reportFolders();
    readingFolders.insert(readingFolders.end(), readable.begin(), readable.end());
    // An extraction opened its archive and /dev/null before: it reads its output alone, so that
    // no system file it could open would take a mode or an attribute from it.
    if (executesTool)
        readingFolders.insert(readingFolders.end(), toolFiles().begin(), toolFiles().end());
    auto changing = reportFolders();
    changing.push_back(writable);
    if (executesTool)
        changing.emplace_back("/dev/null");
    orIsolationFailure([&] {
        platform::dropCapabilities();
        platform::restrictChanges(changing, executesTool ? std::vector<std::string>{"/usr"}
                                                         : std::vector<std::string>{});
        platform::restrictReading(readingFolders);
        platform::restrictSystemCalls(executesTool ? platform::SystemCalls::tool
                                                   : platform::SystemCalls::extracting);
    });
}

bool requireSandbox(bool inheriting) {
    platform::ConfinementState state;
    try {
        state = platform::confinementState();
    } catch (const std::exception&) {
        throw ServiceError(unverified);
    }
    const std::string expected = inheriting ? runnerName : supervisorName;
    const auto path = std::filesystem::path(executablePath());
    if (!state.noNewPrivileges || !state.filtered || path.filename() != expected)
        throw ServiceError(notIsolated);
    if (inheriting && platform::runsConfined(path.parent_path().string()) == false)
        throw ServiceError(notIsolated);
    return true;
}

} // namespace ferrowin::ArchiveIsolation
