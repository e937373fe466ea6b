#pragma once
// The "watch" service: one worker observes one folder for as long as the application wants it
// live. Each delivery of folder events becomes at most one frame: "changed" with the freshly
// read files when only files directly inside changed in ways that can be patched in place, a
// bare "changed" when the listing must be read again, or "descendants-changed" when only the
// structure below its subfolders changed.

#include "Platform/FolderEvents/FolderEvents.hpp"
#include "Protocol/WorkerEvent.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class WorkerOutput;

struct FolderWatchContext {
    std::string physical; // the folder with every link resolved
    std::string logical;  // the folder as the request named it; reported items are below it
};

// Fails only before "watch-ready"; after it, it never returns.
[[noreturn]] void watch(const std::string& path, WorkerOutput& output);

// The one frame a delivery gives, if any.
std::optional<WorkerEvent> folderChange(const FolderWatchContext& context,
                                        const std::vector<platform::FolderEvent>& events);

} // namespace ferrowin
