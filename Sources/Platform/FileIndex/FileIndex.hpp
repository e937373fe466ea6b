#pragma once
// The desktop's file index: a SPARQL query to the Tracker 3 files miner over the session bus,
// read as a stream of candidate files. The index proposes; callers check every candidate on
// the file system. Every wait is bounded by the search's deadline.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferrowin::platform {

// The index cannot be reached, or refused the query.
class FileIndexUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the index is asked; every part that is present narrows the result. Dates are seconds
// since 1970.
struct FileIndexQuery {
    std::optional<std::string> scope;        // a folder (physical path); absent: the whole index
    std::optional<std::string> text;         // words of the contents, the last one as a prefix
    std::optional<std::string> nameContains; // a literal part of the name
    std::optional<double> modifiedFrom;      // modified at or after
    std::optional<double> modifiedBefore;    // modified before
    std::optional<double> createdFrom;       // created at or after, where the index knows it
    std::optional<double> createdBefore;
};

struct FileIndexCandidate {
    std::string path;
    std::optional<std::string> name; // the name the index holds
};

class FileIndexSearch {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connects to the files miner and starts the query. Fails with FileIndexUnavailable when
    // that does not succeed before the deadline.
    FileIndexSearch(const FileIndexQuery& query, Deadline deadline);
    ~FileIndexSearch();
    FileIndexSearch(const FileIndexSearch&) = delete;
    FileIndexSearch& operator=(const FileIndexSearch&) = delete;

    // Up to `count` further candidates in result order; empty once the results have ended or
    // the deadline has passed. Fails with FileIndexUnavailable when the index fails midway.
    std::vector<FileIndexCandidate> next(std::size_t count);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace ferrowin::platform
