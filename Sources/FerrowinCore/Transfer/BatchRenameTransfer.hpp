#pragma once
// The staged steps of a batch rename: every entry is first moved to its temporary name (its
// staging step), and only when all are staged is each moved to its new name (its publication
// step). Each step is a one-item rename job of the transfer engine under its own checkpoint
// folder ("steps/<step id>"), framed by two records in the job's checkpoint folder: a baseline
// written just before the step's transfer first runs and a receipt once it completed. A later
// run skips what is done, lets an interrupted step finish and stops, touching nothing, where an
// item was changed or replaced meanwhile.

#include "Codec/JsonCodec.hpp"
#include "Codec/Uuid.hpp"
#include "Model/FilePair.hpp"
#include "Model/Job.hpp"
#include "Transfer/NativeTransfer.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

struct BatchRenameTransfer {
    // The two step ids of one entry: each names its step's job and records.
    struct Step {
        Uuid staging;
        Uuid publication;
        static constexpr auto jsonFields() {
            return std::tuple{json::field("staging", &Step::staging),
                              json::field("publication", &Step::publication)};
        }
        bool operator==(const Step&) const = default;
    };
    // The proof that one step completed.
    struct Receipt {
        FilePair result;
        std::vector<std::string> warnings;
        static constexpr auto jsonFields() {
            return std::tuple{json::field("result", &Receipt::result),
                              json::field("warnings", &Receipt::warnings)};
        }
    };
    // What a step's item was just before its transfer first ran.
    struct Baseline {
        std::string identity; // "<device>:<inode>"
        std::optional<std::string> tree;
        static constexpr auto jsonFields() {
            return std::tuple{json::field("identity", &Baseline::identity),
                              json::field("tree", &Baseline::tree)};
        }
    };

    using SavePhase = std::function<void(const std::string& phase)>;

    // Runs the steps of the journal from `phase` ("staging" starts with the staging steps, any
    // other text with the publication steps) and returns the completed job.
    static Job apply(const Job& job, const std::vector<RenameEntry>& entries,
                     const std::map<std::string, std::string>& parents,
                     const std::vector<Step>& steps, const std::string& phase,
                     const std::string& recovery, const SavePhase& savePhase,
                     const NativeTransfer::Emit& emit,
                     const std::shared_ptr<TransferFileSystem>& fileSystem);

    // Writes one record durably with its folder entry; fails with the record messages.
    template <class Record>
    static void save(const Record& record, const std::string& path);
    // Reads one record that exists; fails with "The rename step record is invalid or too large".
    template <class Record>
    static Record read(const std::string& path);
};

} // namespace ferrowin
