#pragma once
// The "spotlight" and "recent" services: the desktop's file index (or, for recent items, the
// recently-used list) proposes candidates, and every candidate is checked on the file system
// against the same criteria as a folder search before it is sent in acknowledged batches.

#include "FerrowinWorker/FileItems.hpp"
#include "Protocol/WorkerRequest.hpp"
#include "Text/SearchMatching.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class WorkerOutput;

class SpotlightSearch {
public:
    struct Candidate {
        std::string path;
        std::optional<std::string> name; // the name the index holds
    };

    explicit SpotlightSearch(WorkerOutput& output) : output_(output) {}

    // Serves the whole request; fails with "The file index is unavailable" when the index
    // cannot be reached, and with "Recent items are unavailable" when the recently-used list
    // cannot be read.
    void run(const WorkerRequest& request);

    // One publication pass: the candidates that pass every check, in batches of at most 256.
    void publishCandidates(const WorkerRequest& request, const std::vector<Candidate>& candidates);

private:
    void publishIndexed(const WorkerRequest& request);
    void publishRecent(const WorkerRequest& request);
    std::optional<FileItem> accepted(const WorkerRequest& request, const Candidate& candidate,
                                     const SearchNameMatcher& matcher);

    WorkerOutput& output_;
    IdentityNames names_;
    std::set<std::string> seen_;
    std::optional<std::string> physicalRoot_;
};

} // namespace ferrowin
