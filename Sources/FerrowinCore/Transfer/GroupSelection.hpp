#pragma once
// Grouping the selection into a new folder ("New Folder with Selection"): a hidden staging
// folder is made beside the items, each item is moved into it by a nested move job, and the
// staging folder is given the new name by a nested rename job. The journal "group.json" and one
// result record per moved item, in the job's checkpoint folder, let the next run of the same job
// continue after any interruption, or stop with a message touching nothing that changed.

#include "Codec/JsonCodec.hpp"
#include "Codec/Uuid.hpp"
#include "Model/FilePair.hpp"
#include "Model/Job.hpp"
#include "Transfer/NativeTransfer.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

struct GroupSelection {
    static constexpr std::size_t maximumItems = 10'000;
    static constexpr const char* journalName = "group.json";

    struct Entry {
        std::string source;
        std::string identity; // "<device>:<inode>" when the journal was made
        Uuid childID;         // the item move job; names its record and checkpoint folder
        std::optional<FilePair> result;
        std::optional<std::string> entryIdentity;
        static constexpr auto jsonFields() {
            using E = Entry;
            return std::tuple{
                json::field("source", &E::source), json::field("identity", &E::identity),
                json::field("childID", &E::childID), json::field("result", &E::result),
                json::field("entryIdentity", &E::entryIdentity)};
        }
    };

    struct Journal {
        std::string phase; // "moving", "publishing" or "completed"
        std::string parent;
        std::string parentIdentity;
        std::string name;
        std::optional<std::string> staging; // a name inside `parent`
        std::optional<std::string> stagingIdentity;
        std::vector<Entry> entries;
        std::vector<std::string> warnings;
        std::optional<Uuid> publicationID;
        std::optional<std::string> finalIdentity;
        std::optional<std::vector<FilePair>> finalResults;
        static constexpr auto jsonFields() {
            using J = Journal;
            using json::field;
            return std::tuple{field("phase", &J::phase),
                              field("parent", &J::parent),
                              field("parentIdentity", &J::parentIdentity),
                              field("name", &J::name),
                              field("staging", &J::staging),
                              field("stagingIdentity", &J::stagingIdentity),
                              field("entries", &J::entries),
                              field("warnings", &J::warnings),
                              field("publicationID", &J::publicationID),
                              field("finalIdentity", &J::finalIdentity),
                              field("finalResults", &J::finalResults)};
        }
    };

    // Runs (or continues) the group job and returns the finished job; "progress" and the one
    // "completed" event go to `emit`. The observer of `options` is told "group-moved" once an
    // item's move is recorded, "group-published" once the completed journal is saved, and each
    // rename of the nested transfers (which run on its file system) as "rename".
    static Job apply(const Job& job, const std::string& root, const NativeTransfer::Emit& emit,
                     const NativeTransfer::Options& options = {});
};

} // namespace ferrowin
