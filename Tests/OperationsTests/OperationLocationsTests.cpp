/*
 * Checks how temporary copies are found again from the records a cancelled replacement left on
 * disk. The fixture writes one JSON record per source into a real checkpoint folder, and recover()
 * goes through the job's sources, reads their records and sorts them into found, passed over and
 * unreadable. The last test covers retained() and targets(), which work on the job's own fields
 * and need no folder.
 */
#include "Publication/OperationLocations.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using testing::TemporaryFolder;

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        job.id = Uuid::random();
        job.kind = OperationKind::copy;
        job.state = JobState::cancelled;
        job.replacementApproved = true;
        job.rollbackRequested = true;
        // The job's destination ends in a slash while the records' paths are built without it;
        // recover() has to match the two.
        job.destination = (folder.path() / "to").string() + "/";
        destination = (folder.path() / "to").string();
    }
    // The name carries the job's id, which ties a copy to its job: a record that names another id
    // is counted as unreadable.
    std::string staged(const std::string& tail = "1.partial") const {
        return destination + "/.tarnquill-" + job.id.text() + "-" + tail;
    }
    // Writes the replacement record of a source into the job's checkpoint folder.
    void record(const std::string& source, const std::string& fields) {
        // The file name is the SHA-256 of the source path's bytes in lower-case hex. It must agree
        // with the name recover() looks for, or the source would pass as having no record.
        const auto digest = platform::sha256(
            std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
        folder.write(std::filesystem::path("Checkpoints") / job.id.text() /
                         (platform::lowerHex(digest) + ".replacement.json"),
                     "{" + fields + "}");
    }
    std::string fields(const std::string& source, const std::string& staging,
                       const std::string& extra = ",\"rollbackPhase\":\"done\"") const {
        // The text is joined without JSON escaping, so paths given here must hold no quotes or
        // backslashes.
        return "\"source\":\"" + source + "\",\"staging\":\"" + staging + "\",\"destination\":\"" +
               destination + "/a\"" + extra;
    }
    OperationLocations::Recovery recover(int* calls = nullptr) {
        return OperationLocations::recover(job, (folder.path() / "Checkpoints").string(), [&] {
            if (calls)
                ++*calls;
        });
    }

    TemporaryFolder folder;
    Job job;
    std::string destination;
};

TEST_F(RecoveryTest, FindsTheCopiesACancelledReplacementKept) {
    // Ten entries hold nine distinct sources, as /src/a is there twice. Two are found (a, b),
    // three are passed over without being counted (c has no phase, f was removed, h has no record)
    // and four are unreadable (d, e, g and the relative path): 2 + 3 + 4 = 9.
    job.sources = {"/src/a", "/src/b", "/src/a", "/src/c", "/src/d",
                   "/src/e", "/src/f", "/src/g", "/src/h", "relative"};
    record("/src/a", fields("/src/a", staged()));                    // found
    record("/src/b", fields("/src/b", staged("2.partial/inner/x"))); // nested
    record("/src/c", fields("/src/c", staged("3.partial"), ""));     // no phase
    record("/src/d", fields("/src/d", staged(),
                            ",\"rollbackPhase\":\"done\",\"stagingDisposition\":\"odd\""));
    record("/src/e",
           fields("/src/e", destination + "/.tarnquill-" + Uuid::random().text() + "-1.partial"));
    record("/src/f", fields("/src/f", staged(),
                            ",\"rollbackPhase\":\"done\",\"stagingDisposition\":\"removed\""));
    // The file is named for /src/g but its content names another source, so it is not believed.
    record("/src/g", "\"source\":\"/elsewhere\""); // wrong
    // "/src/h" has no record: nothing found, nothing counted.
    int calls = 0;
    const auto result = recover(&calls);
    EXPECT_EQ(calls, 9); // once per distinct source
    ASSERT_EQ(result.locations.size(), 2u);
    EXPECT_EQ(result.locations[0], FilePair("/src/a", staged()));
    EXPECT_EQ(result.locations[1], FilePair("/src/b", staged("2.partial/inner/x")));
    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(result.unreadable, 4); // odd disposition, other job, wrong record, relative source
}

TEST_F(RecoveryTest, ListsAtMostOneHundredButCountsAll) {
    for (int i = 0; i < 150; ++i) {
        const std::string source = "/src/" + std::to_string(i);
        job.sources.push_back(source);
        // Each record gets a staging name of its own, so none of the 150 can be taken for a repeat
        // of another.
        record(source, fields(source, staged(std::to_string(i) + ".partial")));
    }
    const auto result = recover();
    EXPECT_EQ(result.locations.size(), 100u);
    EXPECT_EQ(result.count, 150);
    EXPECT_EQ(result.unreadable, 0);
}

TEST_F(RecoveryTest, RefusesJobsThatNeedNoLookupAndPassesProgressErrorsOn) {
    auto trash = job;
    trash.kind = OperationKind::trash;
    EXPECT_FALSE(OperationLocations::canRecover(trash));
    auto recorded = job;
    // An empty list with a count of zero is still a finished lookup, so there is nothing left to
    // recover.
    recorded.retainedCopies = std::vector<FilePair>{};
    recorded.retainedCopyCount = 0;
    EXPECT_FALSE(OperationLocations::canRecover(recorded));
    try {
        OperationLocations::recover(trash, "/x", [] {});
        FAIL();
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.message(), "This operation does not need a temporary-copy lookup.");
    }
    job.sources = {"/src/a"};
    // The callback's exception must arrive with its own type, not wrapped in a ServiceError, so
    // that a caller can stop the search from inside it.
    EXPECT_THROW(OperationLocations::recover(job, "/x", [] { throw std::runtime_error("gone"); }),
                 std::runtime_error);
}

TEST(OperationLocations, RetainedAndTargets) {
    Job job;
    std::vector<FilePair> copies;
    for (int i = 0; i < 6; ++i)
        copies.emplace_back("/s/" + std::to_string(i), "/d/" + std::to_string(i));
    // Copy 5 now repeats the destination of copy 2, and copy 3 gets a relative source. Both are
    // dropped, the earlier of the two equals stays, and copies 0, 1, 2 and 4 remain in order.
    copies[5].destination = copies[2].destination;
    copies[3].source = "relative";
    job.retainedCopies = copies;
    const auto kept = OperationLocations::retained(job);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[2], copies[2]);
    EXPECT_EQ(kept[3], copies[4]);

    Job completed;
    completed.state = JobState::completed;
    completed.sources = {"/s/a"};
    completed.results = {FilePair("/s/a", "relative")};
    EXPECT_EQ(OperationLocations::targets(completed), (std::vector{FilePair("/s/a", "/s/a")}));
    completed.state = JobState::failed;
    EXPECT_TRUE(OperationLocations::targets(completed).empty());
}

} // namespace
} // namespace ferrowin
