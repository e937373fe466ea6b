#pragma once
// One connection to a listing's private SQLite file "rows.sqlite": exactly one writer (the
// listing store or a paged store) and any number of read-only connections, each of which keeps
// one read transaction open for its whole life and so reads a frozen view of the rows. Rows are
// sorted by the same comparisons as in memory: names by the collation keys stored with them,
// other texts and the tie-break by the `listingNatural` and `listingPath` collations, which are
// FileSortOrder's own. Every read is bounded, and a cancelled task stops a statement in progress
// through the progress handler.
//
// Not safe for concurrent use: its owner serialises every call.

#include "Listing/ListingCancellation.hpp"
#include "Listing/ListingPathRows.hpp"
#include "Listing/ListingWrittenOrder.hpp"
#include "Model/FileItem.hpp"
#include "Model/SortOrder.hpp"
#include "Platform/Sqlite/Sqlite.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace ferrowin {

class ListingDiskLease;

// The estimated cost of keeping a row resident: 1024 plus twice the UTF-8 bytes of its texts.
std::int64_t listingRowCost(const FileItem& item);

// A selection in a paged listing: row positions in the listing's order, or paths.
struct ListingSelectionKeys {
    enum class Kind { positions, paths };
    Kind kind = Kind::positions;
    std::set<std::int64_t> positions;
    std::set<std::string> paths;

    static ListingSelectionKeys atPositions(std::set<std::int64_t> positions) {
        return {Kind::positions, std::move(positions), {}};
    }
    static ListingSelectionKeys ofPaths(std::set<std::string> paths) {
        return {Kind::paths, {}, std::move(paths)};
    }
};

// A test of rows, with the rows it can pass at all as the stored columns tell them, so that a scan
// decodes only those: `emptyFiles`, rows neither folders nor links of size 0; `symbolicLinks`,
// the links.
struct ListingRowTest {
    enum class Candidates { all, emptyFiles, symbolicLinks };
    ListingRowTest(std::function<bool(const FileItem&)> passes,
                   Candidates candidates = Candidates::all)
        : passes(std::move(passes)), candidates(candidates) {}
    std::function<bool(const FileItem&)> passes;
    Candidates candidates;
};

// One row of the Properties type table.
struct ListingPropertyType {
    std::int64_t position = 0;
    std::string path;
    std::string name;
    std::string type;
    bool operator==(const ListingPropertyType&) const = default;
};

class ListingDatabase {
public:
    static constexpr std::size_t maximumBatch = 4096;
    static constexpr std::size_t maximumLookup = 256;
    static constexpr std::size_t byteBudget = 8'388'608;
    static constexpr std::size_t maximumPayload = 1'048'576;

    // reading false: a new writer, which creates the schema; true: a reader of a frozen view.
    ListingDatabase(const std::string& path, bool reading);
    ~ListingDatabase();
    ListingDatabase(const ListingDatabase&) = delete;
    ListingDatabase& operator=(const ListingDatabase&) = delete;

    // The cancellation of the task now calling; read between rows and by the progress handler.
    void setCancellation(CancellationFlag cancelled) noexcept { cancelled_ = cancelled; }
    CancellationFlag cancellation() const noexcept { return cancelled_; }
    void setRetainedLease(std::shared_ptr<ListingDiskLease> lease) { retainedLease_ = lease; }
    const std::shared_ptr<ListingDiskLease>& retainedLease() const noexcept {
        return retainedLease_;
    }
    bool reading() const noexcept { return reading_; }

    // Writing (one transaction per call). Commits held writes first.
    void execute(const std::string& sql);
    // Each call stores its batch whole or not at all.
    void store(const std::vector<FileItem>& items, const std::set<std::string>& preservingClaims);
    // From now on store() keeps the writer's transaction open and commits after `batches`
    // batches or before anything that needs the rows committed (another transaction, a new
    // order, a copy); a connection that writes a batch at a time otherwise rewrites nearly every
    // page it touches to the log once per batch. Readers opened by others see what was
    // committed, so whoever opens one commits first. A batch is checked whole before it is
    // written; one that fails while being written rolls back the held batches with it, and the
    // connection then refuses every further transaction.
    void holdWrites(std::size_t batches) noexcept { holdLimit_ = batches; }
    void commitHeldWrites();
    // While a folder is still read its writer may leave out the index of the paths, as it leaves
    // out the order's: paths arrive in no order, and keeping that index up would write a random
    // page of it for nearly every row. The writer then finds its rows by path through a map of
    // their places (ListingPathRows), as exact as the index; a reader opened meanwhile finds
    // paths by a scan. Only a fresh writer defers, before its first row.
    void deferPathIndex();
    // Builds the index of the paths, when it was left out, and drops the map.
    void indexPaths();
    bool pathsDeferred() const noexcept { return pathRows_ != nullptr; }
    std::int64_t prepare(const FileSortOrder& sort, bool hidden);
    // The index of prepare() without counting the rows, for owners that do not need the count.
    void prepareOrder(const FileSortOrder& sort, bool hidden);
    static std::string order(const FileSortOrder& sort);
    // Replaces the destination's contents with a copy of this database.
    void copy(ListingDatabase& destination, CancellationFlag cancelled = nullptr);

    // Reading.
    std::vector<FileItem> page(std::int64_t offset, std::int64_t limit, const FileSortOrder& sort,
                               bool hidden, std::optional<std::int64_t> maximumCost = std::nullopt);
    std::set<std::string> existingPaths(const std::vector<std::string>& paths, bool hidden);
    std::vector<FileItem> metadata(const std::vector<std::string>& paths);
    // metadata() and pending() in one look-up per path, for the writer's merge of a batch.
    struct StoredRow {
        FileItem item;
        bool pending = false;
    };
    std::vector<StoredRow> storedRows(const std::vector<std::string>& paths);
    std::map<std::string, std::int64_t> positions(const std::vector<std::string>& paths,
                                                  const FileSortOrder& sort, bool hidden);
    std::set<std::string> selectionPaths(const std::set<std::int64_t>& positions,
                                         const FileSortOrder& sort, bool hidden);
    std::map<std::string, std::int64_t> selectionPositions(const std::set<std::string>& paths,
                                                           const FileSortOrder& sort, bool hidden);
    std::set<std::string> matchingPaths(bool hidden,
                                        const std::function<bool(const FileItem&)>& predicate);
    // For each test, whether some shown row passes it; each test's scan of its candidates ends at
    // the first that passes.
    std::vector<bool> anyMatching(bool hidden, const std::vector<ListingRowTest>& tests);
    std::int64_t count(bool hidden);

    // Claims.
    std::set<std::string> pending(const std::vector<std::string>& paths);
    std::vector<FileItem> claimMetadata(std::int64_t limit,
                                        const std::vector<std::string>& prioritizing);

    // The selected rows not excluded, in the order of `sort`; "The selected file details are
    // incomplete. …" when fewer rows exist than the keys name. Stops at the last selected row.
    void forEachSelectedRow(const ListingSelectionKeys& keys,
                            const std::set<std::string>& excluding, const FileSortOrder& sort,
                            bool hidden, const std::function<void(const FileItem&)>& visit);

    // The Properties type table, in a database of its own: "property_types".
    static constexpr const char* propertyTypesTable =
        "CREATE TABLE property_types(position INTEGER PRIMARY KEY,path TEXT NOT NULL,name TEXT "
        "NOT NULL,type TEXT NOT NULL)";
    void storePropertiesTypes(const std::vector<ListingPropertyType>& rows);
    std::vector<ListingPropertyType> propertiesTypes(std::int64_t offset, std::int64_t limit);

    // The thumbnail attempt ledger's table, in a database of its own.
    struct ThumbnailAttempt {
        std::string version;
        std::uint64_t serial = 0;
        bool operator==(const ThumbnailAttempt&) const = default;
    };
    std::optional<ThumbnailAttempt> thumbnailAttempt(const std::string& path);
    void storeThumbnailAttempt(const std::string& path, const std::string& version,
                               std::uint64_t serial);

    // How many page cursors are open; for tests of their reuse.
    std::size_t openCursors() const noexcept { return pageCursors_.size(); }
    // How many cursor statements were prepared so far; for tests of their reuse.
    std::uint64_t cursorStatements() const noexcept { return cursorStatements_; }
    // How many rows the reads of a reader without the order's index had sorted at most: a span
    // sorts the rows up to its end, the view's order every shown row once. For tests.
    std::uint64_t rowsSorted() const noexcept { return rowsSorted_; }

    // The order of a reader's view that has no index of it: the places of its shown rows, in
    // order, sorted once by the first read past the first span (a span that far in would sort
    // every row before it, for every page), or given by the writer; only places are kept, 8 bytes
    // a row.
    struct ViewOrder {
        FileSortOrder sort;
        bool hidden = false;
        std::vector<std::int64_t> rows;
    };
    // The order of every row committed, while the writer keeps it: from an empty file whose
    // paths' index is deferred, as long as every row was inserted once and by name order; else
    // absent.
    std::shared_ptr<const ViewOrder> writtenOrder(const FileSortOrder& sort, bool hidden);
    // A reader's view in this order, taken instead of sorting it.
    void adoptViewOrder(std::shared_ptr<const ViewOrder> order) { viewOrder_ = std::move(order); }

private:
    struct PageCursor;
    struct OrderSample;
    struct OrderIndexCheck;
    // The value of one order column at a sampled row: a number, a text or a key's bytes.
    using SampleValue = std::variant<std::int64_t, double, std::string, std::vector<std::uint8_t>>;

    [[noreturn]] void fail(const sqlite::SqliteError& error, const char* prefix);
    template <class Body>
    auto guarded(Body body);
    template <class Body>
    auto inReadTransaction(Body body);
    bool step(sqlite::Statement& statement);
    void bindText(sqlite::Statement& statement, int index, std::string_view text);
    FileItem item(const sqlite::Statement& statement, int column) const;
    void checkCancelled() const { ferrowin::checkCancelled(cancelled_); }
    std::vector<FileItem> offsetPage(std::int64_t offset, std::int64_t limit,
                                     const FileSortOrder& sort, bool hidden,
                                     std::optional<std::int64_t> maximumCost);
    std::unique_ptr<PageCursor> openCursor(std::int64_t offset, const FileSortOrder& sort,
                                           bool hidden);
    const OrderSample& orderSample(const FileSortOrder& sort, bool hidden);
    bool orderIndexed(const FileSortOrder& sort, bool hidden);
    void openSpan(PageCursor& cursor);
    // Sorts the view's shown rows once per order, for a reader without the order's index.
    std::shared_ptr<const ViewOrder> viewOrder(const FileSortOrder& sort, bool hidden);
    bool knowsViewOrder(const FileSortOrder& sort, bool hidden) const noexcept;
    void openOrdered(PageCursor& cursor, std::int64_t start);
    bool stepCursor(PageCursor& cursor);
    std::vector<sqlite::Statement> rangesFrom(const std::vector<SampleValue>& values,
                                              const FileSortOrder& sort, bool hidden);
    // The rows a scan of the order must visit at least: all, or those at the positions or of
    // the paths given (a scan may visit more; the visitor picks).
    struct OrderFilter {
        const std::set<std::int64_t>* positions = nullptr;
        const std::set<std::string>* paths = nullptr;
    };
    // Visits (position, path, place in the table) in order, up to `rows` rows.
    void scanOrderedPaths(
        const FileSortOrder& sort, bool hidden,
        const std::function<bool(std::int64_t, const std::string&, std::int64_t)>& visit,
        std::optional<std::int64_t> rows, const OrderFilter& only);
    void
    scanViewOrder(const FileSortOrder& sort, bool hidden,
                  const std::function<bool(std::int64_t, const std::string&, std::int64_t)>& visit,
                  const OrderFilter& only);
    void scanRows(bool hidden, const std::function<bool(const FileItem&)>& visit,
                  const char* condition = nullptr);
    // Whether this connection finds paths through their index: the writer unless it deferred
    // it, a reader when its view has it.
    bool pathIndexed();
    // The query of `columns` of the row of a path (parameter 1), with `condition` appended; for
    // seekPath, which also binds the row's place when the writer deferred the index.
    std::string pathLookup(const std::string& columns, const std::string& condition = "") const;
    bool seekPath(sqlite::Statement& statement, const std::string& path);
    // Visits the rows of the given paths in one pass, the path as column 0 before `columns`.
    void scanForPaths(const std::vector<std::string>& paths, const std::string& columns,
                      const std::function<void(const sqlite::Statement&, std::string_view)>& visit);
    void claimRow(const sqlite::Statement& row, std::vector<FileItem>& claimed,
                  std::vector<std::int64_t>& claimedRows,
                  std::unordered_set<std::string>& claimedPaths, std::size_t& bytes);

    void runScript(const char* sql);
    void refuseAfterLostWrites() const;
    // A row's stored text: the one it was read from, while kept, else its encoding.
    struct Payload {
        FileItem::Text kept;
        std::string encoded;
        std::string_view bytes() const noexcept { return kept ? kept.bytes() : encoded; }
    };
    std::vector<Payload> encodedBatch(const std::vector<FileItem>& items) const;
    void writeBatch(const std::vector<FileItem>& items, const std::vector<Payload>& payloads,
                    const std::set<std::string>& preservingClaims);
    void rollBackHeldWrites() noexcept;
    // `body` in a transaction of its own, committed when it returns and rolled back when it
    // throws.
    template <class Body>
    auto immediately(Body body);
    // `body` between `begin` and a commit, rolled back when it throws.
    template <class Body>
    auto transaction(const char* begin, Body body);

    std::int64_t nextSequence_ = 0;
    // Batches a held transaction may take before it commits; 0: one transaction per batch.
    std::size_t holdLimit_ = 0;
    // Batches in the open held transaction; 0: none open.
    std::size_t heldBatches_ = 0;
    // A failure rolled back held batches: the connection refuses every further transaction.
    bool lostHeldWrites_ = false;
    std::optional<FileSortOrder> orderPolicy_;
    std::optional<bool> orderHidden_;
    bool reading_;
    CancellationFlag cancelled_ = nullptr;
    std::uint64_t cursorStatements_ = 0;
    std::uint64_t rowsSorted_ = 0;
    // Declared before the connection, so the connection closes before the lease may go.
    std::shared_ptr<ListingDiskLease> retainedLease_;
    std::optional<sqlite::Connection> handle_;
    // The writer's statement that stores a row, once a batch has needed it; without the path's
    // index, the two that insert a row and update one in place.
    std::optional<sqlite::Statement> upsert_;
    std::optional<sqlite::Statement> insertRow_;
    std::optional<sqlite::Statement> updateRow_;
    // The places of the rows by path, while the index of the paths is left out; shared with the
    // copy a rotation makes, which keeps every row's place.
    std::shared_ptr<ListingPathRows> pathRows_;
    // The order of the rows inserted while the paths' index is deferred, until a row is updated
    // or a write fails; shared with a rotation's copy as the places are.
    std::shared_ptr<ListingWrittenOrder> writtenOrder_;
    // Whether a reader's view has the index of the paths, once asked.
    std::optional<bool> viewPathIndexed_;
    // Least recently used first; at most two, only on a reader.
    std::vector<std::unique_ptr<PageCursor>> pageCursors_;
    // Made by the first page far from any cursor; a reader's view never changes.
    std::unique_ptr<OrderSample> orderSample_;
    std::unique_ptr<OrderIndexCheck> orderIndexCheck_;
    std::shared_ptr<const ViewOrder> viewOrder_;
};

// The database's cancellation follows the calling task for one operation; no database, nothing
// to follow.
class DatabaseCancellation {
public:
    DatabaseCancellation(ListingDatabase* database, CancellationFlag flag) noexcept
        : database_(database) {
        if (database_)
            database_->setCancellation(flag);
    }
    ~DatabaseCancellation() {
        if (database_)
            database_->setCancellation(nullptr);
    }
    DatabaseCancellation(const DatabaseCancellation&) = delete;
    DatabaseCancellation& operator=(const DatabaseCancellation&) = delete;

private:
    ListingDatabase* database_;
};

} // namespace ferrowin
