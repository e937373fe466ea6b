/*
 * Exercises the SQLite layer against real databases, in memory or in a temporary folder that is
 * removed after each test. Statements are prepared on a Connection, bound, then stepped or run,
 * while a Transaction that leaves its scope without commit() undoes its work. Failures are
 * expected as SqliteError, whose code, busy and interrupted states are checked. The last tests
 * open several connections on one write-ahead log to compare what an earlier reader, a later
 * reader and the main file hold after commits.
 */
#include "Platform/Sqlite/Sqlite.hpp"

#include "../FerrowinWorkerTests/TestFolders.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace ferrowin::sqlite {
namespace {

namespace fs = std::filesystem;

class SqliteFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "sqlite-XXXXXX").string();
        // mkdtemp replaces the X's in place, so afterwards pattern holds the name of the folder
        // really created.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// Runs a query and gathers its first column. Each text is copied into its own string before the
// next step, because SQLite keeps column memory valid only until then.
std::vector<std::string> names(Connection& db, std::string_view sql) {
    std::vector<std::string> result;
    Statement statement = db.prepare(sql);
    while (statement.step())
        result.emplace_back(statement.text(0));
    return result;
}

TEST_F(SqliteFolder, ValuesRoundTripAndATransactionRollsBackUnlessCommitted) {
    // SQLite is loaded by the first database opened, not by the start of every process that
    // links this layer.
    EXPECT_EQ(dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr);
    Connection db = Connection::open(folder_ / "a.sqlite", OpenMode::readWriteCreate);
    void* sqlite = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(sqlite, nullptr);
    // A successful dlopen with RTLD_NOLOAD still adds a reference to the library, and this gives
    // it back.
    if (sqlite)
        dlclose(sqlite);
    db.execute("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)");
    const std::uint8_t bytes[] = {0, 1, 255};
    // The values are chosen to show a lossy binding: 1 << 40 does not fit in 32 bits, the text has
    // a NUL inside its three bytes, and the empty optional has to come back as NULL.
    db.prepare("INSERT INTO t VALUES(?, ?, ?, ?, ?)")
        .bindAll(std::int64_t{1} << 40, 0.5, std::string("a\0b", 3), Bytes(bytes),
                 std::optional<std::string>())
        .run();
    {
        // No commit() follows, so the row with 2 is undone at the end of the scope. The query
        // below therefore finds the first row, then 3, then nothing.
        Transaction transaction(db);
        db.execute("INSERT INTO t(i) VALUES(2)");
    }
    {
        Transaction transaction(db);
        db.execute("INSERT INTO t(i) VALUES(3)");
        transaction.commit();
    }
    Statement row = db.prepare("SELECT i, r, s, b, n FROM t ORDER BY rowid");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.int64(0), std::int64_t{1} << 40);
    EXPECT_EQ(row.real(1), 0.5);
    EXPECT_EQ(row.text(2), std::string_view("a\0b", 3));
    const Bytes blob = row.blob(3);
    EXPECT_EQ(std::vector<std::uint8_t>(blob.begin(), blob.end()),
              std::vector<std::uint8_t>({0, 1, 255}));
    EXPECT_FALSE(row.optionalText(4));
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.int64(0), 3);
    EXPECT_FALSE(row.step());
}

TEST_F(SqliteFolder, FailuresCarryTheExtendedCode) {
    Connection closed;
    EXPECT_FALSE(closed.isOpen());
    Connection db = Connection::memory();
    db.execute("CREATE TABLE t(k TEXT PRIMARY KEY)");
    db.execute("INSERT INTO t VALUES('a')");
    try {
        db.execute("INSERT INTO t VALUES('a')");
        FAIL() << "a duplicate key was accepted";
    } catch (const SqliteError& error) {
        // The extended code tells a primary key clash from other constraint failures: it is 1555,
        // whose low byte is the plain SQLITE_CONSTRAINT, 19.
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    }
    EXPECT_THROW(db.prepare("SELECT nonsense FROM"), SqliteError);
    // SQLite creates a missing file but not a missing folder, so even readWriteCreate fails here.
    EXPECT_THROW(Connection::open(folder_ / "missing" / "x.sqlite", OpenMode::readWriteCreate),
                 SqliteError);
}

TEST_F(SqliteFolder, AFinalSymbolicLinkIsNotOpened) {
    // The target is made a real database first, so the later failure comes from the link and not
    // from what it points to.
    Connection::open(folder_ / "real.sqlite", OpenMode::readWriteCreate)
        .execute("CREATE TABLE t(x)");
    fs::create_symlink(folder_ / "real.sqlite", folder_ / "link.sqlite");
    EXPECT_THROW(Connection::open(folder_ / "link.sqlite", OpenMode::readWrite), SqliteError);
}

TEST_F(SqliteFolder, CollationsOrderAndAThrowingOneComparesEqual) {
    Connection db = Connection::memory();
    db.addCollation("reversed",
                    [](std::string_view a, std::string_view b) { return b.compare(a); });
    // The exception must not pass through SQLite's C code. The comparison counts as equal instead,
    // which leaves the order to rowid: a, c, b, as inserted.
    db.addCollation("throwing", [](std::string_view, std::string_view) -> int {
        throw std::runtime_error("no");
    });
    db.execute("CREATE TABLE t(s TEXT); INSERT INTO t VALUES('a'),('c'),('b')");
    EXPECT_EQ(names(db, "SELECT s FROM t ORDER BY s COLLATE reversed"),
              (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(names(db, "SELECT s FROM t ORDER BY s COLLATE throwing, rowid"),
              (std::vector<std::string>{"a", "c", "b"}));
}

TEST_F(SqliteFolder, TheInterruptCheckStopsALongStatement) {
    Connection db = Connection::memory();
    int asked = 0;
    // False for the first three calls and true from the fourth, so the statement has to be checked
    // repeatedly before it stops. The recursive query has no end of its own.
    db.setInterruptCheck(1000, [&] { return ++asked > 3; });
    try {
        db.execute("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
                   "SELECT count(*) FROM n");
        FAIL() << "the statement was not interrupted";
    } catch (const SqliteError& error) {
        EXPECT_TRUE(error.interrupted());
    }
    // The counter is already past 3, so a check left in place would go on asking for a stop.
    db.setInterruptCheck(0, {});
    EXPECT_EQ(db.queryInt64("SELECT 7"), 7);
}

TEST_F(SqliteFolder, ABusyDatabaseIsReportedAsBusy) {
    const fs::path path = folder_ / "busy.sqlite";
    Connection first = Connection::open(path, OpenMode::readWriteCreate);
    first.execute("CREATE TABLE t(x)");
    Connection second = Connection::open(path, OpenMode::readWrite);
    // Without a wait, the clash is reported at once.
    second.setBusyTimeout(0);
    Transaction holding(first, Transaction::Kind::exclusive);
    try {
        // Nothing is executed inside this transaction, so the busy error has to come from starting
        // it while the first connection holds its exclusive lock.
        Transaction waiting(second);
        FAIL() << "two writers at once";
    } catch (const SqliteError& error) {
        EXPECT_TRUE(error.busy());
    }
}

// Commits of every size, one row to many times the gathered writes, each read whole by a
// connection opened after it, while one opened earlier keeps its own view.
TEST_F(SqliteFolder, ADisposableLogReachesTheFileAtEveryCommit) {
    const fs::path path = folder_ / "cache.sqlite";
    Connection writer = Connection::open(path, OpenMode::readWriteCreate, Storage::disposable);
    // With automatic checkpoints off, commits stay in the log until the explicit checkpoint at the
    // end, so the readers in the loop depend on what the log holds.
    writer.execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536; "
                   "PRAGMA wal_autocheckpoint=0; CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB)");
    Connection early = Connection::open(path, OpenMode::readOnly, Storage::disposable);
    early.execute("BEGIN");
    // BEGIN alone takes no snapshot; this first read does. It fixes the view at zero rows, which
    // is checked again after all the commits.
    EXPECT_EQ(early.queryInt64("SELECT count(*) FROM t"), 0);
    const std::vector<std::uint8_t> blob(3000, 7);
    std::int64_t rows = 0;
    for (const int size : {1, 2, 40, 700, 1, 3000, 5}) {
        Transaction transaction(writer);
        for (int i = 0; i < size; ++i)
            writer.prepare("INSERT INTO t(v) VALUES(?)").bindAll(Bytes(blob)).run();
        transaction.commit();
        rows += size;
        // Opened anew in each round, so it sees the commit just made: 1 row, then 3, then 43, up
        // to 3749.
        Connection reader = Connection::open(path, OpenMode::readOnly, Storage::disposable);
        EXPECT_EQ(reader.queryInt64("SELECT count(*) FROM t WHERE length(v)=3000"), rows);
        EXPECT_EQ(names(reader, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
    EXPECT_EQ(early.queryInt64("SELECT count(*) FROM t"), 0);
    // Ends the old snapshot first, since a reader still on it would keep the checkpoint from
    // finishing and emptying the log.
    early.execute("COMMIT");
    writer.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    // Opened with the default storage after the checkpoint, to show that the rows also reached the
    // main file.
    Connection durable = Connection::open(path, OpenMode::readOnly);
    EXPECT_EQ(durable.queryInt64("SELECT count(*) FROM t"), rows);
}

// A commit whose frames cannot all be written fails, and no reader ever sees it: on a full
// volume every commit reported done is read whole, and the one that failed is not there.
TEST_F(SqliteFolder, ADisposableLogThatCannotBeWrittenFailsItsCommit) {
    ferrowin::testing::TmpfsMount volume(folder_.string());
    if (!volume.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(volume.error());
    const fs::path path = fs::path(volume.path()) / "cache.sqlite";
    Connection writer = Connection::open(path, OpenMode::readWriteCreate, Storage::disposable);
    writer.execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0; "
                   "CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB)");
    const std::vector<std::uint8_t> blob(3000, 7);
    std::int64_t committed = 0;
    bool failed = false;
    // The cap ends the loop if the volume never fills: 100,000 rows hold 300 MB of blobs alone.
    while (!failed && committed < 100'000) {
        try {
            Transaction transaction(writer);
            // Fewer frames than one gathered write: the whole commit is written at its end.
            for (int i = 0; i < 10; ++i)
                writer.prepare("INSERT INTO t(v) VALUES(?)").bindAll(Bytes(blob)).run();
            transaction.commit();
            // Reached only when commit() returned, so a batch that failed is never counted and the
            // reader below must not find any of its rows.
            committed += 10;
        } catch (const SqliteError&) {
            failed = true;
        }
    }
    ASSERT_TRUE(failed) << "the volume never filled";
    Connection reader = Connection::open(path, OpenMode::readOnly, Storage::disposable);
    EXPECT_EQ(reader.queryInt64("SELECT count(*) FROM t WHERE length(v)=3000"), committed);
    EXPECT_EQ(names(reader, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

} // namespace
} // namespace ferrowin::sqlite
