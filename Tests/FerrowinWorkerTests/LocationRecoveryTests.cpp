// The "operation-locations" service in this process: the job's checkpoint records read from
// the checkpoint root the worker is given, the answer as one event, the note on unreadable
// records.

#include "FerrowinWorker/LocationRecovery.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "ServeInProcess.hpp"
#include "TestFolders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/uloc.h>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// Checks what the operation-locations service returns for a cancelled copy job, and the wording of
// its note on unreadable records. The fixture's environment variable names a checkpoints folder
// that stays absent until record() writes to it. lookup() wraps the job as it stands at that
// moment, so a test sets sources or state before calling it.
class LocationRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TARNQUILL_STATE_DIR", root.c_str(), 1);
        job.id = Uuid::random();
        job.kind = OperationKind::copy;
        job.state = JobState::cancelled;
        job.replacementApproved = true;
        job.rollbackRequested = true;
        job.destination = destination;
        makeFolder(destination);
    }
    // The variable belongs to the whole process, so leaving it set would point later tests at this
    // test's folder.
    void TearDown() override { ::unsetenv("TARNQUILL_STATE_DIR"); }

    // Files are found by name: the lowercase hex SHA-256 of the source path's bytes, in a folder
    // named after the job's id. One source therefore has one record per job.
    void record(const std::string& source, const std::string& body) {
        const auto digest = platform::sha256(
            std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
        makeFolder(root);
        makeFolder(root + "/" + job.id.text());
        writeFile(root + "/" + job.id.text() + "/" + platform::lowerHex(digest) +
                      ".replacement.json",
                  body);
    }
    WorkerRequest lookup() const {
        return WorkerRequest::make(Service::operationLocations, "", job);
    }

    TemporaryFolder folder;
    std::string root = folder / "checkpoints";
    std::string destination = folder / "to";
    Job job;
};

TEST_F(LocationRecovery, ReportsTheKeptCopiesAndNotesUnreadableRecords) {
    const std::string staged = destination + "/.tarnquill-" + job.id.text() + "-1.partial";
    // The repeated /src/a shares one record file, and the single pair expected below shows that it
    // is reported once.
    job.sources = {"/src/a", "/src/b", "/src/a"};
    record("/src/a", "{\"source\":\"/src/a\",\"staging\":\"" + staged + "\",\"destination\":\"" +
                         destination + "/a\",\"rollbackPhase\":\"done\"}");
    record("/src/b", "not a record");

    const auto served = serveInProcess(lookup());
    ASSERT_EQ(served.error, std::nullopt);
    EXPECT_THAT(served.kinds(),
                ElementsAre("progress", "progress", "operation-locations", "complete"));
    const auto& answer = served.events[2];
    ASSERT_TRUE(answer.pairs);
    ASSERT_EQ(answer.pairs->size(), 1u);
    EXPECT_EQ(answer.pairs->front().source, "/src/a");
    // The reported location is the record's staging path, not the final destination ending in /a.
    EXPECT_EQ(answer.pairs->front().destination, staged);
    EXPECT_EQ(answer.retainedCopyCount, 1);
    EXPECT_EQ(answer.message, "Found 1 recorded location. Some older operation details could "
                              "not be read (1). More temporary copies may remain.");

    // An absent record is not an unreadable one: with the root gone, the answer has no pairs and
    // no message.
    std::filesystem::remove_all(root);
    const auto nothing = serveInProcess(lookup());
    EXPECT_EQ(nothing.events[nothing.events.size() - 2].pairs->size(), 0u);
    EXPECT_EQ(nothing.events[nothing.events.size() - 2].message, std::nullopt);
}

TEST_F(LocationRecovery, RefusesARequestWithoutAJobOrAJobThatNeedsNoLookup) {
    EXPECT_EQ(serveInProcess(request(Service::operationLocations)).error,
              "Missing operation history");
    job.state = JobState::completed;
    const auto served = serveInProcess(lookup());
    EXPECT_EQ(served.error, "This operation does not need a temporary-copy lookup.");
    EXPECT_TRUE(served.events.empty());
}

TEST(LocationRecoveryMessage, CountsAreWrittenWithTheLocalesGrouping) {
    UErrorCode status = U_ZERO_ERROR;
    // The default locale is process-wide, so its name is copied here and put back at the end.
    const std::string before = uloc_getDefault();
    uloc_setDefault("en_US", &status);
    EXPECT_EQ(unreadableLocationsMessage(1234, 1001),
              "Found 1,234 recorded locations. Some older operation details could not be read "
              "(1,001). More temporary copies may remain.");
    // Zero takes the plural "locations", while the count of 1 in the fixture's first test gives
    // "location".
    EXPECT_EQ(unreadableLocationsMessage(0, 1),
              "Found 0 recorded locations. Some older operation details could not be read (1). "
              "More temporary copies may remain.");
    uloc_setDefault(before.c_str(), &status);
}

} // namespace
} // namespace ferrowin
