// The commit journal: whole lines appended and flushed, replayed at the next run with a torn last
// line cut off.

#include "PublicationFixture.hpp"

#include "Model/ServiceError.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ferrowin {
namespace {

using testing::contents;
using testing::writeFile;

// Each test runs on a fresh fixture, whose checkpoint, job, source and destination it hands to the
// journal. journalPath names the journal's file directly, so the tests can read and spoil its
// bytes without going through CommitJournal.
class Journal : public ::testing::Test, public testing::PublicationFixture {
protected:
    std::string journalPath() const { return checkpoint + "/committed.jsonl"; }
};

TEST_F(Journal, CommitsCompleteThePairAndTheLastLineForASourceWins) {
    CommitJournal journal(checkpoint, job);
    journal.commit(FilePair(source, destination));
    writeFile(destination, "now");
    journal.commit(FilePair(source, destination));
    struct stat s {};
    ASSERT_EQ(::stat(journalPath().c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    const std::string text = contents(journalPath());
    EXPECT_NE(text.find("\\/src\\/item"), std::string::npos); // slashes escaped
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

    // A new object knows nothing of the commits above, so what it holds after load comes from the
    // file.
    CommitJournal replayed(checkpoint, job);
    replayed.load();
    const FilePair& pair = replayed.committed().at(source);
    EXPECT_TRUE(pair.sourceSignature);
    EXPECT_TRUE(pair.destinationSignature); // present only in the second line
    EXPECT_EQ(pair.replacedExisting, false);
    EXPECT_EQ(pair.sourceParentIdentity, testing::folderIdentity(folder / "src"));
    EXPECT_EQ(pair.destinationParentIdentity, testing::folderIdentity(folder / "dest"));
}

TEST_F(Journal, ATornLastLineIsCutAndTheRestReplayed) {
    CommitJournal journal(checkpoint, job);
    journal.commit(FilePair(source, destination));
    journal.commit(FilePair(folder / "src/second", folder / "dest/second"));
    const std::string good = contents(journalPath());
    // Neither tail ends in a newline, which is what marks it as torn.
    for (const std::string& torn :
         {std::string("{\"source\":\"/x\",\"dest"), std::string("not json at all")}) {
        writeFile(journalPath(), good + torn);
        CommitJournal replayed(checkpoint, job);
        replayed.load();
        EXPECT_EQ(replayed.committed().size(), 2u);
        // load cuts the file itself and not only its own view, so a later line would not be glued
        // to the torn one.
        EXPECT_EQ(contents(journalPath()), good);
    }
}

// Only an unterminated tail is what a crash leaves: a whole line that does not decode, even the
// last, is damage and is kept for inspection.
TEST_F(Journal, AWholeLineThatDoesNotDecodeStopsTheJobWhereverItIs) {
    CommitJournal journal(checkpoint, job);
    journal.commit(FilePair(source, destination));
    const std::string good = contents(journalPath());
    // Damage before good lines, damage followed by a torn tail, and damage as the last whole line.
    for (const std::string& damaged :
         {"garbage\n" + good, good + "garbage\n{\"source\"", good + "not json at all\n"}) {
        writeFile(journalPath(), damaged);
        CommitJournal replayed(checkpoint, job);
        // The inner catch checks the message and rethrows, because EXPECT_THROW sees only the
        // type.
        EXPECT_THROW(
            {
                try {
                    replayed.load();
                } catch (const ServiceError& error) {
                    EXPECT_EQ(error.message(), "The operation's recovery journal is damaged. "
                                               "Items have been left untouched.");
                    throw;
                }
            },
            ServiceError);
        // Even the unterminated tail of the second variant stays, so whole lines have to be judged
        // before anything is cut.
        EXPECT_EQ(contents(journalPath()), damaged);
    }
}

TEST_F(Journal, ACreatedFileThatChangedIsNotCommitted) {
    job.kind = OperationKind::createFile;
    writeFile(destination, "");
    CommitJournal journal(checkpoint, job);
    // A created file has no source, so its pair is filed under the empty string.
    journal.commit(FilePair("", destination));
    EXPECT_TRUE(journal.committed().at("").createdFileSignature);
    writeFile(destination, "content");
    EXPECT_THROW(journal.commit(FilePair("", destination)), ServiceError);
    // The refused commit left no line: only the first one, made while the file was still empty, is
    // there.
    const std::string text = contents(journalPath());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

} // namespace
} // namespace ferrowin
