// Compress and extract end to end: archive and extract jobs through the worker client to the
// test tree's real worker, supervisor and runner; archives listed and built by bsdtar and unzip,
// hostile archives built here with libarchive's writer, helpers started without their
// confinement, and a cancel in the middle of an extraction.

#include "EveryThreadProbe.hpp"
#include "ProbeRun.hpp"
#include "SanitizerReports.hpp"
#include "Transfer/NativeTransfer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace ferrowin {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace testing;

// A command's standard output and exit status.
std::pair<std::string, int> command(const std::string& line) {
    std::string output;
    FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
    std::array<char, 4096> buffer{};
    while (pipe && std::fgets(buffer.data(), int(buffer.size()), pipe))
        output += buffer.data();
    const int status = pipe ? ::pclose(pipe) : -1;
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string shellQuoted(const std::string& text) {
    return "'" + text + "'";
}

// One entry of a hand-made archive.
struct Entry {
    std::string name;
    mode_t type = AE_IFREG;
    std::string data;
    std::string link;        // a symbolic link's target
    std::string hardLink;    // a hard link's target
    std::int64_t zeros = 0;  // that many zero bytes instead of `data`
    unsigned long flags = 0; // file flags to set (FS_*_FL)
    // The permissions; absent: 0755 for a folder, else 0644.
    std::optional<mode_t> mode = std::nullopt;
};

Entry file(std::string name, std::string data = "x") {
    return {std::move(name), AE_IFREG, std::move(data), "", "", 0};
}
Entry symbolicLink(std::string name, std::string target) {
    return {std::move(name), AE_IFLNK, "", std::move(target), "", 0};
}
Entry hardLink(std::string name, std::string target) {
    return {std::move(name), AE_IFREG, "", "", std::move(target), 0};
}
Entry special(std::string name, mode_t type) {
    return {std::move(name), type, "", "", "", 0};
}
Entry zeros(std::string name, std::int64_t bytes) {
    return {std::move(name), AE_IFREG, "", "", "", bytes};
}

// A tar archive of the entries, gzip-compressed, written with libarchive.
void writeArchive(const std::string& path, const std::vector<Entry>& entries) {
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    const std::string block(65536, '\0');
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, item.type);
        archive_entry_set_perm(entry, item.mode ? *item.mode : item.type == AE_IFDIR ? 0755 : 0644);
        if (!item.link.empty())
            archive_entry_set_symlink(entry, item.link.c_str());
        if (!item.hardLink.empty())
            archive_entry_set_hardlink(entry, item.hardLink.c_str());
        if (item.flags != 0)
            archive_entry_set_fflags(entry, item.flags, 0);
        if (item.type == AE_IFCHR)
            archive_entry_set_rdev(entry, makedev(1, 3));
        const std::int64_t size = item.zeros > 0 ? item.zeros : std::int64_t(item.data.size());
        if (item.type == AE_IFREG && item.hardLink.empty())
            archive_entry_set_size(entry, size);
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.name;
        if (item.zeros > 0)
            for (std::int64_t left = item.zeros; left > 0; left -= std::int64_t(block.size()))
                archive_write_data(writer, block.data(),
                                   std::size_t(std::min<std::int64_t>(left, block.size())));
        else if (!item.data.empty())
            archive_write_data(writer, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

// Every name below a folder, relative to it, with a file's contents or a link's target.
std::map<std::string, std::string> contentsOf(const std::string& root) {
    std::map<std::string, std::string> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        const auto relative = std::filesystem::relative(item.path(), root).string();
        if (item.is_symlink())
            found[relative] = "-> " + std::filesystem::read_symlink(item.path()).string();
        else if (item.is_regular_file())
            found[relative] = readFile(item.path());
        else
            found[relative] = "/";
    }
    return found;
}

class ArchiveJobs : public ProbeJobs {
protected:
    SanitizerReports reports;

    void TearDown() override {
        ProbeJobs::TearDown();
        ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
        reports.check();
    }

    std::string checkpoint(const Job& job) const {
        return folder / ("checkpoints/" + job.id.text());
    }

    Job archiveJob(const std::vector<std::string>& names, ArchiveFormat format,
                   const std::string& name) {
        std::vector<std::string> paths;
        for (const auto& item : names)
            paths.push_back(source + "/" + item);
        Job job = boundJob(OperationKind::archive, paths, target, name);
        job.archiveFormat = format;
        return job;
    }

    WorkerEvent extract(const std::string& archive, const std::string& name,
                        const std::string& into) {
        return run(boundJob(OperationKind::extract, {archive}, into, name));
    }
};

// One selection in one format each, so that no test runs long.
class CompressJobs : public ArchiveJobs,
                     public ::testing::WithParamInterface<std::tuple<ArchiveFormat, int>> {};

TEST_P(CompressJobs, CompressSelectionsIntoArchivesThatStandardToolsList) {
    const auto [format, selection] = GetParam();
    writeFile(source + "/file.txt", "file");
    makeFolder(source + "/folder/inner");
    writeFile(source + "/folder/inner/deep.txt", "deep");
    writeFile(source + "/-", "dash");
    writeFile(source + "/@list", "at");
    ::symlink("file.txt", (source + "/link").c_str());
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> listed;
    };
    const std::vector<Case> cases{
        {{"file.txt"}, {"file.txt"}},
        {{"folder"}, {"folder/inner/deep.txt"}},
        {{"-", "@list", "link", "file.txt"}, {"-", "@list", "link", "file.txt"}},
    };
    {
        const Case& item = cases[std::size_t(selection)];
        const std::string name = "out" + std::string(fileExtension(format));
        const auto ended = run(archiveJob(item.names, format, name));
        ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("") << " " << name;
        const std::string archive = target + "/" + name;
        const auto [listing, status] = command("bsdtar -tvf " + shellQuoted(archive));
        EXPECT_EQ(status, 0) << listing;
        for (const auto& listed : item.listed)
            EXPECT_THAT(listing, HasSubstr(listed)) << name;
        if (format == ArchiveFormat::zip) {
            const auto [zipListing, zipStatus] = command("unzip -l " + shellQuoted(archive));
            EXPECT_EQ(zipStatus, 0) << zipListing;
            EXPECT_THAT(zipListing, HasSubstr(item.listed.front()));
        }
        if (item.names.size() > 1) {
            EXPECT_EQ(command("bsdtar -xOf " + shellQuoted(archive) + " ./-").first, "dash");
            EXPECT_THAT(listing, HasSubstr("link -> file.txt"));
        }
    }
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Selections, CompressJobs,
                         ::testing::Combine(::testing::ValuesIn(allArchiveFormats),
                                            ::testing::Values(0, 1, 2)));

// One format each, so that no test runs long.
class ExtractJobs : public ArchiveJobs, public ::testing::WithParamInterface<int> {};

TEST_P(ExtractJobs, ExtractArchivesBuiltByBsdtarWithTheirOrigin) {
    makeFolder(source + "/tree/sub");
    writeFile(source + "/tree/a.txt", "alpha");
    writeFile(source + "/tree/sub/b.txt", "beta");
    // Larger than the blocks a decompression hands on, and not a whole number of them.
    std::string large;
    for (int line = 0; large.size() < 1048576 + 999; ++line)
        large += "line " + std::to_string(line * 7919 % 100003) + "\n";
    writeFile(source + "/tree/sub/large.txt", large);
    ::symlink("a.txt", (source + "/tree/link").c_str());
    const std::vector<std::pair<std::string, std::string>> formats{{"tree.tar.gz", "-czf"},
                                                                   {"tree.tar.xz", "-cJf"},
                                                                   {"tree.zip", "--format zip -cf"},
                                                                   {"tree.7z", "--format 7zip -cf"},
                                                                   {"tree.tar", "-cf"}};
    {
        const auto& [name, options] = formats[std::size_t(GetParam())];
        const std::string archive = source + "/" + name;
        ASSERT_EQ(command("cd " + shellQuoted(source) + " && bsdtar " + options + " " +
                          shellQuoted(archive) + " tree")
                      .second,
                  0);
        const std::string origin = "https://example.org/" + name;
        ASSERT_EQ(
            ::setxattr(archive.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0), 0);
        const auto ended = extract(archive, name + ".d", target);
        ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("") << " " << name;
        const std::string extracted = target + "/" + name + ".d/tree";
        EXPECT_EQ(contentsOf(extracted), contentsOf(source + "/tree")) << name;
        // Where the archive came from is carried over to what was extracted from it.
        char inherited[256] = {};
        EXPECT_EQ(::getxattr((extracted + "/sub/b.txt").c_str(), "user.xdg.origin.url", inherited,
                             sizeof inherited),
                  ssize_t(origin.size()));
        EXPECT_EQ(std::string(inherited), origin);
        // The folder made for it has the mode of a new folder under the umask, its members
        // their own (bsdtar stored 0755 for "tree").
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(statusOf(target + "/" + name + ".d").st_mode & 07777, 0777 & ~mask) << name;
        EXPECT_EQ(statusOf(extracted).st_mode & 07777, statusOf(source + "/tree").st_mode & 07777)
            << name;
    }
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtractJobs, ::testing::Values(0, 1, 2, 3, 4));

TEST_F(ArchiveJobs, ATakenNameIsNeverOverwritten) {
    writeFile(source + "/a.txt", "alpha");
    const std::string archive = source + "/a.zip";
    ASSERT_EQ(
        command("cd " + shellQuoted(source) + " && bsdtar --format zip -cf a.zip a.txt").second, 0);
    writeFile(target + "/taken", "kept");
    const auto refused = extract(archive, "taken", target);
    EXPECT_NE(refused.kind, EventKind::completed);
    EXPECT_EQ(readFile(target + "/taken"), "kept");
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// A hard link in another folder than its target is linked inside the output, not refused.
TEST_F(ArchiveJobs, AHardLinkAcrossFoldersIsExtractedAsOneFileUnderBothNames) {
    makeFolder(source + "/tree/inner");
    writeFile(source + "/tree/c.txt", "shared");
    ASSERT_EQ(::link((source + "/tree/c.txt").c_str(), (source + "/tree/inner/c-too.txt").c_str()),
              0);
    ASSERT_EQ(command("cd " + shellQuoted(source) + " && bsdtar -cf linked.tar tree").second, 0);
    const auto ended = extract(source + "/linked.tar", "linked", target);
    ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
    const std::string extracted = target + "/linked/tree";
    EXPECT_EQ(contentsOf(extracted), contentsOf(source + "/tree"));
    const auto first = statusOf(extracted + "/c.txt");
    const auto second = statusOf(extracted + "/inner/c-too.txt");
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(first.st_nlink, 2u);
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// A read-only member of a downloaded archive still takes the archive's origin, and stays
// read-only.
TEST_F(ArchiveJobs, AReadOnlyMemberTakesTheOriginOfItsArchive) {
    makeFolder(source + "/kit");
    writeFile(source + "/kit/readme.txt", "read me");
    ::chmod((source + "/kit/readme.txt").c_str(), 0444);
    ASSERT_EQ(command("cd " + shellQuoted(source) + " && bsdtar -czf kit.tar.gz kit").second, 0);
    const std::string archive = source + "/kit.tar.gz";
    const std::string origin = "https://example.org/kit.tar.gz";
    ASSERT_EQ(::setxattr(archive.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0),
              0);
    const auto ended = extract(archive, "kit", target);
    ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
    const std::string member = target + "/kit/kit/readme.txt";
    char inherited[256] = {};
    EXPECT_EQ(::getxattr(member.c_str(), "user.xdg.origin.url", inherited, sizeof inherited),
              ssize_t(origin.size()));
    EXPECT_EQ(statusOf(member).st_mode & 07777, 0444u);
}

// An item's file flags; -1 when they cannot be read.
int flagsOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = -1;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    ::close(fd);
    return flags;
}

// The flags of the stream's entries come back once it is written; the immutable and append-only
// flags stay off, so that nothing extracted is left that cannot be published or removed.
TEST_F(ArchiveJobs, TheNoDumpFlagIsRestoredAndNoItemIsLeftThatCannotBeRemoved) {
    auto folder = special("backup", AE_IFDIR);
    folder.flags = FS_NODUMP_FL;
    auto data = file("backup/data.bin", "data");
    data.flags = FS_NODUMP_FL;
    auto frozen = file("frozen.txt", "frozen");
    frozen.flags = FS_IMMUTABLE_FL | FS_APPEND_FL;
    const std::string archive = source + "/flags.tar.gz";
    writeArchive(archive, {folder, data, hardLink("backup/data-too.bin", "backup/data.bin"), frozen,
                           file("plain.txt")});
    const auto ended = extract(archive, "flags", target);
    ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
    const std::string extracted = target + "/flags";
    EXPECT_EQ(flagsOf(extracted + "/backup") & FS_NODUMP_FL, FS_NODUMP_FL);
    EXPECT_EQ(flagsOf(extracted + "/backup/data-too.bin") & FS_NODUMP_FL, FS_NODUMP_FL);
    EXPECT_EQ(flagsOf(extracted + "/plain.txt") & FS_NODUMP_FL, 0);
    EXPECT_EQ(flagsOf(extracted + "/frozen.txt") & (FS_IMMUTABLE_FL | FS_APPEND_FL), 0);
    std::error_code error;
    EXPECT_GT(std::filesystem::remove_all(extracted, error), 0u) << error.message();
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// Runs the extraction of `archive` into `target` as uid 1000, with the worker first killed at
// the step `kill` (none when empty), `between` called, and the job then run again, or cancelled
// when `cancel`; the last event's kind and message. The test folder and its parts are handed to
// that user first.
class UserExtractions : public ArchiveJobs {
protected:
    std::string extractAsUser(const std::string& archive, const std::string& name,
                              const std::string& kill, bool cancel = false,
                              const std::function<void(const Job&)>& between = {}) {
        const std::string checkpoints = folder / "checkpoints";
        makeFolder(checkpoints);
        for (const std::string& path :
             {folder.path().string(), source, target, checkpoints, archive})
            if (::chown(path.c_str(), 1000, 1000) != 0)
                return "chown failed: " + path;
        Job job = boundJob(OperationKind::extract, {archive}, target, name);
        return asUser(folder / "report", [&] {
            if (!kill.empty()) {
                ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", ("kill:" + kill).c_str(), 1);
                lastEventOf(folder.path(), job);
                ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
            }
            if (between)
                between(job);
            job.rollbackRequested = cancel;
            const auto ended = lastEventOf(folder.path(), job);
            return std::string(json::nameOf(ended.kind)) + "\n" + ended.message.value_or("");
        });
    }
};

std::string killName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name = *info.param ? info.param : "none";
    std::erase(name, '-');
    return name;
}

// A user's extraction of folders whose modes shut their owner out (no search or no write bit):
// each folder gets its own mode once its contents are in place, and the job completes; a worker
// killed after the output was recorded or published leaves it to the next run to finish.
class ShutFolders : public UserExtractions, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShutFolders, AreExtractedWholeForAUserAndGetTheirModesLast) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the folders to another user and running as that user needs root";
    auto closed = special("closed", AE_IFDIR);
    closed.mode = 0644;
    auto sealed = special("closed/sealed", AE_IFDIR);
    sealed.mode = 0555;
    const std::string archive = source + "/modes.tar.gz";
    writeArchive(archive, {closed, file("closed/a.txt", "a"), sealed,
                           file("closed/sealed/b.txt", "b"), file("open.txt", "o")});
    EXPECT_EQ(extractAsUser(archive, "modes", GetParam()), "completed\n");
    const std::string extracted = target + "/modes";
    EXPECT_EQ(statusOf(extracted + "/closed").st_mode & 07777, 0644u);
    EXPECT_EQ(statusOf(extracted + "/closed/sealed").st_mode & 07777, 0555u);
    EXPECT_EQ(contentsOf(extracted),
              (std::map<std::string, std::string>{{"closed", "/"},
                                                  {"closed/a.txt", "a"},
                                                  {"closed/sealed", "/"},
                                                  {"closed/sealed/b.txt", "b"},
                                                  {"open.txt", "o"}}));
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kills, ShutFolders,
                         ::testing::Values("", "artifact-output", "artifact-published"), killName);

// A record written before files were recorded (no "fileModes") still gives the folders their
// modes on the run after publication.
TEST_F(UserExtractions, ARecordWithoutFileModesStillClosesItsFolders) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the folders to another user and running as that user needs root";
    auto closed = special("closed", AE_IFDIR);
    closed.mode = 0555;
    const std::string archive = source + "/older.tar.gz";
    writeArchive(archive, {closed, file("closed/a.txt", "a")});
    const auto older = [this](const Job& job) {
        const std::string record = checkpoint(job) + "/artifact.json";
        constexpr std::string_view field = ",\"fileModes\":[]";
        std::string bytes = readFile(record);
        const auto at = bytes.find(field);
        if (at == std::string::npos)
            ::_exit(4);
        writeFile(record, bytes.erase(at, field.size()));
    };
    EXPECT_EQ(extractAsUser(archive, "older", "artifact-published", false, older), "completed\n");
    EXPECT_EQ(statusOf(target + "/older/closed").st_mode & 07777, 0555u);
    EXPECT_EQ(contentsOf(target + "/older"),
              (std::map<std::string, std::string>{{"closed", "/"}, {"closed/a.txt", "a"}}));
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// The same for files their owner may not read (mode 0000, or write only), one of them behind
// shut folders: each gets its own mode back after publication, before its folders close over it,
// also when the job is cancelled after a kill (which keeps only a published output).
struct KilledRun {
    const char* kill;
    bool cancel;
};

class ShutFiles : public UserExtractions, public ::testing::WithParamInterface<KilledRun> {};

TEST_P(ShutFiles, AreExtractedWholeForAUserAndGetTheirModesBack) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the files to another user and running as that user needs root";
    auto closed = special("closed", AE_IFDIR);
    closed.mode = 0644;
    auto sealed = special("closed/sealed", AE_IFDIR);
    sealed.mode = 0555;
    auto unreadable = file("closed/sealed/none.bin", "none");
    unreadable.mode = 0000;
    auto writeOnly = file("write-only.txt", "write");
    writeOnly.mode = 0200;
    const std::string archive = source + "/files.tar.gz";
    writeArchive(archive, {closed, sealed, unreadable, writeOnly, file("open.txt", "o")});
    const auto [kill, cancel] = GetParam();
    EXPECT_EQ(extractAsUser(archive, "files", kill, cancel),
              cancel ? "cancelled\n" : "completed\n");
    const std::string extracted = target + "/files";
    EXPECT_THAT(stagingNames(target), IsEmpty());
    if (cancel && std::string_view(kill) != "artifact-published") {
        EXPECT_FALSE(present(extracted));
        return;
    }
    EXPECT_EQ(statusOf(extracted + "/closed/sealed/none.bin").st_mode & 07777, 0u);
    EXPECT_EQ(statusOf(extracted + "/write-only.txt").st_mode & 07777, 0200u);
    EXPECT_EQ(statusOf(extracted + "/closed").st_mode & 07777, 0644u);
    EXPECT_EQ(statusOf(extracted + "/closed/sealed").st_mode & 07777, 0555u);
    EXPECT_EQ(contentsOf(extracted),
              (std::map<std::string, std::string>{{"closed", "/"},
                                                  {"closed/sealed", "/"},
                                                  {"closed/sealed/none.bin", "none"},
                                                  {"open.txt", "o"},
                                                  {"write-only.txt", "write"}}));
}

INSTANTIATE_TEST_SUITE_P(Kills, ShutFiles,
                         ::testing::Values(KilledRun{"", false},
                                           KilledRun{"artifact-output", false},
                                           KilledRun{"artifact-published", false},
                                           KilledRun{"artifact-output", true},
                                           KilledRun{"artifact-published", true}),
                         [](const auto& info) {
                             std::string name = *info.param.kill ? info.param.kill : "none";
                             std::erase(name, '-');
                             return name + (info.param.cancel ? "cancelled" : "");
                         });

// A file its owner may not read, linked under a second name, of an archive that carries its
// origin: the extractor proves both names by identity alone, and the file takes the origin.
TEST_F(UserExtractions, AnUnreadableFileLinkedTwiceTakesTheOriginOfItsArchive) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the files to another user and running as that user needs root";
    auto unreadable = file("none.bin", "none");
    unreadable.mode = 0000;
    const std::string archive = source + "/linked.tar.gz";
    writeArchive(archive, {unreadable, hardLink("none-too.bin", "none.bin")});
    const std::string origin = "https://example.org/linked.tar.gz";
    ASSERT_EQ(::setxattr(archive.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0),
              0);
    EXPECT_EQ(extractAsUser(archive, "linked", ""), "completed\n");
    const std::string extracted = target + "/linked";
    const auto none = statusOf(extracted + "/none.bin");
    EXPECT_EQ(none.st_mode & 07777, 0u);
    EXPECT_EQ(none.st_nlink, 2u);
    EXPECT_EQ(statusOf(extracted + "/none-too.bin").st_ino, none.st_ino);
    char inherited[256] = {};
    EXPECT_EQ(::getxattr((extracted + "/none.bin").c_str(), "user.xdg.origin.url", inherited,
                         sizeof inherited),
              ssize_t(origin.size()));
    EXPECT_EQ(contentsOf(extracted),
              (std::map<std::string, std::string>{{"none.bin", "none"}, {"none-too.bin", "none"}}));
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// Files their owner may not read (mode 0000, linked under a second name, and write only) that
// carry the "no dump" flag: each is opened to its owner only while its flag is set, and arrives
// with its mode and its flag.
TEST_F(UserExtractions, AnUnreadableFileTakesItsNoDumpFlag) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the files to another user and running as that user needs root";
    auto unreadable = file("none.bin", "none");
    unreadable.mode = 0000;
    unreadable.flags = FS_NODUMP_FL;
    auto writeOnly = file("write-only.txt", "write");
    writeOnly.mode = 0200;
    writeOnly.flags = FS_NODUMP_FL;
    const std::string archive = source + "/nodump.tar.gz";
    writeArchive(archive, {unreadable, hardLink("none-too.bin", "none.bin"), writeOnly});
    EXPECT_EQ(extractAsUser(archive, "nodump", ""), "completed\n");
    const std::string extracted = target + "/nodump";
    for (const auto& [name, mode] :
         {std::pair{"none.bin", 0u}, std::pair{"write-only.txt", 0200u}}) {
        EXPECT_EQ(statusOf(extracted + "/" + name).st_mode & 07777, mode) << name;
        EXPECT_EQ(flagsOf(extracted + "/" + name) & FS_NODUMP_FL, FS_NODUMP_FL) << name;
    }
    EXPECT_EQ(contentsOf(extracted),
              (std::map<std::string, std::string>{
                  {"none.bin", "none"}, {"none-too.bin", "none"}, {"write-only.txt", "write"}}));
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// An output holding a file and a hard link to it, with the worker killed at each step of the
// build and its publication (and, once the output is recorded, again at each step of its removal
// under the hard-link journal) and the job then run again or cancelled, as root and as a user:
// removing one name of the pair moves the other's status-change time. The job ends once, with the
// pair published whole (or, cancelled before publication, nothing), and leaves no staging or
// journal.
struct LinkedRun {
    const char* kill;
    const char* again; // the step of the next run's removal of the output, if it is killed
    bool cancel;
    bool asUser;
};

class HardLinkedOutputs : public UserExtractions, public ::testing::WithParamInterface<LinkedRun> {
protected:
    const std::string archive = source + "/pair.tar.gz";

    void SetUp() override {
        UserExtractions::SetUp();
        writeArchive(archive, {file("a.bin", "linked data"), hardLink("b.bin", "a.bin"),
                               file("c.txt", "c")});
    }

    // The job run with the worker killed at `step`; false when the run ended by itself.
    bool killedAt(const Job& job, const std::string& step) {
        ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", ("kill:" + step).c_str(), 1);
        const auto killed = lastEventOf(folder.path(), job);
        ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
        return killed.kind != EventKind::completed && killed.kind != EventKind::cancelled &&
               killed.kind != EventKind::error;
    }

    // As extractAsUser, as root in this process; any warning is appended.
    std::string extractAsRoot(const Job& job, const LinkedRun& run) {
        if (!killedAt(job, run.kill) || (*run.again && !killedAt(job, run.again)))
            return "the step was never reached";
        Job last = job;
        last.rollbackRequested = run.cancel;
        const auto ended = lastEventOf(folder.path(), last);
        std::string warnings;
        if (ended.job)
            for (const auto& warning : ended.job->warnings)
                warnings += "\nwarning: " + warning;
        return std::string(json::nameOf(ended.kind)) + "\n" + ended.message.value_or("") + warnings;
    }
};

TEST_P(HardLinkedOutputs, GoUnderTheJournalAfterAKillAtEachStep) {
    const LinkedRun run = GetParam();
    if (run.asUser && ::geteuid() != 0)
        GTEST_SKIP() << "handing the files to another user and running as that user needs root";
    const auto killedAgain = [&](const Job& job) {
        if (*run.again && !killedAt(job, run.again))
            ::_exit(5);
    };
    const std::string ended =
        run.asUser
            ? extractAsUser(archive, "pair", run.kill, run.cancel, killedAgain)
            : extractAsRoot(boundJob(OperationKind::extract, {archive}, target, "pair"), run);
    EXPECT_EQ(ended, run.cancel ? "cancelled\n" : "completed\n");
    const std::string extracted = target + "/pair";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target))
        names.push_back(entry.path().filename().string());
    // A cancellation keeps an output whose publication was committed.
    const bool published = !run.cancel || std::string_view(run.kill) == "committed" ||
                           std::string_view(run.kill) == "artifact-published";
    EXPECT_EQ(names, published ? std::vector<std::string>{"pair"} : std::vector<std::string>{});
    if (published) {
        EXPECT_EQ(contentsOf(extracted),
                  (std::map<std::string, std::string>{
                      {"a.bin", "linked data"}, {"b.bin", "linked data"}, {"c.txt", "c"}}));
        const auto first = statusOf(extracted + "/a.bin");
        EXPECT_EQ(statusOf(extracted + "/b.bin").st_ino, first.st_ino);
        EXPECT_EQ(first.st_nlink, 2u);
    }
    // No journal stays, nor a record of staging, but the one a cancellation keeps beside the
    // published output.
    const std::string records = folder / "checkpoints";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(records)) {
        const std::string name = entry.path().filename().string();
        EXPECT_THAT(name, Not(HasSubstr("links"))) << entry.path();
        if (!(run.cancel && published)) {
            EXPECT_THAT(name, Not(HasSubstr("artifact"))) << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kills, HardLinkedOutputs, ::testing::ValuesIn([] {
                             std::vector<LinkedRun> runs;
                             for (const bool asUser : {false, true})
                                 for (const bool cancel : {false, true}) {
                                     for (const char* kill :
                                          {"artifact-staged", "artifact-recorded",
                                           "artifact-inputs", "artifact-built", "artifact-output",
                                           "recorded", "committed", "artifact-published"})
                                         runs.push_back({kill, "", cancel, asUser});
                                     for (const char* again :
                                          {"artifactHardLinkIntent", "artifactHardLinkBeforeUnlink",
                                           "artifactHardLinkUnlinked", "artifactHardLinkReceipt"})
                                         runs.push_back({"artifact-output", again, cancel, asUser});
                                 }
                             return runs;
                         }()),
                         [](const auto& info) {
                             std::string name = info.param.kill;
                             name += info.param.again;
                             std::erase(name, '-');
                             return name + (info.param.cancel ? "Cancelled" : "Rerun") +
                                    (info.param.asUser ? "AsUser" : "AsRoot");
                         });

// A linked file of the earlier output changed before the next run, whole or after one of its
// names went: the change is kept for review with the staging folder, and the job extracts again.
TEST_F(HardLinkedOutputs, AChangedLinkedFileIsKeptForReview) {
    for (const char* again : {"", "artifactHardLinkReceipt"}) {
        SCOPED_TRACE(*again ? again : "before any removal");
        const std::string name = *again ? "after" : "before";
        const Job job = boundJob(OperationKind::extract, {archive}, target, name);
        ASSERT_TRUE(killedAt(job, "artifact-output"));
        ASSERT_TRUE(!*again || killedAt(job, again));
        const auto staging = stagingNames(target);
        ASSERT_EQ(staging.size(), 1u);
        const std::string kept = staging.front() + "/contents";
        {
            std::ofstream append(kept + "/b.bin", std::ios::app);
            append << " changed";
        }
        const auto ended = run(job);
        ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
        EXPECT_THAT(ended.job->warnings,
                    Contains(HasSubstr("Temporary archive output was kept for review: " +
                                       staging.front() + "\n")));
        auto left =
            std::map<std::string, std::string>{{"b.bin", "linked data changed"}, {"c.txt", "c"}};
        if (!*again)
            left["a.bin"] = "linked data changed";
        EXPECT_EQ(contentsOf(kept), left);
        EXPECT_EQ(contentsOf(target + "/" + name),
                  (std::map<std::string, std::string>{
                      {"a.bin", "linked data"}, {"b.bin", "linked data"}, {"c.txt", "c"}}));
        std::filesystem::remove_all(staging.front());
    }
}

// A file of the earlier output touched (its times moved) while that output is removed, once the
// first name of the linked pair went: each item's proof weighs no times and passes, and the
// removal's own check then meets the new version. The folder is kept for review as for any item
// changed before, and the rerun extracts again (here in this process, the output written by the
// test) or the cancellation ends.
TEST_F(HardLinkedOutputs, AFileTouchedDuringTheRemovalOfTheEarlierOutputIsKeptForReview) {
    for (const char* touched : {"b.bin", "c.txt"})
        for (const bool cancel : {false, true}) {
            const std::string name = std::string(touched) + (cancel ? "-cancelled" : "-rerun");
            SCOPED_TRACE(name);
            Job job = boundJob(OperationKind::extract, {archive}, target, name);
            ASSERT_TRUE(killedAt(job, "artifact-output"));
            const auto staging = stagingNames(target);
            ASSERT_EQ(staging.size(), 1u);
            const std::string item = staging.front() + "/contents/" + touched;
            NativeTransfer::Options options;
            options.observer = [&, done = false](std::string_view step) mutable {
                if (step == "artifactHardLinkReceipt" && !std::exchange(done, true)) {
                    EXPECT_EQ(::utimensat(AT_FDCWD, item.c_str(), nullptr, 0), 0);
                }
            };
            job.rollbackRequested = cancel;
            NativeTransfer engine(
                job, folder / "checkpoints", [](const WorkerEvent&) {},
                [](const Conflict&) {
                    return ConflictReply{"cancel", {}, false};
                },
                options);
            Job ended;
            try {
                ended = engine.runArtifact([](const std::string& output,
                                              const std::function<void()>& awaitInputs) {
                    awaitInputs();
                    makeFolder(output);
                    writeFile(output + "/a.bin", "linked data");
                    ASSERT_EQ(::link((output + "/a.bin").c_str(), (output + "/b.bin").c_str()), 0);
                    writeFile(output + "/c.txt", "c");
                });
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
                std::filesystem::remove_all(staging.front());
                continue;
            }
            EXPECT_EQ(ended.state, cancel ? JobState::cancelled : JobState::completed);
            ASSERT_FALSE(ended.warnings.empty());
            EXPECT_THAT(ended.warnings.front(),
                        ::testing::StartsWith("Temporary archive output was kept for review: " +
                                              staging.front() + "\n"));
            ASSERT_TRUE(ended.retainedCopies);
            EXPECT_EQ(ended.retainedCopies->front().destination, staging.front());
            EXPECT_TRUE(present(item));
            EXPECT_EQ(stagingNames(target), staging);
            if (cancel) {
                EXPECT_FALSE(present(target + "/" + name));
            } else {
                EXPECT_EQ(contentsOf(target + "/" + name),
                          (std::map<std::string, std::string>{
                              {"a.bin", "linked data"}, {"b.bin", "linked data"}, {"c.txt", "c"}}));
            }
            EXPECT_FALSE(present(checkpoint(job) + "/artifact.json"));
            for (const auto& entry : std::filesystem::directory_iterator(checkpoint(job)))
                EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("links")));
            std::filesystem::remove_all(staging.front());
        }
}

// A folder kept for review with an unrecorded linked output (a build killed before its output
// was recorded, then a later item beside it): once the later item is gone and the new output is
// published, the folder goes whole.
TEST_F(HardLinkedOutputs, AKeptFolderOfAnUnrecordedOutputGoesOnceItHoldsNothingElse) {
    const Job job = boundJob(OperationKind::extract, {archive}, target, "pair");
    ASSERT_TRUE(killedAt(job, "artifact-built"));
    const auto staging = stagingNames(target);
    ASSERT_EQ(staging.size(), 1u);
    writeFile(staging.front() + "/later.txt", "the user's");
    ASSERT_TRUE(killedAt(job, "artifact-published"));
    ASSERT_TRUE(present(staging.front() + "/contents/b.bin"));
    ASSERT_EQ(::unlink((staging.front() + "/later.txt").c_str()), 0);
    const auto ended = run(job);
    ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
    EXPECT_THAT(ended.job->warnings, IsEmpty());
    EXPECT_FALSE(ended.job->retainedCopies);
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_EQ(contentsOf(target + "/pair"),
              (std::map<std::string, std::string>{
                  {"a.bin", "linked data"}, {"b.bin", "linked data"}, {"c.txt", "c"}}));
}

// A build that fails once it has written a linked pair: its output is recorded as it stands and
// removed by that proof, so that neither the failure nor a run after it leaves anything behind.
TEST_F(HardLinkedOutputs, AFailedBuildRemovesItsLinkedOutputByItsProof) {
    std::string text;
    for (std::int64_t line = 0; text.size() < 4 * 1048576; ++line)
        text += "entry line " + std::to_string(line * 104729 % 1000003) + "\n";
    const std::string damaged = source + "/damaged.tar.gz";
    writeArchive(damaged,
                 {file("a.bin", "linked data"), hardLink("b.bin", "a.bin"), file("big.txt", text)});
    std::filesystem::resize_file(damaged, std::filesystem::file_size(damaged) / 2);
    Job job = boundJob(OperationKind::extract, {damaged}, target, "damaged");
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "run");
        job.rollbackRequested = cancel;
        const auto ended = run(job);
        EXPECT_EQ(ended.kind, cancel ? EventKind::cancelled : EventKind::error)
            << ended.message.value_or("");
        EXPECT_THAT(stagingNames(target), IsEmpty());
        EXPECT_FALSE(present(checkpoint(job) + "/artifact.json"));
        EXPECT_FALSE(present(target + "/damaged"));
        if (ended.job) {
            EXPECT_THAT(ended.job->warnings, IsEmpty());
        }
    }
}

// One hostile archive each, so that no test runs long.
class HostileArchives : public ArchiveJobs, public ::testing::WithParamInterface<int> {};

TEST_P(HostileArchives, FailWithTheirMessagesAndWriteNothingOutside) {
    const std::string outside = folder / "outside";
    makeFolder(outside);
    writeFile(outside + "/kept.txt", "kept");
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::string message;
    };
    const std::vector<Case> cases{
        {"dotdot",
         {file("../../outside/escape.txt")},
         "The archive output escapes its private directory."},
        {"absolute",
         {file(outside + "/absolute.txt")},
         "The archive contains an unsafe output path."},
        {"through-link",
         {symbolicLink("door", outside), file("door/through.txt")},
         "An extraction parent is not an ordinary directory: door"},
        // The folder above two entries becomes a link between them.
        {"replaced-folder",
         {special("room/door", AE_IFDIR), symbolicLink("room/door", outside),
          file("room/door/through.txt")},
         "The archive contains more than one member of the same name. Nothing has been "
         "extracted.\nMember: room/door"},
        {"hard-link-out",
         {hardLink("hard", "../../outside/kept.txt")},
         "The archive output escapes its private directory."},
        {"hard-link-through",
         {symbolicLink("door", outside), hardLink("hard", "door/kept.txt")},
         "The archive output escapes its private directory."},
        {"device",
         {special("null", AE_IFCHR)},
         "The archive contains an unsupported object type: null"},
        {"fifo",
         {special("pipe", AE_IFIFO)},
         "The archive contains an unsupported object type: pipe"},
        // Hidden by every listing once extracted.
        {"staging-name",
         {file("photos/.tarnquill-6F1A3C2E-0000-4000-8000-000000000000-ab.partial")},
         "The archive contains a member whose name is reserved for Ferrowin's unfinished items. "
         "Nothing has been extracted.\nMember: "
         "photos/.tarnquill-6F1A3C2E-0000-4000-8000-000000000000-ab.partial"},
        // A later member never replaces an earlier one, nor a folder a file.
        {"duplicate",
         {file("notes.txt", "first"), file("other.txt"), file("./notes.txt", "second")},
         "The archive contains more than one member of the same name. Nothing has been "
         "extracted.\nMember: ./notes.txt"},
        {"file-then-folder",
         {file("report", "text"), special("report", AE_IFDIR), file("report/page")},
         "The archive contains more than one member of the same name. Nothing has been "
         "extracted.\nMember: report"},
        // Named for what it is, not by what the system said of it.
        {"long-name",
         {file("short.txt"), file("folder/" + std::string(256, 'n'))},
         "A member name is longer than the system allows (255 bytes). Nothing has been "
         "extracted.\nMember: folder/" +
             std::string(256, 'n')},
    };
    {
        const Case& item = cases[std::size_t(GetParam())];
        const std::string archive = source + "/" + item.name + ".tar.gz";
        writeArchive(archive, item.entries);
        const auto ended = extract(archive, item.name, target);
        EXPECT_EQ(ended.kind, EventKind::error) << item.name;
        EXPECT_THAT(ended.message.value_or(""), HasSubstr(item.message)) << item.name;
        EXPECT_FALSE(present(target + "/" + item.name)) << item.name;
    }
    EXPECT_EQ(contentsOf(outside), (std::map<std::string, std::string>{{"kept.txt", "kept"}}));
    EXPECT_EQ(statusOf(outside + "/kept.txt").st_nlink, 1u);
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileArchives, ::testing::Range(0, 12));

// A small tar of a huge sparse member: the member is written and proved by its data alone, so
// the extraction ends at once and the copy holds no more blocks than the data needs.
TEST_F(ArchiveJobs, ASparseMemberIsWrittenByItsDataRegionsOnly) {
    constexpr off_t huge = off_t(300) << 30;
    const std::string image = source + "/disk.img";
    writeFile(image, "");
    ASSERT_EQ(::truncate(image.c_str(), huge), 0);
    {
        std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(huge / 2);
        out << "middle";
        out.seekp(huge - 4);
        out << "tail";
    }
    ASSERT_EQ(command("cd " + shellQuoted(source) + " && bsdtar --format pax -cf disk.tar disk.img")
                  .second,
              0);
    ASSERT_LT(statusOf(source + "/disk.tar").st_size, 65536);
    ASSERT_EQ(::unlink(image.c_str()), 0);

    const auto ended = extract(source + "/disk.tar", "disk", target);
    ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
    const std::string copy = target + "/disk/disk.img";
    EXPECT_EQ(statusOf(copy).st_size, huge);
    EXPECT_LT(statusOf(copy).st_blocks * 512, 1048576);
    std::ifstream in(copy, std::ios::binary);
    std::string middle(6, '\0'), tail(4, '\0');
    in.seekg(huge / 2);
    in.read(middle.data(), 6);
    in.seekg(huge - 4);
    in.read(tail.data(), 4);
    EXPECT_EQ(middle, "middle");
    EXPECT_EQ(tail, "tail");
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// A zip whose three directory entries share one stored member, of which libarchive's reader
// would extract one and drop the others.
TEST_F(ArchiveJobs, AZipOfOverlappingEntriesIsRefusedByTheMemberName) {
    const std::string data = "hello\n";
    const std::uint32_t crc = 0x363a3020; // CRC-32 of the data
    std::string bytes;
    const auto put = [&bytes](std::uint64_t value, int width) {
        for (int at = 0; at < width; ++at)
            bytes += char((value >> (8 * at)) & 0xff);
    };
    const auto header = [&](std::uint32_t signature, const std::string& name, bool central) {
        put(signature, 4);
        if (central)
            put(20, 2);
        put(20, 2);
        put(0, 2), put(0, 2), put(0, 2), put(0, 2); // flags, stored, time, date
        put(crc, 4), put(data.size(), 4), put(data.size(), 4);
        put(name.size(), 2), put(0, 2);
        if (central)
            put(0, 2), put(0, 2), put(0, 2), put(0100644u << 16, 4), put(0, 4);
        bytes += name;
    };
    header(0x04034b50, "a.txt", false);
    bytes += data;
    const std::size_t directory = bytes.size();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        header(0x02014b50, name, true);
    const std::size_t length = bytes.size() - directory;
    put(0x06054b50, 4), put(0, 2), put(0, 2), put(3, 2), put(3, 2);
    put(length, 4), put(directory, 4), put(0, 2);
    const std::string archive = source + "/overlapping.zip";
    writeFile(archive, bytes);

    const auto ended = extract(archive, "overlapping", target);
    EXPECT_EQ(ended.kind, EventKind::error);
    EXPECT_THAT(ended.message.value_or(""),
                HasSubstr("The archive contains a member that shares its data with an earlier "
                          "member. Nothing has been extracted.\nMember: b.txt"));
    EXPECT_FALSE(present(target + "/overlapping"));
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// What libarchive's own reader reports when it decompresses the archive in place and reads it
// to its end; nothing when it reads every entry.
std::string inPlaceFailure(const std::string& path) {
    archive* reader = archive_read_new();
    archive_read_support_filter_all(reader);
    archive_read_support_format_all(reader);
    std::string failure;
    if (archive_read_open_filename(reader, path.c_str(), 65536) != ARCHIVE_OK)
        failure = archive_error_string(reader);
    archive_entry* entry = nullptr;
    while (failure.empty()) {
        const int header = archive_read_next_header(reader, &entry);
        if (header == ARCHIVE_EOF)
            break;
        int data = header;
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        while (data == ARCHIVE_OK)
            data = archive_read_data_block(reader, &block, &size, &offset);
        if (data != ARCHIVE_EOF)
            failure = archive_error_string(reader) ? archive_error_string(reader) : "?";
    }
    archive_read_free(reader);
    return failure;
}

// A compressed archive damaged after its first entry: the extraction fails with the message the
// decompression gives wherever it runs, and nothing is published or left behind.
TEST_F(ArchiveJobs, ADamagedCompressedArchiveFailsWithItsDecompressionMessage) {
    std::string text;
    for (std::int64_t line = 0; text.size() < 4 * 1048576; ++line)
        text += "entry line " + std::to_string(line * 104729 % 1000003) + "\n";
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> damages{
        {"truncated",
         [](const std::string& path) {
             std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
         }},
        {"overwritten",
         [](const std::string& path) {
             std::fstream stream(path, std::ios::in | std::ios::out | std::ios::binary);
             stream.seekp(std::streamoff(std::filesystem::file_size(path) / 2));
             stream.write(std::string(4096, '\x5a').data(), 4096);
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        const std::string archive = source + "/" + name + ".tar.gz";
        writeArchive(archive, {file("first.txt", "first"), file("second.txt", text)});
        damage(archive);
        const std::string expected = inPlaceFailure(archive);
        ASSERT_FALSE(expected.empty());
        const auto ended = extract(archive, name, target);
        EXPECT_EQ(ended.kind, EventKind::error);
        EXPECT_THAT(ended.message.value_or(""), HasSubstr(expected));
        EXPECT_FALSE(present(target + "/" + name));
    }
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

TEST_F(ArchiveJobs, AnExpansionBombStopsAtTheFreeSpaceOfItsVolume) {
    if (!canMount())
        GTEST_SKIP() << "mounting a small volume needs root";
    TmpfsMount volume(folder.path());
    ASSERT_TRUE(volume.mounted()) << volume.error();
    const std::string archive = source + "/bomb.tar.gz";
    writeArchive(archive, {zeros("zeros", 64 * 1048576)});
    ASSERT_LT(statusOf(archive).st_size, 1048576);
    const auto ended = extract(archive, "bomb", volume.path());
    EXPECT_EQ(ended.kind, EventKind::error);
    EXPECT_THAT(ended.message.value_or(""),
                HasSubstr("The archive exceeds its data and metadata expansion budget. Nothing "
                          "has been extracted."));
    EXPECT_THAT(stagingNames(volume.path()), IsEmpty());
}

TEST_F(ArchiveJobs, HelpersStartedWithoutTheirConfinementOrParentRefuse) {
    const std::string helpers = FERROWIN_BUNDLE_HELPERS;
    const auto runner = command(shellQuoted(helpers + "/FerrowinArchiveRunner") + " </dev/null");
    EXPECT_EQ(runner.second, 1);
    EXPECT_THAT(runner.first, HasSubstr("The archive helper is not isolated. Rebuild Ferrowin."));
    const auto supervisor =
        command(shellQuoted(helpers + "/FerrowinArchiveWorker") + " </dev/null");
    EXPECT_EQ(supervisor.second, 77) << supervisor.first;
}

// Each domain binds every thread of the chain, the supervisor's end watch, which starts before
// the domains of files and reading, among them: after each, every thread tries to read a file
// outside the grants and to create one beside it, and the helper ends when one is answered
// otherwise than the thread that took the domain on.
TEST_F(ArchiveJobs, EveryThreadOfTheChainIsBoundByEachDomain) {
    const testing::EveryThreadProbe probe;
    writeFile(source + "/a.txt", "alpha");
    const auto compressed = run(archiveJob({"a.txt"}, ArchiveFormat::zip, "a.zip"));
    ASSERT_EQ(compressed.kind, EventKind::completed) << compressed.message.value_or("");
    const auto extracted = extract(target + "/a.zip", "a", target);
    ASSERT_EQ(extracted.kind, EventKind::completed) << extracted.message.value_or("");
    EXPECT_EQ(readFile(target + "/a/a.txt"), "alpha");
}

// The processes of a process group that are still alive.
std::vector<pid_t> groupMembers(pid_t group) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const pid_t pid = pid_t(std::atoi(entry.path().filename().c_str()));
        if (pid > 0 && ::getpgid(pid) == group) {
            // A member that ends while it is read fails the read (ESRCH): it is gone.
            std::string stat;
            try {
                stat = readFile(entry.path() / "stat");
            } catch (const std::ios_base::failure&) {
                continue;
            }
            const auto close = stat.rfind(')');
            if (close != std::string::npos && stat[close + 2] != 'Z')
                found.push_back(pid);
        }
    }
    return found;
}

TEST_F(ArchiveJobs, ACancelDuringExtractionEndsTheHelperGroupAndRemovesItsUnfinishedOutput) {
    const std::string archive = source + "/large.tar.gz";
    writeArchive(archive, {zeros("first.bin", 96 * 1048576), zeros("second.bin", 96 * 1048576)});
    Job job = boundJob(OperationKind::extract, {archive}, target, "large");
    pid_t group = 0;
    {
        ProbeRun probe(folder.path(), job, {});
        // The first progress once the runner writes its output (earlier ones come while the
        // inputs are recorded).
        const auto extracting = [&] {
            const auto staging = stagingNames(target);
            return staging.size() == 1 && present(staging.front() + "/contents");
        };
        std::optional<WorkerEvent> event;
        while ((event = probe.next()) && (event->kind != EventKind::progress || !extracting())) {
        }
        ASSERT_TRUE(event);
        const auto workers = probe.workers();
        ASSERT_EQ(workers.size(), 1u);
        group = workers.front();
        ASSERT_GE(groupMembers(group).size(), 2u);
        ASSERT_EQ(::kill(group, SIGUSR1), 0); // the client's cancel
        EXPECT_NE(probe.last().kind, EventKind::completed);
        probe.finish();
    }
    for (int tries = 0; !groupMembers(group).empty() && tries < 200; ++tries)
        ::usleep(10000);
    EXPECT_THAT(groupMembers(group), IsEmpty());
    job.rollbackRequested = true;
    ProbeRun rollback(folder.path(), job, {});
    EXPECT_EQ(rollback.finish(), 0);
    ASSERT_FALSE(rollback.events.empty());
    EXPECT_EQ(rollback.last().kind, EventKind::cancelled);
    EXPECT_FALSE(present(target + "/large"));
    // What the killed runner wrote lies in the job's own proved folder beside nothing else: the
    // cancellation removes it with the folder, and keeps nothing for review.
    EXPECT_THAT(stagingNames(target), IsEmpty());
    ASSERT_TRUE(rollback.last().job);
    EXPECT_THAT(rollback.last().job->warnings, IsEmpty());
    EXPECT_FALSE(present(checkpoint(job) + "/artifact.json"));
}

// Cancelled while zip writes: its own temporary file ("zi" and six characters) lies in the job's
// proved staging folder, and the cancellation removes it with the folder.
TEST_F(ArchiveJobs, ACancelWhileZipWritesRemovesItsTemporaryFileWithTheStaging) {
    {
        std::ofstream data(source + "/large.bin", std::ios::binary);
        std::uint64_t state = 88172645463325252ull; // incompressible, so zip writes for a while
        std::vector<std::uint64_t> block(8192);
        for (int round = 0; round < 768; ++round) {
            for (auto& word : block) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                word = state;
            }
            data.write(reinterpret_cast<const char*>(block.data()), 65536);
        }
    }
    Job job = archiveJob({"large.bin"}, ArchiveFormat::zip, "large.zip");
    {
        ProbeRun probe(folder.path(), job, {});
        const auto writing = [&] {
            for (const auto& staging : stagingNames(target))
                for (const auto& entry : std::filesystem::directory_iterator(staging))
                    if (entry.path().filename().string().starts_with("zi") && entry.file_size() > 0)
                        return true;
            return false;
        };
        std::optional<WorkerEvent> event;
        while ((event = probe.next()) && (event->kind != EventKind::progress || !writing())) {
        }
        ASSERT_TRUE(event);
        const auto workers = probe.workers();
        ASSERT_EQ(workers.size(), 1u);
        ASSERT_EQ(::kill(workers.front(), SIGUSR1), 0); // the client's cancel
        probe.finish();
    }
    job.rollbackRequested = true;
    const auto ended = run(job);
    ASSERT_EQ(ended.kind, EventKind::cancelled) << ended.message.value_or("");
    EXPECT_THAT(ended.job->warnings, IsEmpty());
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_FALSE(present(target + "/large.zip"));
    EXPECT_FALSE(present(checkpoint(job) + "/artifact.json"));
}

// The archive changed while it is extracted: the inputs' proof after the build finds it, and
// nothing is published.
TEST_F(ArchiveJobs, AnArchiveChangedDuringExtractionIsFoundBeforeAnythingIsPublished) {
    const std::string archive = source + "/large.tar.gz";
    writeArchive(archive, {zeros("first.bin", 96 * 1048576), zeros("second.bin", 96 * 1048576)});
    const Job job = boundJob(OperationKind::extract, {archive}, target, "large");
    ProbeRun probe(folder.path(), job, {});
    // Once the first entry appears the runner has read the archive's own metadata, and a whole
    // entry of 96 MiB is still to come.
    const auto extracting = [&] {
        const auto staging = stagingNames(target);
        return staging.size() == 1 && present(staging.front() + "/contents/first.bin");
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!extracting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(extracting());
    // A new mode leaves the bytes the runner reads as they were.
    ASSERT_EQ(::chmod(archive.c_str(), 0600), 0);
    probe.finish();
    ASSERT_FALSE(probe.events.empty());
    EXPECT_NE(probe.last().kind, EventKind::completed);
    // The supervisor's check of the archive's version after the run sees it first.
    EXPECT_THAT(probe.last().message.value_or(""),
                HasSubstr("The archive selection changed while parsing."));
    EXPECT_FALSE(present(target + "/large"));
}

// The worker killed at each recorded step of a compress job; the next run finishes from the
// records: one archive with the input's bytes, nothing overwritten, no record or staging left
// (a folder made before any record named it goes while empty; an output built but not yet
// recorded goes once the new output is published).
class ArchiveCrashes : public ArchiveJobs, public ::testing::WithParamInterface<const char*> {};

TEST_P(ArchiveCrashes, TheNextRunFinishesFromTheRecordsWithoutLosingOrOverwritingAnything) {
    const std::string step = GetParam();
    writeFile(source + "/file.txt", "file");
    writeFile(target + "/other.txt", "kept");
    const Job job = archiveJob({"file.txt"}, ArchiveFormat::zip, "out.zip");
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", ("kill:" + step).c_str(), 1);
    EXPECT_NE(run(job).kind, EventKind::completed) << "the step was never reached";
    ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");

    const auto ended = run(job);
    ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
    ASSERT_TRUE(ended.job);
    ASSERT_EQ(ended.job->results.size(), 1u);
    EXPECT_EQ(ended.job->results.front().destination, target + "/out.zip");
    EXPECT_EQ(command("bsdtar -xOf " + shellQuoted(target + "/out.zip") + " ./file.txt").first,
              "file");
    EXPECT_EQ(readFile(target + "/other.txt"), "kept");
    EXPECT_FALSE(present(checkpoint(job) + "/artifact.json"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target))
        names.push_back(entry.path().filename().string());
    const auto staging = stagingNames(target);
    EXPECT_EQ(names.size(), 2u + staging.size());
    EXPECT_THAT(staging, IsEmpty());
    // Nothing is left to review either.
    EXPECT_FALSE(ended.job->retainedCopies);
    for (const auto& warning : ended.job->warnings)
        EXPECT_THAT(warning, Not(HasSubstr("kept for review")));
}

INSTANTIATE_TEST_SUITE_P(Steps, ArchiveCrashes,
                         ::testing::Values("artifact-staged", "artifact-recorded",
                                           "artifact-inputs", "artifact-built", "artifact-output",
                                           "recorded", "committed", "artifact-published"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

// A crash after the output was recorded, then a change the records do not know: the staging
// folder stays for review (its record copied once, reported on every later run while it
// exists), the job builds again, and the change is never removed.
TEST_F(ArchiveJobs, AStagingFolderThatCannotBeProvedIsKeptAndReportedUntilItIsGone) {
    writeFile(source + "/file.txt", "first");
    const Job job = archiveJob({"file.txt"}, ArchiveFormat::tarXZ, "out.tar.xz");
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", "kill:artifact-output", 1);
    EXPECT_NE(run(job).kind, EventKind::completed);
    ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
    const auto staging = stagingNames(target);
    ASSERT_EQ(staging.size(), 1u);
    const std::string kept = staging.front();
    const std::string record = readFile(checkpoint(job) + "/artifact.json");
    writeFile(kept + "/intruder.txt", "the user's");

    const auto ended = run(job);
    ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
    const std::string head = "Temporary archive output was kept for review: " + kept + "\n";
    EXPECT_THAT(ended.job->warnings, Contains(head + "The temporary folder contains later items"));
    ASSERT_TRUE(ended.job->retainedCopies);
    EXPECT_EQ(ended.job->retainedCopies->size(), 1u);
    EXPECT_EQ(ended.job->retainedCopyCount, 1);
    const std::string retained =
        checkpoint(job) + "/artifact-retained-" + NativeTransfer::key(kept) + ".json";
    EXPECT_EQ(readFile(retained), record);
    EXPECT_EQ(readFile(kept + "/intruder.txt"), "the user's");
    EXPECT_TRUE(present(kept + "/archive.tar.xz"));
    EXPECT_EQ(command("bsdtar -xOf " + shellQuoted(target + "/out.tar.xz") + " ./file.txt").first,
              "first");

    const auto again = run(job);
    ASSERT_EQ(again.kind, EventKind::completed) << again.message.value_or("");
    EXPECT_THAT(again.job->warnings,
                Contains(head + "Review this earlier temporary copy before removing it."));
    EXPECT_EQ(readFile(retained), record);

    std::filesystem::remove_all(kept);
    const auto gone = run(job);
    ASSERT_EQ(gone.kind, EventKind::completed) << gone.message.value_or("");
    EXPECT_THAT(gone.job->warnings, IsEmpty());
}

// An extraction killed once its output was recorded, much of that record read while the runner
// still wrote: the next run proves every extracted item against it before removing it, and
// extracts again.
TEST_F(ArchiveJobs, AnExtractionKilledAfterItsOutputWasRecordedIsRemovedByItsProof) {
    const std::string archive = source + "/large.tar.gz";
    writeArchive(archive, {zeros("first.bin", 64 * 1048576), zeros("second.bin", 48 * 1048576),
                           file("last.txt", "last")});
    const Job job = boundJob(OperationKind::extract, {archive}, target, "large");
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", "kill:artifact-output", 1);
    EXPECT_NE(run(job).kind, EventKind::completed);
    ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
    ASSERT_EQ(stagingNames(target).size(), 1u);

    const auto ended = run(job);
    ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
    EXPECT_THAT(ended.job->warnings, IsEmpty());
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_EQ(readFile(target + "/large/last.txt"), "last");
    EXPECT_EQ(std::filesystem::file_size(target + "/large/second.bin"), 48u * 1048576);
}

// An input changed between the crash and the next run: the earlier output no longer matches
// its inputs, so it is kept for review, and the new archive holds the new bytes.
TEST_F(ArchiveJobs, AnInputChangedAfterACrashKeepsTheEarlierOutputAndBuildsFromTheNewOne) {
    writeFile(source + "/file.txt", "before");
    const Job job = archiveJob({"file.txt"}, ArchiveFormat::zip, "out.zip");
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", "kill:artifact-output", 1);
    EXPECT_NE(run(job).kind, EventKind::completed);
    ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
    {
        std::ofstream append(source + "/file.txt", std::ios::app);
        append << " and after";
    }
    const auto ended = run(job);
    ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
    const auto staging = stagingNames(target);
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_THAT(ended.job->warnings,
                Contains(HasSubstr("Temporary archive output was kept for review: " +
                                   staging.front() + "\nThe archive input changed")));
    EXPECT_TRUE(present(staging.front() + "/archive.zip"));
    EXPECT_EQ(command("bsdtar -xOf " + shellQuoted(target + "/out.zip") + " ./file.txt").first,
              "before and after");
}

// A compress or extract killed at each step of its build and then cancelled: the cancellation
// run leaves nothing hidden in the destination and publishes nothing.
TEST_F(ArchiveJobs, TheCancellationRunLeavesNoStagingAfterAKillAtEachStep) {
    writeFile(source + "/file.txt", "file");
    const std::string archive = source + "/small.tar.gz";
    writeArchive(archive, {file("a.txt", "a"), file("b.txt", "b")});
    for (const char* at : {"artifact-staged", "artifact-recorded", "artifact-inputs",
                           "artifact-built", "artifact-output"})
        for (const bool compress : {true, false}) {
            SCOPED_TRACE(std::string(at) + (compress ? ", compress" : ", extract"));
            Job job = compress ? archiveJob({"file.txt"}, ArchiveFormat::zip, "out.zip")
                               : boundJob(OperationKind::extract, {archive}, target, "out");
            ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", (std::string("kill:") + at).c_str(), 1);
            EXPECT_NE(run(job).kind, EventKind::completed);
            ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
            job.rollbackRequested = true;
            const auto ended = run(job);
            ASSERT_EQ(ended.kind, EventKind::cancelled) << ended.message.value_or("");
            EXPECT_THAT(ended.job->warnings, IsEmpty());
            EXPECT_THAT(stagingNames(target), IsEmpty());
            EXPECT_FALSE(present(target + (compress ? "/out.zip" : "/out")));
        }
}

// A member whose path inside the staging folder passes the system's limit (under the writer's
// own): the extraction stops naming it, nothing is published, and the cancellation run removes
// everything the build wrote through descriptors.
TEST_F(ArchiveJobs, AMemberPathPastTheSystemLimitFailsClearlyAndCancelsCleanly) {
    std::string name;
    while (name.size() + 201 < 4008)
        name += std::string(200, 'm') + "/";
    name += std::string(4008 - name.size(), 'f');
    const std::string archive = source + "/long.tar";
    writeArchive(archive, {file("short.txt", "short"), file(name, "deep")});
    Job job = boundJob(OperationKind::extract, {archive}, target, "long");
    // Sent again, it stops the same way: nothing is published and nothing gets stuck.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto failed = run(job);
        ASSERT_EQ(failed.kind, EventKind::error);
        // Named by the path it would have been published at, not its hidden staging path.
        EXPECT_THAT(failed.message.value_or(""), ::testing::StartsWith(longPathRefusal(
                                                     target + "/long/" + name.substr(0, 200))));
        EXPECT_FALSE(present(target + "/long"));
    }
    job.rollbackRequested = true;
    const auto ended = run(job);
    ASSERT_EQ(ended.kind, EventKind::cancelled) << ended.message.value_or("");
    EXPECT_THAT(ended.job->warnings, IsEmpty());
    EXPECT_THAT(stagingNames(target), IsEmpty());
}

// A tree of 2,000 levels: each member fits, the extracted tree is deeper than a path can name.
// The extraction fails naming the item, and leaves no staging folder behind, nor after a
// second attempt.
TEST_F(ArchiveJobs, ATreeDeeperThanAPathCanNameFailsAndLeavesNoStaging) {
    std::string name;
    for (int level = 0; level < 2000; ++level)
        name += "d/";
    const std::string archive = source + "/deep.tar";
    writeArchive(archive, {file(name + "f", "deep")});
    const Job job = boundJob(OperationKind::extract, {archive}, target, "deep");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto failed = run(job);
        ASSERT_EQ(failed.kind, EventKind::error);
        EXPECT_THAT(failed.message.value_or(""), HasSubstr("longer than the system allows"));
        EXPECT_FALSE(present(target + "/deep"));
        EXPECT_THAT(stagingNames(target), IsEmpty());
    }
}

// A cancel after publication keeps the published archive and removes the empty staging folder
// by its proof.
TEST_F(ArchiveJobs, ACancelAfterPublicationKeepsTheArchiveAndRemovesTheEmptyStaging) {
    writeFile(source + "/file.txt", "file");
    Job job = archiveJob({"file.txt"}, ArchiveFormat::zip, "out.zip");
    ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", "kill:committed", 1);
    EXPECT_NE(run(job).kind, EventKind::completed);
    ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
    ASSERT_EQ(stagingNames(target).size(), 1u);
    job.rollbackRequested = true;
    const auto ended = run(job);
    ASSERT_EQ(ended.kind, EventKind::cancelled) << ended.message.value_or("");
    ASSERT_EQ(ended.job->results.size(), 1u);
    EXPECT_EQ(ended.job->results.front().destination, target + "/out.zip");
    EXPECT_TRUE(present(target + "/out.zip"));
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_THAT(ended.job->warnings, IsEmpty());
}

// A selection of 12,000 items goes into one archive: the helpers stay within their limits and
// the worker hands each input over on its own.
TEST_F(ArchiveJobs, TwelveThousandItemsGoIntoOneArchive) {
    std::vector<std::string> names;
    for (int i = 0; i < 12'000; ++i) {
        names.push_back("f" + std::to_string(100'000 + i) + ".txt");
        writeFile(source + "/" + names.back(), "x");
    }
    const auto ended = run(archiveJob(names, ArchiveFormat::zip, "out.zip"));
    ASSERT_EQ(ended.kind, EventKind::completed) << ended.message.value_or("");
    const auto [listing, status] = command("bsdtar -tf " + shellQuoted(target + "/out.zip"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 12'000);
}

} // namespace
} // namespace ferrowin
