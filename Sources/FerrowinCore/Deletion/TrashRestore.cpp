/*
 * Builds one restore job by matching the requested Trash paths with the pairs that earlier Trash
 * jobs recorded. The selection is checked first, then the jobs are searched, then the pairs are
 * copied in the order of the request. A single path without a usable pair throws, so no partial
 * job is returned.
 */
#include "Deletion/TrashRestore.hpp"

#include "Model/ServiceError.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Publication/Checkpoint.hpp"
#include "Text/Unicode.hpp"

#include <map>
#include <set>

namespace ferrowin::TrashRestore {
namespace {

bool usable(const FilePair& pair) {
    return !pair.source.empty() && pair.destinationSignature && pair.destinationIdentity;
}

} // namespace

Job plan(const std::vector<std::string>& paths, const JobList& jobs) {
    std::set<std::string> wanted, spellings;
    for (const auto& path : paths) {
        wanted.insert(path);
        spellings.insert(text::nfc(path));
    }
    // Spellings are compared after NFC, so a composed and a decomposed "é" in otherwise equal
    // paths give one spelling for two paths and are refused.
    if (paths.empty() || spellings.size() != paths.size())
        throw ServiceError("Select each Trash item once to put it back");
    std::map<std::string, FilePair> found;
    // Newest first: try_emplace keeps the first pair met, so an older job that used the same Trash
    // path cannot replace it, even when the newer pair turns out unusable.
    for (auto job = jobs.rbegin(); job != jobs.rend() && found.size() < wanted.size(); ++job) {
        if (job->kind != OperationKind::trash ||
            (job->state != JobState::completed && job->state != JobState::cancelled))
            continue;
        for (const auto& pair : job->results)
            if (wanted.contains(pair.destination))
                found.try_emplace(pair.destination, pair);
    }
    Job restore = Job::make(OperationKind::restore, paths, "");
    for (const auto& path : paths) {
        const auto pair = found.find(path);
        if (pair == found.end() || !usable(pair->second))
            throw ServiceError("Cannot put back \u201C" + Checkpoint::lastComponent(path) +
                               "\u201D: its original location was not recorded by Ferrowin. No "
                               "items were restored.");
        restore.results.push_back(pair->second);
    }
    JobOutputBudget::validate(restore);
    return restore;
}

} // namespace ferrowin::TrashRestore
