/*
 * Keeps a SQLite record of what the selected folders contain and checks the live tree against it.
 * The constructor opens or creates the record and ties it to a binding; createOrReuse replaces one
 * whose creation was cut short. inspectTree walks a tree with a stack of open folders: on entry
 * captureDirectory stores a folder and its entries in one transaction, then the walk lists that
 * folder again and looks up what it finds with validateChild. After seal, a folder without a row
 * is refused instead of recorded.
 */
#include "Deletion/DeletionTreeManifest.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Publication/Checkpoint.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ferrowin {
namespace {

using deletion::ItemStatus;

// Only builds the error; the caller has to throw it. The suffix brings its own leading space.
ServiceError failure(const std::string& text) {
    return ServiceError(text + DeletionTreeManifest::suffix);
}

struct DirectoryCloser {
    void operator()(DIR* stream) const noexcept { ::closedir(stream); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

// With O_NOFOLLOW and O_DIRECTORY the open fails if the name has become a link or a file since its
// status was read.
constexpr int folderFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

// One open folder of the walk. parent is borrowed from the frame below, or from the root
// descriptor for the first frame, so frames must be popped from the top. identity holds the longer
// contents() string, not identity().
struct DeletionTreeManifest::Frame {
    int parent = -1;
    int fd = -1; // owned by the stream
    DirectoryStream stream;
    std::string name;
    std::string path;
    std::string identity;
};

DeletionTreeManifest::DeletionTreeManifest(const std::string& path, const std::string& binding,
                                           bool create)
    : DeletionTreeManifest(path, binding, create, false) {}

DeletionTreeManifest::DeletionTreeManifest(const std::string& path, const std::string& binding,
                                           bool create, bool acceptIncomplete) {
    // O_EXCL makes creation fail on an existing file, and O_NONBLOCK keeps the open from hanging
    // on a FIFO that has taken the name.
    platform::UniqueFd fd(::open(
        path.c_str(),
        O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0600));
    if (!fd)
        throw failure("The deletion contents record is unavailable.");
    struct stat opened {};
    // A second hard link or any mode other than exactly 0600 is refused, for a record just created
    // as well as for an old one.
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
        opened.st_uid != ::getuid() || (opened.st_mode & 0777) != 0600)
        throw failure("The deletion contents record is not an owned regular file.");
    std::unique_ptr<char, decltype(&std::free)> folder(
        ::realpath(Checkpoint::parentPath(path).c_str(), nullptr), &std::free);
    if (!folder)
        throw failure("Cannot resolve the deletion record's containing folder.");
    // Only the folder is resolved: if /jobs links to /data/jobs, /jobs/7/a becomes /data/jobs/7/a.
    // The last component stays as given, so a link there is still seen by the lstat below.
    const std::string resolved = std::string(folder.get()) + "/" + Checkpoint::lastComponent(path);
    // SQLite opens by path, not through fd, so the path is compared with the inode held open here,
    // before and after the database is opened. Holding fd also keeps that inode number from being
    // reused meanwhile.
    const auto stillOpened = [&](const std::string& at) {
        struct stat status {};
        return ::lstat(at.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
               sameFile(status, opened);
    };
    if (!stillOpened(resolved))
        throw failure("The deletion contents record changed while resolving its folder.");
    try {
        db_ = sqlite::Connection::open(resolved, sqlite::OpenMode::readWrite);
    } catch (const std::exception& error) {
        throw failure(std::string("Cannot open the deletion contents record: ") + error.what() +
                      ".");
    }
    if (!stillOpened(path))
        throw failure("The deletion contents record changed while opening.");
    if (!stillOpened(resolved))
        throw failure("The resolved deletion contents record changed while opening.");
    // EXTRA also syncs the folder after the journal is deleted, so a committed row outlasts a
    // power loss. The negative cache size is in KiB, which makes 2 MiB.
    execute("PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA; PRAGMA cache_size=-2048; "
            "PRAGMA temp_store=FILE; PRAGMA trusted_schema=OFF;");
    if (create)
        createSchema(binding);
    // The "sealed" row is the last one its creation writes, by today's runs and by older ones
    // that wrote the schema and its rows apart: a record without it was cut short while created.
    if (acceptIncomplete && !complete()) {
        // The binding has not been compared at this point. Only createOrReuse asks for this
        // outcome, and it discards the object.
        incomplete_ = true;
        return;
    }
    const auto mismatch = [] {
        return failure("The deletion contents record does not match this selection.");
    };
    // A missing row yields nullopt, which differs from every string, so it is refused like a wrong
    // binding.
    if (value("SELECT value FROM meta WHERE key='binding';", {}) != binding)
        throw mismatch();
    const auto seal = value("SELECT value FROM meta WHERE key='sealed';", {});
    if (seal != "0" && seal != "1")
        throw mismatch();
    sealed_ = seal == "1";
}

std::unique_ptr<DeletionTreeManifest>
DeletionTreeManifest::createOrReuse(const std::string& path, const std::string& binding) {
    struct stat status {};
    // Any lstat error leads here, not just a missing file; the exclusive create then fails if
    // something is there after all.
    if (::lstat(path.c_str(), &status) != 0)
        return std::make_unique<DeletionTreeManifest>(path, binding, true);
    std::unique_ptr<DeletionTreeManifest> earlier(
        new DeletionTreeManifest(path, binding, false, true));
    if (!earlier->incomplete_)
        return earlier;
    // Cut short while it was created: no plan names it yet, so no removal has relied on it.
    earlier.reset();
    // The journal has to go too: SQLite would take a leftover one as belonging to the new database
    // and roll it back into it. Usually there is none, hence ENOENT is accepted.
    if (::unlink(path.c_str()) != 0 ||
        (::unlink((path + "-journal").c_str()) != 0 && errno != ENOENT))
        throw failure("The deletion contents record is unavailable.");
    return std::make_unique<DeletionTreeManifest>(path, binding, true);
}

// The schema and both rows in one transaction, so that a record is either complete or empty.
void DeletionTreeManifest::createSchema(const std::string& binding) {
    try {
        sqlite::Transaction transaction(db_, sqlite::Transaction::Kind::immediate);
        execute("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL); CREATE TABLE "
                "folders(path TEXT PRIMARY KEY, identity TEXT NOT NULL); CREATE TABLE "
                "children(folder TEXT NOT NULL, name TEXT NOT NULL, identity TEXT NOT NULL, "
                "PRIMARY KEY(folder,name));");
        value("INSERT INTO meta VALUES('binding',?);", {binding});
        value("INSERT INTO meta VALUES('sealed','0');", {});
        transaction.commit();
    } catch (const sqlite::SqliteError&) {
        throw failure("Cannot save the deletion contents record.");
    }
}

// The table is looked up first because preparing a query on a missing meta table would throw
// instead of answering false.
bool DeletionTreeManifest::complete() {
    if (!value("SELECT name FROM sqlite_master WHERE type='table' AND name='meta';", {}))
        return false;
    return value("SELECT value FROM meta WHERE key='sealed';", {}).has_value();
}

void DeletionTreeManifest::execute(const std::string& sql) {
    try {
        db_.execute(sql);
    } catch (const sqlite::SqliteError&) {
        throw failure("Cannot synchronize the deletion contents record.");
    }
}

// Runs one statement and returns the first column of its first row, or nullopt without a row.
// INSERT and UPDATE give no row, so their single step does the whole work. Parameters count from
// 1, so values[0] binds to the first question mark.
std::optional<std::string> DeletionTreeManifest::value(const std::string& sql,
                                                       const std::vector<std::string>& values) {
    sqlite::Statement statement;
    try {
        statement = db_.prepare(sql);
    } catch (const sqlite::SqliteError&) {
        throw failure("Cannot read or write the deletion contents record.");
    }
    try {
        for (std::size_t at = 0; at < values.size(); ++at)
            statement.bind(int(at + 1), values[at]);
    } catch (const sqlite::SqliteError&) {
        throw failure("Cannot bind the deletion contents record.");
    }
    try {
        if (statement.step())
            return statement.optionalText(0);
        return std::nullopt;
    } catch (const sqlite::SqliteError&) {
        throw failure("Cannot read the deletion contents record.");
    }
}

// The flag follows the database write, so a failed update leaves the object unsealed. A second
// call does nothing.
void DeletionTreeManifest::seal() {
    if (sealed_)
        return;
    value("UPDATE meta SET value='1' WHERE key='sealed';", {});
    sealed_ = true;
}

// A folder without a row fails as well, since nullopt never equals the contents string.
void DeletionTreeManifest::validateDirectory(const std::string& path, const ItemStatus& status) {
    if (value("SELECT identity FROM folders WHERE path=?;", {path}) != status.contents())
        throw failure("A folder changed or has no recorded deletion contents.\nFolder: " + path);
}

void DeletionTreeManifest::validateChild(const std::string& folder, const std::string& name,
                                         const ItemStatus& status) {
    if (value("SELECT identity FROM children WHERE folder=? AND name=?;", {folder, name}) !=
        status.contents())
        throw failure("A folder contains a new or replaced item.\nItem: " + folder + "/" + name);
}

// Stores the folder row and a row for each entry except "." and "..". If the folder already has a
// row, it is only compared and none of the callbacks run.
void DeletionTreeManifest::captureDirectory(int fd, const std::string& path,
                                            const ItemStatus& status, const Callback& validate,
                                            const Callback& progress,
                                            const Callback& afterRecordedChild) {
    // The row alone proves a full listing, because it is committed together with the rows of its
    // children.
    if (value("SELECT identity FROM folders WHERE path=?;", {path})) {
        validateDirectory(path, status);
        return;
    }
    if (sealed_)
        throw failure("A folder has no saved deletion contents.\nFolder: " + path);
    // Opening "." gives a separate read position. A dup of fd would share it, and the later
    // listing in inspectTree would start at the end.
    const int listing = ::openat(fd, ".", folderFlags);
    if (listing < 0)
        throw failure("Cannot record the selected folder contents.");
    DirectoryStream stream(::fdopendir(listing));
    if (!stream) {
        ::close(listing);
        throw failure("Cannot read the selected folder contents.");
    }
    try {
        sqlite::Transaction transaction(db_, sqlite::Transaction::Kind::immediate);
        value("INSERT INTO folders VALUES(?,?);", {path, status.contents()});
        sqlite::Statement insert = db_.prepare("INSERT INTO children VALUES(?,?,?);");
        for (;;) {
            // readdir returns null both at the end and on error, and only errno tells them apart,
            // so it is cleared before each call.
            errno = 0;
            const dirent* entry = ::readdir(stream.get());
            if (!entry)
                break;
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            progress();
            ItemStatus child;
            // An entry that vanished since it was listed gets no row. If the name comes back
            // later, validateChild refuses it.
            if (const int error = deletion::statusAt(fd, name.c_str(), child)) {
                if (error == ENOENT)
                    continue;
                throw failure("Cannot inspect a selected child.\nItem: " + path + "/" + name);
            }
            // A statement that has been stepped accepts new bindings only after a reset.
            insert.reset();
            try {
                insert.bindAll(path, name, child.contents());
            } catch (const sqlite::SqliteError&) {
                throw failure("Cannot bind a selected child record.");
            }
            try {
                // A name listed twice breaks the primary key of folder and name and ends the
                // recording.
                insert.run();
            } catch (const sqlite::SqliteError&) {
                throw failure("Cannot record a selected child.");
            }
            afterRecordedChild();
        }
        if (errno != 0)
            throw failure("Cannot finish recording the selected folder contents.");
        // Checked after the last entry and before the commit, so a folder replaced during the
        // listing throws here and its rows are not committed.
        validate();
        transaction.commit();
    } catch (const sqlite::SqliteError&) {
        throw failure("Cannot save the deletion contents record.");
    }
}

void DeletionTreeManifest::inspectTree(const std::string& path, const std::string& identity,
                                       const std::string& parentIdentity, const Callback& progress,
                                       const Callback& afterRecordedChild) {
    const std::string containing = Checkpoint::parentPath(path);
    const std::string rootName = Checkpoint::lastComponent(path);
    const platform::UniqueFd root(::open(containing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        throw failure("Cannot open a selected containing folder.");
    ItemStatus selected;
    // The final link is not followed, so a link to the planned folder does not pass as that
    // folder.
    if (deletion::statusAt(root.get(), rootName.c_str(), selected) != 0 || !selected.folder() ||
        selected.identity() != identity)
        throw failure("A selected deletion folder changed.");

    std::vector<Frame> stack;
    // Confirms the containing folder both through the held descriptor and by its path, then each
    // open folder by name in its parent. The path lookup follows links because the open above did
    // too.
    const auto validate = [&] {
        ItemStatus held, named;
        if (deletion::statusOf(root.get(), held) != 0 ||
            deletion::statusAt(AT_FDCWD, containing.c_str(), named, true) != 0 ||
            held.identity() != parentIdentity || named.identity() != parentIdentity)
            throw failure("A selected containing folder changed.");
        for (const Frame& frame : stack) {
            ItemStatus now;
            if (deletion::statusAt(frame.parent, frame.name.c_str(), now) != 0 ||
                now.contents() != frame.identity)
                throw failure("A folder changed while recording deletion contents.");
        }
    };
    // Opens one folder, records or compares it, and pushes it for listing. seen is the status read
    // by name before the open.
    const auto enter = [&](int parent, const std::string& name, const std::string& at,
                           const ItemStatus& seen) {
        // The mount is compared before the folder is opened, so the walk does not descend into
        // another one.
        ItemStatus holder;
        if (deletion::statusOf(parent, holder) != 0 || deletion::crossesMount(seen, holder))
            throw failure("Mounted folders cannot be deleted recursively.\nFolder: " + at);
        platform::UniqueFd fd(::openat(parent, name.c_str(), folderFlags));
        if (!fd)
            throw failure("Cannot open a selected folder.\nFolder: " + at);
        // The name may have been replaced between the status and the open; comparing contents()
        // ties the descriptor to the item that was seen.
        ItemStatus opened;
        if (deletion::statusOf(fd.get(), opened) != 0 || opened.contents() != seen.contents())
            throw failure("A selected folder changed while opening.");
        // This folder is not on the stack yet, so validate does not cover it and its name is
        // checked separately.
        const auto check = [&] {
            validate();
            ItemStatus now;
            if (deletion::statusAt(parent, name.c_str(), now) != 0 ||
                now.contents() != opened.contents())
                throw failure("A selected folder changed while recording.");
        };
        captureDirectory(fd.get(), at, opened, check, progress, afterRecordedChild);
        // Needed again here because captureDirectory returns without calling check when the folder
        // was already recorded.
        check();
        // On success the stream owns the descriptor, so fd gives it up only afterwards; on failure
        // fd still closes it.
        DIR* stream = ::fdopendir(fd.get());
        if (!stream)
            throw failure("Cannot inspect selected folder contents.");
        const int own = fd.release();
        stack.push_back(Frame{parent, own, DirectoryStream(stream), name, at, opened.contents()});
    };

    enter(root.get(), rootName, path, selected);
    while (!stack.empty()) {
        validate();
        progress();
        Frame& top = stack.back();
        errno = 0;
        const dirent* entry = ::readdir(top.stream.get());
        if (!entry) {
            if (errno != 0)
                throw failure("Cannot finish inspecting recorded deletion contents.");
            // Closes this folder's stream; the parent's stream goes on from where it stopped.
            stack.pop_back();
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        ItemStatus child;
        if (const int error = deletion::statusAt(top.fd, name.c_str(), child)) {
            if (error == ENOENT)
                continue;
            throw failure("Cannot verify a recorded deletion child.");
        }
        // An entry that appeared after the recording has no row and stops the walk. The reverse, a
        // recorded entry that is gone, is not noticed, as only present entries are looked up.
        validateChild(top.path, name, child);
        if (child.folder()) {
            // Copied out first because enter pushes onto the stack, which may move the frames and
            // leave top dangling.
            const int parent = top.fd;
            const std::string at = top.path + "/" + name;
            enter(parent, name, at, child);
        }
    }
}

} // namespace ferrowin
