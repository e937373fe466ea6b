// The reading side of the listing database: pages, lookups, positions and scans, each bounded
// to 256 rows or paths and 8 MiB of stored bytes.

#include "Listing/ListingDatabase.hpp"

#include "Listing/ListingDatabaseSupport.hpp"
#include "Model/ServiceError.hpp"
#include <type_traits>
#include <unordered_map>

namespace ferrowin {
namespace {

// Gives the clause that keeps hidden rows out, or nothing when `hidden` asks for them too.
// `afterWhere` is for a query that already has a WHERE: the clause is then joined with AND, as a
// second WHERE would not parse.
std::string visibility(bool hidden, bool afterWhere = false) {
    if (hidden)
        return "";
    return afterWhere ? " AND hidden=0" : " WHERE hidden=0";
}

// Adds up the paths' own bytes, so that a batch can be refused before a statement is prepared for
// it.
std::size_t totalBytes(const std::vector<std::string>& paths) {
    std::size_t total = 0;
    for (const auto& path : paths)
        total += path.size();
    return total;
}

} // namespace

// Rows of the order one span further on, for a cursor without the order's index.
constexpr std::int64_t spanRows = 1024;

// Compares the stored definition of `listing_order` with the one this order and visibility would
// have. An index built for another sort, or for the other visibility, therefore counts as none.
// One answer is remembered; asking about another pair replaces it.
bool ListingDatabase::orderIndexed(const FileSortOrder& sort, bool hidden) {
    if (orderIndexCheck_ && orderIndexCheck_->sort == sort && orderIndexCheck_->hidden == hidden)
        return orderIndexCheck_->indexed;
    auto index = guarded([&] {
        return handle_->prepare(
            "SELECT sql FROM sqlite_master WHERE type='index' AND name='listing_order'");
    });
    // The order of the tests matters: without a row from `step` there is no column to read.
    const bool indexed =
        step(index) && !index.isNull(0) && index.text(0) == orderIndexDefinition(sort, hidden);
    orderIndexCheck_ = std::make_unique<OrderIndexCheck>(OrderIndexCheck{sort, hidden, indexed});
    return indexed;
}

// Asks without sorting anything, so callers can prefer the sorted order when it is already at
// hand.
bool ListingDatabase::knowsViewOrder(const FileSortOrder& sort, bool hidden) const noexcept {
    return viewOrder_ && viewOrder_->sort == sort && viewOrder_->hidden == hidden;
}

// Sorts the whole view once and keeps just the rowids, in order, so a position is an index into
// `rows`. One order is kept at a time. It is handed out as a shared pointer, so a cursor still
// reading an older order keeps it alive after a replacement.
std::shared_ptr<const ListingDatabase::ViewOrder>
ListingDatabase::viewOrder(const FileSortOrder& sort, bool hidden) {
    if (knowsViewOrder(sort, hidden))
        return viewOrder_;
    // Dropped before the new one is built, so this member does not hold two full lists at once. If
    // the sort is cancelled or fails, no order is remembered, rather than a partial one.
    viewOrder_.reset();
    auto statement = guarded([&] {
        return handle_->prepare("SELECT rowid FROM entries" + visibility(hidden) + " ORDER BY " +
                                order(sort));
    });
    auto made = std::make_shared<ViewOrder>();
    made->sort = sort;
    made->hidden = hidden;
    while (step(statement)) {
        checkCancelled();
        made->rows.push_back(statement.int64(0));
    }
    rowsSorted_ += made->rows.size();
    viewOrder_ = std::move(made);
    return viewOrder_;
}

// Turns the cursor into a reader of the sorted rowids, beginning at position `start`. A start past
// the end needs no check here: `stepCursor` compares it with the number of rows and reports the
// end.
void ListingDatabase::openOrdered(PageCursor& cursor, std::int64_t start) {
    cursor.spanned = false;
    cursor.ordered = viewOrder(cursor.sort, cursor.hidden);
    cursor.next = static_cast<std::size_t>(start);
    cursor.pathAt =
        guarded([&] { return handle_->prepare("SELECT path FROM entries WHERE rowid=?"); });
}

// Opens the part of the order that begins at `spanEnd`, which on entry is the first position not
// yet covered. A cursor opened at 500 reads 500 to 1523 as a span and leaves `spanEnd` at 1524;
// the next call is past 1024 and goes to the sorted order at 1524.
void ListingDatabase::openSpan(PageCursor& cursor) {
    const std::int64_t start = cursor.spanEnd;
    // Past the first span, the order sorted once: a span there would sort every row before it.
    // A view whose order is known already reads it from the start.
    if (start >= spanRows || knowsViewOrder(cursor.sort, cursor.hidden)) {
        openOrdered(cursor, start);
        return;
    }
    cursor.statement = guarded([&] {
        return handle_->prepare("SELECT path,rowid FROM entries" + visibility(cursor.hidden) +
                                " ORDER BY " + order(cursor.sort) + " LIMIT ? OFFSET ?");
    });
    guarded([&] { cursor.statement.bind(1, spanRows).bind(2, start); });
    // The skipped rows count as well: the offset does not spare the sort from placing them.
    rowsSorted_ += static_cast<std::uint64_t>(start + spanRows);
    cursor.spanEnd = start + spanRows;
    // Counts the rows read from this span. `stepCursor` compares it with the full length to tell a
    // span that was used up from the end of the listing.
    cursor.spanRows = 0;
}

// Moves to the next row and leaves its path in `rowPath` and its rowid in `rowPlace`; false means
// the order is finished. The row comes from the sorted rowids if the cursor has them, otherwise
// from its statement, which is followed by the next span or by the next range in `rest`.
bool ListingDatabase::stepCursor(PageCursor& cursor) {
    if (cursor.ordered) {
        const auto& rows = cursor.ordered->rows;
        if (cursor.next >= rows.size())
            return false;
        cursor.rowPlace = rows[cursor.next++];
        // SQLite takes no new binding on a statement that is still on a row, so the reset has to
        // come before the bind.
        cursor.pathAt.reset();
        guarded([&] { cursor.pathAt.bind(1, cursor.rowPlace); });
        if (!step(cursor.pathAt))
            throw ServiceError("Missing stored listing row.");
        cursor.rowPath = std::string(cursor.pathAt.text(0));
        return true;
    }
    // A loop and not a single test, because a range can be empty: with a sample on the last row of
    // its group, the next statements may return nothing before one has rows.
    while (!step(cursor.statement)) {
        // A whole span read: the order goes on in the next one.
        if (cursor.spanned && cursor.spanRows == spanRows) {
            openSpan(cursor);
            // The cursor may now read from the sorted rowids. Its old statement is finished and
            // must not be stepped again, so the step is taken anew through the other branch.
            if (cursor.ordered)
                return stepCursor(cursor);
            continue;
        }
        if (cursor.rest.empty())
            return false;
        // The current range is used up, and the next one continues exactly where it stopped.
        cursor.statement = std::move(cursor.rest.front());
        cursor.rest.erase(cursor.rest.begin());
    }
    ++cursor.spanRows;
    const auto column = cursor.statement.text(0);
    if (cursor.statement.isNull(0) || column.empty() || column.size() > maximumPayload)
        throw ServiceError("Invalid stored listing path.");
    cursor.rowPath = std::string(column);
    cursor.rowPlace = cursor.statement.int64(1);
    return true;
}

// Walks the order's index once and keeps the sort values of the rows at 0, one stride, two strides
// and so on, so `rows[k]` describes the row at k strides. The returned reference holds until a
// sample for another order or visibility is asked for.
const ListingDatabase::OrderSample& ListingDatabase::orderSample(const FileSortOrder& sort,
                                                                 bool hidden) {
    if (orderSample_ && orderSample_->sort == sort && orderSample_->hidden == hidden)
        return *orderSample_;
    orderSample_.reset();
    auto sample = std::make_unique<OrderSample>();
    sample->sort = sort;
    sample->hidden = hidden;
    // The ranges from a sample go through the order's index; a view without it is not sampled.
    if (!orderIndexed(sort, hidden)) {
        // An empty sample is remembered too. `openCursor` reads emptiness as having no row to
        // start from.
        orderSample_ = std::move(sample);
        return *orderSample_;
    }
    // The values are selected in the sequence of `orderColumns`, and `rangesFrom` relies on that
    // sequence to pair each value with its column.
    const auto columns = orderColumns(sort);
    std::string selected;
    for (const auto& column : columns)
        selected += (selected.empty() ? "" : ",") + column.column;
    auto statement = guarded([&] {
        return handle_->prepare("SELECT " + selected + " FROM entries INDEXED BY listing_order" +
                                visibility(hidden) + " ORDER BY " + order(sort));
    });
    for (std::int64_t position = 0; step(statement); ++position) {
        checkCancelled();
        // Rows between two samples are stepped over without copying their values.
        if (position % OrderSample::sampleStride != 0)
            continue;
        std::vector<OrderSample::Value> values;
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
            // Each value keeps its storage type so that it can be bound again as the same type.
            // SQLite orders integers, text and blobs apart, so a number bound as text would
            // compare differently.
            switch (statement.columnType(i)) {
            case sqlite::ColumnType::integer:
                values.emplace_back(statement.int64(i));
                break;
            case sqlite::ColumnType::real:
                values.emplace_back(statement.real(i));
                break;
            case sqlite::ColumnType::text:
                values.emplace_back(std::string(statement.text(i)));
                break;
            case sqlite::ColumnType::blob: {
                const auto bytes = statement.blob(i);
                // Copied, since the bytes belong to the statement and are gone after its next
                // step.
                values.emplace_back(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                break;
            }
            default:
                // A null ends up here. The comparisons in `rangesFrom` are never true for null, so
                // a sample holding one could not find its own row again.
                throw ServiceError("Invalid stored listing row.");
            }
        }
        sample->rows.push_back(std::move(values));
    }
    orderSample_ = std::move(sample);
    return *orderSample_;
}

// The rows at or after a sampled row, in order: for each order column from the last to the
// first, the rows equal to the sample on the columns before it and after it on that column (at
// or after it on the last, the path).
std::vector<sqlite::Statement> ListingDatabase::rangesFrom(const std::vector<SampleValue>& values,
                                                           const FileSortOrder& sort, bool hidden) {
    // An example with two ascending columns, size and path, and the sample (5, "b"): the first
    // statement reads size=5 AND path>="b", the second size>5. The ranges do not overlap and, read
    // in this sequence, follow the order. Separate ranges also allow columns with different
    // directions, which one row comparison could not express.
    const auto columns = orderColumns(sort);
    std::vector<sqlite::Statement> chain;
    for (std::size_t last = columns.size(); last-- > 0;) {
        std::string where;
        for (std::size_t i = 0; i <= last; ++i) {
            const auto& column = columns[i];
            // The columns before `last` are held equal and `last` itself moves on in its own
            // direction. On the path the operator gets "=" appended, so the sampled row itself is
            // the first result; on the other columns equality was already covered by the statement
            // before.
            const char* op = i < last ? "=" : column.ascending ? ">" : "<";
            where += std::string(i ? " AND " : "") + column.expression() + op +
                     (i == columns.size() - 1 ? "=?" : "?");
        }
        // The columns before `last` have one fixed value within the range, so sorting starts at
        // `last`.
        std::string by;
        for (std::size_t i = last; i < columns.size(); ++i)
            by += (by.empty() ? "" : ",") + columns[i].expression() +
                  (columns[i].ascending ? " ASC" : " DESC");
        // The index of the order, which the planner would otherwise pass over for the primary
        // key when the range is on the path alone.
        auto statement = guarded([&] {
            // With INDEXED BY, preparing fails if the index cannot serve the query, so callers
            // must have had a true answer from `orderIndexed` first.
            return handle_->prepare(
                "SELECT path,rowid FROM entries INDEXED BY listing_order WHERE " + where +
                visibility(hidden, true) + " ORDER BY " + by);
        });
        // The condition names the columns up to `last`, and just these values are bound, numbered
        // from 1 as SQLite counts parameters.
        for (std::size_t i = 0; i <= last; ++i) {
            const int parameter = static_cast<int>(i + 1);
            std::visit(
                [&](const auto& value) {
                    using Value = std::decay_t<decltype(value)>;
                    // Text and blobs each go through their own way of binding; what remains is an
                    // integer or a real number and is bound directly.
                    if constexpr (std::is_same_v<Value, std::string>)
                        bindText(statement, parameter, value);
                    else if constexpr (std::is_same_v<Value, std::vector<std::uint8_t>>)
                        guarded([&] { statement.bind(parameter, sqlite::Bytes(value)); });
                    else
                        guarded([&] { statement.bind(parameter, value); });
                },
                values[i]);
        }
        // The statements are prepared and bound but not stepped, so a range that the cursor never
        // reaches costs no reading.
        chain.push_back(std::move(statement));
    }
    return chain;
}

// A cursor at an offset: far into the listing it starts from the nearest sampled row at or before
// it and steps over the rows up to the offset.
std::unique_ptr<ListingDatabase::PageCursor>
ListingDatabase::openCursor(std::int64_t offset, const FileSortOrder& sort, bool hidden) {
    auto cursor = std::make_unique<PageCursor>();
    cursor->sort = sort;
    cursor->hidden = hidden;
    cursor->offset = offset;
    ++cursorStatements_;
    if (!orderIndexed(sort, hidden)) {
        // The first screenfuls from a span of the order; a page far into it from the order
        // sorted once.
        cursor->spanned = true;
        // `openSpan` begins at `spanEnd`, so the requested offset goes there. From 1024 on, or
        // when the order is already sorted, it skips the span and uses the rowids.
        cursor->spanEnd = offset;
        openSpan(*cursor);
        return cursor;
    }
    const auto stride = OrderSample::sampleStride;
    // Below one stride the nearest sample would be the first row, so a plain offset steps over
    // just as few rows. The test for an empty sample also protects the `size() - 1` further down,
    // which would wrap around at zero.
    if (offset < stride || orderSample(sort, hidden).rows.empty()) {
        cursor->statement = guarded([&] {
            // SQLite accepts OFFSET only after a LIMIT, and -1 stands for no limit.
            return handle_->prepare("SELECT path,rowid FROM entries" + visibility(hidden) +
                                    " ORDER BY " + order(sort) + " LIMIT -1 OFFSET ?");
        });
        guarded([&] { cursor->statement.bind(1, offset); });
        return cursor;
    }
    const auto& sample = orderSample(sort, hidden);
    // Assuming a stride of 100, offset 250 starts from sample 2, the row at 200, and leaves 50
    // rows to step over. An offset beyond the listing is held to the last sample, and the loop
    // below then runs into the end.
    const auto index = std::min(static_cast<std::size_t>(offset / stride), sample.rows.size() - 1);
    auto chain = rangesFrom(sample.rows[index], sort, hidden);
    // The first range contains the sampled row itself; the others wait in `rest` for `stepCursor`.
    cursor->statement = std::move(chain.front());
    chain.erase(chain.begin());
    cursor->rest = std::move(chain);
    // Afterwards the next step yields the row at `offset`. The cursor's own `offset` was set to
    // that position above, so these steps do not change it.
    for (auto skip = offset - static_cast<std::int64_t>(index) * stride; skip > 0; --skip) {
        checkCancelled();
        if (!stepCursor(*cursor)) {
            // Past the end: a finished statement stepped again would start over.
            cursor->ended = true;
            break;
        }
    }
    return cursor;
}

// Reads rows from a cursor that stays open between calls, so that following pages continue without
// searching for their offset again. The page can be shorter than `limit` when the byte budget or
// `maximumCost` is reached; the row that did not fit is kept and comes first on the next page.
std::vector<FileItem> ListingDatabase::page(std::int64_t offset, std::int64_t limit,
                                            const FileSortOrder& sort, bool hidden,
                                            std::optional<std::int64_t> maximumCost) {
    if (offset < 0 || limit < 1 || limit > static_cast<std::int64_t>(maximumLookup))
        throw ServiceError("Invalid listing page.");
    // Outside reading mode no cursor is kept, and each page is a query of its own.
    if (!reading_)
        return offsetPage(offset, limit, sort, hidden, maximumCost);
    try {
        std::unique_ptr<PageCursor> cursor;
        for (auto it = pageCursors_.begin(); it != pageCursors_.end(); ++it) {
            // A cursor fits only if it stands exactly at the wanted row of the same order and
            // visibility. After 100 rows from offset 0 it serves a request at 100, but one at 50
            // opens a new cursor.
            if ((*it)->offset == offset && (*it)->sort == sort && (*it)->hidden == hidden) {
                cursor = std::move(*it);
                pageCursors_.erase(it);
                break;
            }
        }
        if (!cursor) {
            // Two cursors at most are kept. A used one is put back at the end of the list, so the
            // front is the one that has gone unused longest.
            if (pageCursors_.size() >= 2)
                pageCursors_.erase(pageCursors_.begin());
            cursor = openCursor(offset, sort, hidden);
        }
        // The reference stays valid after the move below, as the vector takes over the pointer and
        // the cursor itself does not move.
        PageCursor& current = *cursor;
        pageCursors_.push_back(std::move(cursor));

        // The order's index holds each row's place in the table: no search of the path's index.
        auto lookup =
            guarded([&] { return handle_->prepare("SELECT payload FROM entries WHERE rowid=?"); });
        std::vector<FileItem> rows;
        std::size_t bytes = 0;
        std::int64_t cost = 0;
        // A cursor that has ended is not stepped again, since a finished statement would start
        // over from its first row. Further requests at that offset get an empty page.
        while (static_cast<std::int64_t>(rows.size()) < limit && !current.ended) {
            checkCancelled();
            std::string path;
            std::int64_t rowid = 0;
            // This row was already taken from the cursor by an earlier page that had no room for
            // it. Stepping now would lose it.
            if (current.pending) {
                path = *current.pending;
                rowid = current.pendingRow;
            } else {
                if (!stepCursor(current)) {
                    current.ended = true;
                    break;
                }
                path = std::move(current.rowPath);
                rowid = current.rowPlace;
            }
            lookup.reset();
            guarded([&] { lookup.bind(1, rowid); });
            if (!step(lookup))
                throw ServiceError("Missing stored listing row.");
            const auto payload = lookup.blob(0);
            if (payload.empty() || payload.size() > maximumPayload)
                throw ServiceError("Invalid stored listing row.");
            // The check comes before the row is decoded and counted, so a page never holds more
            // than the budget. `offset` is not advanced for the held row, which is why the next
            // request still finds this cursor.
            if (bytes + payload.size() > byteBudget) {
                current.pending = path;
                current.pendingRow = rowid;
                break;
            }
            FileItem row = item(lookup, 0);
            // The path comes from the cursor's query and the row from its payload; a difference
            // means that the two stored copies disagree.
            if (row->path != path)
                throw ServiceError("Stored listing path does not match its index.");
            const auto rowCost = listingRowCost(row);
            // The cost is known only after decoding, so the row is decoded again on the next page.
            // A first row that alone costs more than `maximumCost` gives an empty page, which
            // therefore does not by itself mark the end of the listing.
            if (maximumCost && cost + rowCost > *maximumCost) {
                current.pending = path;
                current.pendingRow = rowid;
                break;
            }
            bytes += payload.size();
            cost += rowCost;
            rows.push_back(std::move(row));
            // Cleared only once the row is in the page. From here the cursor's `offset` again
            // names the next row not yet delivered.
            current.pending.reset();
            ++current.offset;
        }
        return rows;
    } catch (...) {
        // A failure or cancellation can strike between a step and the matching change of `offset`,
        // leaving a cursor out of place. All are dropped, and the next page opens a new one.
        pageCursors_.clear();
        throw;
    }
}

// Reads a page with one statement and keeps nothing for the next call. The inner query picks the
// rowids at the wanted positions and the outer one fetches their payloads. The limits and checks
// match those of `page`, but a row that does not fit is simply read again by a later query.
std::vector<FileItem> ListingDatabase::offsetPage(std::int64_t offset, std::int64_t limit,
                                                  const FileSortOrder& sort, bool hidden,
                                                  std::optional<std::int64_t> maximumCost) {
    const auto inner = order(sort);
    auto outer = inner;
    // The searched text is 12 characters long and its replacement 14. The search resumes 14
    // further on, because the replacement contains the searched text and would otherwise be found
    // again without end.
    for (std::size_t at = outer.find("path COLLATE"); at != std::string::npos;
         at = outer.find("path COLLATE", at + 14))
        outer.replace(at, 12, "e.path COLLATE");
    // SQLite keeps the left side of a CROSS JOIN as the outer loop, so the chosen rowids drive the
    // look-ups into `entries`. The order is repeated outside, since a join does not promise to
    // keep that of its subquery.
    auto statement = guarded([&] {
        // Joined by the rows' places, which need no index of the paths.
        return handle_->prepare("SELECT e.payload,e.path FROM (SELECT rowid AS place FROM entries" +
                                visibility(hidden) + " ORDER BY " + inner +
                                " LIMIT ? OFFSET ?) AS wanted CROSS JOIN entries AS e WHERE "
                                "e.rowid=wanted.place ORDER BY " +
                                outer);
    });
    guarded([&] { statement.bind(1, limit).bind(2, offset); });
    std::vector<FileItem> rows;
    std::size_t bytes = 0;
    std::int64_t cost = 0;
    while (step(statement)) {
        checkCancelled();
        const auto payload = statement.blob(0);
        if (payload.empty() || payload.size() > maximumPayload)
            throw ServiceError("Invalid stored listing row.");
        if (bytes + payload.size() > byteBudget)
            break;
        FileItem row = item(statement, 0);
        if (statement.isNull(1) || statement.text(1) != row->path)
            throw ServiceError("Stored listing path does not match its index.");
        const auto rowCost = listingRowCost(row);
        if (maximumCost && cost + rowCost > *maximumCost)
            break;
        bytes += payload.size();
        cost += rowCost;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Tells whether paths can be looked up one by one through an index. In reading mode the schema is
// asked once and the answer kept; otherwise the absence of `pathRows_` decides.
bool ListingDatabase::pathIndexed() {
    if (!reading_)
        return !pathRows_;
    if (!viewPathIndexed_) {
        auto index = guarded([&] {
            return handle_->prepare(
                "SELECT 1 FROM sqlite_master WHERE type='index' AND name='entries_path'");
        });
        viewPathIndexed_ = step(index);
    }
    return *viewPathIndexed_;
}

// Builds the statement that `seekPath` binds. The path is parameter 1 in both forms; the form with
// `pathRows_` also takes a rowid as parameter 2. `condition` is appended as it is and so has to
// bring its own AND.
std::string ListingDatabase::pathLookup(const std::string& columns,
                                        const std::string& condition) const {
    return "SELECT " + columns + " FROM entries WHERE " +
           (pathRows_ ? "rowid=?2 AND path=?1" : "path=?1") + condition;
}

// Expects a statement from `pathLookup`. On true the statement stands on the found row, and the
// caller must read its columns before the next seek resets it.
bool ListingDatabase::seekPath(sqlite::Statement& statement, const std::string& path) {
    if (!pathRows_) {
        statement.reset();
        bindText(statement, 1, path);
        return step(statement);
    }
    // The candidates are places where the path may be. The statement compares the path as well, so
    // a candidate holding another path yields no row and the next is tried.
    for (const auto row : pathRows_->candidates(path)) {
        statement.reset();
        bindText(statement, 1, path);
        guarded([&] { statement.bind(2, row); });
        if (step(statement))
            return true;
    }
    return false;
}

// One pass over the table for all the paths, where a look-up per path would be a pass each.
void ListingDatabase::scanForPaths(
    const std::vector<std::string>& paths, const std::string& columns,
    const std::function<void(const sqlite::Statement&, std::string_view)>& visit) {
    // Without paths the marks would be empty and there is nothing to visit.
    if (paths.empty())
        return;
    std::string marks;
    // One mark for each path: three paths give "?,?,?".
    for (std::size_t i = 0; i < paths.size(); ++i)
        marks += i ? ",?" : "?";
    // The path is always column 0, so the columns a caller asks for begin at 1.
    auto statement = guarded([&] {
        return handle_->prepare("SELECT path," + columns + " FROM entries WHERE path IN (" + marks +
                                ")");
    });
    for (std::size_t i = 0; i < paths.size(); ++i)
        bindText(statement, static_cast<int>(i + 1), paths[i]);
    // Rows arrive in no promised order, and a path that is not stored is not reported. A path
    // given twice is still visited once for its row.
    while (step(statement)) {
        checkCancelled();
        visit(statement, statement.text(0));
    }
}

// Returns those of the paths that are stored and, unless `hidden` is set, not hidden.
std::set<std::string> ListingDatabase::existingPaths(const std::vector<std::string>& paths,
                                                     bool hidden) {
    if (paths.size() > maximumLookup || totalBytes(paths) > byteBudget)
        throw ServiceError("Listing lookup batch is too large.");
    // Without `reading_` a false answer from `pathIndexed` means that `pathRows_` exists, and
    // `seekPath` can use that. Just a view lacking both takes the pass over the table.
    if (!pathIndexed() && reading_) {
        std::set<std::string> found;
        scanForPaths(paths, "hidden", [&](const sqlite::Statement& row, std::string_view path) {
            if (hidden || row.int64(1) == 0)
                found.emplace(path);
        });
        return found;
    }
    auto statement = guarded([&] { return handle_->prepare(pathLookup("hidden")); });
    // One read transaction around all the look-ups, so that the answers belong to the same state
    // of the table.
    return inReadTransaction([&] {
        std::set<std::string> found;
        for (const auto& path : paths) {
            checkCancelled();
            if (seekPath(statement, path) && (hidden || statement.int64(0) == 0))
                found.insert(path);
        }
        return found;
    });
}

// The rows of `storedRows` without their pending flags. Paths that are not stored are left out, so
// results must be matched by path and not by index.
std::vector<FileItem> ListingDatabase::metadata(const std::vector<std::string>& paths) {
    std::vector<FileItem> rows;
    for (auto& row : storedRows(paths))
        rows.push_back(std::move(row.item));
    return rows;
}

// Returns the rows in the order of `paths`, leaving out those not stored and repeating those asked
// for twice. Unlike a page, a batch over the byte budget is an error and is not cut short, as the
// caller could not tell a cut row from a missing one.
std::vector<ListingDatabase::StoredRow>
ListingDatabase::storedRows(const std::vector<std::string>& paths) {
    if (paths.size() > maximumLookup)
        throw ServiceError("Listing lookup batch is too large.");
    std::vector<StoredRow> rows;
    std::size_t bytes = 0;
    // Expects the payload in column 0 and the pending flag in column 1, as selected for
    // `pathLookup` below.
    const auto take = [&](const sqlite::Statement& statement, const std::string& path) {
        const auto payload = statement.blob(0);
        if (bytes + payload.size() > byteBudget)
            throw ServiceError("Listing lookup exceeds its byte budget.");
        bytes += payload.size();
        FileItem row = item(statement, 0);
        if (row->path != path)
            throw ServiceError("Stored listing path does not match its lookup.");
        rows.push_back({std::move(row), statement.int64(1) == 1});
    };
    if (!pathIndexed() && reading_) {
        // The rows found, with their payloads' sizes, then in the order asked for.
        std::map<std::string, std::pair<StoredRow, std::size_t>, std::less<>> found;
        scanForPaths(paths, "payload,pending",
                     [&](const sqlite::Statement& statement, std::string_view path) {
                         // The columns are one further on here than in `take`, because
                         // `scanForPaths` puts the path first.
                         StoredRow row{item(statement, 1), statement.int64(2) == 1};
                         found.insert_or_assign(
                             std::string(path),
                             std::pair(std::move(row), statement.blob(1).size()));
                     });
        for (const auto& path : paths) {
            const auto at = found.find(path);
            if (at == found.end())
                continue;
            // Kept as a reference and copied into the result, not moved: the same path may be
            // asked for again, and each repetition counts against the budget.
            const auto& [row, size] = at->second;
            if (bytes + size > byteBudget)
                throw ServiceError("Listing lookup exceeds its byte budget.");
            bytes += size;
            if (row.item->path != path)
                throw ServiceError("Stored listing path does not match its lookup.");
            rows.push_back(row);
        }
        return rows;
    }
    auto statement = guarded([&] { return handle_->prepare(pathLookup("payload,pending")); });
    return inReadTransaction([&] {
        for (const auto& path : paths) {
            checkCancelled();
            if (seekPath(statement, path))
                take(statement, path);
        }
        return rows;
    });
}

// Maps each visible stored path to its zero-based position in the order; others are missing from
// the map. The rows are numbered in the inner query, before the wanted paths are picked. In a view
// of a, b and c, asking for c alone gives 2; numbering after the filter would give 0.
std::map<std::string, std::int64_t>
ListingDatabase::positions(const std::vector<std::string>& paths, const FileSortOrder& sort,
                           bool hidden) {
    if (paths.empty())
        return {};
    if (paths.size() > maximumLookup || totalBytes(paths) > byteBudget)
        throw ServiceError("Listing position lookup exceeds its budget.");
    std::string marks;
    for (std::size_t i = 0; i < paths.size(); ++i)
        marks += i ? ",?" : "?";
    auto statement = guarded([&] {
        return handle_->prepare(
            "SELECT path,position FROM (SELECT path,row_number() OVER (ORDER BY " + order(sort) +
            ")-1 AS position FROM entries" + visibility(hidden) + ") WHERE path IN (" + marks +
            ")");
    });
    for (std::size_t i = 0; i < paths.size(); ++i)
        bindText(statement, static_cast<int>(i + 1), paths[i]);
    std::map<std::string, std::int64_t> found;
    std::size_t bytes = 0;
    while (step(statement)) {
        checkCancelled();
        if (statement.isNull(0))
            throw ServiceError("Missing stored listing path.");
        const auto path = statement.text(0);
        bytes += path.size();
        if (bytes > byteBudget)
            throw ServiceError("Listing position result exceeds its budget.");
        found.emplace(std::string(path), statement.int64(1));
    }
    return found;
}

// The view's order sorted once: only the rows wanted are visited, each path read by its place;
// wanted paths are found by one pass over the table.
void ListingDatabase::scanViewOrder(
    const FileSortOrder& sort, bool hidden,
    const std::function<bool(std::int64_t, const std::string&, std::int64_t)>& visit,
    const OrderFilter& only) {
    // The shared pointer is held for the whole scan, so `rows` stays valid even if `visit` causes
    // another order to be sorted.
    const auto ordered = viewOrder(sort, hidden);
    const auto& rows = ordered->rows;
    auto pathAt =
        guarded([&] { return handle_->prepare("SELECT path FROM entries WHERE rowid=?"); });
    const auto pathOf = [&](std::int64_t place) {
        pathAt.reset();
        guarded([&] { pathAt.bind(1, place); });
        if (!step(pathAt) || pathAt.text(0).size() > maximumPayload)
            throw ServiceError("Invalid stored listing path.");
        return std::string(pathAt.text(0));
    };
    // The wanted positions index the sorted rowids directly. `selectionPaths` passes them in
    // ascending order, so the first one past the end means that none of the later ones exist
    // either.
    if (only.positions) {
        for (const auto position : *only.positions) {
            checkCancelled();
            if (position < 0 || position >= static_cast<std::int64_t>(rows.size()))
                return;
            const auto place = rows[static_cast<std::size_t>(position)];
            if (!visit(position, pathOf(place), place))
                return;
        }
        return;
    }
    // First the rowids of the wanted paths are collected in one pass, then the order is walked
    // comparing numbers, without reading the path of each row.
    if (only.paths) {
        std::unordered_map<std::int64_t, std::string> places;
        auto scan = guarded([&] {
            return handle_->prepare("SELECT rowid,path FROM entries" + visibility(hidden));
        });
        while (step(scan)) {
            checkCancelled();
            const auto path = scan.text(1);
            if (only.paths->contains(std::string(path)))
                places.emplace(scan.int64(0), path);
        }
        // Ends as soon as the last wanted row has been met; wanted paths that are not in the view
        // were never added to `places` and do not prolong the walk.
        for (std::size_t position = 0; position < rows.size() && !places.empty(); ++position) {
            checkCancelled();
            const auto at = places.find(rows[position]);
            if (at == places.end())
                continue;
            // Taken out before the entry is erased, which would destroy the string.
            const auto path = std::move(at->second);
            places.erase(at);
            if (!visit(static_cast<std::int64_t>(position), path, rows[position]))
                return;
        }
        return;
    }
    for (std::size_t position = 0; position < rows.size(); ++position) {
        checkCancelled();
        if (!visit(static_cast<std::int64_t>(position), pathOf(rows[position]), rows[position]))
            return;
    }
}

// Calls `visit` with position, path and rowid in the view's order until it returns false. `only`
// is a help and not a guarantee: the plain query below ignores it and visits every row up to the
// bound, so a visitor has to test each row itself.
void ListingDatabase::scanOrderedPaths(
    const FileSortOrder& sort, bool hidden,
    const std::function<bool(std::int64_t, const std::string&, std::int64_t)>& visit,
    std::optional<std::int64_t> rows, const OrderFilter& only) {
    // Without the order's index a query sorts what it returns: the rows asked for are a bound,
    // and past the first span the order sorted once is cheaper.
    if (reading_ && (!rows || *rows > spanRows || knowsViewOrder(sort, hidden)) &&
        !orderIndexed(sort, hidden)) {
        // The bound `rows` is not handed on; this scan ends through the filter or through `visit`.
        scanViewOrder(sort, hidden, visit, only);
        return;
    }
    auto statement = guarded([&] {
        return handle_->prepare("SELECT path,rowid FROM entries" + visibility(hidden) +
                                " ORDER BY " + order(sort) + (rows ? " LIMIT ?" : ""));
    });
    // The parameter exists only when the LIMIT was written into the query.
    if (rows)
        guarded([&] { statement.bind(1, *rows); });
    for (std::int64_t position = 0; step(statement); ++position) {
        checkCancelled();
        const auto path = statement.text(0);
        if (statement.isNull(0) || path.size() > maximumPayload)
            throw ServiceError("Invalid stored listing path.");
        if (!visit(position, std::string(path), statement.int64(1)))
            return;
    }
}

// Finds the paths at the given positions. All of them must exist: a selection that can be resolved
// only in part is an error.
std::set<std::string> ListingDatabase::selectionPaths(const std::set<std::int64_t>& positions,
                                                      const FileSortOrder& sort, bool hidden) {
    if (positions.empty())
        return {};
    std::set<std::string> found;
    // The set is sorted, so its last element is the furthest position. For {2, 5} at most 6 rows
    // are asked for, and the visitor stops after position 5.
    const auto last = *positions.rbegin();
    scanOrderedPaths(sort, hidden,
                     [&](std::int64_t position, const std::string& path, std::int64_t) {
                         if (positions.contains(position))
                             found.insert(path);
                         return position < last;
                     },
                     last + 1, {&positions, nullptr});
    // A position beyond the end adds no path, which leaves fewer paths than positions.
    if (found.size() != positions.size())
        throw ServiceError("Selected listing rows are unavailable.");
    return found;
}

// The reverse of `selectionPaths`, but a path that is not in the view is left out without an
// error.
std::map<std::string, std::int64_t>
ListingDatabase::selectionPositions(const std::set<std::string>& paths, const FileSortOrder& sort,
                                    bool hidden) {
    std::map<std::string, std::int64_t> found;
    if (paths.empty())
        return found;
    scanOrderedPaths(sort, hidden,
                     [&](std::int64_t position, const std::string& path, std::int64_t) {
                         if (paths.contains(path))
                             found.emplace(path, position);
                         // Stops once all are found. No row bound can be given, as the positions
                         // are what is being looked for.
                         return found.size() < paths.size();
                     },
                     std::nullopt, {nullptr, &paths});
    return found;
}

// Visits decoded rows in no particular order, since nothing is sorted, until `visit` returns
// false. `condition` is put into the query as it stands. It may join tests with AND, but an OR
// would let hidden rows through, because the added `AND hidden=0` binds more tightly.
void ListingDatabase::scanRows(bool hidden, const std::function<bool(const FileItem&)>& visit,
                               const char* condition) {
    std::string query = "SELECT payload,path FROM entries";
    if (condition)
        query += std::string(" WHERE ") + condition + visibility(hidden, true);
    else
        query += visibility(hidden);
    auto statement = guarded([&] { return handle_->prepare(query); });
    while (step(statement)) {
        checkCancelled();
        FileItem row = item(statement, 0);
        if (statement.isNull(1) || statement.text(1) != row->path)
            throw ServiceError("Stored listing path does not match its lookup.");
        if (!visit(row))
            return;
    }
}

// Tests every row of the view, so the visitor never ends the scan early.
std::set<std::string>
ListingDatabase::matchingPaths(bool hidden, const std::function<bool(const FileItem&)>& predicate) {
    std::set<std::string> found;
    scanRows(hidden, [&](const FileItem& row) {
        if (predicate(row))
            found.insert(row->path);
        return true;
    });
    return found;
}

// Tells for each test, at the same index, whether at least one row of the view passes it. Tests
// limited to a kind of row get a scan of their own that SQL narrows down; the rest share a full
// scan.
std::vector<bool> ListingDatabase::anyMatching(bool hidden,
                                               const std::vector<ListingRowTest>& tests) {
    using Candidates = ListingRowTest::Candidates;
    // The SQL form of each kind of candidate. Null means no narrowing, so an unlisted value also
    // leads to all rows being tested.
    const auto condition = [](Candidates candidates) -> const char* {
        switch (candidates) {
        case Candidates::all:
            return nullptr;
        case Candidates::emptyFiles:
            return "directory=0 AND link=0 AND size=0";
        case Candidates::symbolicLinks:
            return "link=1";
        }
        return nullptr;
    };
    std::vector<bool> passed(tests.size(), false);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < tests.size(); ++i)
        if (tests[i].candidates != Candidates::all)
            scanRows(
                hidden,
                [&](const FileItem& row) {
                    // Overwritten for each row, but the scan stops at the first success, so a true
                    // result is never replaced. If no candidate exists, the initial false remains.
                    passed[i] = tests[i].passes(row);
                    return !passed[i];
                },
                condition(tests[i].candidates));
        else
            open.push_back(i);
    // The tests of every row share one scan, which ends once each has passed.
    if (open.empty())
        return passed;
    // Counts the tests still without a match. One that has passed is not run again, so it is
    // subtracted once, and the scan ends at zero.
    auto left = open.size();
    scanRows(hidden, [&](const FileItem& row) {
        for (const auto i : open)
            if (!passed[i] && tests[i].passes(row)) {
                passed[i] = true;
                --left;
            }
        return left > 0;
    });
    return passed;
}

} // namespace ferrowin
