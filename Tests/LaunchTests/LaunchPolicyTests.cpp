// The helper launch policy: its hash list rule, its derived policies, its property-list form,
// and loading it from a sealed bundle in a real packaged application.

#include "LaunchSupport.hpp"
#include "TemporaryFolder.hpp"

#include "Launch/WorkerLaunchPolicy.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/CodeIdentity/CodeSignature.hpp"
#include "Platform/Process/Spawn.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>

namespace ferrowin {
namespace {

using testing::TemporaryFolder;
namespace fs = std::filesystem;

std::vector<Data> hashes(std::size_t count, std::size_t size = 20, std::uint8_t fill = 0x42) {
    return std::vector<Data>(count, Data(std::vector<std::uint8_t>(size, fill)));
}

using testing::failureOf;

TEST(WorkerLaunchPolicy, HashListsHoldOneToEightHashesOfTwentyBytes) {
    const std::string invalid = WorkerLaunchPolicy::invalidPolicy;
    EXPECT_EQ(failureOf([] { WorkerLaunchPolicy::make(hashes(0)); }), invalid);
    EXPECT_EQ(failureOf([] { WorkerLaunchPolicy::make(hashes(9)); }), invalid);
    EXPECT_EQ(failureOf([] { WorkerLaunchPolicy::make(hashes(1, 19)); }), invalid);
    EXPECT_EQ(failureOf([] { WorkerLaunchPolicy::make(hashes(1, 21)); }), invalid);
    EXPECT_EQ(failureOf([] { WorkerLaunchPolicy::make(hashes(1), hashes(1, 32)); }), invalid);
    const auto policy = WorkerLaunchPolicy::make(hashes(8), hashes(1));
    EXPECT_EQ(policy.version, 1);
    EXPECT_EQ(policy.thumbnailPolicy(), WorkerLaunchPolicy::make(hashes(1)));
    EXPECT_EQ(failureOf([] { WorkerLaunchPolicy::make(hashes(1)).thumbnailPolicy(); }), invalid);
}

TEST(WorkerLaunchPolicy, TheArchiveIdentityNeedsBothListsAndEachMustBeValid) {
    auto policy = WorkerLaunchPolicy::make(hashes(1), hashes(1), hashes(2));
    EXPECT_EQ(failureOf([&] { policy.archiveIdentity(); }),
              WorkerLaunchPolicy::invalidArchivePolicy);
    policy.archiveRunnerHashes = hashes(0); // decoded lists carry no check of their own
    EXPECT_EQ(failureOf([&] { policy.archiveIdentity(); }), WorkerLaunchPolicy::invalidPolicy);
    policy.archiveRunnerHashes = hashes(1, 20, 7);
    const auto identity = policy.archiveIdentity();
    EXPECT_EQ(identity.helper, hashes(2));
    EXPECT_EQ(identity.runner, hashes(1, 20, 7));
}

TEST(WorkerLaunchPolicy, ApplyPutsTheHashesOnTheProcessAsItsLaunchConstraint) {
    auto policy = WorkerLaunchPolicy::make(hashes(2));
    platform::SpawnRequest process;
    policy.apply(process);
    ASSERT_TRUE(process.allowedCodeHashes);
    EXPECT_EQ(process.allowedCodeHashes->size(), 2u);
    policy.version = 2;
    EXPECT_EQ(failureOf([&] { policy.apply(process); }), WorkerLaunchPolicy::invalidPolicy);
}

TEST(WorkerLaunchPolicy, ThePropertyListFormRoundTripsAndDecodingChecksNothing) {
    WorkerLaunchPolicy policy;
    policy.hashes = hashes(0);
    policy.archiveHashes = hashes(3, 5);
    EXPECT_EQ(WorkerLaunchPolicy::decodePropertyList(policy.encodePropertyList()), policy);
    const std::string text = "<plist><dict><key>version</key><integer>1</integer></dict></plist>";
    EXPECT_ANY_THROW(WorkerLaunchPolicy::decodePropertyList(
        std::vector<std::uint8_t>(text.begin(), text.end())));
}

// A packaged application made of the test parent, with an identity list and a seal.
class PackagedApplication : public ::testing::Test {
protected:
    fs::path contents() const { return folder.path() / "Ferrowin.app/Contents"; }
    fs::path identityList() const { return contents() / "Resources/WorkerIdentity.plist"; }
    fs::path main() const { return contents() / "MacOS/Ferrowin"; }

    void SetUp() override {
        fs::create_directories(contents() / "MacOS");
        fs::create_directories(contents() / "Resources");
        fs::create_directories(contents() / "_CodeSignature");
        testing::copyFile(testing::testParentPath, main(), false);
    }

    void writeList(const std::vector<std::uint8_t>& bytes) {
        std::ofstream(identityList(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    void seal() {
        std::ifstream in(identityList(), std::ios::binary);
        const std::vector<std::uint8_t> list(std::istreambuf_iterator<char>(in), {});
        const auto seal = platform::encodeResourceSeal(
            {{"Resources/WorkerIdentity.plist", platform::sha256(list)}});
        std::ofstream(contents() / platform::resourceSealPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(seal.data()),
                   static_cast<std::streamsize>(seal.size()));
        platform::UniqueFd fd(open(main().c_str(), O_RDWR | O_CLOEXEC));
        platform::writeCodeSignature(fd.get(),
                                     {"nl.pmorvik.tarnquill.app", platform::sha256(seal)});
    }

    std::string load() const { return testing::run(main(), {"load-policy"}).out; }

    TemporaryFolder folder;
    const std::string unverified = std::string(WorkerLaunchPolicy::unverifiedIdentity) + "\n";
};

TEST_F(PackagedApplication, LoadsOnlyTheListItsSealCovers) {
    writeList(WorkerLaunchPolicy::make(hashes(2), hashes(1)).encodePropertyList());
    seal();
    EXPECT_EQ(load(), "loaded 2 worker hashes\n");

    std::ofstream(identityList(), std::ios::binary | std::ios::app) << " ";
    EXPECT_EQ(load(), unverified);
}

TEST_F(PackagedApplication, RefusesAnythingButASmallRegularList) {
    writeList(WorkerLaunchPolicy::make(hashes(1), hashes(1)).encodePropertyList());
    seal();
    fs::rename(identityList(), contents() / "Resources/real.plist");

    fs::create_symlink("real.plist", identityList());
    EXPECT_EQ(load(), unverified);
    fs::remove(identityList());
    fs::create_directory(identityList());
    EXPECT_EQ(load(), unverified);
    fs::remove(identityList());
    writeList({});
    EXPECT_EQ(load(), unverified);
    writeList(std::vector<std::uint8_t>(4097, ' '));
    EXPECT_EQ(load(), unverified);
}

TEST_F(PackagedApplication, AListWithoutThumbnailHashesOrAnUnsealedOneIsRefused) {
    writeList(WorkerLaunchPolicy::make(hashes(1)).encodePropertyList());
    EXPECT_EQ(load(), unverified); // the application was never sealed
    seal();
    EXPECT_EQ(load(), std::string(WorkerLaunchPolicy::invalidPolicy) + "\n");

    writeList({'x'});
    seal();
    EXPECT_NE(load().find("isn't in the correct format"), std::string::npos);
}

TEST(WorkerLaunchPolicyOutsideABundle, IsRefusedBeforeAnyFileIsRead) {
    EXPECT_EQ(testing::run(testing::testParentPath, {"load-policy"}).out,
              std::string(WorkerLaunchPolicy::notPackaged) + "\n");
}

} // namespace
} // namespace ferrowin
