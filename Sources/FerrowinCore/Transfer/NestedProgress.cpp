/*
 * Turns events of a nested transfer job into progress of the outer job. passProgress drops other
 * events, asks the pace and emits what progress() builds; identities and warnings are handled by
 * independent helpers.
 */
#include "Transfer/NestedProgress.hpp"

#include "Platform/FileSystem/ItemStrings.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace ferrowin::nested {

std::optional<std::string> identityAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return platform::identityString(status);
}

std::string folderIdentity(const std::string& identity) {
    return platform::folderIdentityString(identity);
}

std::optional<WorkerEvent> progress(const WorkerEvent& event, const Job& outer) {
    if (event.kind != EventKind::progress)
        return std::nullopt;
    WorkerEvent passed(EventKind::progress);
    if (event.message) {
        passed.message = event.message;
        return passed;
    }
    Job record = outer.progressRecord();
    const std::int64_t bytes = event.job ? std::max<std::int64_t>(event.job->bytes, 0) : 0;
    // Negative counts become 0 and the total never falls below the bytes done: 500 bytes of 300
    // are reported as 500 of 500.
    record.bytes = bytes;
    record.totalBytes = std::max(bytes, event.job ? event.job->totalBytes : 0);
    record.speed = event.job ? event.job->speed : 0;
    passed.job = std::move(record);
    return passed;
}

bool ProgressPace::due() {
    const auto now = std::chrono::steady_clock::now();
    // The time moves on only when an event is let through, so refused calls do not postpone the
    // next one.
    if (last_ && now - *last_ <= std::chrono::milliseconds(150))
        return false;
    last_ = now;
    return true;
}

void passProgress(const WorkerEvent& event, const Job& outer, ProgressPace& pace,
                  const std::function<void(const WorkerEvent&)>& emit) {
    // The kind is tested first, so other events do not use up the pace.
    if (event.kind != EventKind::progress || !pace.due())
        return;
    if (auto passed = progress(event, outer))
        emit(*passed);
}

void addWarnings(std::vector<std::string>& kept, const std::vector<std::string>& warnings) {
    for (const auto& warning : warnings)
        if (kept.size() < 100 && std::find(kept.begin(), kept.end(), warning) == kept.end())
            kept.push_back(warning);
}

} // namespace ferrowin::nested
