#pragma once
// What the source files of ListingDatabase share, and nothing else includes.

#include "Listing/ListingDatabase.hpp"

#include <type_traits>
#include <utility>

namespace ferrowin {

inline constexpr const char* storageFailed = "Temporary listing storage failed: ";
inline constexpr const char* readFailed = "Cannot read temporary listing storage: ";

// An open query that yields paths in order, continued by the next page at its offset. A cursor
// that starts from a sampled row runs a chain of range queries, `rest` after `statement`.
struct ListingDatabase::PageCursor {
    sqlite::Statement statement;
    std::vector<sqlite::Statement> rest;
    FileSortOrder sort;
    bool hidden = false;
    std::int64_t offset = 0;
    // The row the last page stopped before, with its place in the table.
    std::optional<std::string> pending;
    std::int64_t pendingRow = 0;
    bool ended = false;
    // Without the order's index, a query sorts every row it may return: a cursor then reads a
    // bounded span of the order at a time (`spanRows` rows from `spanEnd` - spanRows), so that the
    // sort keeps no more than that span and the rows before it, and the next span is a new query.
    bool spanned = false;
    std::int64_t spanEnd = 0;
    std::int64_t spanRows = 0;
    // Past the first span, the view's order sorted once (viewOrder): its places from `next` on,
    // each row's path read by `pathAt`.
    std::shared_ptr<const ViewOrder> ordered;
    std::size_t next = 0;
    sqlite::Statement pathAt;
    // The row the last step reached.
    std::string rowPath;
    std::int64_t rowPlace = 0;
};

// One column of the ORDER BY of a sort, in order: "directory" when folders come first, the key
// column, and the path that breaks ties.
struct OrderColumn {
    std::string column;
    const char* collation = nullptr;
    bool ascending = true;
    std::string expression() const { return collation ? column + " COLLATE " + collation : column; }
};
std::vector<OrderColumn> orderColumns(const FileSortOrder& sort);
// The statement that makes the index of a sort, as the schema records it. Over the visible rows
// only it also carries `hidden`: the queries name it to reach the partial index, and SQLite reads
// every column a query names from the table unless the index holds it.
inline std::string orderIndexDefinition(const FileSortOrder& sort, bool hidden) {
    return "CREATE INDEX listing_order ON entries(" + ListingDatabase::order(sort) +
           (hidden ? ")" : ",hidden) WHERE hidden=0");
}

// Every sampleStride-th row of a reader's order with the values of its order's columns, so that a
// page far into the listing starts from the nearest sample instead of skipping every row before.
struct ListingDatabase::OrderSample {
    using Value = SampleValue;
    static constexpr std::int64_t sampleStride = 1024;
    FileSortOrder sort;
    bool hidden = false;
    std::vector<std::vector<Value>> rows;
};

// Whether a reader's view has the order's index, checked once per order.
struct ListingDatabase::OrderIndexCheck {
    FileSortOrder sort;
    bool hidden = false;
    bool indexed = false;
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

// Runs a look-up of many rows in one read transaction. Outside a transaction every statement
// takes and drops the log's read lock itself, which on the writer costs two system calls a row.
template <class Body>
auto ListingDatabase::inReadTransaction(Body body) {
    if (handle_->inTransaction())
        return body();
    return transaction("BEGIN;", std::move(body));
}

template <class Body>
auto ListingDatabase::immediately(Body body) {
    return transaction("BEGIN IMMEDIATE;", std::move(body));
}

template <class Body>
auto ListingDatabase::transaction(const char* begin, Body body) {
    execute(begin);
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            execute("COMMIT;");
        } else {
            auto result = body();
            execute("COMMIT;");
            return result;
        }
    } catch (...) {
        try {
            handle_->execute("ROLLBACK;");
        } catch (...) {
        }
        throw;
    }
}

} // namespace ferrowin
