// The proofs an archive job keeps of its staging folder, in process: the output record of a
// generated tree and its checks, and the input record of a selection and its re-proofs.

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Transfer/ArtifactRecords.hpp"
#include "Transfer/ChainedFileDigest.hpp"
#include "Transfer/EarlyOutputDigests.hpp"
#include "TransferFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>

#include <thread>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testing;

// Runs the body and returns the message of the std::exception it throws, or "" when it returns
// normally. A comparison with "" therefore asserts success, and one with a text asserts both the
// failure and its exact wording. Anything thrown that is not a std::exception passes through and
// fails the test.
std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// The lowercase hex form of the digest, as the records keep it, so that results compare as plain
// strings.
std::string sha256Of(const std::string& bytes) {
    return platform::lowerHex(
        platform::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

// Until the coarse clock is past the settling time after the item's last status change.
void waitUntilSettled(const std::string& path) {
    // Read once: a change made to the item while this waits does not extend the wait.
    const auto status = statusOf(path);
    // Both times are brought to nanoseconds since the epoch in 64 bits, so seconds, nanoseconds
    // and the settling milliseconds add up without rounding.
    const auto settledAt = status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec +
                           EarlyOutputDigests::settleMilliseconds * 1000000LL;
    for (;;) {
        // Linux commonly stamps files from this coarse clock. A finer clock can run a tick ahead
        // of it and would end the wait too early.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Strictly later: at exactly the settling time the loop still goes on.
        if (now.tv_sec * 1000000000LL + now.tv_nsec > settledAt)
            return;
        std::this_thread::yield();
    }
}

// Whether a record made right after a change of the file is refused. The change is stamped
// just before the read, and a read that ends only after the settling time (a loaded machine)
// shows nothing, so it is tried again.
bool refusedBeforeSettled(const std::string& path) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto mode = statusOf(path).st_mode & 07777;
        // Setting the mode the file already has alters nothing a reader sees but still moves the
        // change time, which makes the file fresh again for this attempt.
        if (::chmod(path.c_str(), mode) != 0)
            return false;
        // The stamp the file system really gave, read back after the chmod, is the start of the
        // measured interval.
        const auto changed = statusOf(path).st_ctim;
        const bool recorded = ChainedFileDigest::record(path).has_value();
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Measured after record() has returned, so the interval covers the whole read.
        const auto elapsed =
            (now.tv_sec - changed.tv_sec) * 1000000000LL + (now.tv_nsec - changed.tv_nsec);
        // Inside the settling time the answer counts, and the record must have been refused.
        // Otherwise a record may rightly have been made, and the next attempt starts with a new
        // stamp.
        if (elapsed < EarlyOutputDigests::settleMilliseconds * 1000000LL)
            return !recorded;
    }
    // Fifty attempts that were each too slow prove nothing, and the caller's expectation then
    // fails instead of passing by chance.
    return false;
}

// A small tree of four entries: the root, a folder, one file of five bytes and a relative link to
// that file. The tests count on exactly these entries and on the file's size.
class ArtifactRecords : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::string tree = folder / "contents";

    void SetUp() override {
        makeFolder(tree + "/sub");
        writeFile(tree + "/sub/a.txt", "alpha");
        ::symlink("sub/a.txt", (tree + "/link").c_str());
    }
};

// The index keys are paths below the root with the root itself as "", so tree + key gives back the
// path of each item.
TEST_F(ArtifactRecords, AnOutputIsIndexedBelowItsRootAndEachItemVerifiesUntilItChanges) {
    const auto output = ArtifactOutput::capture(tree, true, std::nullopt, {});
    output.validateRecord(tree);
    const auto index = output.index();
    std::vector<std::string> keys;
    for (const auto& [key, recorded] : index)
        keys.push_back(key);
    // In string order a parent comes before what it holds: "" before "/sub", and "/sub" before
    // "/sub/a.txt".
    EXPECT_THAT(keys, ElementsAre("", "/link", "/sub", "/sub/a.txt"));
    for (const auto& [key, recorded] : index)
        EXPECT_EQ(failure([&] { ArtifactOutput::verify(tree + key, recorded, {}); }), "") << key;

    // The bytes stay as they were, so the failure comes from the permissions alone. It relies on
    // writeFile() having made the file with a mode other than 0600.
    ASSERT_EQ(::chmod((tree + "/sub/a.txt").c_str(), 0600), 0);
    EXPECT_EQ(
        failure([&] { ArtifactOutput::verify(tree + "/sub/a.txt", index.at("/sub/a.txt"), {}); }),
        "The generated output changed its type or permissions: " + tree + "/sub/a.txt");
    // One byte of extended data on the folder changes neither its type nor its mode, so the check
    // has to reach the attributes. The file system of the temporary folder must support user
    // attributes.
    ASSERT_EQ(::setxattr((tree + "/sub").c_str(), "user.added", "x", 1, 0), 0);
    EXPECT_EQ(failure([&] { ArtifactOutput::verify(tree + "/sub", index.at("/sub"), {}); }),
              "Copied extended data is missing or changed: " + tree + "/sub");
}

// Each tampering leaves a record that is plausible at first sight: one witness short, the right
// number with one entry witnessed twice, or the right number with a path that belongs to no entry.
TEST_F(ArtifactRecords, AnOutputRecordWithoutOneWitnessPerEntryIsIncomplete) {
    const auto output = ArtifactOutput::capture(tree, true, std::nullopt, {});
    std::vector<std::function<void(ArtifactOutput&)>> tamperings{
        [](ArtifactOutput& record) { record.witnesses.pop_back(); },
        [](ArtifactOutput& record) { record.witnesses.back() = record.witnesses.front(); },
        [](ArtifactOutput& record) { record.witnesses.back().source += ".other"; },
    };
    for (std::size_t i = 0; i < tamperings.size(); ++i) {
        // A fresh copy for each round, so that a failure is due to one tampering and not to those
        // before it.
        ArtifactOutput tampered = output;
        tamperings[i](tampered);
        EXPECT_EQ(failure([&] { tampered.validateRecord(tree); }),
                  "The generated-output data record is incomplete.")
            << i;
    }
}

// The file "alpha" has 5 bytes, so a budget of 5 passes and 4 fails. Folders and the link add
// nothing: counting the 9 characters of the link's target would already break the budget of 5.
TEST_F(ArtifactRecords, AnExtractedTreeMayHoldExactlyItsLogicalByteBudget) {
    EXPECT_EQ(failure([&] { ArtifactOutput::capture(tree, true, 5, {}); }), "");
    EXPECT_EQ(failure([&] { ArtifactOutput::capture(tree, true, 4, {}); }),
              "The extracted output exceeds its logical verification budget. Items have been "
              "kept.");
}

// Large enough to be witnessed on several threads.
class LargeArtifactTree : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::string tree = folder / "large";

    void SetUp() override {
        makeFolder(tree);
        // Each part is 6 MiB of its own letter, from 'a' to 'd'. With equal contents, a witness
        // stored at another file's place would go unnoticed.
        for (int i = 0; i < 4; ++i)
            writeFile(tree + "/part-" + std::to_string(i), std::string(6 << 20, char('a' + i)));
        writeFile(tree + "/small", "small");
    }

    // The regular files in the order the tree's walk meets them.
    std::vector<std::string> filesInWalkOrder() const {
        // The order readdir gives is not sorted, but it is the order the expected error depends
        // on, so the names must not be sorted here. The test for a leading dot drops "." and "..".
        std::vector<std::string> names;
        DIR* stream = ::opendir(tree.c_str());
        while (const dirent* entry = ::readdir(stream))
            if (entry->d_name[0] != '.')
                names.push_back(tree + "/" + entry->d_name);
        ::closedir(stream);
        return names;
    }
};

TEST_F(LargeArtifactTree, EachEntryHasItsOwnWitnessInEntryOrder) {
    const auto output = ArtifactOutput::capture(tree, true, std::nullopt, {});
    output.validateRecord(tree);
    // An assertion, because the loop below uses one index for both lists.
    ASSERT_EQ(output.witnesses.size(), output.manifest.entries.size());
    for (std::size_t i = 0; i < output.witnesses.size(); ++i) {
        const auto& entry = output.manifest.entries[i];
        const auto& witness = output.witnesses[i];
        EXPECT_EQ(witness.source, entry.path);
        EXPECT_EQ(witness.signature, entry.signature);
        // For a folder the source and the signature are compared, but there are no bytes to hash.
        if (entry.directory)
            continue;
        const std::string bytes = readFile(entry.path);
        // Stops here when a regular file has no digest, since the next line dereferences it.
        ASSERT_TRUE(witness.data) << entry.path;
        EXPECT_EQ(witness.data->sha256,
                  platform::lowerHex(platform::sha256(
                      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})))
            << entry.path;
    }
    for (const auto& [key, recorded] : output.index())
        EXPECT_EQ(failure([&] { ArtifactOutput::verify(tree + key, recorded, {}); }), "") << key;
}

TEST_F(LargeArtifactTree, TheEarliestChangedEntryIsTheOneReported) {
    const auto files = filesInWalkOrder();
    std::size_t calls = 0;
    // The walk reports progress once per entry; at the last one every file is already recorded,
    // and changing them all makes each of their witnesses fail.
    const auto changeAllFiles = [&] {
        // Five files and the root make six entries, so the change happens at the sixth call.
        // Further calls count on past that number and change nothing more.
        if (++calls != files.size() + 1)
            return;
        for (const auto& file : files)
            writeFile(file, "changed");
    };
    // Several threads may fail in whatever order they finish. The message must still name the
    // first file of the walk, so that the same failure reads the same each time.
    EXPECT_EQ(failure([&] { ArtifactOutput::capture(tree, true, std::nullopt, changeAllFiles); }),
              "An archive input changed before its data was recorded: " + files.front());
}

TEST_F(ArtifactRecords, AnOutputTakesAnEarlierDigestOnlyAtTheVersionItWasReadAt) {
    const std::string file = tree + "/sub/a.txt";
    // Captures the tree with the given earlier reads and returns the digest recorded for the file,
    // or the digest of a default value when the record holds no data for it.
    const auto recordedDigest = [&](const CopiedDataWitness::ReadByPath& read) {
        const auto output = ArtifactOutput::capture(tree, true, std::nullopt, {}, read);
        return output.index()
            .at("/sub/a.txt")
            .second.data.value_or(CopiedDataWitness::Digest{})
            .sha256;
    };
    // A digest no read could give shows whether it was taken.
    const std::string planted(64, 'f');
    // One earlier read, stored under the given path but carrying the version the real file has
    // now, so that the path and the version can be made wrong separately.
    const auto at = [&](const std::string& path) {
        return CopiedDataWitness::ReadByPath{
            {path, {TransferSourceRemoval::signature(statusOf(file)), {5, planted}}}};
    };
    // Built before the file changes: its version stays that of "alpha" and is used again at the
    // end against the new contents.
    const auto read = at(file);
    EXPECT_EQ(recordedDigest(read), planted);
    // A read stored under another path is not used for this file, even though its version matches,
    // so the real bytes are hashed.
    EXPECT_EQ(recordedDigest(at(tree + "/sub/other.txt")), sha256Of("alpha"));
    // Same size, same modification time: the new change time alone tells.
    const auto before = statusOf(file);
    writeFile(file, "ALPHA");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Puts the old access and modification times back. The change time cannot be set this way; the
    // call itself moves it forward.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(recordedDigest(read), sha256Of("ALPHA"));
}

TEST_F(ArtifactRecords, EarlyDigestsAreTheOutputProofsOwnForSettledFilesOnly) {
    makeFolder(tree + "/sub/deeper");
    writeFile(tree + "/sub/deeper/b.bin", std::string(3 << 20, 'b'));
    // Opening a pipe that has no writer blocks a plain reader, so a round that tried to hash this
    // one could hang.
    ASSERT_EQ(::mkfifo((tree + "/pipe").c_str(), 0600), 0);
    // This file was written last among those expected in the result, so once it has settled, a.txt
    // has settled too.
    waitUntilSettled(tree + "/sub/deeper/b.bin");
    // Written after the wait, so it is still inside its settling time when the round runs and must
    // be passed over.
    writeFile(tree + "/fresh.txt", "fresh");

    EarlyOutputDigests::Digests digests;
    EarlyOutputDigests::readRound(tree, digests, {});
    std::vector<std::string> read;
    for (const auto& [path, digest] : digests) {
        read.push_back(path);
        // The version has to be the one of the file as it stands, or a later capture could not
        // match the digest to it.
        EXPECT_EQ(digest.version, TransferSourceRemoval::signature(statusOf(path))) << path;
        EXPECT_EQ(digest.digest.sha256, sha256Of(readFile(path))) << path;
    }
    // Neither the link, the pipe, nor a file changed just now.
    EXPECT_THAT(read, ElementsAre(tree + "/sub/a.txt", tree + "/sub/deeper/b.bin"));
    // The captures below are about files, folders and links, so the pipe leaves the tree first.
    ASSERT_EQ(::unlink((tree + "/pipe").c_str()), 0);
    // The early digests may save reading but must not show in the record: both captures are
    // compared whole. The fresh file has no early digest and is read by both.
    EXPECT_EQ(ArtifactOutput::capture(tree, true, std::nullopt, {}, digests),
              ArtifactOutput::capture(tree, true, std::nullopt, {}));
}

// A writer that keeps a file mapped changes it without a write call: its next change must still
// move the version an early digest was taken at.
TEST_F(ArtifactRecords, AFileChangedThroughAMappingAfterItsEarlyReadIsReadAgain) {
    const std::string file = tree + "/sub/mapped.bin";
    writeFile(file, std::string(8192, 'a'));
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The mapping is shared, so stores reach the file itself. It stays valid after the descriptor
    // is closed.
    void* mapped = ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<char*>(mapped);
    // The first store to the page takes a write fault, and with it the file's times move.
    bytes[0] = 'b';
    waitUntilSettled(file);

    EarlyOutputDigests::Digests digests;
    EarlyOutputDigests::readRound(tree, digests, {});
    // Without this the test could pass for the wrong reason: a file with no early digest is read
    // again anyway.
    ASSERT_TRUE(digests.contains(file));
    // On the same page as the first store. A store to a page that is already writable takes no
    // fault and moves no time, so the change shows in the version only if the page was made clean
    // again before the early read.
    bytes[1] = 'c';
    const auto output = ArtifactOutput::capture(tree, true, std::nullopt, {}, digests);
    ::munmap(mapped, 8192);
    // The expected text is "bc" and 8190 times 'a', 8192 bytes in all; the digest taken early
    // would be that of "ba" followed by 'a's.
    EXPECT_EQ(output.index()
                  .at("/sub/mapped.bin")
                  .second.data.value_or(CopiedDataWitness::Digest{})
                  .sha256,
              sha256Of("bc" + std::string(8190, 'a')));
}

TEST_F(ArtifactRecords, InputsAreReprovedByteForByteAndAgainstTheirSelection) {
    const std::string target = folder / "target";
    makeFolder(target);
    const Job job = boundJob(OperationKind::archive, {tree}, target, "out.zip");
    const auto inputs = ArtifactInputs::capture(job, {});
    ASSERT_EQ(inputs.trees.size(), 1u);
    EXPECT_EQ(inputs.trees.front().manifest.entries.size(), inputs.trees.front().witnesses.size());
    EXPECT_EQ(failure([&] { inputs.validate(job, {}); }), "");
    EXPECT_EQ(failure([&] { inputs.validateVersions(job, {}); }), "");
    // A decoded record is the one written.
    EXPECT_EQ(json::decode<ArtifactInputs>(json::encode(inputs, false)), inputs);

    // A copy of the job in which the selected folder has another identity. The record is
    // unchanged, so what fails is the match between the record and the selection, with no bytes
    // read for it here.
    Job other = job;
    (*other.sourceIdentities)[tree] = "1:2:16384";
    EXPECT_EQ(failure([&] { inputs.validateSelection(other); }),
              "The archive input record does not match its saved file selection. Items have "
              "been kept.");

    // Same size, same modification time: only the bytes tell.
    const auto before = statusOf(tree + "/sub/a.txt");
    writeFile(tree + "/sub/a.txt", "ALPHA");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // With size and modification time as before, validate() can tell the difference only by
    // hashing the five bytes again. Its message names the selected folder, not the file inside it.
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree + "/sub/a.txt").c_str(), times, 0), 0);
    EXPECT_THAT(failure([&] { inputs.validate(job, {}); }),
                HasSubstr("The archive input changed or is unavailable: " + tree + "\n"));

    // A changed version is said as a changed input; nothing is being moved.
    writeFile(tree + "/sub/a.txt", "longer alpha");
    // The longer text gives the file another size, so comparing versions is enough and no hash is
    // needed. Here the message names the file itself.
    const auto changed = failure([&] { inputs.validateVersions(job, {}); });
    EXPECT_THAT(changed, HasSubstr("The archive input changed after it was recorded.\nItem: " +
                                   tree + "/sub/a.txt\n"));
    EXPECT_THAT(changed, ::testing::Not(HasSubstr("Move")));
}

// A large archive's bytes are hashed on a thread of their own while the next pieces are read:
// the digest is the one of its bytes in order, every re-proof reads them again, and a read that
// ends early fails as on one thread.
TEST_F(ArtifactRecords, ALargeArchiveHashedBesideItsReadsHasTheDigestOfItsBytes) {
    const std::string target = folder / "target";
    makeFolder(target);
    const std::string archive = folder / "large.tar";
    // 9437184 + 4099 = 9441283 bytes, so the last piece is a short one that ends on neither a
    // mebibyte nor a page.
    std::string bytes(9 * 1048576 + 4099, '\0');
    // A pattern that varies with the position: pieces hashed twice, left out or in the wrong order
    // would give another digest, which a file of equal bytes would hide in part.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    writeFile(archive, bytes);
    const Job job = boundJob(OperationKind::extract, {archive}, target, "out");
    const auto inputs = ArtifactInputs::capture(job, {});
    ASSERT_EQ(inputs.trees.size(), 1u);
    ASSERT_EQ(inputs.trees.front().witnesses.size(), 1u);
    EXPECT_EQ(inputs.trees.front().witnesses.front().data.value_or(CopiedDataWitness::Digest{}),
              (CopiedDataWitness::Digest{std::int64_t(bytes.size()), sha256Of(bytes)}));
    EXPECT_EQ(failure([&] { inputs.validate(job, {}); }), "");

    const auto before = statusOf(archive);
    // One bit in the sixth mebibyte, well inside the file, so that a proof of the beginning and
    // the end alone would miss it.
    bytes[5 * 1048576 + 17] ^= 1;
    writeFile(archive, bytes);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);
    EXPECT_THAT(failure([&] { inputs.validate(job, {}); }),
                HasSubstr("The archive input changed or is unavailable: " + archive + "\n"));

    const platform::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // One byte more than the file holds is asked for, so the read meets the end early. Both ways
    // of hashing must report it with the same message.
    for (const auto hashing :
         {CopiedDataWitness::Hashing::sequential, CopiedDataWitness::Hashing::pipelined})
        EXPECT_EQ(failure([&] {
                      CopiedDataWitness::file(fd.get(), std::int64_t(bytes.size()) + 1, {},
                                              hashing);
                  }),
                  "Cannot read the complete copied-data proof");
}

// An archive of two whole cuts and a tail, read once with its chaining values and proved again
// in pieces: the inputs' record takes the digest of both passes, a cut value that does not
// follow from the bytes before it proves nothing, and neither does an archive changed since.
TEST_F(ArtifactRecords, AnArchiveRecordedWithItsCutsIsProvedInPiecesOnlyWhileEveryPieceMatches) {
    const std::string target = folder / "target";
    makeFolder(target);
    const std::string archive = folder / "large.tar";
    // Two full pieces and 1000 bytes more, so there are cuts after the first and the second piece
    // and a tail that ends at none.
    std::string bytes(std::size_t(2 * ChainedFileDigest::cutBytes + 1000), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 11);
    writeFile(archive, bytes);
    // This comes before the wait because it moves the file's change time; the wait then lets the
    // file settle for the record that must succeed.
    EXPECT_TRUE(refusedBeforeSettled(archive));
    waitUntilSettled(archive);

    const auto recorded = ChainedFileDigest::record(archive);
    ASSERT_TRUE(recorded);
    const CopiedDataWitness::Digest expected{std::int64_t(bytes.size()), sha256Of(bytes)};
    EXPECT_EQ(recorded->recorded().digest, expected);
    EXPECT_EQ(recorded->recorded().version, TransferSourceRemoval::signature(statusOf(archive)));
    // The value at the end of the tail is the digest itself and is not counted as a cut.
    ASSERT_EQ(recorded->cuts().size(), 2u);
    // Reads the archive again from its cuts. Success gives the same digest and version as the
    // first pass, and an empty result means that a piece did not match.
    const auto proved = recorded->prove();
    ASSERT_TRUE(proved);
    EXPECT_EQ(proved->digest, expected);
    EXPECT_EQ(proved->version, recorded->recorded().version);

    const Job job = boundJob(OperationKind::extract, {archive}, target, "out");
    // The digest of the first pass is handed to the capture by path, and the one of the second
    // pass to the validation, so the two steps rest on separate readings.
    const auto inputs = ArtifactInputs::capture(job, {}, {{archive, recorded->recorded()}});
    EXPECT_EQ(inputs.trees.front().witnesses.front().data.value_or(CopiedDataWitness::Digest{}),
              expected);
    EXPECT_EQ(failure([&] { inputs.validate(job, {}, {{archive, *proved}}); }), "");

    // One bit is flipped in one cut at a time, starting from the intact cuts in each round, so a
    // cut that goes unchecked would be seen by its number.
    for (std::size_t cut = 0; cut < recorded->cuts().size(); ++cut) {
        auto cuts = recorded->cuts();
        cuts[cut].words[3] ^= 1;
        EXPECT_FALSE(recorded->withCuts(cuts).prove()) << "cut " << cut;
    }

    const auto before = statusOf(archive);
    // Byte 17 of the second piece. The first piece and the tail still match what was recorded.
    bytes[std::size_t(ChainedFileDigest::cutBytes) + 17] ^= 1;
    writeFile(archive, bytes);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);
    // The file must be settled again, so that the refusal below comes from its contents and not
    // from a change made just now.
    waitUntilSettled(archive);
    EXPECT_FALSE(recorded->prove());
    // The proof still carries the version from before the change, so it cannot stand for the file
    // as it is now.
    EXPECT_THAT(failure([&] {
                    inputs.validate(job, {}, {{archive, *proved}});
                }),
                HasSubstr("The archive input changed or is unavailable: " + archive + "\n"));
}

TEST_F(ArtifactRecords, AnArchiveSelectedThroughALinkRecordsBothPaths) {
    const std::string target = folder / "target";
    makeFolder(target);
    writeFile(folder / "real.zip", "zip bytes");
    ::symlink("real.zip", (folder / "chosen.zip").c_str());
    const Job job = boundJob(OperationKind::extract, {folder / "chosen.zip"}, target, "out");
    const auto inputs = ArtifactInputs::capture(job, {});
    // The link and the file it leads to are recorded separately, the link first and the resolved
    // archive second.
    ASSERT_EQ(inputs.trees.size(), 2u);
    EXPECT_EQ(inputs.trees[1].manifest.source, inputs.resolvedArchive.value_or(""));
    EXPECT_EQ(failure([&] { inputs.validate(job, {}); }), "");
    // The new target has the same bytes as the old one, so equal contents do not excuse a link
    // that now leads elsewhere.
    writeFile(folder / "moved.zip", "zip bytes");
    ASSERT_EQ(::unlink((folder / "chosen.zip").c_str()), 0);
    ::symlink("moved.zip", (folder / "chosen.zip").c_str());
    EXPECT_NE(failure([&] { inputs.validate(job, {}); }), "");
}

} // namespace
} // namespace ferrowin
