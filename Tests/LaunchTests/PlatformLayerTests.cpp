// The platform layers under the trusted launch: code hashes, the signature block, requirement
// texts, spawning a verified descriptor, and the credentials on the helper channel.

#include "LaunchSupport.hpp"
#include "TemporaryFolder.hpp"

#include "Platform/Bootstrap/AuthChannel.hpp"
#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Platform/CodeIdentity/CodeSignature.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Process/Spawn.hpp"
#include "Platform/Process/TetheredChild.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <thread>
#include <vector>

namespace ferrowin {
namespace {

using testing::TemporaryFolder;
namespace fs = std::filesystem;

platform::UniqueFd openFile(const fs::path& path, int flags = O_RDONLY) {
    return platform::UniqueFd(open(path.c_str(), flags | O_CLOEXEC));
}

TEST(CodeIdentity, TheHashIsTheFirstTwentyBytesOfTheFilesSha256AndFollowsEveryByte) {
    TemporaryFolder folder;
    const auto file = folder.write("tool", "some executable bytes");
    const std::string text = "some executable bytes";
    const auto digest =
        platform::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    EXPECT_EQ(testing::codeHash(file).bytes, platform::Bytes(digest.begin(), digest.begin() + 20));

    std::ofstream(file, std::ios::binary) << "some executable byteS";
    EXPECT_NE(testing::codeHash(file).bytes, platform::Bytes(digest.begin(), digest.begin() + 20));
}

// The file is read in blocks: sizes at and around the block boundaries hash every byte once.
TEST(CodeIdentity, TheHashCoversFilesOfEverySizeAroundTheReadBlocks) {
    TemporaryFolder folder;
    constexpr std::size_t block = 256 * 1024;
    for (const std::size_t size :
         {std::size_t(0), std::size_t(1), block - 1, block, block + 1, 3 * block + 17}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + i / 4099) & 0xff);
        const auto file = folder.write("tool-" + std::to_string(size), bytes);
        const auto digest =
            platform::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        EXPECT_EQ(testing::codeHash(file).bytes,
                  platform::Bytes(digest.begin(), digest.begin() + 20))
            << size << " bytes";
    }
}

TEST(CodeIdentity, ARunningProcessIsKnownByTheFileItExecutes) {
    const auto own = platform::processCodeHash(getpid());
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, testing::codeHash("/proc/self/exe").bytes);
    EXPECT_FALSE(platform::processCodeHash(0));
    EXPECT_FALSE(platform::processCodeHash(0x3ffffff0));
}

// The running image is hashed in place through its mapping, any other file read in blocks:
// both are the hash of the file's bytes.
TEST(CodeIdentity, TheOwnExecutableHashesInPlaceAsItsBytesRead) {
    std::string bytes(fs::file_size("/proc/self/exe"), '\0');
    ASSERT_TRUE(std::ifstream("/proc/self/exe", std::ios::binary)
                    .read(bytes.data(), static_cast<std::streamsize>(bytes.size())));
    const auto digest =
        platform::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    const platform::Bytes expected(digest.begin(), digest.begin() + 20);
    const auto own = platform::openOwnExecutable();
    EXPECT_EQ(platform::ownCodeDirectoryHash(own.get()), expected);

    TemporaryFolder folder;
    const auto copy = folder.write("copy", bytes);
    EXPECT_EQ(platform::ownCodeDirectoryHash(openFile(copy).get()), expected);
}

// Threads that ask for one file at once wait for the one that hashes it: each gets the hash,
// and none waits for good, whether the file is remembered afterwards (settled) or not (just
// written).
TEST(CodeIdentity, ThreadsAskingForOneFileAtOnceAllGetItsHash) {
    TemporaryFolder folder;
    const std::string bytes(3 * 1024 * 1024 + 5, 'x');
    const auto fresh = folder.write("fresh", bytes);
    const auto digest =
        platform::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    const platform::Bytes freshHash(digest.begin(), digest.begin() + 20);
    const platform::Bytes ownHash = testing::codeHash("/proc/self/exe").bytes;
    for (const auto& [file, expected] :
         {std::pair{fresh, freshHash}, std::pair{fs::path("/proc/self/exe"), ownHash}}) {
        std::vector<platform::Bytes> hashes(8);
        std::vector<std::thread> threads;
        for (auto& hash : hashes)
            threads.emplace_back(
                [&file, &hash] { hash = platform::codeDirectoryHash(openFile(file).get()); });
        for (auto& thread : threads)
            thread.join();
        for (const auto& hash : hashes)
            EXPECT_EQ(hash, expected) << file;
    }
}

// Known answers, and the same digest whatever the pieces the input is given in.
TEST(Crypto, Sha256GivesTheStandardDigestsInOnePieceOrMany) {
    const std::string million(1000000, 'a');
    const std::vector<std::pair<std::string, std::string>> known{
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}};
    for (const auto& [text, hex] : known) {
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        EXPECT_EQ(platform::lowerHex(platform::sha256(bytes)), hex) << text.size() << " bytes";
        for (const std::size_t piece : {std::size_t(1), std::size_t(63), std::size_t(65)}) {
            platform::Sha256 hash;
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                hash.update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
            EXPECT_EQ(platform::lowerHex(hash.finish()), hex)
                << text.size() << " bytes in pieces of " << piece;
        }
    }
}

TEST(Crypto, Sha256PiecesHashedApartFromTheirChainingValuesReachTheWholeDigest) {
    std::string text(1000000, 'a');
    const auto bytes = [&](std::size_t at, std::size_t size) {
        return std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(text.data()) + at, size);
    };
    const std::vector<std::size_t> cuts{0, 64, 64 * 1000, 64 * 7777, text.size()};
    std::vector<platform::Sha256State> states;
    platform::Sha256 whole;
    for (std::size_t n = 0; n + 1 < cuts.size(); ++n) {
        states.push_back(whole.state());
        whole.update(bytes(cuts[n], cuts[n + 1] - cuts[n]));
    }
    const std::string digest = platform::lowerHex(whole.finish());
    ASSERT_EQ(digest, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(states[2].bytes, 64u * 1000);

    for (std::size_t n = 0; n + 1 < states.size(); ++n) {
        platform::Sha256 piece(states[n]);
        piece.update(bytes(cuts[n], cuts[n + 1] - cuts[n]));
        EXPECT_EQ(piece.state(), states[n + 1]) << "piece " << n;
    }
    platform::Sha256 last(states.back());
    last.update(bytes(cuts[cuts.size() - 2], cuts.back() - cuts[cuts.size() - 2]));
    EXPECT_EQ(platform::lowerHex(last.finish()), digest);

    text[64 * 5000] = 'b';
    platform::Sha256 changed(states[2]);
    changed.update(bytes(cuts[2], cuts[3] - cuts[2]));
    EXPECT_NE(changed.state(), states[3]);

    platform::Sha256 partial;
    partial.update(bytes(0, 65));
    EXPECT_THROW((void)partial.state(), std::logic_error);
    EXPECT_THROW(platform::Sha256(platform::Sha256State{{}, 65}), std::logic_error);
}

std::vector<std::uint8_t> fromHex(std::string_view hex) {
    return *platform::parseLowerHex(hex);
}

// RFC 8032's second test vector, its key in the PKCS #8 PEM form other tools write.
TEST(Crypto, Ed25519KeysSignAndVerifyTheStandardVectorAndKeepTheirPemForm) {
    const std::string pem = "-----BEGIN PRIVATE KEY-----\n"
                            "MC4CAQAwBQYDK2VwBCIEIEzNCJso/5banbbDRuwRTg9bijGfNaumJNqM9u1PuKb7\n"
                            "-----END PRIVATE KEY-----\n";
    const auto publicKey =
        fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const auto signature =
        fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    const std::vector<std::uint8_t> message{0x72};

    const auto key = platform::Ed25519SigningKey::fromPem(pem);
    EXPECT_EQ(key.pem(), pem);
    EXPECT_EQ(key.publicKey(), publicKey);
    EXPECT_EQ(key.sign(message), signature);
    EXPECT_TRUE(platform::ed25519Verify(publicKey, message, signature));
    EXPECT_FALSE(platform::ed25519Verify(publicKey, std::vector<std::uint8_t>{0x73}, signature));
    auto changed = signature;
    changed[40] ^= 1;
    EXPECT_FALSE(platform::ed25519Verify(publicKey, message, changed));
    EXPECT_FALSE(platform::ed25519Verify(publicKey, message,
                                         std::span(signature).first(signature.size() - 1)));
    EXPECT_THROW((void)platform::ed25519Verify(std::span(publicKey).first(31), message, signature),
                 platform::CryptoError);

    const auto generated = platform::Ed25519SigningKey::generate();
    const auto reloaded = platform::Ed25519SigningKey::fromPem(generated.pem());
    EXPECT_EQ(reloaded.publicKey(), generated.publicKey());
    EXPECT_NE(generated.publicKey(), publicKey);
    const std::string truncated =
        "-----BEGIN PRIVATE KEY-----\nMC4CAQAw\n-----END PRIVATE KEY-----\n";
    for (const std::string& broken : {std::string(), pem.substr(0, 40), truncated})
        EXPECT_THROW(platform::Ed25519SigningKey::fromPem(broken), platform::CryptoError);
}

// RFC 4231's second and sixth test cases: a short key, and one longer than a block.
TEST(Crypto, HmacSha256GivesTheStandardCodesAndChecksThem) {
    const auto bytes = [](const std::string& value) {
        return std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    };
    const std::vector<std::array<std::string, 3>> known{
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"}};
    for (const auto& [key, text, hex] : known) {
        const auto code = platform::hmacSha256(bytes(key), bytes(text));
        EXPECT_EQ(platform::lowerHex(code), hex) << text;
        EXPECT_TRUE(platform::hmacSha256Verify(bytes(key), bytes(text), code));
        auto changed = code;
        changed[0] ^= 1;
        EXPECT_FALSE(platform::hmacSha256Verify(bytes(key), bytes(text), changed));
        EXPECT_FALSE(
            platform::hmacSha256Verify(bytes(key), bytes(text), std::span(code).first(31)));
    }
}

TEST(CodeIdentity, RequirementTextsNameHashesAndNothingElse) {
    const std::string ab(40, 'a');
    const auto one = platform::CodeRequirement::parse("cdhash H\"" + ab + "\"");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->hashes, std::vector<platform::Bytes>{platform::Bytes(20, 0xaa)});
    EXPECT_TRUE(one->allows(platform::Bytes(20, 0xaa)));
    EXPECT_FALSE(one->allows(platform::Bytes(20, 0xab)));

    const auto two = platform::CodeRequirement::parse("cdhash H\"" + ab + "\" or cdhash H\"" +
                                                      std::string(40, '0') + "\"");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->hashes.size(), 2u);

    for (const std::string& bad :
         std::vector<std::string>{"", "cdhash H\"" + ab, "cdhash H\"" + std::string(40, 'A') + "\"",
                                  "cdhash H\"" + ab + "\" and cdhash H\"" + ab + "\"",
                                  "cdhash H\"" + ab + "\" or ", "anchor apple"})
        EXPECT_FALSE(platform::CodeRequirement::parse(bad)) << bad;
}

TEST(CodeSignature, TheSignerWritesTheBlockThatTheRunningImageReads) {
    TemporaryFolder folder;
    const auto copy = folder.path() / "parent";
    testing::copyFile(testing::testParentPath, copy, false);
    {
        auto fd = openFile(copy, O_RDWR);
        EXPECT_EQ(platform::readCodeSignature(fd.get()), std::nullopt); // linked blank
        const platform::CodeSignature written{"nl.example.identifier", platform::Sha256Digest{7}};
        platform::writeCodeSignature(fd.get(), written);
        EXPECT_EQ(platform::readCodeSignature(fd.get()), written);
        EXPECT_THROW(platform::writeCodeSignature(fd.get(), {std::string(256, 'x'), std::nullopt}),
                     platform::CodeSignatureError);
    }
    // This test program carries the blank block too, but it was never signed.
    EXPECT_EQ(platform::ownCodeSignature(), std::nullopt);

    const auto text = folder.write("text", "not an executable");
    auto fd = openFile(text);
    EXPECT_THROW(platform::readCodeSignature(fd.get()), platform::CodeSignatureError);
}

TEST(Spawn, RunsTheVerifiedDescriptorEvenWhenItsPathNowNamesAnotherFile) {
    TemporaryFolder folder;
    const auto program = folder.path() / "program";
    testing::copyFile("/bin/echo", program, false);
    auto fd = openFile(program);
    // Someone replaces the file at the path after it was opened and checked.
    testing::copyFile("/bin/false", folder.path() / "other", false);
    fs::rename(folder.path() / "other", program);

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    platform::UniqueFd read(out[0]), write(out[1]);
    platform::SpawnRequest request;
    request.executable = fd.get();
    request.name = "echo";
    request.arguments = {"the checked file ran"};
    request.standardOutput = write.get();
    request.allowedCodeHashes = std::vector<platform::Bytes>{testing::codeHash("/bin/echo").bytes};
    auto child = platform::spawn(request);
    write.reset();
    char buffer[64] = {};
    EXPECT_GT(::read(read.get(), buffer, sizeof buffer - 1), 0);
    EXPECT_STREQ(buffer, "the checked file ran\n");
    EXPECT_EQ(child.wait(), 0);
}

TEST(Spawn, TheLaunchConstraintRefusesOtherCodeBeforeAnyProcessExists) {
    auto fd = openFile("/bin/true");
    platform::SpawnRequest request;
    request.executable = fd.get();
    request.name = "true";
    request.allowedCodeHashes = std::vector<platform::Bytes>{platform::Bytes(20, 0x11)};
    try {
        platform::spawn(request);
        FAIL() << "launched";
    } catch (const platform::LaunchError& error) {
        EXPECT_STREQ(error.what(), "The helper was not launched: its code is not one of the "
                                   "helpers this build signed.");
    }
    TemporaryFolder folder;
    auto text = openFile(folder.write("script", "no interpreter line"));
    request.executable = text.get();
    request.allowedCodeHashes.reset();
    EXPECT_THROW(platform::spawn(request), platform::LaunchError);
}

TEST(Spawn, TheChildKeepsOnlyItsStandardStreamsAndTheSlotsItIsGiven) {
    // This process holds descriptors open without close-on-exec; none may reach the child.
    platform::UniqueFd leaked(dup(STDIN_FILENO));
    platform::UniqueFd lent(open("/dev/null", O_RDONLY | O_CLOEXEC));
    auto ls = openFile("/bin/ls");
    const auto listing = [&](std::vector<platform::InheritedDescriptor> inherited) {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        platform::UniqueFd readEnd(out[0]), writeEnd(out[1]);
        platform::SpawnRequest request;
        request.executable = ls.get();
        request.name = "ls";
        request.arguments = {"/proc/self/fd"};
        request.environment = platform::Environment{};
        request.standardOutput = writeEnd.get();
        request.inherited = std::move(inherited);
        auto child = platform::spawn(request);
        writeEnd.reset();
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        EXPECT_EQ(child.wait(), 0);
        return text;
    };
    // 3 is the folder that ls itself opens to list the descriptors.
    EXPECT_EQ(listing({}), "0\n1\n2\n3\n");
    EXPECT_EQ(listing({{lent.get(), 5}}), "0\n1\n2\n3\n5\n");

    platform::SpawnRequest outside;
    outside.executable = ls.get();
    outside.inherited = {{lent.get(), platform::firstInheritedSlot + platform::inheritedSlotCount}};
    EXPECT_THROW(platform::spawn(outside), platform::LaunchError);
}

// A tethered child ends when its tether is cut, and when the process holding it ends, without
// anyone signalling it.
TEST(Spawn, ATetheredChildEndsWithItsTether) {
    auto sleeper = openFile("/bin/sleep");
    const auto start = [&] {
        platform::SpawnRequest request;
        request.executable = sleeper.get();
        request.name = "sleep";
        request.arguments = {"600"};
        return std::make_unique<platform::TetheredChild>(&platform::spawn, request);
    };
    auto child = start();
    child->cut();
    EXPECT_EQ(child->wait(), 128 + SIGKILL);

    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        auto held = start();
        const pid_t pid = held->pid();
        (void)!::write(report[1], &pid, sizeof pid);
        _exit(0);
    }
    ::close(report[1]);
    pid_t held = 0;
    ASSERT_EQ(::read(report[0], &held, sizeof held), ssize_t(sizeof held));
    ::close(report[0]);
    const platform::UniqueFd pinned(int(::syscall(SYS_pidfd_open, held, 0)));
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
    if (pinned) {
        pollfd ended{pinned.get(), POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 60'000), 1) << "the held child outlived its holder";
    }
}

TEST(AuthChannel, EveryMessageCarriesTheSendersKernelCheckedCredentials) {
    auto channel = platform::makeAuthChannel();
    const std::vector<std::uint8_t> message(40, 0x5a);
    ASSERT_TRUE(platform::sendAuthMessage(channel.child.get(), message, 250));
    const auto received = platform::receiveAuthMessage(channel.parent.get(), 250);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->size, 40u);
    ASSERT_TRUE(received->sender);
    EXPECT_EQ(received->sender->pid, getpid());
    EXPECT_EQ(received->sender->uid, getuid());

    // A longer message is seen at its full length; nothing waiting gives nothing.
    ASSERT_TRUE(
        platform::sendAuthMessage(channel.child.get(), std::vector<std::uint8_t>(200, 1), 250));
    EXPECT_EQ(platform::receiveAuthMessage(channel.parent.get(), 250)->size, 200u);
    EXPECT_FALSE(platform::receiveAuthMessage(channel.parent.get(), 0));
    EXPECT_TRUE(platform::isAuthChannel(channel.parent.get()));
    int pipe[2];
    ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
    platform::UniqueFd a(pipe[0]), b(pipe[1]);
    EXPECT_FALSE(platform::isAuthChannel(a.get()));
}

} // namespace
} // namespace ferrowin
