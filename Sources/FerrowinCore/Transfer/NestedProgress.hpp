#pragma once
// What batch rename and grouping share around their nested transfer jobs: identities read from
// the disk in the two-part form, the folder form jobs record, and the progress of a nested job
// passed on as the outer job's.

#include "Model/Job.hpp"
#include "Protocol/WorkerEvent.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin::nested {

// "<device>:<inode>" of the item at the path, a final link not followed; nothing when absent.
std::optional<std::string> identityAt(const std::string& path);
// "<device>:<inode>:16384"
std::string folderIdentity(const std::string& identity);
// Only "progress" leaves a nested job: its message alone, or a copy of `outer` with the nested
// job's bytes, total and speed, without the results gathered so far (they arrive with the
// completed job). Nothing for every other event.
std::optional<WorkerEvent> progress(const WorkerEvent& event, const Job& outer);

// The pace of an outer job's progress events, the transfer engine's: the first at once, then at
// most one every 0.15 s, however many items or nested jobs report meanwhile.
class ProgressPace {
public:
    bool due();

private:
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// A nested job's progress emitted as the outer job's, at the pace's rate.
void passProgress(const WorkerEvent& event, const Job& outer, ProgressPace& pace,
                  const std::function<void(const WorkerEvent&)>& emit);

// A nested job's warnings added to the outer job's, each once and at most 100 in all.
void addWarnings(std::vector<std::string>& kept, const std::vector<std::string>& warnings);

} // namespace ferrowin::nested
