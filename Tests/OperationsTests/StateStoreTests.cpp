/*
 * The tests run the store's coroutines through the fixture's await, which turns a failed operation
 * into an exception in the test body. They follow a value from saving to loading, then the ways
 * this can fail: a closed store, a path that cannot be opened, a damaged file and a broken table.
 * Several open a second store or a plain SQLite connection on the same file, to check what is on
 * disk and not just what the first store remembers.
 */
#include "QueueFixture.hpp"

#include "Platform/Sqlite/Sqlite.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace ferrowin::testing {
namespace {

// A small value to store. The order in jsonFields is the order of the encoded text, which the raw
// byte check in SavesAndLoads depends on.
struct Sample {
    std::string name;
    double value = 0;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("name", &Sample::name), json::field("value", &Sample::value)};
    }
    bool operator==(const Sample&) const = default;
};

using StateStoreTest = QueueFixture;

// Gives the message of a ServiceError, "other: " and the text for another standard exception, and
// an empty string when nothing was thrown. Comparing with an exact message therefore checks the
// exception type too, while comparing with "" only checks that something was thrown.
std::string message(const std::function<void()>& action) {
    try {
        action();
    } catch (const ServiceError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

TEST_F(StateStoreTest, CreatesItsFoldersPrivatelyAndKeepsRowsAcrossOpenings) {
    struct stat status {};
    // The fixture names this folder but does not make it, so its existence and mode come from the
    // store's constructor.
    ASSERT_EQ(::stat((folder.path() / "state").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    await(store->save(Sample{"a", 1}, "preferences"));
    await(store->close());
    auto reopened = std::make_shared<StateStore>(main.executor(), databasePath);
    EXPECT_EQ(await(reopened->load<Sample>("preferences")), (Sample{"a", 1}));
    auto db = sqlite::Connection::open(databasePath, sqlite::OpenMode::readOnly);
    EXPECT_EQ(*db.queryInt64("SELECT count(*) FROM state"), 1);
    // WAL mode is recorded in the database file, so a new connection reports what the store set.
    auto mode = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
}

TEST_F(StateStoreTest, SavesAndLoads) {
    // Saving twice leaves one row with the second value.
    await(store->save(Sample{"first", 1}, "k"));
    await(store->save(Sample{"second", 2}, "k"));
    EXPECT_EQ(await(store->load<Sample>("k")), (Sample{"second", 2}));
    // Never written: absent.
    EXPECT_EQ(await(store->load<Sample>("never")), std::nullopt);
    // An empty blob: absent.
    await(store->saveBytes("empty", ""));
    EXPECT_EQ(await(store->load<Sample>("empty")), std::nullopt);
    // A value of another type: the decoder's error, and the row stays.
    await(store->save(std::vector<int>{1, 2}, "list"));
    // The row holds a JSON array where Sample needs an object. Loading it as its own type
    // afterwards shows that the failed decoding did not remove it.
    EXPECT_THROW(await(store->load<Sample>("list")), json::JsonError);
    EXPECT_EQ(await(store->load<std::vector<int>>("list")), (std::vector<int>{1, 2}));
    // A value that cannot be encoded is refused, and the earlier value survives.
    EXPECT_NE(message([&] {
                  // JSON has no way to write NaN, so encoding fails. The load below shows that the
                  // row was not overwritten first.
                  await(store->save(Sample{"nan", std::numeric_limits<double>::quiet_NaN()}, "k"));
              }),
              "");
    EXPECT_EQ(await(store->load<Sample>("k")), (Sample{"second", 2}));
    // The value is stored as compact JSON text.
    EXPECT_EQ(await(store->loadBytes("k")), "{\"name\":\"second\",\"value\":2}");
}

TEST_F(StateStoreTest, AfterCloseEverythingFailsAsUnavailable) {
    await(store->close());
    EXPECT_EQ(message([&] { await(store->save(Sample{}, "k")); }), "Database unavailable");
    EXPECT_EQ(message([&] { await(store->load<Sample>("k")); }), "Database unavailable");
    // Closing a second time must not throw, since an exception here would fail the test.
    await(store->close());
}

TEST_F(StateStoreTest, OpeningFailuresCarryTheirMessages) {
    // The database path is a folder: it cannot be opened.
    std::filesystem::create_directories(folder.path() / "folder.sqlite");
    // The constructor itself opens the database, so the error arrives without awaiting anything.
    EXPECT_EQ(
        message([&] { StateStore(main.executor(), (folder.path() / "folder.sqlite").string()); }),
        "Unable to open state database");
    // A parent that is a file cannot be created.
    const auto file = folder.write("plain", "x");
    EXPECT_NE(message([&] { StateStore(main.executor(), (file / "state.sqlite").string()); }), "");
}

// Garbage, and a real database cut short: each is kept aside under a dated name with its log,
// byte for byte, and the store starts afresh in its place.
TEST_F(StateStoreTest, ADamagedDatabaseIsKeptAsideAndAFreshOneStarted) {
    await(store->save(Sample{"kept", 1}, "k"));
    // 200 rows of 2000 characters make about 400 KB, so half of the file still holds many pages
    // and the cut falls well inside the data.
    for (int i = 0; i < 200; ++i)
        await(store->save(Sample{std::string(2000, 'p'), double(i)}, "row" + std::to_string(i)));
    await(store->close());
    std::string whole;
    const auto contents = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
        // In WAL mode, commits can still sit in the log beside the database. The checkpoint moves
        // them into the main file, so that the bytes read next are the whole database; the block
        // closes the connection before that read.
        auto db = sqlite::Connection::open(databasePath, sqlite::OpenMode::readWrite);
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    whole = contents(databasePath);
    // The garbage has no SQLite header at all. The shortened file keeps a valid header but lacks
    // the pages it counts, so checking the header alone would not find the damage.
    const std::vector<std::pair<const char*, std::string>> damages{
        {"garbage", std::string(4096, 'x')}, {"cut short", whole.substr(0, whole.size() / 2)}};
    for (const auto& [name, bytes] : damages) {
        SCOPED_TRACE(name);
        const auto junk = folder.write(std::string("junk-") + name + "/state.sqlite", bytes);
        auto fresh = std::make_shared<StateStore>(main.executor(), junk.string());
        ASSERT_TRUE(fresh->keptAside());
        const std::filesystem::path aside = *fresh->keptAside();
        EXPECT_EQ(aside.parent_path(), junk.parent_path());
        EXPECT_THAT(
            aside.filename().string(),
            ::testing::MatchesRegex("state-damaged-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\.sqlite"));
        EXPECT_EQ(contents(aside), bytes);
        // The cut database once held this key, so an absent value shows that the new store starts
        // empty and takes over no old rows.
        EXPECT_EQ(await(fresh->load<Sample>("k")), std::nullopt);
        await(fresh->save(Sample{"new", 2}, "k"));
        await(fresh->close());
        // A sound database is opened as it is, and nothing more is kept aside.
        auto again = std::make_shared<StateStore>(main.executor(), junk.string());
        EXPECT_FALSE(again->keptAside());
        EXPECT_EQ(await(again->load<Sample>("k")), (Sample{"new", 2}));
        await(again->close());
    }
}

TEST_F(StateStoreTest, AFailedReadIsAnErrorNotAnAbsentValue) {
    await(store->save(Sample{"kept", 1}, "k"));
    auto other = sqlite::Connection::open(databasePath, sqlite::OpenMode::readWrite);
    // Renaming the table behind the open store makes its next query fail. If load reported that as
    // an absent value, message would return "" and the check would fail.
    other.execute("ALTER TABLE state RENAME TO elsewhere");
    EXPECT_NE(message([&] { await(store->load<Sample>("k")); }), "");
}

TEST_F(StateStoreTest, BootstrapOpensTheStoreOnItsOwnExecutor) {
    // Both executors are the same hand-driven loop, so the single drain in await also runs the
    // work of opening.
    StorageBootstrap bootstrap(main.executor(), main.executor());
    auto opened = await(bootstrap.open((folder.path() / "other" / "state.sqlite").string()));
    await(opened->save(Sample{"b", 2}, "k"));
    EXPECT_EQ(await(opened->load<Sample>("k")), (Sample{"b", 2}));
    // The path is the temporary folder itself, so opening fails and the error comes back through
    // the awaited coroutine.
    EXPECT_EQ(message([&] { await(bootstrap.open(folder.path().string())); }),
              "Unable to open state database");
}

TEST(StateStorePath, FollowsTheEnvironment) {
    ::setenv("TARNQUILL_APP_STATE", "/x/state.sqlite", 1);
    // The application's own variable is used as it stands, as a full file path, while
    // XDG_STATE_HOME only gives the base folder.
    EXPECT_EQ(StateStore::defaultPath(), "/x/state.sqlite");
    ::unsetenv("TARNQUILL_APP_STATE");
    ::setenv("XDG_STATE_HOME", "/y", 1);
    EXPECT_EQ(StateStore::defaultPath(), "/y/Tarnquill/state.sqlite");
    ::setenv("XDG_STATE_HOME", "relative", 1);
    ::setenv("HOME", "/home/z", 1);
    // A relative XDG_STATE_HOME is ignored, as the XDG base directory rules require, and the path
    // falls back to HOME.
    EXPECT_EQ(StateStore::defaultPath(), "/home/z/.local/state/Tarnquill/state.sqlite");
    ::unsetenv("XDG_STATE_HOME");
}

} // namespace
} // namespace ferrowin::testing
