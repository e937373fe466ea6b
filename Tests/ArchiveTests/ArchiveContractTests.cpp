// The archive contract in process: the message rules, the tool plans with names that tools would
// read as options, the runner plan's bounds and the expansion budget's meter.

#include "Archive/ArchiveExpansionBudget.hpp"
#include "Archive/ArchiveIsolation.hpp"
#include "Archive/ArchiveResourcePolicy.hpp"
#include "Archive/ArchiveRunnerPlan.hpp"
#include "Archive/ArchiveWorkerContract.hpp"
#include "Launch/ChildEnvironment.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Sandbox/Sandbox.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerFrameReader.hpp"
#include "TemporaryFolder.hpp"

#include "ConfinementProbe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;

// Gives the message of the exception a step throws, or the empty string when it passes. The tables
// below can therefore list accepted and refused values side by side, with "" as the expected text
// of an accepted one.
std::string failure(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// A writable folder capability with made-up values; nothing is created on disk for it. Its
// identity "1:2" comes back later as the parent identity of an extraction grant.
ArchiveCapability output() {
    return {"/staging", ArchiveCapability::Kind::directory, "1:2", "v", Data::fromString("t"),
            true};
}

// A read-only capability of the given kind. A symbolic link carries no bookmark, as it stands for
// itself and not for its target; the other kinds carry one.
ArchiveCapability input(const std::string& path,
                        ArchiveCapability::Kind kind = ArchiveCapability::Kind::file) {
    return {path,
            kind,
            "1:3",
            "v",
            kind == ArchiveCapability::Kind::symbolicLink ? std::nullopt
                                                          : std::optional(Data::fromString("t")),
            false};
}

// Builds a header that passes validation as long as the count suits the kind, so that a test can
// spoil one field and know which rule answered. An extraction is named "contents", a compression
// after its format, such as archive.tar.xz.
ArchiveTaskHeader header(ArchiveTaskHeader::Kind kind, ArchiveFormat format, std::int64_t count) {
    ArchiveTaskHeader value;
    value.kind = kind;
    value.format = format;
    value.sourceCount = count;
    value.parent = "/items";
    value.output = output();
    value.outputName = kind == ArchiveTaskHeader::Kind::extract
                           ? "contents"
                           : "archive" + std::string(fileExtension(format));
    return value;
}

TEST(ArchiveMessages, RepliesAndHeadersAreCheckedFieldByField) {
    using R = ArchiveWorkerReply;
    const std::string invalid = "The archive helper sent an invalid reply.";
    // Which fields may be present depends on the kind: progress passes bare but not with a
    // process, complete is refused with one, and ready is refused without its fields. Error text
    // may be empty and may reach 196608 characters, but not one more. The accepted number may be
    // 0, but not negative nor 8388609, which is 8 MiB plus one.
    const std::vector<std::pair<ArchiveWorkerReply, std::string>> replies{
        {R::accepted(0), ""},
        {R::accepted(-1), invalid},
        {R::accepted(8388609), invalid},
        {{1, R::Kind::accepted, std::nullopt, std::nullopt, std::nullopt}, invalid},
        {{1, R::Kind::progress, std::nullopt, std::nullopt, std::nullopt}, ""},
        {R::withProcess(R::Kind::progress, 1), invalid},
        {{1, R::Kind::ready, std::nullopt, std::nullopt, std::nullopt}, invalid},
        {R::withProcess(R::Kind::complete, 5), invalid},
        {R::error(""), ""},
        {R::error(std::string(196608, 'x')), ""},
        {R::error(std::string(196609, 'x')), invalid},
        {{2, R::Kind::complete, std::nullopt, std::nullopt, std::nullopt}, invalid},
    };
    for (const auto& [reply, expected] : replies)
        EXPECT_EQ(failure([&] { reply.validate(); }), expected) << json::encode(reply, false);

    const std::string task = "The archive task is invalid.";
    using K = ArchiveTaskHeader::Kind;
    // Each entry spoils a valid tar.xz compression of two sources. The parent must be absolute and
    // at most 4096 characters: the slash with 4095 letters just fits, with 4096 it does not. The
    // name archive.zip is refused because it does not match the format.
    const std::vector<std::pair<std::function<void(ArchiveTaskHeader&)>, std::string>> headers{
        {[](auto&) {}, ""},
        {[](auto& h) { h.sourceCount = 0; }, task},
        {[](auto& h) { h.parent = "items"; }, task},
        {[](auto& h) { h.parent = "/" + std::string(4095, 'a'); }, ""},
        {[](auto& h) { h.parent = "/" + std::string(4096, 'a'); }, task},
        {[](auto& h) { h.outputName = "archive.zip"; }, task},
        {[](auto& h) { h.processGroup = 1; }, task},
        {[](auto& h) { h.output.writable = false; }, "The archive file capability is invalid."},
        {[](auto& h) { h.expansionLimits = ArchiveExpansionLimits::standard(10, 0); },
         "Expansion limits require extraction."},
        {[](auto& h) {
             // Two rules are broken here, since limits on a compression are refused too. The
             // expected message shows that the runner hashes are checked before the limits.
             h.expansionLimits = ArchiveExpansionLimits::standard(10, 0);
             h.runnerHashes = std::vector<Data>{Data::fromString("short")};
         },
         "The worker identity policy is invalid. Rebuild Ferrowin."},
    };
    for (const auto& [change, expected] : headers) {
        // Each round starts from a new header, so the changes do not add up.
        auto value = header(K::compress, ArchiveFormat::tarXZ, 2);
        change(value);
        EXPECT_EQ(failure([&] { value.validate(); }), expected) << json::encode(value, false);
    }
    // An extraction takes exactly one archive, so a count of 2 is refused. The count is then put
    // right before the name is spoiled, so that the second refusal can come only from the capital
    // letter in "Contents".
    auto extract = header(K::extract, ArchiveFormat::tarXZ, 2);
    EXPECT_EQ(failure([&] { extract.validate(); }), task);
    extract.sourceCount = 1;
    extract.outputName = "Contents";
    EXPECT_EQ(failure([&] { extract.validate(); }), task);
}

TEST(ArchiveMessages, CommandsAreReadWithinTheirFrameLimit) {
    // A "run" command padded to `bytes` before its newline.
    const auto padded = [](std::size_t bytes) {
        // The spaces stand before the closing brace, where JSON allows them, so the command stays
        // readable at any length. The prefix, the spaces and the brace make up the requested
        // bytes, and the newline comes on top.
        const std::string prefix = R"({"version":1,"kind":"run")";
        return prefix + std::string(bytes - prefix.size() - 1, ' ') + "}\n";
    };
    char path[] = "/tmp/ferrowin-frames-XXXXXX";
    // The name is removed right after the file is made; the file itself lasts until its descriptor
    // is closed, so nothing is left behind when a check fails.
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ::unlink(path);
    // The limit of 262144 bytes includes the newline: the first frame takes 262143 + 1 bytes and
    // just fits, the second takes 262144 + 1 and is refused.
    const std::string frames = padded(262143) + padded(262144);
    // pwrite leaves the file position at 0, so the reader starts at the first frame without a
    // seek.
    ASSERT_EQ(::pwrite(file, frames.data(), frames.size(), 0), ssize_t(frames.size()));
    WorkerFrameReader reader(file);
    // One reader takes both frames in turn, so the second call starts where the first frame ended.
    EXPECT_EQ(ArchiveWorkerContract::readCommand(reader).kind, ArchiveWorkerCommand::Kind::run);
    EXPECT_EQ(failure([&] { ArchiveWorkerContract::readCommand(reader); }), Wire::frameTooLarge);
    ::close(file);

    // With the writing end closed, the first read meets the end of the stream at once instead of
    // waiting. That is how a helper that went away looks to its reader.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[1]);
    WorkerFrameReader empty(ends[0]);
    EXPECT_EQ(failure([&] { ArchiveWorkerContract::readReply(empty); }),
              "The archive helper disconnected.");
    ::close(ends[0]);

    // The first command breaks two rules, a wrong version and an incomplete start, and the version
    // is the one reported. The last one carries a well-formed input, which an authorize command
    // may not have.
    const std::vector<std::pair<std::string, std::string>> commands{
        {R"({"version":2,"kind":"start"})", "Archive protocol version mismatch."},
        {R"({"version":1,"kind":"start"})", "Invalid archive start."},
        {R"({"version":1,"kind":"input"})", "Invalid archive input."},
        {R"({"version":1,"kind":"authorize","input":{"path":"/a","kind":"file","identity":"1:2",)"
         R"("resourceVersion":"v","bookmark":"dA==","writable":false}})",
         "Invalid archive run."},
    };
    for (const auto& [text, expected] : commands)
        EXPECT_EQ(failure([&] { Wire::decode<ArchiveWorkerCommand>(text, 0x40000).validate(); }),
                  expected)
            << text;
}

TEST(ArchiveToolPlans, NamesFollowTheirFolderAndCannotBeReadAsOptions) {
    using K = ArchiveTaskHeader::Kind;
    // A bare "-" means standard input or output to zip, and a leading "@" names an archive to
    // bsdtar. The "./" in front makes both plain file names, and "--" ends the options. With -y
    // the link is stored as a link rather than as what it leads to.
    const auto zip =
        ArchiveToolPlan::make(header(K::compress, ArchiveFormat::zip, 3),
                              {input("/items/-"), input("/items/@list"),
                               input("/items/link", ArchiveCapability::Kind::symbolicLink)});
    EXPECT_EQ(zip.tool, ArchiveRunnerPlan::Tool::zip);
    EXPECT_THAT(zip.arguments, ElementsAre("-q", "-r", "-y", "/staging/archive.zip", "--", "./-",
                                           "./@list", "./link"));
    // The archive path is made of the output folder and the output name, while the item is named
    // relative to the header's parent folder.
    const auto tar =
        ArchiveToolPlan::make(header(K::compress, ArchiveFormat::tarXZ, 1),
                              {input("/items/folder", ArchiveCapability::Kind::directory)});
    EXPECT_THAT(tar.arguments, ElementsAre("-cJf", "/staging/archive.tar.xz", "--", "./folder"));
    EXPECT_STREQ(ArchiveRunnerPlan::path(tar.tool), "/usr/bin/bsdtar");

    // The header's parent is /items, so an input from another folder has no name relative to it
    // and is refused rather than stored under a longer path.
    EXPECT_EQ(failure([&] {
                  ArchiveToolPlan::make(header(K::compress, ArchiveFormat::zip, 2),
                                        {input("/items/a"), input("/elsewhere/b")});
              }),
              "Select items in a single folder to compress together.");
    // The header announces three sources and only two inputs are given, so the plan is refused
    // instead of making an archive that lacks an item.
    EXPECT_EQ(failure([&] {
                  ArchiveToolPlan::make(header(K::compress, ArchiveFormat::zip, 3),
                                        {input("/items/a"), input("/items/b")});
              }),
              "The archive selection is incomplete.");
    // This extraction has the right count, so it is the kind of the input, a folder, that is
    // refused.
    auto extract = header(K::extract, ArchiveFormat::zip, 1);
    EXPECT_EQ(failure([&] {
                  ArchiveToolPlan::make(extract,
                                        {input("/items/a", ArchiveCapability::Kind::directory)});
              }),
              "Extraction requires a resolved ordinary archive file.");
    // With limits set, the plan also carries an extraction grant, which names the output folder
    // and the identity of its parent. The extraction can thus be tied to the very folder that was
    // authorized and not just to its path.
    extract.expansionLimits = ArchiveExpansionLimits::standard(100, 0);
    const auto bounded = ArchiveToolPlan::make(extract, {input("/items/a.tar")});
    ASSERT_TRUE(bounded.extraction);
    EXPECT_EQ(bounded.extraction->output, "/staging/contents");
    EXPECT_EQ(bounded.extraction->outputParentIdentity, "1:2");
    EXPECT_THAT(bounded.arguments,
                ElementsAre("-xf", "/items/a.tar", "-C", "/staging/contents", "--no-same-owner"));

    // The arguments repeat what the grant says, and validation compares the two. Changing one
    // argument without the grant is enough for a refusal.
    auto tampered = bounded;
    tampered.arguments.back() = "--same-owner";
    EXPECT_EQ(failure([&] { tampered.validate(); }),
              "The bounded extraction arguments do not match their grant.");
    // 131072 arguments of one character each are the most that pass; the one added below tips the
    // plan over its bound.
    ArchiveRunnerPlan many{1, ArchiveRunnerPlan::Tool::zip, std::vector<std::string>(131072, "a"),
                           std::nullopt};
    EXPECT_EQ(failure([&] { many.validate(); }), "");
    many.arguments.push_back("a");
    EXPECT_EQ(failure([&] { many.validate(); }),
              "The archive tool arguments are invalid or too large.");
}

TEST(ArchiveExpansionBudget, MetersEntriesBlocksAndMetadataAndStaysFailed) {
    // The first value is the free space and the second the size of the volume. A volume of size 0
    // has no reserve, so the fixed ceiling alone decides here.
    const auto standard = ArchiveExpansionLimits::standard(UINT64_MAX, 0);
    EXPECT_EQ(standard.maximumBytes, ArchiveExpansionLimits::maximumStandardLogicalBytes);
    EXPECT_EQ(ArchiveExpansionLimits::standard(0, 0).maximumBytes, 0u);
    // The reserve: 5 % of the volume, at most 2 GiB, is left free; less free space grants nothing.
    constexpr std::uint64_t gibibyte = 1ULL << 30;
    // 5 % of 100 GiB would be 5 GiB, so the cap of 2 GiB applies and 10 - 2 = 8 GiB are granted.
    EXPECT_EQ(ArchiveExpansionLimits::standard(10 * gibibyte, 100 * gibibyte).maximumBytes,
              8 * gibibyte);
    // 5 % of 10 GiB is half a GiB, below the cap, so half of the free GiB is granted.
    EXPECT_EQ(ArchiveExpansionLimits::standard(gibibyte, 10 * gibibyte).maximumBytes,
              gibibyte - gibibyte / 2);
    // A quarter GiB is less than the reserve of half a GiB. The grant is 0; an unsigned
    // subtraction would have wrapped round to a huge number.
    EXPECT_EQ(ArchiveExpansionLimits::standard(gibibyte / 4, 10 * gibibyte).maximumBytes, 0u);
    // 2 to the power of 63 is one more than the largest signed 64-bit number.
    EXPECT_EQ(failure([] { ArchiveExpansionLimits::make(1ULL << 63, 0, 0); }),
              "The archive expansion grant is invalid.");

    // The three limits are, in order, the bytes of data and metadata, the number of entries and
    // the logical size of the output.
    ArchiveExpansionBudget holes(ArchiveExpansionLimits::make(1000, 10, 1000));
    // The entry does not declare its size, so its blocks set it. They hold 10 + 5 + 5 = 20 bytes,
    // while the last one ends at 100 + 5 = 105. The hole from 15 to 100 counts towards the logical
    // size only.
    holes.beginEntry(std::nullopt, 0);
    holes.authorizeBlock(0, 10);
    holes.authorizeBlock(10, 5);
    holes.authorizeBlock(100, 5);
    holes.finishEntry();
    holes.finishArchive();
    EXPECT_EQ(holes.logicalBytes(), 105u);
    EXPECT_EQ(holes.bytes(), 20u);
    EXPECT_TRUE(holes.isComplete());
    // Nothing may follow the end of the archive. The late entry also takes back the completion, so
    // a caller who asks afterwards does not take the archive for whole.
    EXPECT_EQ(failure([&] { holes.beginEntry(0, 0); }),
              "The archive expansion stream is invalid or incomplete. Items have been kept.");
    EXPECT_FALSE(holes.isComplete());

    // One entry is allowed, so an empty second one is refused although it costs no bytes.
    ArchiveExpansionBudget entries(ArchiveExpansionLimits::make(100, 1, 100));
    entries.beginEntry(0, 0);
    entries.finishEntry();
    EXPECT_EQ(failure([&] { entries.beginEntry(0, 0); }),
              "The archive exceeds its entry expansion budget. Nothing has been extracted.");

    // The entry costs 2 bytes of metadata. A further 4 are reserved and then settled at the 1
    // really used, which gives 3. The block of 7 brings the total to exactly 10, which is allowed,
    // and a single byte more is refused.
    ArchiveExpansionBudget data(ArchiveExpansionLimits::make(10, 5, 100));
    data.beginEntry(std::nullopt, 2);
    data.reserveMetadata(4);
    data.reconcileMetadata(1);
    EXPECT_EQ(data.bytes(), 3u);
    data.authorizeBlock(0, 7);
    EXPECT_EQ(
        failure([&] { data.authorizeBlock(7, 1); }),
        "The archive exceeds its data and metadata expansion budget. Nothing has been extracted. "
        "Extraction stops while 5 % of the output volume, or 2 GiB where that is less, is "
        "still free.");
    EXPECT_TRUE(data.failed());

    // A declared size of 9 is held against the logical limit of 8 as soon as the entry begins,
    // before any block is authorized.
    ArchiveExpansionBudget declared(ArchiveExpansionLimits::make(100, 5, 8));
    EXPECT_EQ(
        failure([&] { declared.beginEntry(9, 0); }),
        "The archive exceeds its logical output expansion budget. Nothing has been extracted.");
    // The block ends at 2 + 3 = 5, past the declared size of 4. All budgets have room for it, so
    // it is refused as a broken stream and not as too large.
    ArchiveExpansionBudget beyond(ArchiveExpansionLimits::make(100, 5, 100));
    beyond.beginEntry(4, 0);
    EXPECT_EQ(failure([&] { beyond.authorizeBlock(2, 3); }),
              "The archive expansion stream is invalid or incomplete. Items have been kept.");
}

// The runner's limits after `applyToRunner` when the hard limit was `hard` before.
rlimit runnerLimitAfter(int resource, rlim_t hard) {
    // A lowered hard limit cannot be raised again without privilege, so the limits are set in a
    // child and the test process keeps its own. The result comes back as text.
    const std::string text = testing::inChild(
        [] {},
        [&]() -> std::string {
            rlimit current{};
            ::getrlimit(resource, &current);
            if (hard != RLIM_INFINITY) {
                // The soft limit is lowered along with the hard one, because setrlimit refuses a
                // soft limit above the hard limit.
                current = {std::min(current.rlim_cur, hard), hard};
                ::setrlimit(resource, &current);
            }
            ArchiveResourcePolicy::applyToRunner();
            ::getrlimit(resource, &current);
            return std::to_string(current.rlim_cur) + " " + std::to_string(current.rlim_max);
        });
    rlimit result{};
    // Text that does not hold two numbers is shown in the failure, as it may say what went wrong
    // in the child.
    if (std::sscanf(text.c_str(), "%lu %lu", &result.rlim_cur, &result.rlim_max) != 2)
        ADD_FAILURE() << text;
    return result;
}

// A user whose hard limits lie below the runner's still gets its limits, capped at them.
TEST(ArchiveResourceLimits, AreCappedAtTheHardLimitsInForce) {
    struct Case {
        int resource;
        rlim_t hard;
        rlim_t soft;
        rlim_t expectedHard;
    };
    // A CPU limit of 600 seconds caps both values. With 3601 the soft limit is the runner's own
    // 3600 and the hard one stays at 3601. RLIM_INFINITY means that the child's hard limit is left
    // as it was found.
    const std::vector<Case> cases{
        {RLIMIT_CPU, 600, 600, 600},         {RLIMIT_CPU, 3601, 3600, 3601},
        {RLIMIT_NOFILE, 1024, 1024, 1024},   {RLIMIT_CORE, RLIM_INFINITY, 0, 0},
        {RLIMIT_NPROC, RLIM_INFINITY, 0, 0},
    };
    for (const auto& c : cases) {
        const rlimit limits = runnerLimitAfter(c.resource, c.hard);
        EXPECT_EQ(limits.rlim_cur, c.soft) << c.resource << " " << c.hard;
        EXPECT_EQ(limits.rlim_max, c.expectedHard) << c.resource << " " << c.hard;
    }
}

// The footprint counts what a process holds of its own, not the file pages it maps and reads: a
// tool that maps a large archive is not ended for it. A process that is gone passes.
TEST(ArchiveResourceLimits, TheFootprintLeavesMappedFilePagesOutAndAGoneProcessPasses) {
    testing::TemporaryFolder folder;
    const std::string path = folder.path().string() + "/mapped";
    constexpr std::size_t size = 64u << 20;
    {
        // The block closes the stream, which writes out its buffer, before the file is opened and
        // mapped.
        std::ofstream out(path, std::ios::binary);
        const std::string chunk(1u << 20, 'x');
        for (std::size_t written = 0; written < size; written += chunk.size())
            out << chunk;
    }
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // Taken after the mapping is made but before its pages are read, so the difference shows what
    // reading them adds.
    const auto before = ArchiveResourcePolicy::footprint(::getpid());
    unsigned sum = 0;
    // One byte in every 4096 is enough to bring each page into memory. The volatile access keeps
    // the compiler from dropping the reads.
    for (std::size_t at = 0; at < size; at += 4096)
        sum += static_cast<const volatile unsigned char*>(mapped)[at];
    const auto after = ArchiveResourcePolicy::footprint(::getpid());
    ::munmap(mapped, size);
    ASSERT_TRUE(before && after);
    // The 64 MiB of file pages would show clearly if they were counted. A growth of less than 16
    // MiB leaves room for what the process takes for itself in the meantime.
    EXPECT_LT(*after, *before + size / 4) << sum;

    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // Waiting for the child removes it for good. Until then it would remain as a zombie with an
    // entry in /proc, and would not be gone.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(ArchiveResourcePolicy::footprint(child), std::nullopt);
    EXPECT_NO_THROW(ArchiveResourcePolicy::checkMemory(child));
}

// A confinement cannot be lifted from a process again, so the fixture only hands out functions
// that confine, and the tests run them in child processes. The scratch file lies in the input
// folder, which may be read but not changed; the output folder is the one place open for writing.
class ArchiveConfinement : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    std::string input = folder.path().string() + "/input";
    std::string output = folder.path().string() + "/output";
    std::string scratch = input + "/scratch";

    void SetUp() override {
        std::filesystem::create_directories(input);
        std::filesystem::create_directories(output);
        std::ofstream(scratch) << "scratch bytes";
    }

    // The function uses the fixture's paths through this, so it must not outlive the fixture. Like
    // the extraction in chain(), it passes false as the last argument, and such a runner is
    // expected to start no program.
    std::function<void()> runner() const {
        // The runner inherits the supervisor's filter and no new privileges.
        return [this] {
            ArchiveIsolation::confineSupervisor();
            ArchiveIsolation::confineRunner({input, output}, output, false);
        };
    }

    // The supervisor once it holds its inputs, and the runners it starts: an extraction, which
    // opened its archive before and reads only its output, and a tool.
    std::vector<std::pair<const char*, std::function<void()>>> chain() const {
        // Each step narrows what the one before it left. A runner confines itself on top of all of
        // them, because a new process inherits the restrictions of the one that started it.
        const auto supervisor = [this] {
            ArchiveIsolation::confineSupervisor();
            ArchiveIsolation::keepSupervisorGroup();
            ArchiveIsolation::restrictSupervisorFiles(output);
            ArchiveIsolation::restrictSupervisorReading({output, input});
        };
        // The runner entries copy the supervisor function, so they remain usable after this method
        // has returned. They call it first in the same process, which gives them the restrictions
        // a real runner would inherit.
        return {{"supervisor", supervisor},
                {"extraction",
                 [=, this] {
                     supervisor();
                     ArchiveIsolation::confineRunner({output}, output, false);
                 }},
                {"tool", [=, this] {
                     supervisor();
                     ArchiveIsolation::confineRunner({input, output}, output, true);
                 }}};
    }
};

// What reaches a descriptor opened before the confinement, as "call: error"; nothing when all
// of it is refused. The kernel reads a descriptor as 32 bits, so a number with high bits set
// is the same descriptor; a copy under a new number would pass for a new one.
std::optional<std::string> earlyDescriptorEscape(int before) {
    unsigned flags = 0;
    // Descriptor 5 becomes 0x100000005: the kernel still sees 5, while a filter that compares all
    // 64 bits would see another number.
    const long high = long((1ul << 32) | unsigned(before));
    const std::vector<std::pair<const char*, std::function<long()>>> attempts{
        {"fchmod", [&] { return long(::fchmod(before, 04755)); }},
        {"futimens", [&] { return long(::futimens(before, nullptr)); }},
        {"fchmod with high bits", [&] { return ::syscall(SYS_fchmod, high, 04755); }},
        {"FS_IOC_SETFLAGS", [&] { return long(::ioctl(before, FS_IOC_SETFLAGS, &flags)); }},
        {"dup", [&] { return long(::dup(before)); }},
        {"F_DUPFD_CLOEXEC", [&] { return long(::fcntl(before, F_DUPFD_CLOEXEC, 0)); }},
        {"dup3 onto a new number", [&] { return long(::dup3(before, 900, O_CLOEXEC)); }},
    };
    // Only EPERM counts as refused. Another error would mean that the call got past the filter and
    // failed for a different reason. The result is tested first, so errno is read straight after a
    // call that failed.
    for (const auto& [name, attempt] : attempts)
        if (attempt() >= 0 || errno != EPERM)
            return std::string(name) + " of an earlier descriptor: " + std::strerror(errno);
    return std::nullopt;
}

// Landlock does not govern modes, owners, times or extended attributes: the chain changes them
// only through descriptors opened after its confinement, never by name and never through a
// descriptor it held before (as root, the runner could otherwise make a program setuid).
TEST_F(ArchiveConfinement, AttributesChangeOnlyThroughDescriptorsOpenedInsideTheOutput) {
    // Compared again at the end, since an error code alone does not show that the file was left as
    // it was.
    const auto before = std::filesystem::status(scratch).permissions();
    for (const auto& [name, confine] : chain()) {
        const auto refused =
            testing::errorsUnder(confine, testing::attributeChangesByName(scratch));
        for (const auto& call : testing::attributeChangesByName(scratch)) {
            // Checked before at() is used below, so a call without a result is named in the
            // failure instead of ending the test with an exception.
            ASSERT_TRUE(refused.count(call.name)) << name << " " << call.name;
            EXPECT_EQ(refused.at(call.name), EPERM) << name << " " << call.name;
        }
        EXPECT_EQ(
            testing::inChild([] {},
                             [&]() -> std::string {
                                 // The descriptor has to be opened before the confinement, so the
                                 // first function given to inChild is empty and the confinement is
                                 // called here. Reading access is enough, as fchmod and futimens
                                 // do not need a descriptor open for writing.
                                 const int before = ::open(scratch.c_str(), O_RDONLY);
                                 confine();
                                 if (const auto escaped = earlyDescriptorEscape(before))
                                     return *escaped;
                                 // The supervisor is checked for refusals only; the part below is
                                 // for the runners, which write the output.
                                 if (std::string(name) == "supervisor")
                                     return {};
                                 // The extraction and the tool each get a file of their own name,
                                 // so the second does not find the file of the first.
                                 const std::string own = output + "/" + name;
                                 const int made = ::open(own.c_str(), O_CREAT | O_RDWR, 0600);
                                 // The kinds of call refused on the earlier descriptor must work
                                 // on this one. Without this, a filter that refused them for every
                                 // descriptor would pass the test too.
                                 if (made < 0 || ::fchmod(made, 0640) != 0 ||
                                     ::futimens(made, nullptr) != 0 ||
                                     ::fsetxattr(made, "user.ferrowin.probe", "1", 1, 0) != 0 ||
                                     ::dup(made) < 0)
                                     return "own output: " + std::string(std::strerror(errno));
                                 return {};
                             }),
            "")
            << name;
    }
    EXPECT_EQ(std::filesystem::status(scratch).permissions(), before);
}

// Each process of the chain reads what it was granted, never the system's secrets, a user's
// keys, another user's home or what /proc shows of other processes (the runner not even its
// own entry, which its supervisor's domain cannot name); the supervisor reads its own footprint.
TEST_F(ArchiveConfinement, TheChainReadsNoSecretsNorOtherHomes) {
    // A made-up home inside the test folder, beside the input and output and granted to no process
    // of the chain, so the result does not depend on the files of the user who runs the test.
    const std::string keys = folder.path().string() + "/home/.ssh/id_ed25519";
    const std::string other = folder.path().string() + "/other-home/notes.txt";
    std::filesystem::create_directories(folder.path() / "home/.ssh");
    std::filesystem::create_directories(folder.path() / "other-home");
    std::ofstream(keys) << "key";
    std::ofstream(other) << "notes";
    for (const auto& [name, confine] : chain()) {
        SCOPED_TRACE(name);
        // getpid is called here in the test process, so the path names the parent and not the
        // child that will try to read it.
        const std::string parent = "/proc/" + std::to_string(::getpid());
        testing::expectReadingRefused(
            confine, {"/etc/shadow", keys, other, parent + "/status", parent + "/environ"});
        EXPECT_EQ(testing::inChild(confine,
                                   [&]() -> std::string {
                                       const platform::UniqueFd status(
                                           ::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
                                       const bool own = bool(status);
                                       // Fails in both directions: when the supervisor cannot read
                                       // its own entry, and when a runner can.
                                       return own == (std::string(name) == "supervisor")
                                                  ? ""
                                                  : "own /proc entry read: " + std::to_string(own);
                                   }),
                  "");
    }
}

// The address space is bounded before the filter, which refuses to change it again, and once
// the supervisor is in the task's group, no process of the chain joins another or a new one.
TEST_F(ArchiveConfinement, LimitsAndGroupsCannotBeChangedBack) {
    // The limit is set in a child, so the test process keeps its own address space. It comes back
    // as text and is turned into a number here.
    const rlim_t bounded =
        std::stoull(testing::inChild([] {},
                                     [] {
                                         ArchiveResourcePolicy::limitAddressSpace();
                                         rlimit value{};
                                         ::getrlimit(RLIMIT_AS, &value);
                                         return std::to_string(value.rlim_max);
                                     }));
    EXPECT_NE(bounded, RLIM_INFINITY);
    for (const auto& [name, confine] : chain()) {
        EXPECT_EQ(testing::inChild([] {},
                                   [&]() -> std::string {
                                       // Remembered before the child leaves it, so that there is a
                                       // group to try to go back to.
                                       const pid_t outer = ::getpgrp();
                                       // The child leads a group of its own before it is confined,
                                       // because the confinement refuses this very call
                                       // afterwards.
                                       if (::setpgid(0, 0) != 0)
                                           return "no group of its own";
                                       confine();
                                       rlimit value{};
                                       ::getrlimit(RLIMIT_AS, &value);
                                       // The value is the one already in force, which the kernel
                                       // itself would accept, so EPERM can come only from the
                                       // filter.
                                       if (::setrlimit(RLIMIT_AS, &value) == 0 || errno != EPERM)
                                           return "setrlimit(RLIMIT_AS) allowed";
                                       // prlimit can set the same limit, with process 0 meaning
                                       // the caller, so it must be closed along with setrlimit.
                                       if (::prlimit(0, RLIMIT_AS, &value, nullptr) == 0)
                                           return "prlimit(RLIMIT_AS) allowed";
                                       rlimit core{};
                                       ::getrlimit(RLIMIT_CORE, &core);
                                       // The filter looks at which limit is meant: the limit on
                                       // core files can still be set after the confinement.
                                       if (::setrlimit(RLIMIT_CORE, &core) != 0)
                                           return "setrlimit(RLIMIT_CORE) refused";
                                       // The old group belongs to the same session, so without the
                                       // filter this would succeed.
                                       if (::setpgid(0, outer) == 0 || errno != EPERM)
                                           return "joined another group";
                                       // The child already leads its group, so the kernel would
                                       // let this pass without a change; a refusal shows the
                                       // filter at work.
                                       if (::setpgid(0, 0) == 0 || errno != EPERM)
                                           return "led a new group";
                                       return {};
                                   }),
                  "")
            << name;
    }
}

// The test switch confines as on an older kernel, and reaches every helper under one name.
static_assert(std::string_view(ChildEnvironment::landlockVersionVariable) ==
              platform::testLandlockVersionVariable);
static_assert(std::string_view(ChildEnvironment::confinementProbeVariable) ==
              platform::testConfinementProbeVariable);
TEST_F(ArchiveConfinement, FollowsTheForcedLandlockVersion) {
    // The tests may themselves run under a forced version. The kernel may support less than that,
    // so the version in use is only expected not to exceed it.
    const char* forced = std::getenv(platform::testLandlockVersionVariable);
    if (forced) {
        EXPECT_LE(platform::landlockVersion(), std::atoi(forced));
    }
    // Copied, because setenv below may invalidate the pointer that getenv returned.
    const std::string before = forced ? forced : "";
    ::setenv(platform::testLandlockVersionVariable, "2", 1);
    // Taken while the variable is set to "2". The old value is put back before anything is
    // asserted, so a failed check cannot leave the forced version to later tests.
    const auto environment = ChildEnvironment::system();
    if (before.empty())
        ::unsetenv(platform::testLandlockVersionVariable);
    else
        ::setenv(platform::testLandlockVersionVariable, before.c_str(), 1);
    ASSERT_TRUE(environment.count(platform::testLandlockVersionVariable));
    EXPECT_EQ(environment.at(platform::testLandlockVersionVariable), "2");
}

// The extraction runner parses hostile data: none of the table's calls, and no program, but
// threads.
TEST_F(ArchiveConfinement, TheRunnerRefusesEveryCallOfTheTableAndKeepsThreads) {
    // The shared table is tried on the scratch file, under the supervisor's confinement and the
    // runner's together.
    testing::expectEveryCallRefused(runner(), scratch);
    EXPECT_EQ(testing::inChild(runner(),
                               [] {
                                   char* const arguments[] = {nullptr};
                                   ::execve("/usr/bin/true", arguments, arguments);
                                   // execve returns only when it fails, so errno is its own here.
                                   return std::string(errno == EPERM ? "" : "execve not refused");
                               }),
              "");
    // Starting a thread and starting a process both go through clone, so refusing new processes
    // must not take threads away as well.
    EXPECT_EQ(testing::inChild(runner(), testing::threadStarts), "");
}

// An archive's hard links and the writer's renames cross folders inside the output, never out
// of it or into it.
TEST_F(ArchiveConfinement, TheRunnerLinksAndRenamesAcrossFoldersOnlyInsideItsOutput) {
    // The tree is made before the child is confined, so the child works on a file it did not
    // create itself.
    std::filesystem::create_directories(output + "/tree/inner");
    std::ofstream(output + "/tree/c.txt") << "shared";
    EXPECT_EQ(testing::inChild(runner(),
                               [&]() -> std::string {
                                   const auto failed = [](const char* step) {
                                       return std::string(step) + ": " + std::strerror(errno);
                                   };
                                   // Linking and renaming between two folders is a right of its
                                   // own in Landlock, apart from creating files, so both are tried
                                   // across folders and not within one.
                                   if (::link((output + "/tree/c.txt").c_str(),
                                              (output + "/tree/inner/c-too.txt").c_str()) != 0)
                                       return failed("link inside");
                                   if (::rename((output + "/tree/inner/c-too.txt").c_str(),
                                                (output + "/moved.txt").c_str()) != 0)
                                       return failed("rename inside");
                                   // The scratch file can be read, yet a link to it in the output
                                   // would make it reachable for writing there.
                                   if (::link(scratch.c_str(), (output + "/in.txt").c_str()) == 0)
                                       return "a link into the output was made";
                                   if (::link((output + "/tree/c.txt").c_str(),
                                              (input + "/out.txt").c_str()) == 0)
                                       return "a link out of the output was made";
                                   if (::rename((output + "/moved.txt").c_str(),
                                                (input + "/out.txt").c_str()) == 0)
                                       return "an item was renamed out of the output";
                                   return {};
                               }),
              "");
    // The link gave the file a second name and the rename moved that name without adding one. A
    // third would mean that a refused link had been made after all.
    EXPECT_EQ(std::filesystem::hard_link_count(output + "/tree/c.txt"), 2u);
    EXPECT_FALSE(std::filesystem::exists(input + "/out.txt"));
}

// The supervisor starts the runner, so it keeps new processes, but nothing else of the table.
TEST_F(ArchiveConfinement, TheSupervisorRefusesSocketsTracingAndSignals) {
    const auto refused =
        testing::refusalsUnder([] { ArchiveIsolation::confineSupervisor(); }, scratch);
    // The results are held against the full table, so a call that is missing from them makes at()
    // throw and fails the test.
    for (const auto& call : testing::refusedCalls(scratch)) {
        const std::string name = call.name;
        // These two start a new process, which the supervisor needs for its runner.
        if (name != "fork" && name != "clone without CLONE_THREAD") {
            EXPECT_EQ(refused.at(name), EPERM) << name;
        }
    }
}

// On a kernel whose Landlock lacks truncation (version 2), the filter refuses truncate and
// ftruncate of a descriptor opened before the confinement, and the runner still truncates the
// files it opens beneath its output.
TEST_F(ArchiveConfinement, TruncationIsRefusedWhereLandlockCannot) {
    EXPECT_EQ(testing::inChild([] {},
                               [&]() -> std::string {
                                   // Opened for writing and before the confinement, so neither the
                                   // mode of the descriptor nor Landlock stands in the way of
                                   // ftruncate; the refusal has to come from the filter.
                                   const int before = ::open(scratch.c_str(), O_RDWR | O_CLOEXEC);
                                   // The version must be limited before the confinement is built,
                                   // since a finished one does not change any more.
                                   platform::limitLandlockVersion(2);
                                   runner()();
                                   // Reported on its own, so that a confinement that did not take
                                   // effect is not mistaken for a gap in the filter.
                                   if (!platform::runsConfined(input))
                                       return "not confined";
                                   if (::truncate(scratch.c_str(), 1) == 0 || errno != EPERM)
                                       return "truncate: " + std::string(std::strerror(errno));
                                   if (::ftruncate(before, 1) == 0 || errno != EPERM)
                                       return "ftruncate: " + std::string(std::strerror(errno));
                                   const std::string own = output + "/member";
                                   // This descriptor is opened inside the confinement, and setting
                                   // its length to 4096 must work, so the filter has to tell it
                                   // from the earlier one.
                                   const int created =
                                       ::open(own.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
                                   if (created < 0 || ::ftruncate(created, 4096) != 0)
                                       return "own output: " + std::string(std::strerror(errno));
                                   return {};
                               }),
              "");
    // Checked from the unconfined test process: the file must still have its 13 bytes, whatever
    // the calls reported.
    EXPECT_EQ(std::filesystem::file_size(scratch), std::string("scratch bytes").size());
}

} // namespace
} // namespace ferrowin
