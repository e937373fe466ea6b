#include "FerrowinWorker/Rename.hpp"

#include "FerrowinWorker/Output.hpp"
#include "FerrowinWorker/TransferOptions.hpp"
#include "Platform/UserFolders/StateFolder.hpp"
#include "Transfer/BatchRename.hpp"
#include "Transfer/GroupSelection.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>

namespace ferrowin {

constexpr std::size_t previewBatchSize = 256;

void renamePreview(const WorkerRequest& request, WorkerOutput& output) {
    const auto entries = BatchRename::preview(request.paths.value_or(std::vector<std::string>{}),
                                              request.renameOptions.value_or(RenameOptions()));
    for (std::size_t start = 0; start < entries.size(); start += previewBatchSize) {
        const auto end = std::min(entries.size(), start + previewBatchSize);
        WorkerEvent event("rename-preview");
        event.renamePreview.emplace(entries.begin() + std::ptrdiff_t(start),
                                    entries.begin() + std::ptrdiff_t(end));
        output.acknowledgedOutput(event);
    }
    output.output(WorkerEvent("complete"));
}

namespace {

// In the test tree, each rename of the nested jobs a step of the crash tests, "rename".
NativeTransfer::RenameOperation testRenameStep() {
    auto step = transferOptions().publicationStepHook;
    if (!step)
        return {};
    return [step = std::move(step)](const std::string& from, const std::string& to,
                                    std::uint32_t flags) -> std::int32_t {
        step("rename");
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                           flags == NativeTransfer::swapFlag ? RENAME_EXCHANGE : RENAME_NOREPLACE);
    };
}

} // namespace

void runBatchRename(const Job& job, WorkerOutput& output) {
    BatchRename::apply(
        job, platform::checkpointRoot(), [&](const WorkerEvent& event) { output.output(event); },
        testRenameStep());
}

void runGroup(const Job& job, WorkerOutput& output) {
    GroupSelection::Hook afterMove, afterPublish;
    if (auto step = transferOptions().publicationStepHook) {
        afterMove = [step] { step("group-moved"); };
        afterPublish = [step] { step("group-published"); };
    }
    GroupSelection::apply(
        job, platform::checkpointRoot(), [&](const WorkerEvent& event) { output.output(event); },
        afterMove, afterPublish, testRenameStep());
}

} // namespace ferrowin
