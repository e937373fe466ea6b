#pragma once
// Batch rename inside a worker: the preview that turns a selection and the rename options into
// one planned rename per item (reading only), and the apply of a batch-rename job, which
// re-proves the plan, keeps it in the journal "rename.json" in the job's checkpoint folder and
// has every item renamed in two phases through temporary names, so that names can be swapped
// and an interrupted run is finished, or stopped safely, by the next run of the same job.

#include "Model/Job.hpp"
#include "Model/RenameOptions.hpp"
#include "Transfer/NativeTransfer.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowin {

struct BatchRename {
    static constexpr std::size_t maximumItems = 10'000;
    static constexpr const char* journalName = "rename.json";

    // The entry's destination differs from its source other than in its Unicode normalization
    // form.
    static bool changes(const RenameEntry& entry);

    // One entry per path, in order; per-item problems are the entries' issues. Throws
    // ServiceError for too many paths, an unusable extension override, an unavailable
    // containing folder or item.
    static std::vector<RenameEntry> preview(const std::vector<std::string>& paths,
                                            const RenameOptions& options);

    // Carries out a batch-rename job from its journal (a new plan when there is none) and
    // returns the finished job; events go to `emit`. The nested transfers run on the file system
    // of `options`, and tell its observer each rename they make as the step "rename".
    static Job apply(const Job& job, const std::string& root, const NativeTransfer::Emit& emit,
                     const NativeTransfer::Options& options = {});

    // A folder renamed with an item inside it would move that item's path away before its own
    // rename: such a plan is refused, naming both. The first pair of changed sources where one
    // lies inside the other, as (folder, item); none when there is no such pair.
    static std::optional<std::pair<std::string, std::string>>
    nestedPair(const std::vector<RenameEntry>& changed);
    static std::string nestedMessage(const std::string& folder, const std::string& item);

    // "<folder of source>/Tarnquill Rename <JOB>-<position>"
    static std::string temporary(const Job& job, const RenameEntry& entry, std::size_t position);
};

} // namespace ferrowin
