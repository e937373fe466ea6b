#pragma once
// What the source files of ListingDatabase share, and nothing else includes.

#include "Listing/ListingDatabase.hpp"

namespace ferrowin {

inline constexpr const char* storageFailed = "Temporary listing storage failed: ";
inline constexpr const char* readFailed = "Cannot read temporary listing storage: ";

// An open query that yields paths in order, continued by the next page at its offset.
struct ListingDatabase::PageCursor {
    sqlite::Statement statement;
    FileSortOrder sort;
    bool hidden = false;
    std::int64_t offset = 0;
    std::optional<std::string> pending;
    bool ended = false;
};

// Runs SQLite calls, turning their failures into the storage error.
template <class Body>
auto ListingDatabase::guarded(Body body) {
    try {
        return body();
    } catch (const sqlite::SqliteError& error) {
        fail(error, storageFailed);
    }
}

} // namespace ferrowin
