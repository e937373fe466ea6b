// Rows whose details are still to be fetched, handed out oldest first and never twice; the walk
// of the selected rows; and the tables of the Properties types and the thumbnail attempts.

#include "Listing/ListingDatabase.hpp"

#include "Codec/Utf8.hpp"
#include "Listing/ListingDatabaseSupport.hpp"
#include "Model/ServiceError.hpp"

#include <charconv>

namespace ferrowin {

// Claiming hinges on the `pending` column: a look-up here only reads it, while a claim picks rows
// by it and clears it within the same transaction. Both passes of a claim go through one helper,
// which shares the claimed rows, their places, their paths and a running byte count. The selection
// walk takes order and places from the ordered scan and reads each payload by its place. The side
// tables are bound and stepped directly, and their texts are checked again on the way out.
std::set<std::string> ListingDatabase::pending(const std::vector<std::string>& paths) {
    if (paths.size() > maximumLookup)
        throw ServiceError("Listing lookup batch is too large.");
    auto statement = guarded([&] { return handle_->prepare(pathLookup("pending")); });
    return inReadTransaction([&] {
        std::set<std::string> found;
        for (const auto& path : paths) {
            checkCancelled();
            if (seekPath(statement, path) && statement.int64(0) == 1)
                found.insert(path);
        }
        return found;
    });
}

// Expects the columns payload, path and rowid. A row that can't be taken now is skipped silently,
// while one whose stored data contradicts itself throws, which undoes the whole claim. `claimed`
// and `claimedRows` grow together, so the same index means the same row in both.
void ListingDatabase::claimRow(const sqlite::Statement& row, std::vector<FileItem>& claimed,
                               std::vector<std::int64_t>& claimedRows,
                               std::unordered_set<std::string>& claimedPaths, std::size_t& bytes) {
    if (row.isNull(1))
        return;
    const std::string path(row.text(1));
    // Rows stay pending in the table until the end of the claim, so the pass by sequence meets
    // again those the prioritized pass took; a path given twice in `prioritizing` ends here too.
    if (claimedPaths.contains(path))
        return;
    const auto payload = row.blob(0);
    if (payload.empty() || payload.size() > maximumPayload)
        throw ServiceError("Invalid stored listing row.");
    // Skips only this row, which stays pending for a later call; a smaller one may still fit. With
    // 8,000,000 bytes taken, a payload of 500,000 is passed over and one of 300,000 is taken. As
    // one payload is at most 1,048,576 bytes, the first row of a claim fits.
    if (bytes + payload.size() > byteBudget)
        return;
    const auto size = payload.size();
    FileItem item = this->item(row, 0);
    const auto& f = item.fields();
    // The payload must agree with its columns: the same path, details still incomplete, and a
    // version that isn't empty.
    if (f.path != path || f.metadataComplete != false || !f.metadataVersion ||
        f.metadataVersion->empty())
        throw ServiceError("Invalid pending listing row.");
    claimed.push_back(std::move(item));
    claimedRows.push_back(row.int64(2));
    claimedPaths.insert(path);
    bytes += size;
}

// Takes the prioritized paths first, then fills up by sequence, and marks what it took last. A
// throw or a cancellation anywhere rolls the marks back, so no row loses its pending state without
// being returned.
std::vector<FileItem> ListingDatabase::claimMetadata(std::int64_t limit,
                                                     const std::vector<std::string>& prioritizing) {
    // An out-of-range limit claims nothing, where `pending` throws for too many paths.
    if (limit < 1 || limit > static_cast<std::int64_t>(maximumLookup))
        return {};
    const auto wanted = static_cast<std::size_t>(limit);
    return immediately([&] {
        std::vector<FileItem> claimed;
        // Their places in the table, where they are marked.
        std::vector<std::int64_t> claimedRows;
        std::unordered_set<std::string> claimedPaths;
        std::size_t bytes = 0;
        {
            auto statement = guarded([&] {
                return handle_->prepare(pathLookup("payload,path,rowid", " AND pending=1"));
            });
            // Paths beyond the first 256 get no priority, but their rows can still come up by
            // sequence.
            const auto first = std::min(prioritizing.size(), maximumLookup);
            for (std::size_t i = 0; i < first && claimed.size() < wanted; ++i) {
                checkCancelled();
                if (seekPath(statement, prioritizing[i]))
                    claimRow(statement, claimed, claimedRows, claimedPaths, bytes);
            }
        }
        if (claimed.size() < wanted) {
            // The first pass has taken at most 255 rows when this one runs, so even if all of them
            // lead the sequence, 512 rows leave at least 257 new ones to choose from.
            auto statement = guarded([&] {
                return handle_->prepare("SELECT payload,path,rowid FROM entries WHERE pending=1 "
                                        "ORDER BY sequence LIMIT 512");
            });
            while (claimed.size() < wanted && step(statement)) {
                checkCancelled();
                claimRow(statement, claimed, claimedRows, claimedPaths, bytes);
            }
        }
        {
            // Marking waits until the query above is gone, since changing `pending` while stepping
            // over rows selected by it could disturb that scan.
            auto mark = guarded(
                [&] { return handle_->prepare("UPDATE entries SET pending=0 WHERE rowid=?"); });
            for (const auto row : claimedRows) {
                mark.reset();
                guarded([&] { mark.bind(1, row); });
                step(mark);
            }
        }
        return claimed;
    });
}

void ListingDatabase::forEachSelectedRow(const ListingSelectionKeys& keys,
                                         const std::set<std::string>& excluding,
                                         const FileSortOrder& sort, bool hidden,
                                         const std::function<void(const FileItem&)>& visit) {
    const bool byPosition = keys.kind == ListingSelectionKeys::Kind::positions;
    // Excluded paths must be among the selected ones for this count to hold: 5 paths with 2
    // excluded expect 3 rows. Positions are counted in full, because whether a position is
    // excluded shows only once its path is read.
    const auto expected = byPosition ? static_cast<std::int64_t>(keys.positions.size())
                                     : static_cast<std::int64_t>(keys.paths.size()) -
                                           static_cast<std::int64_t>(excluding.size());
    if (expected <= 0)
        return;
    // The order yields each row's place in the table, where its payload is read: without the
    // order's index the query sorts paths, not payloads, and positions bound what it sorts.
    auto payload =
        guarded([&] { return handle_->prepare("SELECT payload FROM entries WHERE rowid=?"); });
    std::int64_t found = 0;
    scanOrderedPaths(
        sort, hidden,
        [&](std::int64_t position, const std::string& path, std::int64_t place) {
            // The scan may offer rows beyond the filter, so each is tested again.
            if (byPosition && !keys.positions.contains(position))
                return true;
            if (byPosition) {
                ++found;
            } else {
                if (!keys.paths.contains(path) || excluding.contains(path))
                    return true;
                ++found;
            }
            if (!byPosition || !excluding.contains(path)) {
                payload.reset();
                guarded([&] { payload.bind(1, place); });
                if (!step(payload))
                    throw ServiceError("Invalid stored listing row.");
                const FileItem row = item(payload, 0);
                // Guards against handing out another row's details under this path.
                if (row->path != path)
                    throw ServiceError("Stored listing path does not match its lookup.");
                visit(row);
            }
            return found < expected;
        },
        byPosition ? std::optional(*keys.positions.rbegin() + 1) : std::nullopt,
        byPosition ? OrderFilter{&keys.positions, nullptr} : OrderFilter{nullptr, &keys.paths});
    if (found == expected)
        return;
    // The shortfall shows only after the scan, so `visit` may already have received rows; a caller
    // must not treat them as the whole selection.
    throw ServiceError(
        "The selected file details are incomplete. Refresh the folder and select the items again.");
}

// The limits are checked before the transaction begins. A position already stored violates the
// primary key, as this is a plain insert.
void ListingDatabase::storePropertiesTypes(const std::vector<ListingPropertyType>& rows) {
    std::size_t bytes = 0;
    for (const auto& row : rows)
        bytes += row.path.size() + row.name.size() + row.type.size();
    if (rows.size() > maximumLookup || bytes > byteBudget)
        throw ServiceError("Listing lookup exceeds its byte budget.");
    immediately([&] {
        auto statement = guarded([&] {
            return handle_->prepare(
                "INSERT INTO property_types(position,path,name,type) VALUES(?,?,?,?)");
        });
        for (const auto& row : rows) {
            checkCancelled();
            statement.reset();
            guarded([&] { statement.bind(1, row.position); });
            bindText(statement, 2, row.path);
            bindText(statement, 3, row.name);
            bindText(statement, 4, row.type);
            step(statement);
        }
    });
}

std::vector<ListingPropertyType> ListingDatabase::propertiesTypes(std::int64_t offset,
                                                                  std::int64_t limit) {
    if (offset < 0 || limit < 1 || limit > static_cast<std::int64_t>(maximumLookup))
        throw ServiceError("Invalid listing page request.");
    auto statement = guarded([&] {
        return handle_->prepare("SELECT position,path,name,type FROM property_types WHERE "
                                "position>=? ORDER BY position LIMIT ?");
    });
    guarded([&] { statement.bind(1, offset).bind(2, limit); });
    std::vector<ListingPropertyType> rows;
    std::size_t total = 0;
    while (step(statement)) {
        checkCancelled();
        // Positions must run without a gap: from offset 10, with 3 rows read, the next must be 13.
        // Running out of rows is no error and gives a short or empty page.
        if (statement.int64(0) != offset + static_cast<std::int64_t>(rows.size()))
            throw ServiceError(
                "Properties returned an incomplete selection. Reopen Properties to try again.");
        // The storage class first: reading the text converts the value.
        for (int column = 1; column <= 3; ++column) {
            if (statement.columnType(column) != sqlite::ColumnType::text)
                throw ServiceError("Invalid stored listing row.");
        }
        const std::string_view texts[] = {statement.text(1), statement.text(2), statement.text(3)};
        const auto size = texts[0].size() + texts[1].size() + texts[2].size();
        // A row too large for any page throws, because ending the page before it would return
        // nothing and leave the caller stuck at this offset.
        if (size > byteBudget)
            throw ServiceError("Listing lookup exceeds its byte budget.");
        // Ends the page early; the next one starts at `offset` plus the rows returned.
        if (total + size > byteBudget)
            break;
        for (const auto text : texts) {
            if (text.find('\0') != std::string_view::npos || !text::isValidUtf8(text))
                throw ServiceError("Invalid stored listing row.");
        }
        total += size;
        rows.push_back({statement.int64(0), std::string(texts[0]), std::string(texts[1]),
                        std::string(texts[2])});
    }
    return rows;
}

std::optional<ListingDatabase::ThumbnailAttempt>
ListingDatabase::thumbnailAttempt(const std::string& path) {
    auto statement = guarded([&] {
        return handle_->prepare("SELECT version,serial FROM thumbnail_attempts WHERE path=?");
    });
    bindText(statement, 1, path);
    // No attempt recorded is a normal answer, unlike a damaged row, which throws.
    if (!step(statement))
        return std::nullopt;
    const auto valid = [&](int column) {
        // The storage class first: reading the text converts the value.
        if (statement.columnType(column) != sqlite::ColumnType::text)
            return false;
        const auto text = statement.text(column);
        return text.size() <= maximumPayload && text.find('\0') == std::string_view::npos &&
               text::isValidUtf8(text);
    };
    if (!valid(0) || !valid(1))
        throw ServiceError("Invalid stored listing row.");
    ThumbnailAttempt attempt{std::string(statement.text(0)), 0};
    const auto serial = statement.text(1);
    const auto [end, error] =
        std::from_chars(serial.data(), serial.data() + serial.size(), attempt.serial);
    // Only the exact decimal form is accepted: "12x" leaves characters unread, and "007" parses as
    // 7 but doesn't write back the same.
    if (error != std::errc() || end != serial.data() + serial.size() ||
        std::to_string(attempt.serial) != serial)
        throw ServiceError("Invalid stored listing row.");
    return attempt;
}

// One row per path: a later attempt replaces both version and serial.
void ListingDatabase::storeThumbnailAttempt(const std::string& path, const std::string& version,
                                            std::uint64_t serial) {
    auto statement = guarded([&] {
        return handle_->prepare("INSERT INTO thumbnail_attempts(path,version,serial) VALUES(?,?,?) "
                                "ON CONFLICT(path) DO UPDATE SET "
                                "version=excluded.version,serial=excluded.serial");
    });
    bindText(statement, 1, path);
    bindText(statement, 2, version);
    // Stored as text because SQLite integers are signed 64-bit and can't hold the upper half of
    // this range; the read relies on this form.
    bindText(statement, 3, std::to_string(serial));
    step(statement);
}

} // namespace ferrowin
