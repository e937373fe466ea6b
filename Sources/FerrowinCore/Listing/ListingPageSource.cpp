/*
 * Serves reads of one listing snapshot in a fixed order and with a fixed choice about hidden rows.
 * The reads go through withDatabase, which runs them on the actor's strand, so the database, the
 * lease and the count of served rows need no lock. Closing runs on the same strand, and a read
 * that runs after it throws.
 */
#include "Listing/ListingPageSource.hpp"

#include "Listing/StrandCall.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/ServiceError.hpp"
#include "Text/ProposedNames.hpp"

namespace ferrowin {

ListingPageSource::ListingPageSource(asio::any_io_executor executor,
                                     std::shared_ptr<ListingDiskLease> lease, FileSortOrder sort,
                                     bool hidden, Uuid layoutID,
                                     std::optional<std::int64_t> knownCount,
                                     std::shared_ptr<const ListingDatabase::ViewOrder> order)
    : Actor(std::move(executor)), id_(Uuid::random()), layoutID_(layoutID), sort_(sort),
      hidden_(hidden), lease_(std::move(lease)) {
    database_ = std::make_unique<ListingDatabase>(lease_->directory() + "/rows.sqlite", true);
    // The database keeps the lease too, so the folder stays for as long as the database is open.
    database_->setRetainedLease(lease_);
    if (order)
        database_->adoptViewOrder(std::move(order));
    // A count the caller already knows spares a query here. It is the upper bound that selected
    // row positions are checked against later.
    count_ = knownCount ? *knownCount : database_->count(hidden_);
}

template <class T, class Body>
Awaitable<T> ListingPageSource::withDatabase(Body body) {
    // The body is moved into the call, so it owns its arguments until the strand runs it. The
    // database is tested there and not before, because a close may run in between.
    return callOnStrand<T>(strand(), [this, body = std::move(body)](CancellationFlag cancelled) {
        if (!database_)
            throw ServiceError("Listing snapshot is closed.");
        database_->setCancellation(cancelled);
        // The flag belongs to this call alone. The destructor withdraws it on a throw as well, so
        // the next call does not run under an old cancellation.
        struct Reset {
            ListingDatabase* database;
            ~Reset() { database->setCancellation(nullptr); }
        } reset{database_.get()};
        return body(*database_);
    });
}

Awaitable<std::vector<FileItem>> ListingPageSource::page(std::int64_t offset, std::int64_t limit) {
    return withDatabase<std::vector<FileItem>>([this, offset, limit](ListingDatabase& database) {
        auto rows = database.page(offset, limit, sort_, hidden_);
        rowsServed_ += std::int64_t(rows.size());
        return rows;
    });
}

Awaitable<ListingPageWindow> ListingPageSource::window(std::int64_t offset, std::int64_t limit,
                                                       std::int64_t maximumCost) {
    // This is a plain function and not a coroutine, so a budget out of range throws at the call
    // itself, before anything is queued. Both bounds are allowed values.
    if (maximumCost < minimumWindowCost || maximumCost > maximumWindowCost)
        throw ServiceError("Invalid listing window budget.");
    return withDatabase<ListingPageWindow>(
        [this, offset, limit, maximumCost](ListingDatabase& database) {
            ListingPageWindow window;
            window.start = offset;
            window.rows = database.page(offset, limit, sort_, hidden_, maximumCost);
            // The cost is added up from the rows that came back, not taken from the budget.
            for (const auto& row : window.rows)
                window.estimatedCost += ListingPageWindow::cost(row);
            rowsServed_ += std::int64_t(window.rows.size());
            return window;
        });
}

Awaitable<std::vector<FileItem>> ListingPageSource::metadata(std::vector<std::string> paths) {
    return withDatabase<std::vector<FileItem>>(
        [this, paths = std::move(paths)](ListingDatabase& database) {
            auto rows = database.metadata(paths);
            rowsServed_ += std::int64_t(rows.size());
            return rows;
        });
}

Awaitable<std::string> ListingPageSource::proposedCreationName(std::string name, std::string folder,
                                                               bool directory) {
    return withDatabase<std::string>([this, name = std::move(name), folder = std::move(folder),
                                      directory](ListingDatabase& database) {
        // The root already ends in a slash: "a" in "/" becomes "/a", and in "/home" it becomes
        // "/home/a". The same test serves the wanted name and the search for a free one, so both
        // follow the same setting for hidden rows.
        const auto exists = [&](const std::string& candidate) {
            const auto path = (folder == "/" ? "/" : folder + "/") + candidate;
            return !database.existingPaths({path}, hidden_).empty();
        };
        // A free name comes back unchanged; only a taken one goes on to the search for an
        // alternative.
        if (!exists(name))
            return name;
        return ConflictNames::proposed(name, directory, std::nullopt, exists);
    });
}

Awaitable<std::map<std::string, std::int64_t>>
ListingPageSource::positions(std::vector<std::string> paths) {
    return withDatabase<std::map<std::string, std::int64_t>>(
        [this, paths = std::move(paths)](ListingDatabase& database) {
            return database.positions(paths, sort_, hidden_);
        });
}

Awaitable<std::set<std::string>>
ListingPageSource::selectionPaths(std::set<std::int64_t> positions) {
    return withDatabase<std::set<std::string>>(
        [this, positions = std::move(positions)](ListingDatabase& database) {
            // The set is ordered, so its last element is the largest and one comparison covers the
            // upper bound: with 10 rows, position 9 passes and 10 throws. An empty set has no last
            // element and skips the check.
            if (!positions.empty() && *positions.rbegin() >= count_)
                throw ServiceError("Selected listing row is out of range.");
            return database.selectionPaths(positions, sort_, hidden_);
        });
}

Awaitable<std::map<std::string, std::int64_t>>
ListingPageSource::selectionPositions(std::set<std::string> paths) {
    return withDatabase<std::map<std::string, std::int64_t>>(
        [this, paths = std::move(paths)](ListingDatabase& database) {
            return database.selectionPositions(paths, sort_, hidden_);
        });
}

Awaitable<std::set<std::string>>
ListingPageSource::matchingPaths(std::function<bool(const FileItem&)> test) {
    return withDatabase<std::set<std::string>>(
        [this, test = std::move(test)](ListingDatabase& database) {
            // When hidden rows are left out, they are refused here before the caller's test sees
            // them. The test runs on the strand, so other reads of this source wait until it has
            // gone through the rows.
            return database.matchingPaths(hidden_, [&](const FileItem& item) {
                return (hidden_ || !item->hidden) && test(item);
            });
        });
}

Awaitable<std::vector<bool>> ListingPageSource::anyMatching(std::vector<ListingRowTest> tests) {
    return withDatabase<std::vector<bool>>(
        [this, tests = std::move(tests)](ListingDatabase& database) {
            return database.anyMatching(hidden_, tests);
        });
}

Awaitable<void> ListingPageSource::readSelection(ListingSelectionKeys keys,
                                                 std::function<void(ListingSelectionRead&)> read) {
    return withDatabase<void>(
        [this, keys = std::move(keys), read = std::move(read)](ListingDatabase& database) {
            // Only keys given as positions can be out of range; the other kinds skip this check.
            if (keys.kind == ListingSelectionKeys::Kind::positions && !keys.positions.empty() &&
                *keys.positions.rbegin() >= count_)
                throw ServiceError("Selected listing row is out of range.");
            // The reader lives on this stack frame and works on the open database, so the callback
            // must finish with it before returning and must not keep the reference.
            ListingSelectionRead reader(database, sort_, hidden_);
            read(reader);
        });
}

Awaitable<void> ListingPageSource::close() {
    // Does not go through withDatabase, so closing twice does nothing instead of throwing. The
    // database is released before the lease, so its files are closed before this source lets go of
    // their folder.
    return callOnStrand<void>(strand(), [this](CancellationFlag) {
        database_.reset();
        lease_.reset();
    });
}

} // namespace ferrowin
