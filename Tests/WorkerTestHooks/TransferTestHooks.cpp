// The engine options a test run asks for through the environment, installed in the test tree's
// workers alone (the test tree passes these variables to its workers):
//   TARNQUILL_TEST_UNSUPPORTED_RENAME  "exchange", "exclusive" and/or "link", comma-separated:
//                                      those calls fail with EOPNOTSUPP, as on a volume that
//                                      lacks them;
//   TARNQUILL_TEST_REPLACEMENT_HOOK    "fail:<phase>" or "kill:<phase>": the first replacement
//                                      or publication step of that name (with "@<n>" after the
//                                      name, the n-th) fails, or the worker ends there by
//                                      SIGKILL (a replacement's nested backup
//                                      and restore jobs name theirs "backupJob.<step>" and
//                                      "restoreJob.<step>"); "*" names every step; deletion,
//                                      batch rename and grouping reach theirs through the
//                                      publication step hook;
//   TARNQUILL_TEST_REMOTE_VOLUME       "1": every volume counts as not local when the engine
//                                      chooses the form of a replacement's backup.

#include "FerrowinWorker/TransferOptions.hpp"

#include "Model/ServiceError.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace ferrowin {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool listed(const std::string& list, std::string_view word) {
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        if (std::string_view(list).substr(at, end - at) == word)
            return true;
        at = end + 1;
    }
    return false;
}

NativeTransfer::Options testHookOptions() {
    NativeTransfer::Options options;
    const std::string unsupported = variable("TARNQUILL_TEST_UNSUPPORTED_RENAME");
    if (!unsupported.empty()) {
        const bool exchange = listed(unsupported, "exchange");
        const bool exclusive = listed(unsupported, "exclusive");
        options.renameOperation = [=](const std::string& from, const std::string& to,
                                      std::uint32_t flags) -> std::int32_t {
            const bool swap = flags == NativeTransfer::swapFlag;
            if ((swap && exchange) || (!swap && exclusive)) {
                errno = EOPNOTSUPP;
                return -1;
            }
            return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                               swap ? RENAME_EXCHANGE : RENAME_NOREPLACE);
        };
        if (listed(unsupported, "link"))
            options.linkOperation = [](const std::string&, const std::string&) -> std::int32_t {
                errno = EOPNOTSUPP;
                return -1;
            };
    }
    // Every volume reported as not local: a replacement's backup then takes its container form.
    if (variable("TARNQUILL_TEST_REMOTE_VOLUME") == "1")
        options.volumeIsLocal = [](const std::string&, bool& local) {
            local = false;
            return 0;
        };
    const std::string hook = variable("TARNQUILL_TEST_REPLACEMENT_HOOK");
    const auto colon = hook.find(':');
    if (colon == std::string::npos)
        return options;
    const bool kill = hook.substr(0, colon) == "kill";
    std::string phase = hook.substr(colon + 1);
    // "<phase>@<n>": the n-th time the phase is reached.
    long occurrence = 1;
    if (const auto at = phase.rfind('@'); at != std::string::npos) {
        occurrence = std::max(1L, std::strtol(phase.c_str() + at + 1, nullptr, 10));
        phase.resize(at);
    }
    auto reachedCount = std::make_shared<long>(0);
    // "*": any step, so that a crash test can stop at its n-th step, whatever it is.
    const auto stop = [=](std::string_view reached) {
        if ((phase != "*" && reached != phase) || ++*reachedCount != occurrence)
            return;
        if (kill)
            ::kill(::getpid(), SIGKILL);
        throw ServiceError("Stopped at " + phase);
    };
    options.replacementHook = [=](const std::string& reached) { stop(reached); };
    options.publicationStepHook = [=](std::string_view reached) { stop(reached); };
    return options;
}

// Installed before the worker reads its first request.
[[maybe_unused]] const bool installed = (installTransferOptions(testHookOptions), true);

} // namespace
} // namespace ferrowin
