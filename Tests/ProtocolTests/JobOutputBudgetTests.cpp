/*
 * Checks that a job is refused before it runs when its records are malformed or when its final
 * event could not fit one frame. Table cases start from a small valid job, break it and compare
 * the text that budgetOutcome returns, where "accepted" stands for a validate call that did not
 * throw. Other tests inspect worstCaseEvent directly, since the size limit is measured on the JSON
 * text of that event. The last test builds a job of an exact encoded size and steps one byte over
 * the limit, so it depends on the worst case growing evenly with each source.
 */
#include "Protocol/JobOutputBudget.hpp"
#include "RecordTesting.hpp"

#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using testing::outcome;

const std::string longestName(255, '\x01');
// Expected wherever the worst case has to assume an identity that is not known yet, such as that
// of a new group folder or of a retained copy.
const std::string longestSignature(128, '0');

constexpr const char* splitMessage =
    "This operation contains too many long item paths. Split the selection into smaller "
    "operations.";

// The caller passes the path as it is displayed, with U+FFFD already standing where the invalid
// bytes were. Passing the raw bytes would not match the message.
std::string notUtf8(const std::string& shown) {
    return "“" + shown +
           "” has a name that is not valid UTF-8, so this operation cannot report it. Rename the "
           "item and try again.";
}

// The defaults give a job that validates for the kinds that need a destination, so a case has to
// state only what it changes. An absent name differs from an empty one, and both are used below.
Job jobOf(OperationKind kind, std::vector<std::string> sources, std::string destination = "/dest",
          std::optional<std::string> name = std::nullopt) {
    return Job::make(kind, std::move(sources), std::move(destination), std::move(name));
}

// Yields "accepted" when validate returns, otherwise the message of the error it threw, so one
// string comparison covers both results.
std::string budgetOutcome(const Job& job) {
    return outcome([&] { JobOutputBudget::validate(job); });
}

// The expected message also tells which check fired. Where a job breaks several rules, the case
// therefore fixes the order of the checks and not just the refusal.
TEST(JobOutputBudget, ChecksRecordsInOrder) {
    using K = OperationKind;
    struct Case {
        const char* name;
        std::function<void(Job&)> change;
        OperationKind kind;
        std::string expected;
    };
    // The inner lambda captures the results by value because it runs long after this call has
    // returned and its parameter is gone.
    const auto restoreOf = [](std::vector<FilePair> results) {
        return [results](Job& job) { job.results = results; };
    };
    // Restore results may come in any order, but they have to pair up with the sources one to one.
    // With sources /a/x and /a/y, results for /a/x twice leave /a/y unmatched, and two results
    // taken from /t/x cannot both be restored.
    const std::vector<Case> cases{
        {"a short copy", [](Job&) {}, K::copy, "accepted"},
        {"a source twice, before anything else",
         [](Job& j) {
             // Three faults at once: a repeated source, a relative source and an empty
             // destination. The message about duplicates has to win.
             j.sources = {"/a", "relative", "/a"}, j.destination = "";
         },
         K::copy, "Select each item only once for this operation"},
        {"a move without destination", [](Job& j) { j.destination = ""; }, K::move,
         "Choose an absolute destination folder for this operation"},
        {"a delete without destination", [](Job& j) { j.destination = ""; }, K::remove, "accepted"},
        {"a relative source", [](Job& j) { j.sources = {"a/x"}; }, K::copy,
         "Use valid absolute file locations for this operation"},
        {"a NUL in a rename entry",
         [](Job& j) {
             // The explicit length of 5 keeps the NUL and the y after it. Built from the literal
             // alone, the string would end at "/a/" and the case would test something else.
             j.renameEntries = {RenameEntry{"/a/x", std::string("/a/\0y", 5), "1:2", {}, {}, {}}};
         },
         K::batchRename, "Use valid absolute file locations for this operation"},
        {"a relative recorded result", [](Job& j) { j.results = {FilePair("/a/x", "b/x")}; },
         K::copy, "Use valid absolute file locations for this operation"},
        {"empty recorded locations are skipped", [](Job& j) { j.results = {FilePair("", "")}; },
         K::copy, "accepted"},
        {"a NUL in the destination", [](Job& j) { j.destination = std::string("/d\0", 3); },
         K::trash, "Use valid absolute file locations for this operation"},
        {"101 retained copies",
         [](Job& j) { j.retainedCopies = std::vector<FilePair>(101, FilePair("/a/x", "/d/.x")); },
         K::copy, "The retained-copy locations are invalid"},
        {"100 retained copies",
         [](Job& j) { j.retainedCopies = std::vector<FilePair>(100, FilePair("/a/x", "/d/.x")); },
         K::copy, "accepted"},
        {"a relative retained copy", [](Job& j) { j.retainedCopies = {FilePair("/a/x", ".x")}; },
         K::copy, "The retained-copy locations are invalid"},
        {"a restore in another order",
         restoreOf({FilePair("/t/y", "/a/y"), FilePair("/t/x", "/a/x")}), K::restore, "accepted"},
        {"a restore without results", restoreOf({}), K::restore,
         "The restore selection does not match its recorded locations. Items have been kept."},
        {"a restore naming another path",
         restoreOf({FilePair("/t/x", "/a/x"), FilePair("/t/y", "/a/z")}), K::restore,
         "The restore selection does not match its recorded locations. Items have been kept."},
        {"a restore naming one destination twice",
         restoreOf({FilePair("/t/x", "/a/x"), FilePair("/t/y", "/a/x")}), K::restore,
         "The restore selection does not match its recorded locations. Items have been kept."},
        {"a restore naming one source twice",
         restoreOf({FilePair("/t/x", "/a/x"), FilePair("/t/x", "/a/y")}), K::restore,
         "The restore selection does not match its recorded locations. Items have been kept."},
        {"a new file", [](Job& j) { j.sources = {}, j.name = "notes.txt"; }, K::createFile,
         "accepted"},
        {"a new file of 256 units", [](Job& j) { j.sources = {}, j.name = std::string(256, 'a'); },
         K::createFile, "Enter a valid, shorter filename"},
        {"a new file of 256 bytes in 128 units",
         [](Job& j) {
             // Each é is one UTF-16 unit but two UTF-8 bytes, so 128 of them make 256 bytes. The
             // refusal shows that the limit of 255 is applied to bytes, not only to units. The
             // name is set to an empty string first because appending needs an engaged optional.
             j.sources = {}, j.name = "";
             for (int i = 0; i < 128; ++i)
                 *j.name += "\u00e9";
         },
         K::createFile, "Enter a valid, shorter filename"},
        {"a new file without name", [](Job& j) { j.sources = {}; }, K::createFile,
         "Enter a valid, shorter filename"},
        {"a new file named ..", [](Job& j) { j.sources = {}, j.name = ".."; }, K::createFile,
         "Enter a valid, shorter filename"},
        {"a new file with a source", [](Job& j) { j.name = "notes.txt"; }, K::createFile,
         "Enter a valid, shorter filename"},
        {"an empty-file record with an empty signature",
         [](Job& j) {
             j.emptyFileSignatures = IdentityMap{{"/a/x", ""}};
         },
         K::remove, "The empty-file Undo record is invalid. The item has been kept."},
        {"an empty-file record of 256 bytes",
         [](Job& j) {
             // 256 bytes is the longest signature accepted, and the next case is one byte over it.
             j.emptyFileSignatures = IdentityMap{{"/a/x", std::string(256, 's')}};
         },
         K::remove, "accepted"},
        {"an empty-file record of 257 bytes",
         [](Job& j) {
             j.emptyFileSignatures = IdentityMap{{"/a/x", std::string(257, 's')}};
         },
         K::remove, "The empty-file Undo record is invalid. The item has been kept."},
        {"an empty-file record keyed by another path",
         [](Job& j) {
             // The record has to be keyed by the source of the job itself, which is /a/x here.
             j.emptyFileSignatures = IdentityMap{{"/a/y", "s"}};
         },
         K::remove, "The empty-file Undo record is invalid. The item has been kept."},
        {"an empty-file record on a copy",
         [](Job& j) {
             j.emptyFileSignatures = IdentityMap{{"/a/x", "s"}};
         },
         K::copy, "The empty-file Undo record is invalid. The item has been kept."},
        {"an empty-file record on a new file",
         [](Job& j) {
             // The name and the empty source list are valid for a new file, so the record is the
             // only thing left to refuse.
             j.sources = {}, j.name = "n", j.emptyFileSignatures = IdentityMap{{"/a/x", "s"}};
         },
         K::createFile, "The empty-file Undo record is invalid. The item has been kept."},
        // A name the frame cannot carry is told apart from a report too large for it.
        {"a source name that is not UTF-8", [](Job& j) { j.sources = {"/a/caf\xE9"}; }, K::trash,
         notUtf8("/a/caf\uFFFD")},
        {"a new name that is not UTF-8",
         [](Job& j) {
             // \xC3 announces a two-byte character, but "(" cannot continue it. Only the first
             // byte is replaced in the message, and the "(" is kept.
             j.renameEntries = {RenameEntry{"/a/x", "/a/\xC3(", "1:2", {}, {}, {}}};
         },
         K::batchRename, notUtf8("/a/\uFFFD(")},
        {"a job name that is not UTF-8", [](Job& j) { j.name = "Photos\xFF"; }, K::group,
         notUtf8("/dest/Photos\uFFFD")},
        {"an identity that is not UTF-8",
         [](Job& j) {
             // All paths here are valid, so there is no item name to blame, and the plain text of
             // the encoding error comes through.
             j.sourceIdentities = IdentityMap{{"/a/x", "\xFF"}};
         },
         K::copy, "Unable to encode a string that is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        Job job = jobOf(c.kind, {"/a/x"});
        // Two sources are needed for the cases about order, a missing match and a repeated result.
        // This must come before the change, which may replace the sources.
        if (c.kind == K::restore)
            job.sources = {"/a/x", "/a/y"};
        c.change(job);
        EXPECT_EQ(budgetOutcome(job), c.expected) << c.name;
    }
}

// The results a job produces travel ahead of its final record, in frames of their own: the
// worst case is the record itself, with what the job brings, a restore's results among them.
TEST(JobOutputBudget, WorstCaseIsTheRecordTheJobCarries) {
    using K = OperationKind;
    EXPECT_TRUE(JobOutputBudget::worstCaseEvent(jobOf(K::copy, {"/a/x"})).job->results.empty());

    // Results are carried over for a restore because they arrive with the job as its recorded
    // locations, unlike the results that a copy has yet to produce.
    auto restore = jobOf(K::restore, {"/a/x"}, "");
    restore.results = {FilePair("/trash/x", "/a/x")};
    EXPECT_EQ(JobOutputBudget::worstCaseEvent(restore).job->results, restore.results);

    auto batch = jobOf(K::batchRename, {"/a/x"}, "");
    batch.renameEntries = {RenameEntry{"/a/x", "/a/z", "1:2", {}, {}, {}}};
    EXPECT_EQ(JobOutputBudget::worstCaseEvent(batch).job->renameEntries, batch.renameEntries);

    // An unnamed group has to allow for the longest possible folder name, while a named one, as in
    // the last check, uses its real name and so costs less.
    const auto group = JobOutputBudget::worstCaseEvent(jobOf(K::group, {"/a/x", "/b/y/"}, "/d"));
    EXPECT_EQ(group.job->groupedFolder, "/d/" + longestName);
    EXPECT_EQ(group.job->groupedFolderIdentity, longestSignature);
    EXPECT_EQ(
        JobOutputBudget::worstCaseEvent(jobOf(K::group, {"/a/x"}, "/d", "G")).job->groupedFolder,
        "/d/G");
}

// A Select All of a large folder: far more items than a worst-case result each would allow.
TEST(JobOutputBudget, AcceptsTheWholeSelectionOfALargeFolder) {
    for (const auto kind : {OperationKind::trash, OperationKind::copy, OperationKind::archive}) {
        auto job = jobOf(kind, {}, kind == OperationKind::trash ? "" : "/home/someone/Backup");
        // Both maps are optional and have to be engaged before the loop writes through them.
        job.sourceIdentities.emplace();
        job.parentIdentities.emplace();
        for (int i = 0; i < 12'000; ++i) {
            // Each path is sent three times, once as a source and once as the key in each identity
            // map. The 12,000 items therefore weigh on the frame by their real lengths.
            const auto source = "/home/someone/Pictures/Holiday/IMG_" + std::to_string(i) + ".heic";
            job.sources.push_back(source);
            (*job.sourceIdentities)[source] = "2049:" + std::to_string(10'000'000 + i);
            (*job.parentIdentities)[source] = "2049:9999999";
        }
        EXPECT_EQ(budgetOutcome(job), "accepted") << json::nameOf(kind);
    }
}

TEST(JobOutputBudget, WorstCaseCarriesEveryLongestExtra) {
    std::vector<std::string> sources;
    // 120 sources go past the cap of 100 retained copies, so the last one listed must belong to
    // the source with index 99.
    for (int i = 0; i < 120; ++i)
        sources.push_back("/a/" + std::to_string(i));
    auto job = jobOf(OperationKind::trash, sources, "");
    // A failure left on the job must not reach the worst case, which describes a completed job
    // without an error.
    job.error = "Failed";
    job.state = JobState::failed;
    const auto event = JobOutputBudget::worstCaseEvent(job);
    EXPECT_EQ(event.version, 1);
    EXPECT_EQ(event.kind, EventKind::completed);
    const auto& worst = *event.job;
    EXPECT_EQ(worst.state, JobState::completed);
    EXPECT_FALSE(worst.error);
    EXPECT_EQ(worst.id, job.id);
    // The largest value is also the one with the most digits, 19, so no real count can take more
    // room.
    EXPECT_EQ(worst.retainedCopyCount, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(worst.warnings, std::vector<std::string>(100, std::string(4000, 'w')));
    // Ends the test here on a wrong size, before the checks below look at the last element.
    ASSERT_EQ(worst.retainedCopies->size(), 100u);
    // Without a destination a copy is kept beside its source.
    EXPECT_EQ(worst.retainedCopies->back().source, "/a/99");
    EXPECT_EQ(worst.retainedCopies->back().destination, "/a/99/" + longestName + longestName);
    EXPECT_EQ(worst.retainedCopies->back().destinationIdentity, longestSignature);
}

// The size of the worst-case event as the frame codec writes it, slashes escaped.
std::size_t worstCaseBytes(const Job& job) {
    return json::encode(JobOutputBudget::worstCaseEvent(job)).size();
}

// A copy job whose worst-case event encodes to exactly `bytes` of JSON text.
Job copyWithWorstCaseOf(std::size_t bytes) {
    // Starting at 100000 keeps the number at six digits, so all paths have equal length. The
    // extrapolation below needs every further source to cost the same number of bytes.
    const auto source = [](std::size_t i) {
        return "/Users/someone/Pictures/Holiday/IMG_" + std::to_string(100000 + i) + ".heic";
    };
    // Past the first 100 sources, which also get a retained copy, each adds its own path.
    auto job = jobOf(OperationKind::copy, {}, "/Volumes/Backup", "");
    while (job.sources.size() < 101)
        job.sources.push_back(source(job.sources.size()));
    // Measured with 101 sources, when the list of retained copies is already full. The difference
    // to 102 sources is then the price of one source alone.
    const auto base = worstCaseBytes(job);
    job.sources.push_back(source(job.sources.size()));
    const auto perSource = worstCaseBytes(job) - base;
    // Stops one source short of the most that would fit, which leaves room for the name. With
    // invented numbers, a base of 1000, 100 per source and a target of 1950 give 102 + 9 - 2 = 109
    // sources. Those take 1800 bytes and leave 150 for the name.
    const auto count = job.sources.size() + (bytes - base) / perSource - 2;
    while (job.sources.size() < count)
        job.sources.push_back(source(job.sources.size()));
    const auto size = worstCaseBytes(job);
    // The length of the name is an unsigned difference, so the size has to be below the target for
    // it to make sense.
    EXPECT_LT(size, bytes);
    // The name has been present as an empty string from the start, so its key and quotes are
    // already part of the measured size.
    job.name = std::string(bytes - size, 'n'); // the name counts byte for byte
    EXPECT_EQ(worstCaseBytes(job), bytes);
    return job;
}

TEST(JobOutputBudget, RefusesExactlyWhenTheWorstCaseEventDoesNotFitOneFrame) {
    // One byte below Wire::maxFrame is the largest event that passes. A single added letter brings
    // the text to maxFrame itself, and that is refused.
    auto job = copyWithWorstCaseOf(Wire::maxFrame - 1);
    EXPECT_EQ(budgetOutcome(job), "accepted");
    *job.name += 'n';
    EXPECT_EQ(budgetOutcome(job), splitMessage);

    // The same sources split in two fit.
    job.name.reset();
    auto first = job, second = job;
    // The iterators point into job.sources, which is not modified again, so they stay valid while
    // both copies are refilled from it. With an odd count the second half gets the extra source.
    const auto half = job.sources.begin() + job.sources.size() / 2;
    first.sources.assign(job.sources.begin(), half);
    second.sources.assign(half, job.sources.end());
    EXPECT_EQ(budgetOutcome(first), "accepted");
    EXPECT_EQ(budgetOutcome(second), "accepted");
}

} // namespace
} // namespace ferrowin
