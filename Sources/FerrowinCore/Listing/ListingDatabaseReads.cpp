// The reading side of the listing database: pages, lookups, positions and scans, each bounded
// to 256 rows or paths and 8 MiB of stored bytes.

#include "Listing/ListingDatabase.hpp"

#include "Listing/ListingDatabaseSupport.hpp"
#include "Model/ServiceError.hpp"

namespace ferrowin {
namespace {

std::string visibility(bool hidden, bool afterWhere = false) {
    if (hidden)
        return "";
    return afterWhere ? " AND hidden=0" : " WHERE hidden=0";
}

std::size_t totalBytes(const std::vector<std::string>& paths) {
    std::size_t total = 0;
    for (const auto& path : paths)
        total += path.size();
    return total;
}

} // namespace

std::vector<FileItem> ListingDatabase::page(std::int64_t offset, std::int64_t limit,
                                            const FileSortOrder& sort, bool hidden,
                                            std::optional<std::int64_t> maximumCost) {
    if (offset < 0 || limit < 1 || limit > static_cast<std::int64_t>(maximumLookup))
        throw ServiceError("Invalid listing page.");
    if (!reading_)
        return offsetPage(offset, limit, sort, hidden, maximumCost);
    try {
        std::unique_ptr<PageCursor> cursor;
        for (auto it = pageCursors_.begin(); it != pageCursors_.end(); ++it) {
            if ((*it)->offset == offset && (*it)->sort == sort && (*it)->hidden == hidden) {
                cursor = std::move(*it);
                pageCursors_.erase(it);
                break;
            }
        }
        if (!cursor) {
            if (pageCursors_.size() >= 2)
                pageCursors_.erase(pageCursors_.begin());
            cursor = std::make_unique<PageCursor>();
            cursor->statement = guarded([&] {
                return handle_->prepare("SELECT path FROM entries" + visibility(hidden) +
                                        " ORDER BY " + order(sort) + " LIMIT -1 OFFSET ?");
            });
            guarded([&] { cursor->statement.bind(1, offset); });
            ++cursorStatements_;
            cursor->sort = sort;
            cursor->hidden = hidden;
            cursor->offset = offset;
        }
        PageCursor& current = *cursor;
        pageCursors_.push_back(std::move(cursor));

        auto lookup =
            guarded([&] { return handle_->prepare("SELECT payload FROM entries WHERE path=?"); });
        std::vector<FileItem> rows;
        std::size_t bytes = 0;
        std::int64_t cost = 0;
        while (static_cast<std::int64_t>(rows.size()) < limit && !current.ended) {
            checkCancelled();
            std::string path;
            if (current.pending) {
                path = *current.pending;
            } else {
                if (!step(current.statement)) {
                    current.ended = true;
                    break;
                }
                const auto column = current.statement.text(0);
                if (current.statement.isNull(0) || column.empty() || column.size() > maximumPayload)
                    throw ServiceError("Invalid stored listing path.");
                path = std::string(column);
            }
            lookup.reset();
            bindText(lookup, 1, path);
            if (!step(lookup))
                throw ServiceError("Missing stored listing row.");
            const auto payload = lookup.blob(0);
            if (payload.empty() || payload.size() > maximumPayload)
                throw ServiceError("Invalid stored listing row.");
            if (bytes + payload.size() > byteBudget) {
                current.pending = path;
                break;
            }
            FileItem row = item(lookup, 0);
            if (row->path != path)
                throw ServiceError("Stored listing path does not match its index.");
            const auto rowCost = listingRowCost(row);
            if (maximumCost && cost + rowCost > *maximumCost) {
                current.pending = path;
                break;
            }
            bytes += payload.size();
            cost += rowCost;
            rows.push_back(std::move(row));
            current.pending.reset();
            ++current.offset;
        }
        return rows;
    } catch (...) {
        pageCursors_.clear();
        throw;
    }
}

std::vector<FileItem> ListingDatabase::offsetPage(std::int64_t offset, std::int64_t limit,
                                                  const FileSortOrder& sort, bool hidden,
                                                  std::optional<std::int64_t> maximumCost) {
    const auto inner = order(sort);
    auto outer = inner;
    for (std::size_t at = outer.find("path COLLATE"); at != std::string::npos;
         at = outer.find("path COLLATE", at + 14))
        outer.replace(at, 12, "e.path COLLATE");
    auto statement = guarded([&] {
        return handle_->prepare("SELECT e.payload,e.path FROM (SELECT path FROM entries" +
                                visibility(hidden) + " ORDER BY " + inner +
                                " LIMIT ? OFFSET ?) AS wanted CROSS JOIN entries AS e WHERE "
                                "e.path=wanted.path ORDER BY " +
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

std::set<std::string> ListingDatabase::existingPaths(const std::vector<std::string>& paths,
                                                     bool hidden) {
    if (paths.size() > maximumLookup || totalBytes(paths) > byteBudget)
        throw ServiceError("Listing lookup batch is too large.");
    auto statement = guarded([&] {
        return handle_->prepare("SELECT 1 FROM entries WHERE path=?" + visibility(hidden, true));
    });
    std::set<std::string> found;
    for (const auto& path : paths) {
        checkCancelled();
        statement.reset();
        bindText(statement, 1, path);
        if (step(statement))
            found.insert(path);
    }
    return found;
}

std::vector<FileItem> ListingDatabase::metadata(const std::vector<std::string>& paths) {
    if (paths.size() > maximumLookup)
        throw ServiceError("Listing lookup batch is too large.");
    auto statement =
        guarded([&] { return handle_->prepare("SELECT payload FROM entries WHERE path=?"); });
    std::vector<FileItem> rows;
    std::size_t bytes = 0;
    for (const auto& path : paths) {
        checkCancelled();
        statement.reset();
        bindText(statement, 1, path);
        if (!step(statement))
            continue;
        const auto payload = statement.blob(0);
        if (bytes + payload.size() > byteBudget)
            throw ServiceError("Listing lookup exceeds its byte budget.");
        bytes += payload.size();
        FileItem row = item(statement, 0);
        if (row->path != path)
            throw ServiceError("Stored listing path does not match its lookup.");
        rows.push_back(std::move(row));
    }
    return rows;
}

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

void ListingDatabase::scanOrderedPaths(
    const FileSortOrder& sort, bool hidden,
    const std::function<bool(std::int64_t, const std::string&)>& visit) {
    auto statement = guarded([&] {
        return handle_->prepare("SELECT path FROM entries" + visibility(hidden) + " ORDER BY " +
                                order(sort));
    });
    for (std::int64_t position = 0; step(statement); ++position) {
        checkCancelled();
        const auto path = statement.text(0);
        if (statement.isNull(0) || path.size() > maximumPayload)
            throw ServiceError("Invalid stored listing path.");
        if (!visit(position, std::string(path)))
            return;
    }
}

std::set<std::string> ListingDatabase::selectionPaths(const std::set<std::int64_t>& positions,
                                                      const FileSortOrder& sort, bool hidden) {
    if (positions.empty())
        return {};
    std::set<std::string> found;
    const auto last = *positions.rbegin();
    scanOrderedPaths(sort, hidden, [&](std::int64_t position, const std::string& path) {
        if (positions.contains(position))
            found.insert(path);
        return position < last;
    });
    if (found.size() != positions.size())
        throw ServiceError("Selected listing rows are unavailable.");
    return found;
}

std::map<std::string, std::int64_t>
ListingDatabase::selectionPositions(const std::set<std::string>& paths, const FileSortOrder& sort,
                                    bool hidden) {
    std::map<std::string, std::int64_t> found;
    if (paths.empty())
        return found;
    scanOrderedPaths(sort, hidden, [&](std::int64_t position, const std::string& path) {
        if (paths.contains(path))
            found.emplace(path, position);
        return found.size() < paths.size();
    });
    return found;
}

void ListingDatabase::scanRows(bool hidden, const std::function<bool(const FileItem&)>& visit) {
    auto statement = guarded(
        [&] { return handle_->prepare("SELECT payload,path FROM entries" + visibility(hidden)); });
    while (step(statement)) {
        checkCancelled();
        FileItem row = item(statement, 0);
        if (statement.isNull(1) || statement.text(1) != row->path)
            throw ServiceError("Stored listing path does not match its lookup.");
        if (!visit(row))
            return;
    }
}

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

} // namespace ferrowin
