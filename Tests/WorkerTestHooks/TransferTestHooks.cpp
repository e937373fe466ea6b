// The engine options a test run asks for through the environment, installed in the test tree's
// workers alone (the test tree passes these variables to its workers):
//   TARNQUILL_TEST_UNSUPPORTED_RENAME  "exchange", "exclusive" and/or "link", comma-separated:
//                                      those calls fail with EOPNOTSUPP, as on a volume that
//                                      lacks them;
//   TARNQUILL_TEST_REPLACEMENT_HOOK    "fail:<phase>" or "kill:<phase>": the first replacement
//                                      or publication step of that name (with "@<n>" after the
//                                      name, the n-th) fails, or the worker ends there by
//                                      SIGKILL (the steps the engine's observer is told; a
//                                      replacement's nested backup and restore jobs name theirs
//                                      "backupJob.<step>" and "restoreJob.<step>"); "*" names
//                                      every step, deletion, batch rename and grouping steps
//                                      among them;
//   TARNQUILL_TEST_REMOTE_VOLUME       "1": every volume counts as not local when the engine
//                                      asks (the form of a replacement's backup, a move's
//                                      flushes and proofs of its originals).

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

// The real calls, with the ones a test names failing as on a volume that lacks them, and with
// every volume reported as not local when the test asks for it.
class TestVolume final : public TransferFileSystem {
public:
    TestVolume(const std::string& unsupported, bool remote)
        : exchange_(listed(unsupported, "exchange")), exclusive_(listed(unsupported, "exclusive")),
          link_(listed(unsupported, "link")), remote_(remote) {}

    int rename(int fromFolder, const char* fromName, int toFolder, const char* toName,
               platform::RenameMode mode) override {
        const bool swap = mode == platform::RenameMode::exchange;
        if ((swap && exchange_) || (!swap && exclusive_))
            return unsupported();
        return TransferFileSystem::rename(fromFolder, fromName, toFolder, toName, mode);
    }
    int link(int fromFolder, const char* fromName, int toFolder, const char* toName) override {
        if (link_)
            return unsupported();
        return TransferFileSystem::link(fromFolder, fromName, toFolder, toName);
    }
    // A replacement's backup on a volume that is not local takes its container form.
    int volumeIsLocal(const std::string& path, bool& local) override {
        if (!remote_)
            return TransferFileSystem::volumeIsLocal(path, local);
        local = false;
        return 0;
    }
    int volumeIsLocalAt(int fd, bool& local) override {
        if (!remote_)
            return TransferFileSystem::volumeIsLocalAt(fd, local);
        local = false;
        return 0;
    }

private:
    static int unsupported() {
        errno = EOPNOTSUPP;
        return -1;
    }
    bool exchange_, exclusive_, link_, remote_;
};

NativeTransfer::StepObserver stopAtStep(const std::string& hook) {
    const auto colon = hook.find(':');
    if (colon == std::string::npos)
        return {};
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
    return [=](std::string_view reached) {
        if ((phase != "*" && reached != phase) || ++*reachedCount != occurrence)
            return;
        if (kill)
            ::kill(::getpid(), SIGKILL);
        throw ServiceError("Stopped at " + phase);
    };
}

NativeTransfer::Options testHookOptions() {
    NativeTransfer::Options options;
    const std::string unsupported = variable("TARNQUILL_TEST_UNSUPPORTED_RENAME");
    const bool remote = variable("TARNQUILL_TEST_REMOTE_VOLUME") == "1";
    if (!unsupported.empty() || remote) {
        options.fileSystem = std::make_shared<TestVolume>(unsupported, remote);
    }
    options.observer = stopAtStep(variable("TARNQUILL_TEST_REPLACEMENT_HOOK"));
    return options;
}

// Installed before the worker reads its first request.
[[maybe_unused]] const bool installed = (installTransferOptions(testHookOptions), true);

} // namespace
} // namespace ferrowin
