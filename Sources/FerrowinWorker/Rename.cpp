/*
 * Connects rename previews, batch renames and grouping to the worker's output. A preview is
 * computed in full and then sent in slices that are each acknowledged, while the two job runners
 * pass their events straight through.
 */
#include "FerrowinWorker/Rename.hpp"

#include "FerrowinWorker/Output.hpp"
#include "FerrowinWorker/TransferOptions.hpp"
#include "Platform/UserFolders/StateFolder.hpp"
#include "Transfer/BatchRename.hpp"
#include "Transfer/GroupSelection.hpp"

#include <algorithm>

namespace ferrowin {

constexpr std::size_t previewBatchSize = 256;

void renamePreview(const WorkerRequest& request, WorkerOutput& output) {
    // Missing paths become an empty list and missing options the defaults.
    const auto entries = BatchRename::preview(request.paths.value_or(std::vector<std::string>{}),
                                              request.renameOptions.value_or(RenameOptions()));
    // 600 entries go out as 0–255, 256–511 and 512–599. With no entries the loop is skipped and
    // only completion is sent.
    for (std::size_t start = 0; start < entries.size(); start += previewBatchSize) {
        const auto end = std::min(entries.size(), start + previewBatchSize);
        WorkerEvent event(EventKind::renamePreview);
        event.renamePreview.emplace(entries.begin() + std::ptrdiff_t(start),
                                    entries.begin() + std::ptrdiff_t(end));
        output.acknowledgedOutput(event);
    }
    output.output(WorkerEvent(EventKind::complete));
}

void runBatchRename(const Job& job, WorkerOutput& output) {
    BatchRename::apply(
        job, platform::checkpointRoot(), [&](const WorkerEvent& event) { output.output(event); },
        transferOptions());
}

void runGroup(const Job& job, WorkerOutput& output) {
    GroupSelection::apply(
        job, platform::checkpointRoot(), [&](const WorkerEvent& event) { output.output(event); },
        transferOptions());
}

} // namespace ferrowin
