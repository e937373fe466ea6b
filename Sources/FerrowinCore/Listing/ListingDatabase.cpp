#include "Listing/ListingDatabase.hpp"

#include "Listing/ListingDatabaseSupport.hpp"
#include "Listing/ListingDiskLease.hpp"
#include "Model/ServiceError.hpp"
#include "Text/Collation.hpp"
#include "Text/ItemOrder.hpp"

#include <cmath>
#include <limits>

namespace ferrowin {
namespace {

// Rows are kept in the order they arrive, with the path's key as an index of its own: a folder
// arrives in no order of its paths, and a table keyed by them would take every row, payload and
// all, onto a random page of a tree the size of the whole listing, where the key's index is a
// tenth of it. The key keeps its meaning: unique and never absent. Two paths are the same row
// exactly when their bytes are the same (comparePaths, the listing's tie-break, orders every
// other pair), so the key compares bytes, and finding a path costs no normalisation. The key's
// index is named, so that a writer may leave it out while a folder is read (deferPathIndex).
//
// `namekey` is the collation key of the name (text::collationKey, the one comparison of names):
// the order of names is the order of their keys' bytes, so the index of a name order compares
// bytes where it would call the collator at every step of every insert. The name itself is in
// the path and the payload; no query reads it alone.
//
// Only rows still waiting for their details are handed out by arrival (the claim query asks
// for pending=1 by sequence), so only they are in that index: a listing that arrives with its
// details complete writes no entry there. Links are few, and the window asks after every snapshot
// whether the folder holds one: only they are in the index of `link`, so that the answer reads
// them alone where a scan would decode every row.
constexpr const char* schema =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "CREATE TABLE entries(\n"
    "  path TEXT NOT NULL, payload BLOB NOT NULL,\n"
    "  directory INTEGER NOT NULL, hidden INTEGER NOT NULL,\n"
    "  namekey BLOB NOT NULL, size INTEGER NOT NULL, type TEXT NOT NULL,\n"
    "  modified REAL NOT NULL, created REAL NOT NULL, accessed REAL NOT "
    "NULL,\n"
    "  owner TEXT NOT NULL, grp TEXT NOT NULL, permissions INTEGER NOT "
    "NULL,\n"
    "  pending INTEGER NOT NULL DEFAULT 0, sequence INTEGER NOT NULL, link INTEGER NOT NULL\n"
    ");\n"
    "CREATE UNIQUE INDEX entries_path ON entries(path);\n"
    "CREATE INDEX pending_entries ON entries(sequence) WHERE pending=1;\n"
    "CREATE INDEX link_entries ON entries(hidden) WHERE link=1;";

constexpr const char* pathIndex = "CREATE UNIQUE INDEX entries_path ON entries(path);";

// The writer's file layout and log, set before the schema makes the file; its page cache is
// the 2 MiB of every connection, so that a large folder's listing costs disk, not memory. Rows of
// a folder are written in random order of their paths, so nearly every row dirties an index page
// of its own: each page written costs a log frame and, at the checkpoint, a copy. Pages of 4 KiB
// cut the bytes written and read by about a third against 8 KiB at a million rows (the rows
// themselves are appended, and a reader fetches one small page per row); 2 KiB pages write less
// again but cost more in calls and tree depth than they save. A checkpoint per 56 MiB of log
// copies a page dirtied by several commits once, and leaves room for one held transaction below
// the browser's 128 MiB rotation size, which would copy the whole file.
constexpr const char* writerPragmas = "PRAGMA page_size=4096; PRAGMA wal_autocheckpoint=14336;";

// The file lives as long as its lease, within one run of the application: after a crash of
// the system it is never opened again but scavenged with its folder. Its files are disposable
// storage (the log written in large gathered writes). For the same reason freed space is not
// overwritten: SQLite may be built to zero it, which also zeroes every page the file gains.
constexpr const char* writerSync = "PRAGMA secure_delete=OFF;";

constexpr const char* upsert =
    "INSERT INTO entries VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)\n"
    "ON CONFLICT(path) DO UPDATE SET payload=excluded.payload,\n"
    "  directory=excluded.directory, hidden=excluded.hidden,\n"
    "  namekey=excluded.namekey,\n"
    "  size=excluded.size, type=excluded.type, modified=excluded.modified,\n"
    "  created=excluded.created, accessed=excluded.accessed, owner=excluded.owner,\n"
    "  grp=excluded.grp, permissions=excluded.permissions,\n"
    "  sequence=CASE WHEN entries.pending=1 AND excluded.pending=1 THEN entries.sequence ELSE "
    "excluded.sequence END,\n"
    "  pending=excluded.pending, link=excluded.link";

// The upsert's two halves for a writer without the path's index, which finds the row itself: the
// same parameters, and the row's place as the 17th.
constexpr const char* insertRow = "INSERT INTO entries VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,"
                                  "?12,?13,?14,?15,?16)";
constexpr const char* updateRow =
    "UPDATE entries SET payload=?2, directory=?3, hidden=?4, namekey=?5, size=?6, type=?7,\n"
    "  modified=?8, created=?9, accessed=?10, owner=?11, grp=?12, permissions=?13,\n"
    "  sequence=CASE WHEN pending=1 AND ?14=1 THEN sequence ELSE ?15 END, pending=?14,\n"
    "  link=?16 WHERE rowid=?17 AND path=?1";

OrderColumn keyColumn(SortKey key) {
    switch (key) {
    case SortKey::name:
        return {"namekey"};
    case SortKey::size:
        return {"size"};
    case SortKey::type:
        return {"type", "listingNatural"};
    case SortKey::modified:
        return {"modified"};
    case SortKey::created:
        return {"created"};
    case SortKey::accessed:
        return {"accessed"};
    case SortKey::owner:
        return {"owner", "listingNatural"};
    case SortKey::group:
        return {"grp", "listingNatural"};
    case SortKey::permissions:
        return {"permissions"};
    case SortKey::location:
        return {"path", "listingNatural"};
    }
    return {"namekey"};
}

bool finite(const FileItemFields& f) {
    return std::isfinite(f.modified) && std::isfinite(f.created) && std::isfinite(f.accessed);
}

sqlite::Bytes asBytes(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Of the fields alone; the store's needsDetails() reads a shared row.
bool fieldsNeedDetails(const FileItemFields& f) {
    return f.metadataComplete == false && f.metadataVersion && !f.metadataVersion->empty();
}

} // namespace

std::int64_t listingRowCost(const FileItem& item) {
    const auto& f = item.fields();
    const auto size = [](const std::optional<std::string>& text) {
        return text ? static_cast<std::int64_t>(text->size()) : 0;
    };
    const std::int64_t bytes =
        static_cast<std::int64_t>(f.path.size() + f.name.size() + f.type.size()) +
        size(f.ownerName) + size(f.groupName) + size(f.folderIdentity) + size(f.parentIdentity) +
        size(f.thumbnailVersion) + size(f.metadataVersion) + size(f.entryIdentity) +
        size(f.typeIdentifier);
    return 1024 + 2 * bytes;
}

ListingDatabase::ListingDatabase(const std::string& path, bool reading) : reading_(reading) {
    try {
        handle_ = sqlite::Connection::open(
            path, reading ? sqlite::OpenMode::readOnly : sqlite::OpenMode::readWriteCreate,
            sqlite::Storage::disposable);
    } catch (const sqlite::SqliteError& error) {
        throw ServiceError(std::string("Cannot open temporary listing storage: ") + error.what());
    }
    try {
        guarded([&] {
            handle_->setBusyTimeout(1000);
            handle_->setInterruptCheck(1000, [this] { return isCancelled(cancelled_); });
            handle_->addCollation("listingNatural", text::localizedStandardCompare);
            handle_->addCollation("listingPath", comparePaths);
            handle_->execute("PRAGMA cache_size=-2048; PRAGMA temp_store=MEMORY; PRAGMA "
                             "trusted_schema=OFF; PRAGMA mmap_size=0; PRAGMA threads=0;");
            if (!reading) {
                handle_->execute(writerPragmas);
                handle_->execute(schema);
                handle_->execute(writerSync);
            } else {
                handle_->execute("PRAGMA query_only=ON; BEGIN;");
                // The first read fixes the view this connection keeps; one row is as good as
                // counting them all.
                handle_->prepare("SELECT 1 FROM entries LIMIT 1").step();
            }
        });
    } catch (...) {
        handle_.reset();
        throw;
    }
}

ListingDatabase::~ListingDatabase() {
    pageCursors_.clear();
    upsert_.reset();
    insertRow_.reset();
    updateRow_.reset();
    handle_.reset();
}

void ListingDatabase::deferPathIndex() {
    if (reading_ || pathRows_ || nextSequence_ != 0)
        return;
    runScript("DROP INDEX entries_path;");
    pathRows_ = std::make_shared<ListingPathRows>();
    writtenOrder_ = std::make_shared<ListingWrittenOrder>();
}

void ListingDatabase::indexPaths() {
    if (!pathRows_)
        return;
    commitHeldWrites();
    immediately([&] { execute(pathIndex); });
    pathRows_.reset();
    writtenOrder_.reset();
    insertRow_.reset();
    updateRow_.reset();
}

void ListingDatabase::fail(const sqlite::SqliteError& error, const char* prefix) {
    if (error.interrupted()) {
        pageCursors_.clear();
        checkCancelled();
    }
    throw ServiceError(prefix + std::string(error.what()));
}

bool ListingDatabase::step(sqlite::Statement& statement) {
    try {
        return statement.step();
    } catch (const sqlite::SqliteError& error) {
        fail(error, readFailed);
    }
}

void ListingDatabase::bindText(sqlite::Statement& statement, int index, std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        throw ServiceError("Invalid listing text.");
    guarded([&] { statement.bind(index, text); });
}

FileItem ListingDatabase::item(const sqlite::Statement& statement, int column) const {
    const auto payload = statement.blob(column);
    if (payload.empty() || payload.size() > maximumPayload)
        throw ServiceError("Invalid stored listing row.");
    return json::decode<FileItem>({reinterpret_cast<const char*>(payload.data()), payload.size()});
}

void ListingDatabase::execute(const std::string& sql) {
    commitHeldWrites();
    runScript(sql.c_str());
}

void ListingDatabase::refuseAfterLostWrites() const {
    if (lostHeldWrites_)
        throw ServiceError(std::string(storageFailed) + "earlier rows were rolled back.");
}

void ListingDatabase::runScript(const char* sql) {
    refuseAfterLostWrites();
    guarded([&] { handle_->execute(sql); });
}

void ListingDatabase::commitHeldWrites() {
    if (heldBatches_ == 0)
        return;
    heldBatches_ = 0;
    try {
        runScript("COMMIT;");
    } catch (...) {
        rollBackHeldWrites();
        throw;
    }
}

// A failed write inside the held transaction takes the earlier held batches with it (an
// interrupted statement may already have rolled it back), so from then on the connection writes
// nothing and makes no order for readers: no reader ever sees a listing that lacks rows its
// writer stored.
void ListingDatabase::rollBackHeldWrites() noexcept {
    const bool earlier = heldBatches_ > 1 || (heldBatches_ == 0 && holdLimit_ > 0);
    heldBatches_ = 0;
    // Rows it added are gone again.
    writtenOrder_.reset();
    try {
        if (handle_->inTransaction())
            handle_->execute("ROLLBACK;");
    } catch (...) {
    }
    if (earlier)
        lostHeldWrites_ = true;
}

// A batch's rows checked and encoded before any of them is written, so that a bad row leaves the
// held transaction as it was. A row still holding the text it was read from is stored as that
// text: it reads back as the same fields, and is not encoded a second time.
std::vector<ListingDatabase::Payload>
ListingDatabase::encodedBatch(const std::vector<FileItem>& items) const {
    if (items.size() > maximumBatch)
        throw ServiceError("Listing write batch is too large.");
    if (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - nextSequence_) <
        items.size())
        throw ServiceError("Listing sequence is exhausted.");
    const auto checkText = [](std::string_view text) {
        if (text.find('\0') != std::string_view::npos)
            throw ServiceError("Invalid listing text.");
    };
    std::vector<Payload> payloads;
    payloads.reserve(items.size());
    for (const auto& row : items) {
        checkCancelled();
        const auto& f = row.fields();
        if (!finite(f))
            throw ServiceError("Invalid listing dates for " + f.path + ".");
        Payload payload{row.takeText(), {}};
        if (!payload.kept || payload.kept.bytes().size() > maximumPayload) {
            payload.kept = {};
            payload.encoded = json::encode(row);
        }
        if (payload.bytes().size() > maximumPayload)
            throw ServiceError("Listing row is too large: " + f.path + ".");
        checkText(f.path);
        checkText(f.name);
        checkText(f.type);
        if (f.ownerName)
            checkText(*f.ownerName);
        if (f.groupName)
            checkText(*f.groupName);
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

void ListingDatabase::store(const std::vector<FileItem>& items,
                            const std::set<std::string>& preservingClaims) {
    if (holdLimit_ > 0 && heldBatches_ > 0) {
        // A batch refused before its first write counts towards the held transaction too.
        ++heldBatches_;
        const auto payloads = encodedBatch(items);
        writeBatch(items, payloads, preservingClaims);
        return;
    }
    const auto payloads = encodedBatch(items);
    runScript("BEGIN IMMEDIATE;");
    heldBatches_ = holdLimit_ > 0 ? 1 : 0;
    writeBatch(items, payloads, preservingClaims);
}

// Writes one checked batch into the open transaction and commits it, or leaves it held. A
// failure rolls the transaction back.
void ListingDatabase::writeBatch(const std::vector<FileItem>& items,
                                 const std::vector<Payload>& payloads,
                                 const std::set<std::string>& preservingClaims) {
    try {
        // Prepared once per connection: their texts are the same for every batch.
        const auto prepared = [&](std::optional<sqlite::Statement>& statement, const char* sql) {
            if (!statement)
                statement = guarded([&] { return handle_->prepare(sql); });
            return &*statement;
        };
        sqlite::Statement* upsertStatement = pathRows_ ? nullptr : prepared(upsert_, upsert);
        sqlite::Statement* insertStatement = pathRows_ ? prepared(insertRow_, insertRow) : nullptr;
        sqlite::Statement* updateStatement = pathRows_ ? prepared(updateRow_, updateRow) : nullptr;
        std::string ownerID;
        std::string groupID;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto& f = items[i].fields();
            const auto payload = payloads[i].bytes();
            if (!f.ownerName)
                ownerID = std::to_string(f.owner);
            if (!f.groupName)
                groupID = std::to_string(f.group);
            const std::int64_t sequence = ++nextSequence_;
            const auto bindRow = [&](sqlite::Statement& statement) {
                statement.reset();
                guarded([&] {
                    // The item, its payload and the ids' texts outlive the step: SQLite copies no
                    // text or key.
                    statement.bindUncopied(1, f.path)
                        .bindUncopied(2, asBytes(payload))
                        .bind(3, f.isDirectory ? 1 : 0)
                        .bind(4, f.hidden ? 1 : 0)
                        .bindUncopied(5, asBytes(collationKey(items[i], CollatedText::name)))
                        .bind(6, f.size)
                        .bindUncopied(7, f.type)
                        .bind(8, f.modified)
                        .bind(9, f.created)
                        .bind(10, f.accessed)
                        .bindUncopied(11, f.ownerName ? *f.ownerName : ownerID)
                        .bindUncopied(12, f.groupName ? *f.groupName : groupID)
                        .bind(13, static_cast<std::int64_t>(f.permissions))
                        .bind(14,
                              fieldsNeedDetails(f) && !preservingClaims.contains(f.path) ? 1 : 0)
                        .bind(15, sequence)
                        .bind(16, f.isSymlink ? 1 : 0);
                });
            };
            if (upsertStatement) {
                bindRow(*upsertStatement);
                step(*upsertStatement);
                continue;
            }
            // Without the path's index: the row the map names that holds the path, else a new one.
            bool updated = false;
            for (const auto row : pathRows_->candidates(f.path)) {
                bindRow(*updateStatement);
                guarded([&] { updateStatement->bind(17, row); });
                step(*updateStatement);
                if (handle_->changes() == 1) {
                    // A row written twice may have moved: readers sort again.
                    writtenOrder_.reset();
                    updated = true;
                    break;
                }
            }
            if (!updated) {
                bindRow(*insertStatement);
                step(*insertStatement);
                pathRows_->add(f.path, handle_->lastInsertRowid());
                if (writtenOrder_ && !writtenOrder_->add(handle_->lastInsertRowid(), items[i]))
                    writtenOrder_.reset();
            }
        }
        // Done, and no binding left to the batch's bytes.
        for (auto* statement : {upsertStatement, insertStatement, updateStatement})
            if (statement)
                statement->reset();
        if (holdLimit_ == 0)
            runScript("COMMIT;");
        else if (heldBatches_ >= holdLimit_)
            commitHeldWrites();
    } catch (...) {
        for (auto* statement : {&upsert_, &insertRow_, &updateRow_})
            if (*statement)
                (*statement)->reset();
        rollBackHeldWrites();
        throw;
    }
}

std::vector<OrderColumn> orderColumns(const FileSortOrder& sort) {
    std::vector<OrderColumn> columns;
    if (sort.foldersFirst)
        columns.push_back({"directory", nullptr, false});
    auto key = keyColumn(sort.key);
    key.ascending = sort.ascending;
    columns.push_back(std::move(key));
    columns.push_back({"path", "listingPath", true});
    return columns;
}

std::string ListingDatabase::order(const FileSortOrder& sort) {
    std::string text;
    for (const auto& column : orderColumns(sort))
        text +=
            (text.empty() ? "" : ",") + column.expression() + (column.ascending ? " ASC" : " DESC");
    return text;
}

std::int64_t ListingDatabase::prepare(const FileSortOrder& sort, bool hidden) {
    prepareOrder(sort, hidden);
    return count(hidden);
}

void ListingDatabase::prepareOrder(const FileSortOrder& sort, bool hidden) {
    // A reader for this order is opened next, and sees only what was committed.
    commitHeldWrites();
    if (orderPolicy_ != sort || orderHidden_ != hidden) {
        immediately([&] {
            execute("DROP INDEX IF EXISTS listing_order;");
            execute(orderIndexDefinition(sort, hidden));
        });
        orderPolicy_ = sort;
        orderHidden_ = hidden;
    }
}

std::shared_ptr<const ListingDatabase::ViewOrder>
ListingDatabase::writtenOrder(const FileSortOrder& sort, bool hidden) {
    if (reading_ || !writtenOrder_ || !ListingWrittenOrder::keeps(sort))
        return nullptr;
    auto order = std::make_shared<ViewOrder>();
    order->sort = sort;
    order->hidden = hidden;
    order->rows = writtenOrder_->places(sort, hidden);
    return order;
}

std::int64_t ListingDatabase::count(bool hidden) {
    auto statement = guarded([&] {
        return handle_->prepare(std::string("SELECT COUNT(*) FROM entries") +
                                (hidden ? "" : " WHERE hidden=0"));
    });
    if (!step(statement))
        throw ServiceError("Missing listing count.");
    return statement.int64(0);
}

void ListingDatabase::copy(ListingDatabase& destination, CancellationFlag cancelled) {
    ferrowin::checkCancelled(cancelled);
    commitHeldWrites();
    refuseAfterLostWrites();
    destination.execute("PRAGMA journal_mode=DELETE;");
    if (destination.retainedLease_)
        destination.retainedLease_->prepareRollbackJournal();
    std::optional<sqlite::Backup> backup;
    try {
        backup.emplace(*destination.handle_, *handle_);
    } catch (const sqlite::SqliteError&) {
        throw ServiceError("Cannot rotate temporary listing storage.");
    }
    try {
        bool more = true;
        while (more) {
            ferrowin::checkCancelled(cancelled);
            more = backup->step(128);
        }
        backup->finish();
    } catch (const sqlite::SqliteError& error) {
        if (error.interrupted()) {
            destination.pageCursors_.clear();
            ferrowin::checkCancelled(cancelled);
        }
        throw ServiceError(std::string(storageFailed) + error.what());
    }
    destination.execute("PRAGMA journal_mode=WAL;");
    if (destination.retainedLease_)
        destination.retainedLease_->sealFiles(false, true);
    destination.nextSequence_ = nextSequence_;
    // The copy keeps every row's place: the map finds the destination's rows as it found these.
    destination.pathRows_ = pathRows_;
    destination.writtenOrder_ = writtenOrder_;
    destination.orderPolicy_ = orderPolicy_;
    destination.orderHidden_ = orderHidden_;
}

} // namespace ferrowin
