// New folders, empty files and links through the engine: staged under hidden names with their
// records, published without overwriting, and finished exactly once by a new run after a SIGKILL
// at each step.

#include "TrashFixture.hpp"

#include "Publication/CommitJournal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace testing;

// Runs creation and link jobs through the engine against one destination folder and checks what is
// published, what is refused and what staging stays behind. A test either runs a job to its end,
// or stops it with killedAt at a named step and hands the same Job to run again, so both runs
// share one id and with it one record folder under the root. The helpers read the destination from
// a member at each call, so a test that points it elsewhere takes them along.
class CreateAndLink : public TrashFixture {
protected:
    std::string into = folder / "into";
    void SetUp() override {
        TrashFixture::SetUp();
        makeFolder(into);
    }
    Job create(OperationKind kind, const std::string& name) {
        return bound(Job::make(kind, {}, into, name));
    }
    // The names in the destination that a job's staging left.
    std::vector<std::string> staged() const {
        // Staging is recognised by its name prefix alone. With another prefix in the engine the
        // checks for an empty list would pass without proving anything, but those that expect
        // exactly one name would fail.
        std::vector<std::string> names;
        for (const auto& name : namesIn(into))
            if (name.starts_with(".tarnquill-"))
                names.push_back(name);
        return names;
    }
};

TEST_F(CreateAndLink, AFolderAndAnEmptyFileArePublishedWithTheirRecords) {
    const EngineRun folderRun = run(create(OperationKind::createFolder, "New Folder"));
    ASSERT_EQ(folderRun.error, std::nullopt);
    EXPECT_TRUE(S_ISDIR(statusOf(into + "/New Folder").st_mode));
    ASSERT_EQ(folderRun.job->results.size(), 1u);
    EXPECT_EQ(folderRun.job->results[0].source, "");
    EXPECT_EQ(folderRun.job->results[0].destination, into + "/New Folder");
    EXPECT_EQ(folderRun.job->items, 1);
    const std::string record = readFile(root + "/" + folderRun.job->id.text() + "/creation.json");
    EXPECT_THAT(record, HasSubstr(".folder.partial"));
    // A folder's record must lack the signature that the empty file's record below must have, so
    // the two halves together pin the difference between the kinds.
    EXPECT_THAT(record, ::testing::Not(HasSubstr("signature")));

    const EngineRun fileRun = run(create(OperationKind::createFile, "untitled.txt"));
    ASSERT_EQ(fileRun.error, std::nullopt);
    EXPECT_EQ(statusOf(into + "/untitled.txt").st_size, 0);
    EXPECT_TRUE(fileRun.job->results.at(0).createdFileSignature.has_value());
    EXPECT_THAT(readFile(root + "/" + fileRun.job->id.text() + "/creation.json"),
                HasSubstr("\"signature\":"));
    EXPECT_THAT(staged(), IsEmpty());
}

TEST_F(CreateAndLink, BadNamesAndTakenNamesAreRefused) {
    writeFile(into + "/taken.txt", "keep");
    struct Case {
        OperationKind kind;
        std::optional<std::string> name;
        std::string error;
    };
    // Covers a missing name, a path separator, and 256 bytes, one more than the 255 Linux file
    // systems commonly allow. The taken name belongs to a file, yet a new folder is refused it
    // too.
    const Case cases[] = {
        {OperationKind::createFile, std::nullopt, "Enter a valid, shorter filename"},
        {OperationKind::createFile, "a/b", "Enter a valid, shorter filename"},
        {OperationKind::createFolder, std::string(256, 'x'), "Enter a valid, shorter filename"},
        {OperationKind::createFile, "taken.txt", "An item with that name already exists"},
        {OperationKind::createFolder, "taken.txt", "An item with that name already exists"},
    };
    for (const auto& c : cases) {
        // Built without the create helper, whose string parameter cannot carry a missing name.
        Job job = bound(Job::make(c.kind, {}, into, c.name));
        EXPECT_EQ(run(job).error, c.error);
    }
    EXPECT_EQ(readFile(into + "/taken.txt"), "keep");
    EXPECT_THAT(staged(), IsEmpty());
}

TEST_F(CreateAndLink, AStagedFileThatReceivedDataIsLeftAlone) {
    const Job job = create(OperationKind::createFile, "new.txt");
    ASSERT_TRUE(killedAt(job, "creation-recorded"));
    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(staged().size(), 1u);
    writeFile(into + "/" + staged().front(), "data");
    EXPECT_EQ(run(job).error, "The creation staging entry changed. It has been left untouched.");
    EXPECT_FALSE(present(into + "/new.txt"));
    EXPECT_EQ(readFile(into + "/" + staged().front()), "data");
}

TEST_F(CreateAndLink, AKillAtEachCreationStepThenANewRunCreatesTheItemOnce) {
    for (const auto kind : {OperationKind::createFolder, OperationKind::createFile}) {
        for (const std::string step : {"staged", "creation-recorded", "recorded", "committed"}) {
            // All eight rounds share one destination, so each needs a name of its own, or a later
            // round would be refused as taken.
            const std::string name = std::string(json::nameOf(kind)) + "-" + step;
            const Job job = create(kind, name);
            ASSERT_TRUE(killedAt(job, step)) << name;
            const EngineRun again = run(job);
            ASSERT_EQ(again.error, std::nullopt) << name;
            // Still one result when the kill came after the commit: the new run must not list the
            // item twice.
            EXPECT_EQ(again.job->results.size(), 1u) << name;
            EXPECT_EQ(S_ISDIR(statusOf(into + "/" + name).st_mode),
                      kind == OperationKind::createFolder)
                << name;
            // Only a kill before the staging was recorded leaves that staging item behind.
            EXPECT_EQ(staged().size(), step == "staged" ? 1u : 0u) << name;
            // Clears the leftover so that the next round's count starts from zero.
            for (const auto& left : staged())
                std::filesystem::remove(into + "/" + left);
        }
    }
}

TEST_F(CreateAndLink, LinksAreNamedAfterTheirItemsAndTakeTheNextFreeName) {
    writeFile(source + "/a.txt", "a");
    makeFolder(source + "/folder");
    ::symlink((source + "/folder").c_str(), (source + "/to-folder").c_str());
    // Occupies the name the first link would get, which forces the number in before the extension:
    // "Link to a (1).txt".
    writeFile(into + "/Link to a.txt");
    const EngineRun result =
        run(bound(Job::make(OperationKind::link,
                            {source + "/a.txt", source + "/folder", source + "/to-folder"}, into)));
    ASSERT_EQ(result.error, std::nullopt);
    ASSERT_EQ(result.job->results.size(), 3u);
    EXPECT_EQ(result.job->results[0].destination, into + "/Link to a (1).txt");
    EXPECT_EQ(std::filesystem::read_symlink(into + "/Link to a (1).txt"), source + "/a.txt");
    EXPECT_EQ(std::filesystem::read_symlink(into + "/Link to folder"), source + "/folder");
    // The third source is itself a link, and the new one is named after it, not after the folder
    // it points to.
    EXPECT_TRUE(present(into + "/Link to to-folder"));
    EXPECT_EQ(result.job->items, 3);
    EXPECT_THAT(staged(), IsEmpty());

    EXPECT_EQ(run(Job::make(OperationKind::link, {}, into)).error, "Select unique items to link");
}

TEST_F(CreateAndLink, AReplacedTemporaryLinkIsLeftAlone) {
    writeFile(source + "/a.txt", "a");
    const Job job = bound(Job::make(OperationKind::link, {source + "/a.txt"}, into));
    ASSERT_TRUE(killedAt(job, "link-staged"));
    ASSERT_EQ(staged().size(), 1u);
    const std::string temporary = into + "/" + staged().front();
    ::unlink(temporary.c_str());
    ::symlink("/elsewhere", temporary.c_str());
    EXPECT_EQ(run(job).error, "The temporary link changed. It has been left untouched.");
    // Reads the link's own text without following it, so the target need not exist.
    EXPECT_EQ(std::filesystem::read_symlink(temporary), "/elsewhere");
}

TEST_F(CreateAndLink, AKillAtEachLinkStepThenANewRunMakesEachLinkOnce) {
    for (const std::string step : {"link-staged", "recorded", "committed"}) {
        // Each round yields the same two link names, so it needs a fresh folder; in a shared one
        // the second round would get numbered names.
        TemporaryFolder scratch;
        into = scratch / "into";
        makeFolder(into);
        writeFile(scratch / "a.txt", "a");
        writeFile(scratch / "b.txt", "b");
        const Job job =
            bound(Job::make(OperationKind::link, {scratch / "a.txt", scratch / "b.txt"}, into));
        ASSERT_TRUE(killedAt(job, step)) << step;
        const EngineRun again = run(job);
        ASSERT_EQ(again.error, std::nullopt) << step;
        // Matches the whole listing, so a leftover staging name or a numbered duplicate fails here
        // as well.
        EXPECT_THAT(namesIn(into), ElementsAre("Link to a.txt", "Link to b.txt")) << step;
        EXPECT_EQ(again.job->results.size(), 2u) << step;
    }
}

} // namespace
} // namespace ferrowin
