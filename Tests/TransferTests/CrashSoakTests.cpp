// The crash soak: every job kind through the real worker, killed by SIGKILL at a seeded step
// (any named step of the engine, a removal of a deletion, a rename of a batch rename or a
// grouping), then sent again and run to its end; a replacement answers its conflicts with
// Replace for all. After the kill no original is gone unless a
// whole, equal copy stands where the job puts it; after the rerun every item is there exactly
// once with its content, no staging is left and nothing outside the job was touched.
// FERROWIN_CRASH_SEEDS sets the number of seeds per kind for longer runs (20 by default).

#include "ProbeRun.hpp"
#include "RenameFixture.hpp"
#include "SanitizerReports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// Relative path → content of every file below `root` ("/" for a folder).
std::map<std::string, std::string> soakContents(const std::string& root) {
    // A missing root gives an empty map instead of an exception, so callers can look at a
    // destination that the killed job had not yet created.
    std::map<std::string, std::string> found;
    if (!present(root))
        return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Cutting off the root leaves the leading slash: with the root "/x/items",
        // "/x/items/tree/c.txt" becomes "/tree/c.txt". Maps of different roots can therefore be
        // compared directly.
        const std::string relative = entry.path().string().substr(root.size());
        // A link to a folder is not recorded as a folder, and the iterator does not descend into
        // it by default, so nothing outside the root gets into the map.
        found[relative] = entry.is_directory() && !entry.is_symlink()
                              ? std::string("/")
                              : readFile(entry.path().string());
    }
    return found;
}

// Every name below `root` that is staging of ours.
std::vector<std::string> soakStaging(const std::string& root) {
    std::vector<std::string> found;
    if (!present(root))
        return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        // Both prefixes are looked for at any depth, so staging inside a moved or copied folder is
        // found as well as staging beside it.
        if (name.starts_with(".tarnquill-") || name.starts_with("Tarnquill Rename"))
            found.push_back(entry.path().string());
    }
    return found;
}

int soakSeeds() {
    const char* text = std::getenv("FERROWIN_CRASH_SEEDS");
    // atoi gives 0 for text that is no number, so an unset, non-numeric, zero or negative value
    // ends up at the default of 20.
    const int seeds = text ? std::atoi(text) : 0;
    return seeds > 0 ? seeds : 20;
}

// One round's folders: the selection, where it goes, and what no job may touch.
struct SoakRound {
    // Members are initialized in the order of declaration, and the paths below are built from this
    // one, so it has to come first. It is also destroyed last, after the mounted volume that lies
    // inside it.
    TemporaryFolder folder;
    std::string items = folder / "items";
    std::string into = folder / "into";
    std::string outside = folder / "outside";
    std::string data = folder / "data";
    std::optional<TmpfsMount> volume;
    std::map<std::string, std::string> original;

    // Lays out a fresh selection for one seed. The seed goes into the text of a.txt and into the
    // size and pattern of b.bin, so content from another round would not pass for this one.
    explicit SoakRound(unsigned seed, bool otherVolume) {
        makeFolder(items + "/tree/inner");
        makeFolder(outside);
        if (otherVolume) {
            volume.emplace(folder.path());
            // The destination is redirected before its folder is made, so that makeFolder creates
            // it on the mounted volume.
            into = volume->path() + "/into";
        }
        makeFolder(into);
        writeFile(items + "/a.txt", "alpha " + std::to_string(seed));
        writeFile(items + "/tree/c.txt", "c");
        // Seed 1 gives 96 * 1024 + 1 = 98,305 bytes, so the sizes are not round ones and differ
        // from seed to seed.
        writePattern(items + "/tree/inner/b.bin", 96 * 1024 + seed, seed);
        writeFile(outside + "/kept.txt", "kept");
        // Taken once the selection is complete; the later comparisons for loss and equality refer
        // to this map. It has five entries: a.txt, c.txt, b.bin and the two folders.
        original = soakContents(items);
    }
    std::vector<std::string> selection() const { return {items + "/a.txt", items + "/tree"}; }
    // The selection's files below `root` as they were laid: "/a.txt", "/tree/…".
    bool holdsSelection(const std::string& root) const {
        // The comparison goes one way: extra entries below the root are accepted. Checks that must
        // exclude them compare the whole map or the list of names.
        const auto now = soakContents(root);
        for (const auto& [relative, content] : original)
            if (auto found = now.find(relative); found == now.end() || found->second != content)
                return false;
        return true;
    }
    // Like holdsSelection(), but for one item. "/tree" selects the folder and what lies below it
    // by prefix, which is exact here because no other original name starts with "/tree" or
    // "/a.txt".
    bool holdsItem(const std::string& root, const std::string& relative) const {
        const auto now = soakContents(root);
        for (const auto& [path, content] : original)
            if (path.starts_with(relative) && (!now.contains(path) || now.at(path) != content))
                return false;
        return true;
    }
};

// One row of the soak: how to build the job and what must hold after the kill and after the rerun.
// The rows are filled by position, so the order of the members matters; the replies come last and
// may be left out.
struct SoakKind {
    std::string name;
    int steps = 8; // about the steps of one run: the seeds stop the job at one of them
    bool otherVolume = false;
    // The round is passed as changeable, so that a kind can prepare more than the common layout,
    // such as files to be replaced or an archive to extract.
    std::function<Job(SoakRound&)> job;
    // After the killed run: nothing lost (every item whole at its place or at its destination).
    std::function<void(const SoakRound&)> afterKill;
    // After the rerun completed.
    std::function<void(const SoakRound&, const Job&)> afterRerun;
    // The answers to the job's conflicts.
    std::vector<ConflictReply> replies{};
};

// Items are judged one by one, since a kill may come after the first has moved and before the
// second. Each must be complete below a single root: a tree with one half at its place and the
// other at the destination counts as lost.
void nothingLost(const SoakRound& round, const std::vector<std::string>& destinations) {
    for (const std::string item : {"/a.txt", "/tree"}) {
        bool whole = round.holdsItem(round.items, item);
        for (const auto& destination : destinations)
            whole = whole || round.holdsItem(destination, item);
        EXPECT_TRUE(whole) << item << " is neither whole at its place nor where the job puts it";
    }
}

void nothingLost(const SoakRound& round, const std::string& destination) {
    nothingLost(round, std::vector<std::string>{destination});
}

// The selection must be at its destination with its content and the source folder must be empty,
// so an item that was copied but not removed fails as well.
void moved(const SoakRound& round, const std::string& destination) {
    EXPECT_TRUE(round.holdsSelection(destination));
    EXPECT_THAT(namesIn(round.items), ::testing::IsEmpty());
}

// The names must match the test parameters at the end, because the test finds its kind by name.
// The returned functions outlive this call, so they capture the local helpers by copy.
std::vector<SoakKind> soakKinds() {
    std::vector<SoakKind> kinds;
    const auto unchangedSelection = [](const SoakRound& round) {
        EXPECT_TRUE(round.holdsSelection(round.items));
    };
    kinds.push_back(
        {"copy", 6, false,
         [](SoakRound& r) { return boundJob(OperationKind::copy, r.selection(), r.into); },
         unchangedSelection,
         [=](const SoakRound& r, const Job&) {
             unchangedSelection(r);
             // Equality of the whole map also rules out extra entries, such as a second copy under
             // another name made by the rerun.
             EXPECT_EQ(soakContents(r.into), r.original);
         }});
    // Each item replaces one of its name: after a kill the destination holds the new item or
    // the previous one exactly as it was, never neither.
    const auto previous = [] {
        return std::map<std::string, std::string>{
            {"/a.txt", "previous a"}, {"/tree", "/"}, {"/tree/old.txt", "previous c"}};
    };
    // Cuts one item out of a map, the path itself and what lies below it, so that it can be
    // compared as a whole with the new or the previous state.
    const auto itemOf = [](const std::map<std::string, std::string>& contents,
                           const std::string& item) {
        std::map<std::string, std::string> found;
        for (const auto& [path, content] : contents)
            if (path == item || path.starts_with(item + "/"))
                found.emplace(path, content);
        return found;
    };
    kinds.push_back({"replace",
                     10,
                     false,
                     [](SoakRound& r) {
                         // The destination starts with an item of each name. The previous tree
                         // holds old.txt, which the new one lacks, so the two states cannot be
                         // confused.
                         writeFile(r.into + "/a.txt", "previous a");
                         makeFolder(r.into + "/tree");
                         writeFile(r.into + "/tree/old.txt", "previous c");
                         return boundJob(OperationKind::copy, r.selection(), r.into);
                     },
                     [=](const SoakRound& r) {
                         unchangedSelection(r);
                         // A mixture fails both comparisons: a tree with c.txt and old.txt side by
                         // side equals neither map. The two items may be in different states, for
                         // example a.txt replaced and the tree still the previous one.
                         const auto now = soakContents(r.into);
                         for (const std::string item : {"/a.txt", "/tree"})
                             EXPECT_TRUE(itemOf(now, item) == itemOf(r.original, item) ||
                                         itemOf(now, item) == itemOf(previous(), item))
                                 << item << " is neither the new item nor the previous one";
                     },
                     [=](const SoakRound& r, const Job&) {
                         unchangedSelection(r);
                         // Since old.txt is not in the original map, this also shows that the tree
                         // was replaced and not merged.
                         EXPECT_EQ(soakContents(r.into), r.original);
                     },
                     {{"replace", std::nullopt, true}}});
    // Both moves share their checks; the one across volumes differs in that its destination lies
    // on the mounted volume.
    for (const bool otherVolume : {false, true})
        kinds.push_back(
            {otherVolume ? "moveAcrossVolumes" : "move", 10, otherVolume,
             [](SoakRound& r) { return boundJob(OperationKind::move, r.selection(), r.into); },
             [](const SoakRound& r) { nothingLost(r, r.into); },
             [](const SoakRound& r, const Job&) {
                 moved(r, r.into);
                 EXPECT_EQ(soakContents(r.into), r.original);
             }});
    // The test points XDG_DATA_HOME at the round's data folder, so the trash is looked for there
    // and the user's own is left alone.
    kinds.push_back({"trash", 10, false,
                     [](SoakRound& r) { return boundJob(OperationKind::trash, r.selection(), ""); },
                     [](const SoakRound& r) { nothingLost(r, r.data + "/Trash/files"); },
                     [](const SoakRound& r, const Job& done) {
                         moved(r, r.data + "/Trash/files");
                         // The exact names show that the rerun did not trash an item twice under a
                         // numbered name, and that each item has its one info file.
                         EXPECT_THAT(namesIn(r.data + "/Trash/files"),
                                     ElementsAre("a.txt", "tree"));
                         EXPECT_THAT(namesIn(r.data + "/Trash/info"),
                                     ElementsAre("a.txt.trashinfo", "tree.trashinfo"));
                         EXPECT_EQ(done.results.size(), 2u);
                     }});
    // A killed deletion may have removed any part of the selection, so nothing is asked of that
    // state. The rerun must empty the folder, and the test itself checks that the outside folder
    // was left alone.
    kinds.push_back(
        {"delete", 8, false,
         [](SoakRound& r) { return boundJob(OperationKind::remove, r.selection(), ""); },
         [](const SoakRound&) {},
         [](const SoakRound& r, const Job&) {
             EXPECT_THAT(namesIn(r.items), ::testing::IsEmpty());
         }});
    // After a kill an item may stand under a temporary name, so the checks wait for the rerun. The
    // list of names then excludes such leftovers, and the contents show that both items came
    // through whole.
    kinds.push_back({"batchRename", 5, false,
                     [](SoakRound& r) {
                         return batchJob({plannedEntry(r.items + "/a.txt", r.items + "/A.txt"),
                                          plannedEntry(r.items + "/tree", r.items + "/T")});
                     },
                     [](const SoakRound&) {},
                     [](const SoakRound& r, const Job&) {
                         EXPECT_THAT(namesIn(r.items), ElementsAre("A.txt", "T"));
                         EXPECT_EQ(readFile(r.items + "/A.txt"), r.original.at("/a.txt"));
                         EXPECT_EQ(readFile(r.items + "/T/inner/b.bin"),
                                   r.original.at("/tree/inner/b.bin"));
                     }});
    kinds.push_back({"group", 8, false,
                     [](SoakRound& r) {
                         // The new folder is made inside the folder that holds the selection, so
                         // source and destination share one parent.
                         return boundJob(OperationKind::group, r.selection(), r.items, "Together");
                     },
                     [](const SoakRound& r) {
                         // Moved into the hidden staging folder that becomes the new one.
                         std::vector<std::string> places{r.items + "/Together"};
                         // The name of the staging folder is not known beforehand, so each hidden
                         // folder with the prefix is accepted as a place where an item may be
                         // whole.
                         for (const auto& name : namesIn(r.items))
                             if (name.starts_with(".tarnquill-"))
                                 places.push_back(r.items + "/" + name);
                         nothingLost(r, places);
                     },
                     [](const SoakRound& r, const Job&) {
                         EXPECT_THAT(namesIn(r.items), ElementsAre("Together"));
                         EXPECT_TRUE(r.holdsSelection(r.items + "/Together"));
                     }});
    kinds.push_back({"compress", 8, false,
                     [](SoakRound& r) {
                         Job job =
                             boundJob(OperationKind::archive, r.selection(), r.into, "out.zip");
                         job.archiveFormat = ArchiveFormat::zip;
                         return job;
                     },
                     unchangedSelection,
                     [=](const SoakRound& r, const Job&) {
                         // Compressing must leave its sources as they were, after the kill and
                         // after the rerun alike. The destination may hold just the finished
                         // archive, under its final name and not empty.
                         unchangedSelection(r);
                         EXPECT_THAT(namesIn(r.into), ElementsAre("out.zip"));
                         EXPECT_GT(statusOf(r.into + "/out.zip").st_size, 0);
                     }});
    kinds.push_back({"extract", 8, false,
                     [](SoakRound& r) {
                         // The archive lies beside the destination and not in it, so the list of
                         // names below sees just what the job made.
                         const std::string archive = r.folder / "in.tar.gz";
                         const std::string line =
                             "bsdtar -czf '" + archive + "' -C '" + r.items + "' a.txt tree";
                         EXPECT_EQ(std::system(line.c_str()), 0);
                         return boundJob(OperationKind::extract, {archive}, r.into, "in");
                     },
                     [](const SoakRound&) {},
                     [](const SoakRound& r, const Job&) {
                         EXPECT_THAT(namesIn(r.into), ElementsAre("in"));
                         EXPECT_EQ(soakContents(r.into + "/in"), r.original);
                     }});
    return kinds;
}

// The parameter is the name of a kind. The test changes the environment of its own process so that
// the worker it starts is affected, and TearDown() has to undo this for the tests that follow.
class CrashSoak : public ::testing::TestWithParam<std::string> {
protected:
    SanitizerReports reports;
    // Read when the fixture is built, before the test changes HOME. The check for null is needed
    // because a string must not be built from a null pointer.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";

    // Runs even when an ASSERT has left the test early, so the variables do not leak into the next
    // kind. The sanitizer reports are checked last, after the workers have ended.
    void TearDown() override {
        for (const char* name :
             {"TARNQUILL_STATE_DIR", "XDG_DATA_HOME", "TARNQUILL_TEST_REPLACEMENT_HOOK"})
            ::unsetenv(name);
        ::setenv("HOME", home.c_str(), 1);
        reports.check();
    }

    // The job's run through the probe; its last event.
    static WorkerEvent soakRun(const SoakRound& round, const Job& job,
                               const std::vector<ConflictReply>& replies) {
        ProbeRun probe(round.folder.path(), job, replies);
        probe.finish();
        // A worker killed before it reported anything leaves no events, and asking for the last
        // one would then have no answer; noEvent() stands in for it.
        return probe.events.empty() ? noEvent() : probe.last();
    }
};

TEST_P(CrashSoak, KilledAtASeededStepAndSentAgainLosesDoublesAndLeavesNothing) {
    SoakKind kind;
    for (auto& candidate : soakKinds())
        if (candidate.name == GetParam())
            kind = candidate;
    // Without the right to mount, this kind is skipped rather than run on one volume, where it
    // would merely repeat the plain move.
    if (kind.otherVolume && !canMount())
        GTEST_SKIP() << "mounting a second volume needs root";
    int killed = 0;
    for (int seed = 1; seed <= soakSeeds(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A new round for each seed keeps files and checkpoints of one from reaching the next.
        // Within a round both runs see the same state folder, which lets the second find what the
        // killed one recorded.
        SoakRound round(unsigned(seed), kind.otherVolume);
        ::setenv("TARNQUILL_STATE_DIR", (round.folder / "checkpoints").c_str(), 1);
        ::setenv("XDG_DATA_HOME", round.data.c_str(), 1);
        ::setenv("HOME", round.folder.path().c_str(), 1);
        // Built once and sent twice. A second job built for the rerun would be bound to the state
        // after the kill and have nothing to resume.
        const Job job = kind.job(round);
        // Steps are counted from one; a seed past the job's last step is a run without a kill.
        std::mt19937 pick(unsigned(seed) * 7919u + unsigned(kind.name.size()));
        const int step = std::uniform_int_distribution<int>(1, kind.steps)(pick);
        ::setenv("TARNQUILL_TEST_REPLACEMENT_HOOK", ("kill:*@" + std::to_string(step)).c_str(), 1);
        const WorkerEvent first = soakRun(round, job, kind.replies);
        ::unsetenv("TARNQUILL_TEST_REPLACEMENT_HOOK");
        // A run that completed was not stopped, because its seed chose a step beyond the last one.
        // It skips the checks after a kill, but the job is still sent again below.
        if (first.kind != EventKind::completed) {
            // A killed worker cannot report its own end, so its last event must be one from the
            // middle of a run: progress, or a conflict for a kind that has replies. An error
            // reported by the job fails here.
            ++killed;
            // Killed before its first event, or after some.
            EXPECT_TRUE(first.kind == EventKind::progress ||
                        (first.kind == EventKind::conflict && !kind.replies.empty()))
                << "step " << step << ": " << first.kind << " " << first.message.value_or("");
            kind.afterKill(round);
        }
        // The hook has been removed, so this run goes to its end. It gets the replies again, since
        // the kill may have come before the conflicts were settled.
        const WorkerEvent again = soakRun(round, job, kind.replies);
        // This has to be an ASSERT, because the next check reads the job out of the event.
        ASSERT_EQ(again.kind, EventKind::completed)
            << "killed at step " << step << ": " << again.message.value_or("");
        kind.afterRerun(round, *again.job);
        EXPECT_THAT(soakStaging(round.items), ::testing::IsEmpty()) << "step " << step;
        EXPECT_THAT(soakStaging(round.into), ::testing::IsEmpty()) << "step " << step;
        EXPECT_EQ(soakContents(round.outside),
                  (std::map<std::string, std::string>{{"/kept.txt", "kept"}}));
    }
    // If the hook no longer stopped anything, the other checks would still pass on undisturbed
    // runs. This makes sure that at least one seed really interrupted the job.
    EXPECT_GT(killed, 0) << "no seed stopped the job";
}

// Each value must be a name from soakKinds(); an unknown one would leave the test with an empty
// kind whose job function cannot be called. The names also become test names, for which GoogleTest
// allows letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryKind, CrashSoak,
                         ::testing::Values("copy", "replace", "move", "moveAcrossVolumes", "trash",
                                           "delete", "batchRename", "group", "compress", "extract"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace ferrowin
