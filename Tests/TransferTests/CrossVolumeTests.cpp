// Moves between a tmpfs and the main volume through the engine in process: a change to the copy
// or to an original made through the engine's hooks before a removal keeps every original not
// yet proved and names the difference; an engine killed (a real SIGKILL of a forked child) at
// each step of the copy, the publication, the removal and the hard-link journal is finished by
// the next run with every item exactly once; the permission question is asked once per job.

#include "CrossVolume.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace ferrowin {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace testing;

class CrossVolumeMove : public TwoVolumes {
protected:
    EngineRun move(const std::string& item, const std::string& into,
                   NativeTransfer::Options options = {}, std::deque<ConflictReply> replies = {}) {
        EngineRun run;
        run.replies = std::move(replies);
        run.run(boundJob(OperationKind::move, {item}, into), checkpoints, std::move(options));
        return run;
    }
};

struct Tampering {
    const char* name;
    // Made at this removal through the removal hook; at 0 through the publication hook.
    int atRemoval;
    std::function<void(const std::string& original, const std::string& copy)> change;
    const char* message; // part of the error
};

TEST_F(CrossVolumeMove, AChangeBeforeARemovalKeepsEveryUnprovedOriginal) {
    const std::vector<Tampering> cases{
        {"copy content", 0,
         [](const std::string&, const std::string& copy) {
             writeFile(copy + "/inner/deeper/c.txt", "x");
         },
         "Copied file bytes differ from the copy-time proof: "},
        {"copy size", 0,
         [](const std::string&, const std::string& copy) {
             ::truncate((copy + "/big.bin").c_str(), 5);
         },
         "The remaining original has been kept."},
        {"copy attribute", 0,
         [](const std::string&, const std::string& copy) {
             ::setxattr((copy + "/inner/a.txt").c_str(), "user.k", "w", 1, 0);
         },
         "Copied extended data is missing or changed: "},
        {"original content", 0,
         [](const std::string& original, const std::string&) {
             writeFile(original + "/inner/deeper/c.txt", "x");
         },
         "Move stopped because the original source changed after copying."},
        {"original attribute", 0,
         [](const std::string& original, const std::string&) {
             ::setxattr((original + "/big.bin").c_str(), "user.added", "1", 1, 0);
         },
         "Changed fields: Metadata change time."},
        {"original mode", 0,
         [](const std::string& original, const std::string&) {
             ::chmod((original + "/big.bin").c_str(), 0600);
         },
         "Changed fields: Type or permissions, Metadata change time."},
        {"original content after a removal", 1,
         [](const std::string& original, const std::string&) {
             writePattern(original + "/big.bin", 1048576 + 7, 4);
         },
         "An original changed before move cleanup. It has been kept: "},
        // After every remaining original was proved once (the hard-linked names and the deepest
        // file are gone): a proof stands only while neither side changed.
        {"copy content after the first proofs", 3,
         [](const std::string&, const std::string& copy) {
             writePattern(copy + "/big.bin", 1048576 + 7, 4);
         },
         "Copied file bytes differ from the copy-time proof: "},
        {"copy ACL after the first proofs (the same mode bits)", 3,
         [](const std::string&, const std::string& copy) {
             setAcl(copy + "/big.bin", ACL_TYPE_ACCESS, "u::rw-,u:65533:rw-,g::r--,m::rw-,o::r--");
         },
         "Copied metadata differs from its original proof: "},
        {"original content after the first proofs", 3,
         [](const std::string& original, const std::string&) {
             writePattern(original + "/big.bin", 1048576 + 7, 4);
         },
         "An original changed before move cleanup. It has been kept: "},
    };
    bool outward = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outward = !outward; // the cases alternate between the two ways
        {
            const std::string from = outward ? main : other();
            const std::string to = outward ? other() : main;
            const std::string original = from + "/tree", copy = to + "/tree";
            buildTree(original);
            NativeTransfer::Options options;
            int calls = 0;
            const auto change = [&] {
                if (++calls == std::max(c.atRemoval, 1))
                    c.change(original, copy);
            };
            options.observer = atStep(c.atRemoval > 0 ? "originalRemoved" : "published", change);
            const auto before = describeTree(original);
            const EngineRun run = move(original, to, options);
            ASSERT_TRUE(run.error);
            EXPECT_THAT(*run.error, HasSubstr(c.message));
            const auto after = describeTree(original);
            if (c.atRemoval == 1) {
                // The hard-linked names went first, under their journal; nothing after them.
                EXPECT_FALSE(present(original + "/inner/a.txt"));
                EXPECT_FALSE(present(original + "/inner/b.txt"));
                EXPECT_TRUE(present(original + "/inner/deeper/c.txt"));
                EXPECT_EQ(after.size(), before.size() - 2);
            } else if (c.atRemoval == 3) {
                // Deepest first: the file and the folder below "inner" went, then the changed
                // item stopped the removal.
                EXPECT_FALSE(present(original + "/inner/deeper"));
                EXPECT_TRUE(present(original + "/big.bin"));
                EXPECT_EQ(after.size(), before.size() - 4);
            } else {
                EXPECT_EQ(after.size(), before.size());
            }
            EXPECT_TRUE(present(copy + "/inner/deeper/c.txt"));
            std::filesystem::remove_all(original);
            std::filesystem::remove_all(copy);
        }
    }
}

// A file large enough that its copy is proved in pieces, both ways: one byte of the copy changed
// in its first, a middle or its last piece before the removal is found, the copy named, and the
// original kept as it was; left alone, the copy proves and the original goes.
TEST_F(CrossVolumeMove, AChangeInAnyPieceOfALargeCopyKeepsTheOriginal) {
    const std::size_t length = (std::size_t(9) << 20) + 5;
    bool outward = false;
    for (const std::optional<std::size_t> at :
         {std::optional<std::size_t>(10), std::optional(std::size_t(5) << 20),
          std::optional(length - 1), std::optional<std::size_t>()}) {
        SCOPED_TRACE(at.value_or(0));
        outward = !outward;
        const std::string from = outward ? main : other();
        const std::string to = outward ? other() : main;
        const std::string original = from + "/tree", copy = to + "/tree";
        makeFolder(original);
        writePattern(original + "/large.bin", length, 5);
        const std::string bytes = readFile(original + "/large.bin");
        NativeTransfer::Options options;
        options.observer = atStep("published", [&] {
            if (!at)
                return;
            std::fstream out(copy + "/large.bin", std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(std::streamoff(*at));
            out.put(char(bytes[*at] ^ 1));
        });
        const EngineRun run = move(original, to, options);
        if (at) {
            ASSERT_TRUE(run.error);
            EXPECT_THAT(*run.error,
                        HasSubstr("Copied file bytes differ from the copy-time proof: " + copy +
                                  "/large.bin"));
            EXPECT_EQ(readFile(original + "/large.bin"), bytes);
        } else {
            EXPECT_FALSE(run.error) << run.error.value_or("");
            EXPECT_FALSE(present(original));
            EXPECT_EQ(readFile(copy + "/large.bin"), bytes);
        }
        std::filesystem::remove_all(original);
        std::filesystem::remove_all(copy);
    }
}

// The engine in a child process, killed with SIGKILL at the first call of the hook it arms.
void runUntilKilled(
    const Job& job, const std::string& root,
    const std::function<void(NativeTransfer::Options&, std::function<void()>)>& arm) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NativeTransfer::Options options;
        arm(options, [] { ::raise(SIGKILL); });
        try {
            NativeTransfer(
                job, root, [](const WorkerEvent&) {},
                [](const Conflict&) {
                    return ConflictReply{"cancel", {}, false};
                },
                std::move(options))
                .run();
        } catch (...) {
        }
        ::_exit(3); // the crash point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the crash point was missed";
}

struct CrashPoint {
    const char* name;
    std::function<void(NativeTransfer::Options&, std::function<void()>)> arm;
};

// Killed once the count-th original is removed.
std::function<void(NativeTransfer::Options&, std::function<void()>)> atRemoval(int count) {
    return [count](NativeTransfer::Options& options, std::function<void()> kill) {
        auto seen = std::make_shared<int>(0);
        options.observer = testing::atStep("originalRemoved", [=] {
            if (++*seen == count)
                kill();
        });
    };
}

// Killed the count-th time the engine reaches the step.
std::function<void(NativeTransfer::Options&, std::function<void()>)> atStepCount(std::string wanted,
                                                                                 int count) {
    return [wanted, count](NativeTransfer::Options& options, std::function<void()> kill) {
        auto seen = std::make_shared<int>(0);
        options.observer = [=](std::string_view step) {
            if (step == wanted && ++*seen == count)
                kill();
        };
    };
}

TEST_F(CrossVolumeMove, AnEngineKilledAtAnyStepIsFinishedByTheNextRun) {
    const auto atEngineStep = [](std::string wanted) {
        return [wanted](NativeTransfer::Options& options, std::function<void()> kill) {
            options.observer = [=](std::string_view step) {
                if (step == wanted)
                    kill();
            };
        };
    };
    const auto atLinkPhase = [](std::string wanted) {
        return [wanted](NativeTransfer::Options& options, std::function<void()> kill) {
            options.observer = [=](std::string_view phase) {
                if (phase == wanted)
                    kill();
            };
        };
    };
    const std::vector<CrashPoint> points{
        {"publication recorded", atEngineStep("recorded")},
        {"copy committed", atEngineStep("committed")},
        {"hard-link intent", atLinkPhase("sourceHardLinkIntent")},
        {"hard link about to go", atLinkPhase("sourceHardLinkBeforeUnlink")},
        {"hard link unlinked, no receipt", atLinkPhase("sourceHardLinkUnlinked")},
        {"hard-link receipt", atLinkPhase("sourceHardLinkReceipt")},
        {"first removal", atRemoval(1)},
        {"fourth removal", atRemoval(4)},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        const std::string original = main + "/tree";
        buildTree(original);
        const auto expected = describeTree(original);
        const Job job = boundJob(OperationKind::move, {original}, other());
        runUntilKilled(job, checkpoints, point.arm);

        EngineRun again;
        again.run(job, checkpoints);
        ASSERT_FALSE(again.error) << *again.error;
        EXPECT_FALSE(present(original));
        EXPECT_EQ(describeTree(other() + "/tree"), expected);
        EXPECT_THAT(stagingNames(other()), IsEmpty());
        ASSERT_EQ(again.job->results.size(), 1u);
        EXPECT_EQ(again.job->results[0].destination, other() + "/tree");
        EXPECT_FALSE(
            present(jobFolder(job) + "/" + NativeTransfer::key(original) + ".source-removal.json"));
        std::filesystem::remove_all(other() + "/tree");
    }
}

// Loose items: small files and a link go in a batch whose records, copies and witnesses share one
// flush; a larger file and a hard-linked one go on their own between them. An engine killed at
// each step of a batch (its originals' last closes still pending, or some of its records
// removed) is finished by the next run with every item moved exactly once, and a record a crash
// left empty (it never reached the disk) does not stop its item.
TEST_F(CrossVolumeMove, LooseItemsMovedInBatchesAreFinishedByTheNextRunAfterAKill) {
    const std::string loose = main + "/loose", into = other() + "/into";
    const auto lay = [&] {
        makeFolder(loose);
        makeFolder(into);
        for (int n = 0; n < 6; ++n)
            writeFile(loose + "/f" + std::to_string(n), "file " + std::to_string(n));
        writePattern(loose + "/large", 2 * 1048576 + 5, 4);
        writeFile(loose + "/g0", "after the large file");
        writeFile(loose + "/h1", "linked");
        ASSERT_EQ(::link((loose + "/h1").c_str(), (main + "/h2").c_str()), 0);
        ASSERT_EQ(::symlink("f0", (loose + "/link").c_str()), 0);
    };
    const auto sources = [&] {
        std::vector<std::string> paths;
        for (const char* name : {"f0", "f1", "f2", "large", "g0", "h1", "f3", "link", "f4", "f5"})
            paths.push_back(loose + "/" + name);
        return paths;
    };
    const auto withoutRoot = [](std::map<std::string, ItemDescription> items) {
        items.erase("");
        return items;
    };
    const std::vector<CrashPoint> points{
        {"first batch recorded", atStepCount("recorded", 1)},
        {"first batch committed", atStepCount("committed", 2)},
        {"second original removed", atRemoval(2)},
        {"last original of the first batch removed", atRemoval(3)},
        {"first batch's records half removed", atStepCount("sourceRecordRemoved", 2)},
        {"in the last batch", atRemoval(7)},
        {"no kill, one record left empty", {}},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        lay();
        const auto expected = withoutRoot(describeTree(loose));
        const Job job = boundJob(OperationKind::move, sources(), into);
        if (point.arm) {
            runUntilKilled(job, checkpoints, point.arm);
        } else {
            makeFolder(jobFolder(job));
            writeFile(jobFolder(job) + "/" + NativeTransfer::key(loose + "/f1") +
                          ".source-removal.json",
                      "");
        }
        EngineRun again;
        again.run(job, checkpoints);
        ASSERT_FALSE(again.error) << *again.error;
        EXPECT_EQ(withoutRoot(describeTree(into)), expected);
        EXPECT_THAT(namesIn(loose), IsEmpty());
        EXPECT_THAT(stagingNames(into), IsEmpty());
        EXPECT_EQ(again.job->results.size(), sources().size());
        for (const auto& name : namesIn(jobFolder(job)))
            EXPECT_FALSE(name.ends_with(".source-removal.json")) << name;
        std::filesystem::remove_all(into);
        std::filesystem::remove_all(loose);
        std::filesystem::remove(main + "/h2");
    }
}

// Names of one file selected together (a third between them an ordinary file) arrive as names
// of one copy, as cp -a and mv keep them: copied, and moved with an engine killed at each step
// of the first name's move and of the link's; the next run finishes with every name once.
TEST_F(CrossVolumeMove, SelectedNamesOfOneFileArriveLinkedAfterAKillAtAnyStep) {
    const std::string from = main + "/from", into = other() + "/into";
    const std::vector<std::string> names{"a", "c", "b", "d"};
    const auto lay = [&] {
        makeFolder(from);
        makeFolder(into);
        writePattern(from + "/a", 300000, 3);
        writeFile(from + "/c", "on its own");
        for (const char* name : {"b", "d"})
            ASSERT_EQ(::link((from + "/a").c_str(), (from + "/" + name).c_str()), 0);
    };
    const auto sources = [&] {
        std::vector<std::string> paths;
        for (const auto& name : names)
            paths.push_back(from + "/" + name);
        return paths;
    };
    const auto arrivedLinked = [&](const std::string& content) {
        const auto a = statusOf(into + "/a");
        EXPECT_EQ(a.st_nlink, 3u);
        for (const char* name : {"b", "d"}) {
            EXPECT_EQ(statusOf(into + "/" + name).st_ino, a.st_ino) << name;
            EXPECT_EQ(readFile(into + "/" + name), content) << name;
        }
        EXPECT_EQ(statusOf(into + "/c").st_nlink, 1u);
        EXPECT_THAT(stagingNames(into), IsEmpty());
    };
    {
        SCOPED_TRACE("copy");
        lay();
        const std::string content = readFile(from + "/a");
        EngineRun run;
        run.run(boundJob(OperationKind::copy, sources(), into), checkpoints);
        ASSERT_FALSE(run.error) << *run.error;
        arrivedLinked(content);
        EXPECT_EQ(statusOf(from + "/a").st_nlink, 3u);
        std::filesystem::remove_all(into);
        std::filesystem::remove_all(from);
    }
    const std::vector<CrashPoint> points{
        {"first name committed", atStepCount("committed", 1)},
        {"first original removed", atRemoval(1)},
        {"link recorded for publication", atStepCount("recorded", 3)},
        {"link committed", atStepCount("committed", 3)},
        {"linked original removed", atRemoval(3)},
        {"last link recorded", atStepCount("recorded", 4)},
        {"no kill", {}},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        lay();
        const std::string content = readFile(from + "/a");
        const Job job = boundJob(OperationKind::move, sources(), into);
        if (point.arm)
            runUntilKilled(job, checkpoints, point.arm);
        EngineRun again;
        again.run(job, checkpoints);
        ASSERT_FALSE(again.error) << *again.error;
        arrivedLinked(content);
        EXPECT_THAT(namesIn(from), IsEmpty());
        EXPECT_EQ(again.job->results.size(), names.size());
        std::filesystem::remove_all(into);
        std::filesystem::remove_all(from);
    }
}

// A copy changed after its publication is never linked to: the further name is copied whole.
TEST_F(CrossVolumeMove, AFurtherNameOfAFileWhoseCopyChangedIsCopiedOnItsOwn) {
    const std::string from = main + "/from", into = other() + "/into";
    makeFolder(from);
    makeFolder(into);
    writeFile(from + "/a", "the original bytes");
    ASSERT_EQ(::link((from + "/a").c_str(), (from + "/b").c_str()), 0);
    NativeTransfer::Options options;
    int removed = 0;
    options.observer = atStep("originalRemoved", [&] {
        if (++removed == 1)
            writeFile(into + "/a", "changed by the user");
    });
    EngineRun run;
    run.run(boundJob(OperationKind::move, {from + "/a", from + "/b"}, into), checkpoints,
            std::move(options));
    ASSERT_FALSE(run.error) << *run.error;
    EXPECT_EQ(readFile(into + "/a"), "changed by the user");
    EXPECT_EQ(readFile(into + "/b"), "the original bytes");
    EXPECT_NE(statusOf(into + "/b").st_ino, statusOf(into + "/a").st_ino);
    EXPECT_THAT(namesIn(from), IsEmpty());
}

// Files in folders, no hard links: each original goes as soon as it is proved.
void buildWideTree(const std::string& root, int folders, int files) {
    for (int folder = 0; folder < folders; ++folder) {
        const std::string path = root + "/d" + std::to_string(folder);
        makeFolder(path);
        for (int file = 0; file < files; ++file)
            writeFile(path + "/f" + std::to_string(file), path + std::to_string(file));
    }
}

TEST_F(CrossVolumeMove, ADeepItemThatFailsItsProofKeepsItsFoldersWhileTheSiblingsBeforeItGo) {
    const std::string original = main + "/tree", copy = other() + "/tree";
    makeFolder(original + "/a/b");
    for (const char* name : {"top", "a/side", "a/b/c1", "a/b/c2", "a/b/x", "a/b/z"})
        writeFile(original + "/" + name, name);
    NativeTransfer::Options options;
    options.observer = atStep("published", [&] { writeFile(copy + "/a/b/x", "a/b/y"); });
    const EngineRun run = move(original, other(), options);
    ASSERT_TRUE(run.error);
    EXPECT_THAT(*run.error, HasSubstr("Copied file bytes differ from the copy-time proof: "));
    EXPECT_THAT(*run.error, HasSubstr("\nOriginal: " + original + "/a/b/x\n"));
    // Deepest first, then by path: the siblings proved before it went, and the proofs stopped.
    for (const char* name : {"a/b/c1", "a/b/c2"})
        EXPECT_FALSE(present(original + "/" + name)) << name;
    for (const char* name : {"a/b/x", "a/b/z", "a/b", "a/side", "a", "top", ""})
        EXPECT_TRUE(present(original + "/" + name)) << name;
    EXPECT_EQ(describeTree(copy).size(), 9u);
}

// A sparse file moved to another volume arrives sparse, its witness proved over its holes.
TEST_F(CrossVolumeMove, ASparseFileMovesSparse) {
    const std::string original = main + "/sparse.img";
    writeSparse(original, 16 * 1048576);
    const std::string expected = readFile(original);
    const EngineRun run = move(original, other());
    ASSERT_FALSE(run.error) << *run.error;
    EXPECT_FALSE(present(original));
    EXPECT_EQ(readFile(other() + "/sparse.img"), expected);
    EXPECT_LT(statusOf(other() + "/sparse.img").st_blocks * 512, 1048576);
}

// A file larger than the other volume stops its move where a write of its copy fails, naming
// what the volume said, and the original stays whole.
TEST_F(CrossVolumeMove, AFileLargerThanTheOtherVolumeStaysAndTheFailedWriteIsNamed) {
    const std::string original = main + "/large.bin";
    writePattern(original, 24 * 1048576, 5);
    const std::string expected = readFile(original);
    Job job = boundJob(OperationKind::move, {original}, other());
    EngineRun run;
    run.run(job, checkpoints);
    ASSERT_TRUE(run.error);
    EXPECT_THAT(*run.error, HasSubstr("writing copied data: No space left on device (errno 28)"));
    EXPECT_EQ(readFile(original), expected);
    EXPECT_FALSE(present(other() + "/large.bin"));
    // The staged data kept for a retry fills the volume: the error says how much, where, and that
    // Cancel frees it; the cancellation does.
    ASSERT_EQ(stagingNames(other()).size(), 1u);
    const auto kept = statusOf(stagingNames(other()).front()).st_blocks * 512;
    ASSERT_GT(kept, 8 * 1000000);
    EXPECT_THAT(*run.error,
                ::testing::ContainsRegex("\nThe unfinished copy keeps 1[0-9]\\.[0-9] MB "));
    EXPECT_THAT(*run.error, ::testing::EndsWith(" MB in a hidden item in “" + other() +
                                                "” so that Retry can continue it. Cancel removes "
                                                "it and frees the space."));
    job.rollbackRequested = true;
    EngineRun cancelled;
    cancelled.run(job, checkpoints);
    EXPECT_FALSE(cancelled.error) << *cancelled.error;
    EXPECT_THAT(stagingNames(other()), IsEmpty());
    EXPECT_EQ(readFile(original), expected);
}

// What a move cannot take stays where it is with every folder above it; the rest moves, and a
// new run of the same job finds the move finished instead of moving the source again.
TEST_F(CrossVolumeMove, ItemsAMoveCannotTakeStayWithTheirFoldersAndTheRestMoves) {
    const std::string original = main + "/tree", copy = other() + "/tree";
    const std::string bad = "bad-\xff-name";
    makeFolder(original + "/keeps/deep");
    makeFolder(original + "/goes/deep");
    makeFolder(original + "/odd");
    makeFolder(original + "/" + bad);
    for (const char* name : {"top", "keeps/side", "keeps/deep/x", "goes/deep/y", "odd/z"})
        writeFile(original + "/" + name, name);
    writeFile(original + "/" + bad + "/inside", "inside");
    writeFile(original + "/odd/" + bad, "odd");
    ASSERT_EQ(::mkfifo((original + "/keeps/deep/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mknod((original + "/socket").c_str(), S_IFSOCK | 0600, 0), 0);
    const Job job = boundJob(OperationKind::move, {original}, other());
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "first run" : "run again");
        EngineRun run;
        run.run(job, checkpoints);
        ASSERT_FALSE(run.error) << *run.error;
        ASSERT_TRUE(run.job);
        ASSERT_EQ(run.job->results.size(), 1u);
        if (attempt == 0) {
            EXPECT_THAT(run.job->warnings,
                        ::testing::Contains("Unsupported special file: " + original +
                                            "/keeps/deep/pipe\nIt was not moved."));
            EXPECT_THAT(run.job->warnings,
                        ::testing::Contains("An item whose name is not valid UTF-8 was not "
                                            "moved. It stays in its folder: " +
                                            original + "/odd"));
        }
        // Left: what was not taken and the folders that hold it; gone: everything else.
        for (const std::string& kept :
             std::vector<std::string>{"", "/keeps", "/keeps/deep", "/keeps/deep/pipe", "/socket",
                                      "/odd", "/odd/" + bad, "/" + bad, "/" + bad + "/inside"})
            EXPECT_TRUE(present(original + kept)) << kept;
        for (const char* gone : {"/top", "/keeps/side", "/keeps/deep/x", "/goes", "/odd/z"})
            EXPECT_FALSE(present(original + gone)) << gone;
        for (const char* arrived : {"top", "keeps/side", "keeps/deep/x", "goes/deep/y", "odd/z"})
            EXPECT_EQ(readFile(copy + "/" + arrived), arrived) << arrived;
        EXPECT_FALSE(present(copy + "/socket"));
        EXPECT_FALSE(present(copy + "/" + bad));
        EXPECT_THAT(stagingNames(other()), IsEmpty());
    }
}

// As a user: a sub-folder and a file it may not read stay, each reported with its error, and
// the rest of the tree moves.
TEST_F(CrossVolumeMove, WhatAUserMayNotReadStaysAndTheRestMoves) {
    const std::string original = main + "/tree", copy = other() + "/tree";
    makeFolder(original + "/closed/inner");
    makeFolder(original + "/open");
    for (const char* name : {"open/a", "closed/inner/b", "secret", "top"})
        writeFile(original + "/" + name, name);
    ::chmod((original + "/secret").c_str(), 0);
    for (const std::string& path :
         {folder.path().string(), main, original, original + "/closed", original + "/closed/inner",
          original + "/open", original + "/open/a", original + "/closed/inner/b",
          original + "/secret", original + "/top", other(), checkpoints})
        ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0) << path;
    ::chmod((original + "/closed").c_str(), 0);
    const Job job = boundJob(OperationKind::move, {original}, other());
    const std::string report = other() + "/report";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(1000, 1000, 1000) != 0 ||
            ::setresuid(1000, 1000, 1000) != 0)
            ::_exit(3);
        EngineRun run;
        run.run(job, checkpoints);
        std::string text = run.error ? "error: " + *run.error : "";
        if (run.job)
            for (const auto& warning : run.job->warnings)
                text += warning + "\n--\n";
        writeFile(report, text);
        ::_exit(run.error ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod((original + "/closed").c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string reported = readFile(report);
    ASSERT_EQ(WEXITSTATUS(status), 0) << reported;
    EXPECT_THAT(reported, HasSubstr("Move failed while reading the folder: Permission denied "
                                    "(errno 13).\nItem: " +
                                    original + "/closed"));
    EXPECT_THAT(reported, HasSubstr("Move failed while opening the source for reading: "
                                    "Permission denied (errno 13).\nItem: " +
                                    original + "/secret"));
    for (const char* kept : {"", "/closed", "/closed/inner/b", "/secret"})
        EXPECT_TRUE(present(original + kept)) << kept;
    for (const char* gone : {"/open", "/top"})
        EXPECT_FALSE(present(original + gone)) << gone;
    EXPECT_EQ(readFile(copy + "/open/a"), "open/a");
    EXPECT_FALSE(present(copy + "/closed"));
    EXPECT_FALSE(present(copy + "/secret"));
    EXPECT_THAT(stagingNames(other()), IsEmpty());
}

TEST_F(CrossVolumeMove, AnEngineKilledWhileProofsAndUnlinksOverlapIsFinishedByTheNextRun) {
    const std::string original = main + "/wide";
    for (const int killedAt : {1, 60, 150}) {
        SCOPED_TRACE(killedAt);
        buildWideTree(original, 4, 50);
        const auto expected = describeTree(original);
        const Job job = boundJob(OperationKind::move, {original}, other());
        runUntilKilled(job, checkpoints,
                       [killedAt](NativeTransfer::Options& options, std::function<void()> kill) {
                           auto seen = std::make_shared<int>(0);
                           options.observer = atStep("originalRemoved", [=] {
                               if (++*seen == killedAt)
                                   kill();
                           });
                       });
        const std::size_t left = describeTree(original).size();
        EXPECT_LE(left, expected.size() - killedAt);
        EXPECT_GT(left, 0u);

        EngineRun again;
        again.run(job, checkpoints);
        ASSERT_FALSE(again.error) << *again.error;
        EXPECT_FALSE(present(original));
        EXPECT_EQ(describeTree(other() + "/wide"), expected);
        EXPECT_THAT(stagingNames(other()), IsEmpty());
        ASSERT_EQ(again.job->results.size(), 1u);
        EXPECT_FALSE(
            present(jobFolder(job) + "/" + NativeTransfer::key(original) + ".source-removal.json"));
        std::filesystem::remove_all(other() + "/wide");
    }
}

TEST_F(CrossVolumeMove, APermissionDifferenceIsAskedOnceForTheRestOfTheJob) {
    struct Case {
        const char* name;
        mode_t copied;
        std::deque<ConflictReply> replies;
        std::size_t asked;
        bool moved;
    };
    const std::vector<Case> cases{
        {"approved for the rest", 0600, {{"useDestinationPermissions", {}, true}}, 1, true},
        {"kept", 0600, {{"cancel", {}, false}}, 1, false},
        // A special bit is asked about every time, whatever the answer covered.
        {"special bit",
         02644,
         {{"useDestinationPermissions", {}, true},
          {"useDestinationPermissions", {}, true},
          {"useDestinationPermissions", {}, true}},
         3,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = main + "/set";
        makeFolder(original);
        for (const char* name : {"one", "two", "three"}) {
            writeFile(original + "/" + name, name);
            ::chmod((original + "/" + name).c_str(), 0644);
        }
        NativeTransfer::Options options;
        options.observer = atStep("published", [&] {
            for (const char* name : {"one", "two", "three"})
                ::chmod((other() + "/set/" + name).c_str(), c.copied);
        });
        const EngineRun run = move(original, other(), options, c.replies);
        EXPECT_EQ(run.conflicts.size(), c.asked);
        ASSERT_FALSE(run.conflicts.empty());
        ASSERT_TRUE(run.conflicts[0].permissionDifference);
        EXPECT_EQ(run.conflicts[0].permissionDifference->original, 0644);
        EXPECT_EQ(run.conflicts[0].permissionDifference->copied, c.copied);
        EXPECT_EQ(run.conflicts[0].destination,
                  other() + "/set" + run.conflicts[0].source.substr(original.size()));
        if (c.moved) {
            ASSERT_FALSE(run.error) << *run.error;
            EXPECT_FALSE(present(original));
            EXPECT_EQ(statusOf(other() + "/set/two").st_mode & 07777, c.copied);
        } else {
            EXPECT_EQ(run.error, "Move cleanup stopped while verifying original and copied data "
                                 "and extended attributes. The remaining original has been "
                                 "kept.\nOriginal: " +
                                     run.conflicts[0].source +
                                     "\nCopied item: " + run.conflicts[0].destination +
                                     "\nDestination permissions differ and have not been "
                                     "approved. The original and copied item have been kept.");
            EXPECT_EQ(describeTree(original).size(), 4u);
        }
        std::filesystem::remove_all(original);
        std::filesystem::remove_all(other() + "/set");
    }
}

} // namespace
} // namespace ferrowin
