// Indexed search and recent items end to end: the bundle's real worker asks a Tracker 3 files
// miner that the test starts in a private session bus over a temporary home, and reads a
// recently-used list the test writes.

#include "BundleClient.hpp"
#include "Platform/FileIndex/FileIndex.hpp"
#include "TestFolders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <seccomp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <set>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using testing::makeFolder;
using testing::TemporaryFolder;
using ::testing::UnorderedElementsAre;
using testing::writeFile;

using Clock = std::chrono::steady_clock;
// The worker's own gathering deadline.
constexpr auto gathering = std::chrono::seconds(15);
// The miner indexes at idle priority; on a busy machine that takes a few of those deadlines.
constexpr auto indexing = 4 * gathering;

// Absolute paths, because execve does not search PATH. The tests that need these programs check
// for them first and skip where they are not installed.
const char* const minerProgram = "/usr/libexec/tracker-miner-fs-3";
const char* const extractorProgram = "/usr/libexec/tracker-extract-3";
const char* const sessionProgram = "/usr/bin/dbus-run-session";

// True once something listens on the socket; a path that does not exist yet, or has no listener,
// refuses the connection.
bool connectable(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminator. The zeroed address and the byte held back here leave one at the
    // end.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The miner lowers itself to idle scheduling, under which a busy machine (the test suite runs
// in parallel) may not run it at all: in the test, such requests fail and it keeps the
// ordinary priority of the test.
void keepOrdinaryPriority() {
    // Meant for the child between fork and exec: the filter survives execve and passes to the
    // processes started later. It allows what no rule names. Failures leave through _exit, which
    // does not run the exit handlers or flush the buffers copied from the test process.
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        ::_exit(126);
    for (const int call :
         {SCMP_SYS(sched_setscheduler), SCMP_SYS(sched_setattr), SCMP_SYS(setpriority)})
        if (::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) != 0)
            ::_exit(126);
    if (::seccomp_load(filter) != 0)
        ::_exit(126);
    ::seccomp_release(filter);
}

// A private session bus over the temporary home, with the files miner in it or without any
// index. Everything it starts runs in one process group, ended with the fixture.
class PrivateSession {
public:
    // The folders and the bus configuration must be on disk before start runs, as the new process
    // reads them at once. The home is kept by reference and has to outlive the session.
    PrivateSession(const TemporaryFolder& home, bool withMiner) : home_(home) {
        for (const char* folder : {".config", ".cache", ".local/share", ".tmp", ".services"})
            makeFolder(home / folder);
        // Stays empty without the miner: the configuration then names no service folder, and the
        // bus has nothing to start on demand.
        std::string services;
        if (withMiner) {
            // Only the extractor may be started on demand: the test starts the miner itself.
            writeFile(home / ".services/extract.service",
                      "[D-BUS Service]\nName=org.freedesktop.Tracker3.Miner.Extract\nExec=" +
                          std::string(extractorProgram) + "\n");
            services = "<servicedir>" + home / ".services" + "</servicedir>";
        }
        socket_ = home / ".bus";
        // The bus listens on the socket in the home only, and its policy lets any client own a
        // name and send to any other.
        writeFile(home / ".bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                  "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                  "<busconfig><type>session</type><listen>unix:path=" +
                      socket_ + "</listen>" + services +
                      "<policy context=\"default\"><allow send_destination=\"*\" "
                      "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                      "</policy></busconfig>");
        address = "unix:path=" + socket_;
        start(withMiner);
    }
    ~PrivateSession() {
        // After a failed fork the group is -1, and negating it would send the signal to process 1.
        if (group_ <= 0)
            return;
        ::kill(-group_, SIGTERM);
        // The group gets up to five seconds to end by itself. The wait stops as soon as waitpid
        // returns something other than 0: the leader has ended, or running() had already collected
        // it. SIGKILL then goes to the whole group, for members that outlast their leader.
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until && ::waitpid(group_, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(-group_, SIGKILL);
        ::waitpid(group_, nullptr, WNOHANG);
    }
    // A copy would end the same process group a second time.
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    // Whether the bus answers before the deadline, and its session still runs.
    bool waitForBus(Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            // Asked before the socket, so that a session that has already ended is reported at
            // once and not after the whole deadline.
            if (!running())
                return false;
            if (connectable(socket_))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // waitpid gives 0 while the child lives. The first call after its end collects it and later
    // ones return -1, so the answer stays false from then on.
    bool running() { return group_ > 0 && ::waitpid(group_, nullptr, WNOHANG) == 0; }
    // The end of what the session wrote, for failure and skip messages; empty if there is no log
    // file yet.
    std::string log() const {
        const int fd = ::open((home_ / ".session.log").c_str(), O_RDONLY | O_CLOEXEC);
        std::string text = fd >= 0 ? testing::readAll(fd) : "";
        if (fd >= 0)
            ::close(fd);
        // Keeps the last 2000 bytes: of a log of 5000 bytes, those from offset 3000 on.
        return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
    }

    std::string address;

private:
    void start(bool withMiner) {
        const std::string home = home_.path();
        // This is the whole environment of the session: nothing is inherited, so the account's own
        // folders, settings and bus address do not reach the miner.
        std::vector<std::string> environment = {
            "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_CACHE_HOME=" + home + "/.cache", "XDG_DATA_HOME=" + home + "/.local/share",
            // The miner never indexes below the temporary folder, where the test's home lies.
            "TMPDIR=" + home + "/.tmp", "GSETTINGS_BACKEND=memory", "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8"};
        std::vector<std::string> arguments = {sessionProgram,
                                              "--config-file=" + home + "/.bus.conf", "--"};
        // dbus-run-session keeps its bus only as long as the program it runs. Without the miner a
        // sleep of ten minutes holds the bus open.
        if (withMiner)
            arguments.insert(arguments.end(), {minerProgram, "--initial-sleep=0"});
        else
            arguments.insert(arguments.end(), {"/bin/sleep", "600"});
        const std::string log = home + "/.session.log";
        group_ = ::fork();
        // Both the child and the parent set the process group, so it exists whichever of them runs
        // first: before the program starts, and before the parent can signal the group.
        if (group_ == 0) {
            ::setpgid(0, 0);
            // Has to come before execve, since the program that takes over must already be under
            // the filter.
            keepOrdinaryPriority();
            // The descriptors opened here close at execve; the copies that dup2 makes on 0, 1 and
            // 2 stay open for the program.
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
                ::_exit(127);
            // execve wants arrays of pointers that end in a null pointer. They point into the
            // strings of the two vectors above, which must not change before the call.
            std::vector<char*> argv, envp;
            for (auto& a : arguments)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            for (auto& e : environment)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::setpgid(group_, group_);
    }

    // Only a reference: the folder must be declared before the session, so that it is destroyed
    // after it.
    const TemporaryFolder& home_;
    std::string socket_;
    // The leader's process id, which is also the id of its group. Until a fork succeeds it is not
    // positive, and running() and the destructor take that as no session.
    pid_t group_ = -1;
};

// Reads the query to its end in portions of up to 256; an empty portion ends it. The set drops
// duplicates and keeps the paths sorted, which std::includes relies on in SetUp.
std::set<std::string> indexed(const platform::FileIndexQuery& query) {
    std::set<std::string> paths;
    // While the miner is still starting, the index may not answer. That counts as nothing found
    // yet, and the caller asks again.
    try {
        platform::FileIndexSearch search(query, Clock::now() + gathering);
        for (auto found = search.next(256); !found.empty(); found = search.next(256))
            for (auto& candidate : found)
                paths.insert(candidate.path);
    } catch (const platform::FileIndexUnavailable&) {
    }
    return paths;
}

// A search everywhere carries no folder: the one given is dropped and the request gets an empty
// path.
WorkerRequest indexedSearch(const std::string& folder, const std::string& text,
                            bool contents = false, bool everywhere = false) {
    auto request = WorkerRequest::make(Service::spotlight, everywhere ? "" : folder);
    request.search.query = text;
    request.search.contents = contents;
    request.search.everywhere = everywhere;
    return request;
}

std::vector<std::string> paths(const testing::Listing& listing) {
    std::vector<std::string> out;
    for (const auto& item : listing.items())
        out.push_back(item->path);
    return out;
}

class IndexedSearch : public ::testing::Test {
protected:
    // Missing programs, a bus that does not come up or a miner that ends skip the test, as the
    // machine cannot run it. A miner that runs but does not index in time is a failure.
    void SetUp() override {
        if (::access(minerProgram, X_OK) != 0 || ::access(sessionProgram, X_OK) != 0)
            GTEST_SKIP() << "the Tracker 3 files miner or dbus-run-session is not installed";
        // The word "zanzibar" stands in three of the four files and in none of their names, so
        // only a search of the contents can find it.
        makeFolder(home / "Desktop/sub");
        writeFile(home / "Desktop/notes.txt", "alpha bravo charlie zanzibar\n");
        writeFile(home / "Desktop/report-2024.txt", "quarterly figures\n");
        writeFile(home / "Desktop/sub/inner.txt", "zanzibar once more\n");
        writeFile(home / "top.txt", "zanzibar at the top\n");
        // Started after the files are written, so the miner's first pass over the home meets them
        // all.
        session.emplace(home, true);
        if (!session->waitForBus(Clock::now() + gathering))
            GTEST_SKIP() << "the private session bus could not start here:\n" << session->log();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session->address.c_str(), 1);

        // Ready once every file is indexed, contents included.
        const std::set<std::string> files = {home / "Desktop/notes.txt",
                                             home / "Desktop/report-2024.txt",
                                             home / "Desktop/sub/inner.txt", home / "top.txt"};
        // Leaves out the report, the one file without the word.
        const std::set<std::string> withWord = {home / "Desktop/notes.txt",
                                                home / "Desktop/sub/inner.txt", home / "top.txt"};
        // One deadline of 60 seconds for the whole wait, four times the 15 that each query may
        // take.
        const auto deadline = Clock::now() + indexing;
        for (;;) {
            if (!session->running())
                GTEST_SKIP() << "the files miner could not start here:\n" << session->log();
            platform::FileIndexQuery all, word;
            // Both queries cover the home; the first has no text and so asks for whatever is
            // indexed there.
            all.scope = word.scope = home.path();
            word.text = "zanzibar";
            auto found = indexed(all);
            // The four files need only be among the results, since the home also holds folders and
            // the session's own files.
            const bool complete =
                std::includes(found.begin(), found.end(), files.begin(), files.end());
            // A file can be listed before its text is indexed, so the word has to be found in
            // exactly the three files. That query is made only once the list of files is complete.
            if (complete && indexed(word) == withWord)
                break;
            // A fatal failure in SetUp keeps the test body from running, so no test searches a
            // half-built index.
            ASSERT_LT(Clock::now(), deadline) << "the files miner did not index the home in time:\n"
                                              << session->log();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Members are destroyed in reverse order: the session ends its processes before the home they
    // write to is removed.
    TemporaryFolder home;
    std::optional<PrivateSession> session;
    testing::Client client;
};

TEST_F(IndexedSearch, FindsByNameAndByContentWithinTheScope) {
    const std::string desktop = home / "Desktop";
    // Made once the index is ready. The search through it must give paths below "Desk", as asked
    // for, although the files were indexed below "Desktop".
    ASSERT_EQ(::symlink("Desktop", (home / "Desk").c_str()), 0);
    struct Case {
        const char* label;
        WorkerRequest request;
        std::vector<std::string> found;
    };
    // Upper-case "NOTES" must find notes.txt, and "quarter" must find the text "quarterly
    // figures". In the last case the quote is never closed: taken as syntax it could break the
    // query, taken as text it still finds the word in both files.
    const Case cases[] = {
        {"by name", indexedSearch(desktop, "NOTES"), {desktop + "/notes.txt"}},
        {"by the digits of a name", indexedSearch(desktop, "2024"), {desktop + "/report-2024.txt"}},
        {"by content, in the folder and below",
         indexedSearch(desktop, "zanzibar", true),
         {desktop + "/notes.txt", desktop + "/sub/inner.txt"}},
        {"by the start of a word of the content",
         indexedSearch(desktop, "quarter", true),
         {desktop + "/report-2024.txt"}},
        {"by content everywhere",
         indexedSearch("", "zanzibar", true, true),
         {desktop + "/notes.txt", desktop + "/sub/inner.txt", home / "top.txt"}},
        {"through a link, under the folder asked for",
         indexedSearch(home / "Desk", "inner"),
         {home / "Desk/sub/inner.txt"}},
        {"a quote is text, not query syntax",
         indexedSearch(desktop, "\"zanzibar", true),
         {desktop + "/notes.txt", desktop + "/sub/inner.txt"}},
    };
    for (const auto& c : cases) {
        const auto listing = client.run(c.request);
        // Checked first, because a listing that failed has no results worth comparing. The message
        // reads the failure only when there is one.
        ASSERT_FALSE(listing.failure) << c.label << ": " << *listing.failure;
        ASSERT_EQ(listing.kinds().back(), "complete") << c.label;
        // The order of the results is left open.
        EXPECT_THAT(paths(listing), ::testing::UnorderedElementsAreArray(c.found)) << c.label;
    }
    const auto none = client.run(indexedSearch(desktop, "nothing of the kind"));
    // No batch is sent for an empty result: the closing event is the only one, and it carries the
    // message.
    EXPECT_THAT(none.kinds(), ElementsAre("complete"));
    EXPECT_EQ(none.events.back().message, "No indexed results");
}

TEST(IndexUnavailable, AClearErrorWhenNoIndexRuns) {
    TemporaryFolder home;
    if (::access(sessionProgram, X_OK) != 0)
        GTEST_SKIP() << "dbus-run-session is not installed";
    // Started without the miner, so the bus answers but nobody on it provides an index.
    PrivateSession session(home, false);
    ASSERT_TRUE(session.waitForBus(Clock::now() + gathering)) << session.log();
    testing::Client client;
    // A bus without the index, then no bus at all.
    for (const bool bus : {true, false}) {
        if (bus)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address.c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const auto listing = client.run(indexedSearch(home.path(), "anything"));
        // The error must be the only event: nothing may be reported before it and no "complete"
        // may follow.
        EXPECT_THAT(listing.kinds(), ElementsAre("error")) << bus;
        EXPECT_EQ(listing.events.at(0).message, "The file index is unavailable") << bus;
    }
}

// Writes the time in UTC: 0 gives "1970-01-01T00:00:00Z". That is 20 characters, which leaves room
// in the buffer.
std::string timestamp(std::time_t when) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&when));
    return text;
}

// One entry of the list. The modified time also serves as the time added, and the visited time as
// that of the application's last use. The address is put in as it stands, so it must hold no
// character that XML or a URI would need escaped.
std::string bookmark(const std::string& href, std::time_t modified, std::time_t visited) {
    return "<bookmark href=\"" + href + "\" added=\"" + timestamp(modified) + "\" modified=\"" +
           timestamp(modified) + "\" visited=\"" + timestamp(visited) +
           "\"><info><metadata owner=\"http://freedesktop.org\"><mime:mime-type "
           "type=\"text/plain\"/><bookmark:applications><bookmark:application name=\"editor\" "
           "exec=\"'editor %u'\" modified=\"" +
           timestamp(visited) +
           "\" count=\"1\"/></bookmark:applications></metadata></info></bookmark>";
}

class RecentItems : public ::testing::Test {
protected:
    // Points the home and the data folder at the temporary home, so that the list read is the
    // test's and not that of the account running it.
    void SetUp() override {
        makeFolder(home / ".local/share");
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    }
    // Wraps the entries in a document that declares the "bookmark" and "mime" prefixes they use;
    // without these declarations the prefixes would be unbound.
    void writeList(const std::string& bookmarks) {
        writeFile(home / ".local/share/recently-used.xbel",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
                  "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
                  "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">" +
                      bookmarks + "</xbel>\n");
    }

    TemporaryFolder home;
    testing::Client client;
};

TEST_F(RecentItems, TheFilesUsedInTheLastThirtyDays) {
    const std::time_t now = std::time(nullptr);
    const std::time_t day = 86400;
    writeFile(home / "visited.txt", "seen yesterday");
    writeFile(home / "edited.txt");
    writeFile(home / "old.txt");
    makeFolder(home / "project");
    // One date within thirty days is enough: visited.txt was changed 90 days ago but opened
    // yesterday, edited.txt was opened 40 days ago but changed 2 days ago. For old.txt both dates
    // are too far back, the nearer by one day. The last two are recent but must be left out:
    // deleted.txt was never created, and the other is a web page.
    writeList(bookmark("file://" + home / "visited.txt", now - 90 * day, now - day) +
              bookmark("file://" + home / "edited.txt", now - 2 * day, now - 40 * day) +
              bookmark("file://" + home / "old.txt", now - 40 * day, now - 31 * day) +
              bookmark("file://" + home / "project", now - 3 * day, now - 3 * day) +
              bookmark("file://" + home / "deleted.txt", now, now) +
              bookmark("https://example.org/page", now, now));

    const auto recent = client.run(WorkerRequest::make(Service::recent, ""));
    ASSERT_FALSE(recent.failure) << *recent.failure;
    EXPECT_EQ(recent.kinds().back(), "complete");
    EXPECT_THAT(paths(recent),
                UnorderedElementsAre(home / "visited.txt", home / "edited.txt", home / "project"));

    // The search options narrow it like a folder search.
    auto folders = WorkerRequest::make(Service::recent, "");
    // Of the three entries found above only the project is a folder.
    folders.search.category = "Folders";
    EXPECT_THAT(paths(client.run(folders)), ElementsAre(home / "project"));
}

TEST_F(RecentItems, AnEmptyOrUnreadableList) {
    // No list has been written yet. A missing file counts as an empty list and not as an error.
    const auto none = client.run(WorkerRequest::make(Service::recent, ""));
    EXPECT_THAT(none.kinds(), ElementsAre("complete"));
    EXPECT_EQ(none.events.back().message, "No indexed results");

    // The text breaks off inside a tag, so it cannot be parsed. This must be reported as an error,
    // not passed off as an empty result.
    writeFile(home / ".local/share/recently-used.xbel", "<xbel><bookmark href=");
    const auto broken = client.run(WorkerRequest::make(Service::recent, ""));
    EXPECT_THAT(broken.kinds(), ElementsAre("error"));
    EXPECT_EQ(broken.events.at(0).message, "Recent items are unavailable");
}

} // namespace
} // namespace ferrowin
