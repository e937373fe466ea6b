// A helper refuses to run unless it is an intact build and its parent is one its build was made
// for; a parent launches only the helpers its bundle names and answers only its own child.
// Every case runs the real worker of the assembled bundle, or a copy of it changed as the case
// says.

#include "LaunchSupport.hpp"
#include "TemporaryFolder.hpp"

#include "BundleSigner/BundleSigner.hpp"
#include "Launch/WorkerBootstrap.hpp"
#include "Launch/WorkerParentIdentity.hpp"
#include "Protocol/CodeHashList.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerEvent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace ferrowin {
namespace {

using testing::Outcome;
using testing::TemporaryFolder;
namespace fs = std::filesystem;
namespace identity = WorkerParentIdentity;

std::string refusal(const std::string& message) {
    return testing::refusalPrefix + message + "\n";
}

void expectRefused(const Outcome& outcome, const std::string& message) {
    EXPECT_EQ(outcome.status, 77);
    EXPECT_EQ(outcome.err, refusal(message));
    EXPECT_EQ(outcome.out, "");
}

Outcome launchThroughParent(const fs::path& parent, const fs::path& helper, const fs::path& policy,
                            std::vector<std::string> flags = {}) {
    std::vector<std::string> arguments{"launch", helper.string(), policy.string()};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    return testing::run(parent, arguments, {testing::unknownServiceRequest(), std::nullopt});
}

TEST(TrustedLaunch, ATestParentLaunchesTheBundlesWorkerAndBothSidesAuthenticate) {
    const auto outcome =
        launchThroughParent(testing::testParentPath, testing::bundleWorker, testing::bundlePolicy);
    // The worker accepted its parent, read the request and answered it: no service is served
    // yet, so its one frame is the error.
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 1);
    ASSERT_TRUE(outcome.out.ends_with("\n"));
    const auto event = Wire::decode<WorkerEvent>(
        std::string_view(outcome.out).substr(0, outcome.out.size() - 1), Wire::maxFrame);
    EXPECT_EQ(event.kind, EventKind::error);
    EXPECT_EQ(event.message, "Unknown service");
}

TEST(TrustedLaunch, AParentWhoseHashIsNotInTheProofIsRefused) {
    TemporaryFolder folder;
    const auto stranger = folder.path() / "ferrowin-test-parent";
    testing::copyFile(testing::testParentPath, stranger, false);
    std::ofstream(stranger, std::ios::binary | std::ios::app) << '\0';
    expectRefused(launchThroughParent(stranger, testing::bundleWorker, testing::bundlePolicy),
                  WorkerBootstrap::bootstrapError);
}

TEST(TrustedLaunch, AHelperChangedByOneByteIsRefused) {
    TemporaryFolder folder;
    const auto changed = folder.path() / "FerrowinWorker";
    testing::copyFile(testing::bundleWorker, changed, true);
    testing::flipCommentByte(changed);
    // The parent would not launch it under the bundle's policy; under one naming it, the
    // helper itself finds that its proof was made for other bytes.
    testing::writePolicy(folder.path() / "policy.plist", {testing::codeHash(changed)});
    expectRefused(
        launchThroughParent(testing::testParentPath, changed, folder.path() / "policy.plist"),
        identity::workerBindingFailure);

    const auto refused =
        launchThroughParent(testing::testParentPath, changed, testing::bundlePolicy);
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("its code is not one of the helpers this build signed"),
              std::string::npos);
}

TEST(TrustedLaunch, AProofFromAnotherBuildIsRefused) {
    TemporaryFolder folder;
    const auto worker = folder.path() / "FerrowinWorker";
    testing::copyFile(testing::bundleWorker, worker, false);
    identity::Payload payload;
    payload.parentHashes = {testing::codeHash(testing::testParentPath)};
    payload.workerHashes = {testing::codeHash(worker)};
    signing::writeProof(worker,
                        signing::makeProof(platform::Ed25519SigningKey::generate(), payload));
    expectRefused(launchThroughParent(testing::testParentPath, worker, testing::bundlePolicy),
                  identity::proofSignatureFailure);
}

TEST(TrustedLaunch, AnAnswerWithOneNonceByteFlippedIsRefused) {
    expectRefused(launchThroughParent(testing::testParentPath, testing::bundleWorker,
                                      testing::bundlePolicy, {"--flip-nonce"}),
                  WorkerBootstrap::bootstrapError);
}

TEST(TrustedLaunch, AHelperWhoseParentHasGoneIsRefused) {
    const auto outcome =
        testing::run(testing::testParentPath,
                     {"reaper", testing::bundleWorker.string(), testing::bundlePolicy.string()});
    if (outcome.status == 125)
        GTEST_SKIP() << "no pid namespace can be made here";
    expectRefused(outcome, identity::parentLifetimeFailure);
}

// The stages a helper checks by itself, before its parent is asked: each case is a copy of the
// bundle's worker with this test's key in its identifier and the proof the case describes.
enum class Identifier { prefixless, short63, upperCase, beyondF, valid };
enum class Proof {
    none,
    oversized,
    maximalGarbage,
    shortSignature,
    longSignature,
    longPayload,
    noDomain,
    otherKey,
    otherBuild,
    version2,
    tooManyParents,
    valid
};

struct StageCase {
    const char* name;
    Identifier identifier;
    Proof proof;
    std::string expected;
};

void PrintTo(const StageCase& stage, std::ostream* out) {
    *out << stage.name;
}

class ProofStage : public ::testing::TestWithParam<StageCase> {
protected:
    std::string identifierText(Identifier kind) const {
        std::string hex = platform::lowerHex(key.publicKey());
        const std::string prefix(identity::keyIdentifierPrefix);
        switch (kind) {
        case Identifier::prefixless:
            return "nl.pmorvik.tarnquill.worker." + hex;
        case Identifier::short63:
            return prefix + hex.substr(1);
        case Identifier::upperCase:
            hex[0] = 'A';
            return prefix + hex;
        case Identifier::beyondF:
            hex[0] = 'g';
            return prefix + hex;
        case Identifier::valid:
            return prefix + hex;
        }
        return prefix;
    }

    std::vector<std::uint8_t> envelope(std::size_t payloadBytes, std::size_t signatureBytes) const {
        identity::Envelope proof{Data(std::vector<std::uint8_t>(payloadBytes, 1)),
                                 Data(std::vector<std::uint8_t>(signatureBytes, 2))};
        return proof.encode();
    }

    std::optional<std::vector<std::uint8_t>> proofBytes(Proof kind, const Data& ownHash) const {
        identity::Payload payload;
        payload.parentHashes = {testing::codeHash(testing::testParentPath)};
        payload.workerHashes = {ownHash};
        switch (kind) {
        case Proof::none:
            return std::nullopt;
        case Proof::oversized:
            return std::vector<std::uint8_t>(4097, 'x');
        case Proof::maximalGarbage:
            return std::vector<std::uint8_t>(4096, 'x');
        case Proof::shortSignature:
            return envelope(100, 63);
        case Proof::longSignature:
            return envelope(100, 65);
        case Proof::longPayload:
            return envelope(3073, 64);
        case Proof::noDomain:
            return signing::makeProof(key, payload, false);
        case Proof::otherKey:
            return signing::makeProof(platform::Ed25519SigningKey::generate(), payload);
        case Proof::otherBuild:
            payload.workerHashes = {Data(std::vector<std::uint8_t>(20, 0x77))};
            break;
        case Proof::version2:
            payload.version = 2;
            break;
        case Proof::tooManyParents:
            payload.parentHashes =
                std::vector<Data>(maximumParentHashes + 1, payload.parentHashes.front());
            break;
        case Proof::valid:
            break;
        }
        return signing::makeProof(key, payload);
    }

    platform::Ed25519SigningKey key = platform::Ed25519SigningKey::generate();
    TemporaryFolder folder;
};

TEST_P(ProofStage, RefusesWithTheStagesMessage) {
    const auto& stage = GetParam();
    const auto worker = folder.path() / "FerrowinWorker";
    testing::copyFile(testing::bundleWorker, worker, false);
    signing::writeIdentifier(worker, identifierText(stage.identifier));
    if (const auto proof = proofBytes(stage.proof, testing::codeHash(worker)))
        signing::writeProof(worker, *proof);
    // Started by this test directly: no parent lends it a channel.
    const auto outcome = testing::run(worker, {});
    EXPECT_EQ(outcome.status, 77);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with(testing::refusalPrefix)) << outcome.err;
    EXPECT_EQ(outcome.err.find(stage.expected), std::string(testing::refusalPrefix).size())
        << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ProofStage,
    ::testing::Values(
        StageCase{"Prefixless", Identifier::prefixless, Proof::valid, identity::buildKeyFailure},
        StageCase{"Key63", Identifier::short63, Proof::valid, identity::workerSignatureFailure},
        StageCase{"KeyUpperCase", Identifier::upperCase, Proof::valid,
                  identity::workerSignatureFailure},
        StageCase{"KeyBeyondF", Identifier::beyondF, Proof::valid,
                  identity::workerSignatureFailure},
        StageCase{"NoProof", Identifier::valid, Proof::none, identity::proofSizeFailure},
        StageCase{"Proof4097", Identifier::valid, Proof::oversized, identity::proofSizeFailure},
        StageCase{"Proof4096IsRead", Identifier::valid, Proof::maximalGarbage,
                  "The data couldn't be read because it isn't in the correct format."},
        StageCase{"Signature63", Identifier::valid, Proof::shortSignature,
                  identity::proofSignatureFailure},
        StageCase{"Signature65", Identifier::valid, Proof::longSignature,
                  identity::proofSignatureFailure},
        StageCase{"Payload3073", Identifier::valid, Proof::longPayload,
                  identity::proofSignatureFailure},
        StageCase{"NoDomainPrefix", Identifier::valid, Proof::noDomain,
                  identity::proofSignatureFailure},
        StageCase{"OtherKey", Identifier::valid, Proof::otherKey, identity::proofSignatureFailure},
        StageCase{"OtherBuild", Identifier::valid, Proof::otherBuild,
                  identity::workerBindingFailure},
        StageCase{"Version2", Identifier::valid, Proof::version2, identity::workerBindingFailure},
        StageCase{"TooManyParents", Identifier::valid, Proof::tooManyParents,
                  identity::workerBindingFailure},
        StageCase{"ValidProofNoChannel", Identifier::valid, Proof::valid,
                  WorkerBootstrap::bootstrapError}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ferrowin
