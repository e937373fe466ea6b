#pragma once
// What the transfer tests share: jobs bound to what is on disk now (as a window builds them),
// an engine on a private checkpoint root whose events are kept, and comparisons of trees that
// cover everything a copy carries over.

#include "Model/Job.hpp"
#include "Model/ServiceError.hpp"
#include "TestFolders.hpp"
#include "Transfer/NativeTransfer.hpp"

#include <acl/libacl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace ferrowin::testing {

inline struct stat statusOf(const std::string& path) {
    struct stat s {};
    ::lstat(path.c_str(), &s);
    return s;
}

inline bool present(const std::string& path) {
    struct stat s {};
    return ::lstat(path.c_str(), &s) == 0;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The job bound to its sources and their folders, and to its destination when it has one.
inline Job bound(Job job) {
    job.parentIdentities.emplace();
    if (!job.sources.empty())
        job.sourceIdentities.emplace();
    for (const auto& source : job.sources) {
        (*job.sourceIdentities)[source] = entryIdentity(source);
        const std::string folder = source.substr(0, source.rfind('/'));
        (*job.parentIdentities)[folder] = folderIdentity(folder);
    }
    if (!job.destination.empty()) {
        (*job.parentIdentities)[job.destination] = folderIdentity(job.destination);
        job.destinationIdentity = folderIdentity(job.destination);
    }
    return job;
}

// A job of `kind` for the sources into `destination`, bound to their identities now.
inline Job boundJob(OperationKind kind, const std::vector<std::string>& sources,
                    const std::string& destination,
                    std::optional<std::string> name = std::nullopt) {
    return bound(Job::make(kind, sources, destination, std::move(name)));
}

// Sets the "no dump" flag, which any owner may set where the volume keeps flags.
inline bool setNoDump(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int flags = 0;
    const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_NODUMP_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0)
        ::close(fd);
    return set;
}

// A file of `bytes` bytes whose content depends on its seed, so that shifted or zeroed blocks
// never compare equal.
inline void writePattern(const std::string& path, std::size_t bytes, unsigned seed = 1) {
    std::string data(bytes, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    writeFile(path, data);
}

// Everything about one item that a copy must carry over.
struct ItemDescription {
    std::string type;
    std::string content; // a file's bytes or a link's target
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
    std::map<std::string, std::string> attributes; // "user." only
    std::string acl;
    std::uint64_t flags = 0; // the statx attributes immutable, append and nodump
    bool operator==(const ItemDescription&) const = default;
};

inline void PrintTo(const ItemDescription& item, std::ostream* out) {
    *out << item.type << " mode " << std::oct << item.mode << std::dec << " mtime "
         << item.mtimeSeconds << "." << item.mtimeNanoseconds << " acl [" << item.acl << "] "
         << item.attributes.size() << " attributes, flags " << item.flags;
}

inline std::string aclOf(const std::string& path, acl_type_t type) {
    acl_t acl = acl_get_file(path.c_str(), type);
    if (!acl)
        return {};
    ssize_t length = 0;
    char* text = acl_to_text(acl, &length);
    std::string result = text ? std::string(text, std::size_t(length)) : std::string();
    acl_free(text);
    acl_free(acl);
    return result;
}

inline ItemDescription describe(const std::string& path) {
    const auto s = statusOf(path);
    ItemDescription item;
    item.mode = s.st_mode & 07777;
    item.owner = s.st_uid;
    item.group = s.st_gid;
    item.mtimeSeconds = s.st_mtim.tv_sec;
    item.mtimeNanoseconds = s.st_mtim.tv_nsec;
    if (S_ISLNK(s.st_mode)) {
        item.type = "link";
        item.content = std::filesystem::read_symlink(path).string();
        item.mode = 0;
        return item;
    }
    if (S_ISDIR(s.st_mode)) {
        item.type = "folder";
        item.acl = aclOf(path, ACL_TYPE_ACCESS) + aclOf(path, ACL_TYPE_DEFAULT);
        // A folder's time moves when it is filled; the copy sets it last, so it still matches.
    } else {
        item.type = "file";
        item.content = readFile(path);
        item.acl = aclOf(path, ACL_TYPE_ACCESS);
    }
    struct statx extended {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &extended) == 0)
        item.flags = extended.stx_attributes &
                     (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_NODUMP);
    char names[4096];
    const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1) {
        const std::string name = names + at;
        if (!name.starts_with("user."))
            continue;
        char value[4096];
        const ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
        item.attributes[name] = std::string(value, std::size_t(std::max<ssize_t>(length, 0)));
    }
    return item;
}

// Every item below root (root included) by its relative path.
inline std::map<std::string, ItemDescription> describeTree(const std::string& root) {
    std::map<std::string, ItemDescription> items{{"", describe(root)}};
    if (!S_ISDIR(statusOf(root).st_mode))
        return items;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        items[entry.path().string().substr(root.size())] = describe(entry.path().string());
    return items;
}

// A file of `size` bytes whose only data are 4 KiB at its start, middle and end: the rest holes.
inline void writeSparse(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string data(4096, 'x');
    for (const off_t at : {off_t(0), size / 2, size - off_t(data.size())})
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), at), ssize_t(data.size()));
    ::close(fd);
}

// Names in a folder (not below it) that a staging step would leave.
inline std::vector<std::string> stagingNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".tarnquill-"))
            names.push_back(entry.path().string());
    return names;
}

// An observer that runs `action` each time the engine reaches `step`.
// How the refusal of an item with a path past the system's limit begins, named by `item`, the path
// the user knows it by.
inline std::string longPathRefusal(const std::string& item) {
    return "This path is longer than the system allows (" + std::to_string(PATH_MAX) +
           " bytes). Nothing of the item has been published.\nItem: " + item;
}

inline NativeTransfer::StepObserver atStep(std::string step, std::function<void()> action) {
    return [step = std::move(step), action = std::move(action)](std::string_view reached) {
        if (reached == step)
            action();
    };
}

// One engine run on the fixture's checkpoint root, its events kept.
struct EngineRun {
    std::vector<WorkerEvent> events;
    std::optional<std::string> error;
    std::optional<Job> job;
    std::deque<ConflictReply> replies; // answers to conflicts, in order; "cancel" when none
    std::vector<Conflict> conflicts;

    Job run(const Job& input, const std::string& root,
            NativeTransfer::Options options = NativeTransfer::Options()) {
        NativeTransfer engine(
            input, root, [this](const WorkerEvent& event) { events.push_back(event); },
            [this](const Conflict& conflict) {
                conflicts.push_back(conflict);
                if (replies.empty())
                    return ConflictReply{"cancel", std::nullopt, false};
                ConflictReply reply = replies.front();
                replies.pop_front();
                return reply;
            },
            std::move(options));
        try {
            job = engine.run();
            return *job;
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        return input;
    }
};

} // namespace ferrowin::testing
