/*
 * Checks the update path from version text to network fetch. Version strings are parsed into three
 * numbers, which then decide ordering, the manifest check and whether a notice is shown. The daily
 * check state is tested with plain numbers as times, so those tests need no clock. The fetch tests
 * run real HTTPS requests against a local server: each path is given its answer first, then
 * fetched through a fresh session, and refusals are told apart by exception type.
 */
#include "Operations/AppUpdates.hpp"

#include "TlsServer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ferrowin {
namespace {

using testing::TlsServer;

// Reduces a parse to its numbers, with nullopt for refused text, so that accepted and refused
// input can be checked through the same call.
std::optional<std::array<std::uint64_t, 3>> components(std::string_view text) {
    const auto version = ReleaseVersion::parse(text);
    return version ? std::optional(version->components) : std::nullopt;
}

TEST(ReleaseVersion, ParsesStrictDottedNumbers) {
    using C = std::array<std::uint64_t, 3>;
    // Missing parts count as zero, which is why "1" and "1.0.0" are the same version.
    EXPECT_EQ(components("1"), (C{1, 0, 0}));
    EXPECT_EQ(components("1.2"), (C{1, 2, 0}));
    EXPECT_EQ(components("1.2.3"), (C{1, 2, 3}));
    // Sixty zeros plus ".1.2" make 64 characters, the longest text accepted here; line with 61
    // zeros below has 65 and is refused although its numbers are small.
    EXPECT_EQ(components(std::string(60, '0') + ".1.2"), (C{0, 1, 2}));
    // The largest 64-bit value still parses; one more, in the list below, must be refused and not
    // wrap to 0.
    EXPECT_EQ(components("18446744073709551615"), (C{18446744073709551615ull, 0, 0}));
    for (const std::string bad : {"", ".", "1.", ".1", "1..2", "1.2.3.4", "v1.2", " 1.2",
                                  "1.2-beta", "1,2", "18446744073709551616"})
        EXPECT_FALSE(components(bad)) << bad;
    EXPECT_FALSE(components(std::string(61, '0') + ".1.2"));
    // The description keeps the text as written, leading zero included, while comparison uses the
    // numbers.
    EXPECT_EQ(ReleaseVersion::parse("02.1")->description, "02.1");
}

TEST(ReleaseVersion, ComparesNumerically) {
    const auto v = [](std::string_view text) { return *ReleaseVersion::parse(text); };
    EXPECT_EQ(v("1.0"), v("1.0.0"));
    EXPECT_LT(v("1.0"), v("1.0.1"));
    // Compared as text, "1.10" would sort before "1.9".
    EXPECT_GT(v("1.10"), v("1.9"));
    EXPECT_EQ(v("02.1"), v("2.1"));
}

TEST(UpdateFeed, DecodesTheManifest) {
    EXPECT_EQ(UpdateFeed::decode(R"({"version":"2.0","notes":"x"})").components,
              (std::array<std::uint64_t, 3>{2, 0, 0}));
    // The version must be a JSON string that parses strictly; a number, a missing key and a
    // non-object all end in the same exception type.
    for (const std::string bad :
         {R"({"version":2})", R"({})", R"({"version":"2.0b"})", "not json", "[]"})
        EXPECT_THROW(UpdateFeed::decode(bad), UpdateFeed::InvalidResponse) << bad;
    EXPECT_THROW(UpdateFeed::decode(std::string(4097, ' ')), UpdateFeed::InvalidResponse);
}

TEST(UpdateCheckState, DueOnceADayAndNotifiesOfUnskippedNewerVersions) {
    UpdateCheckState state;
    EXPECT_TRUE(state.isDue(1000));
    // A NaN time is never due, even with no earlier attempt recorded.
    EXPECT_FALSE(state.isDue(std::nan("")));
    state.lastAttempt = 1000;
    // A day is 86400 seconds and the boundary is inclusive: 87399 is too early, 87400 is due.
    EXPECT_FALSE(state.isDue(1000 + 86399));
    EXPECT_TRUE(state.isDue(1000 + 86400));
    // A last attempt in the future, as after the clock was set back, counts as due; otherwise
    // checks could stay blocked until the clock caught up.
    EXPECT_TRUE(state.isDue(999));

    const auto v = [](std::string_view text) { return *ReleaseVersion::parse(text); };
    EXPECT_TRUE(state.shouldNotify(v("1.3"), v("1.2")));
    // The skipped version is matched by number: "1.3.0" silences 1.3. Only an equal version is
    // silenced, so skipping 1.4 leaves 1.3 announced, and unreadable text skips nothing.
    state.skippedVersion = "1.3.0";
    EXPECT_FALSE(state.shouldNotify(v("1.3"), v("1.2")));
    state.skippedVersion = "1.4";
    EXPECT_TRUE(state.shouldNotify(v("1.3"), v("1.2")));
    state.skippedVersion = "no version";
    EXPECT_TRUE(state.shouldNotify(v("1.3"), v("1.2")));
    EXPECT_FALSE(state.shouldNotify(v("1.3"), v("1.3")));
}

TEST(UpdateCheckState, StoresDatesCountedFrom2001) {
    UpdateCheckState state;
    EXPECT_EQ(json::encode(state), "{}");
    // 978307200 is 2001-01-01 UTC in Unix seconds. The field holds Unix time in memory and the
    // JSON holds the difference, here 10.5.
    state.lastAttempt = 978307200 + 10.5;
    state.skippedVersion = "1.2";
    EXPECT_EQ(json::encode(state), R"({"lastAttempt":10.5,"skippedVersion":"1.2"})");
    EXPECT_EQ(json::decode<UpdateCheckState>(json::encode(state)), state);
    // Null reads as absent and unknown keys are ignored, but a value of the wrong type throws.
    EXPECT_EQ(json::decode<UpdateCheckState>(R"({"lastAttempt":null,"x":1})"), UpdateCheckState());
    EXPECT_THROW(json::decode<UpdateCheckState>(R"({"skippedVersion":3})"), json::JsonError);
}

TEST(FerrowinWebsite, LinksAreHttpsOnTheProductHost) {
    const std::string base = "https://" + std::string(FerrowinWebsite::host);
    EXPECT_EQ(FerrowinWebsite::home(), base + "/");
    EXPECT_EQ(FerrowinWebsite::help(), base + "/help/");
    EXPECT_EQ(FerrowinWebsite::support(), base + "/support/");
    EXPECT_EQ(FerrowinWebsite::download(), base + "/#download");
    EXPECT_EQ(FerrowinWebsite::version(), base + "/version.json");
}

// The real fetch through libcurl against a local HTTPS server whose certificate only this
// session trusts.
class UpdateFetchTest : public ::testing::Test {
protected:
    ReleaseVersion fetch(const std::string& path, const std::function<void()>& cancelled = {}) {
        UpdateFeed::HttpFeedSession session(
            platform::HttpSessionOptions{15, 30, server.certificate()});
        return UpdateFeed::latestVersion(session, server.url(path), cancelled);
    }
    // Catches InvalidResponse alone. A transport failure such as HttpError escapes and fails the
    // test, so a broken connection can't pass for a refused response.
    bool invalid(const std::string& path) {
        try {
            fetch(path);
        } catch (const UpdateFeed::InvalidResponse&) {
            return true;
        }
        return false;
    }
    TlsServer server;
};

TEST_F(UpdateFetchTest, ChecksTheManifestAndTheResponse) {
    const std::string manifest = R"({"version":"1.4.2"})";
    server.answer("/version.json", TlsServer::ok(manifest));
    EXPECT_EQ(fetch("/version.json").description, "1.4.2");

    // A body of exactly 4096 bytes is read to its end; one byte more fails, announced or not.
    const auto padded = [&](std::size_t size) {
        // The fixed text around the padding is 28 bytes, 26 before and 2 after, so 4096 needs 4068
        // fillers. Changing the version or key changes that number; the assertion below catches
        // it.
        return R"({"version":"1.4.2","pad":")" + std::string(size - 28, 'x') + "\"}";
    };
    ASSERT_EQ(padded(4096).size(), 4096u);
    server.answer("/exact", TlsServer::ok(padded(4096)));
    EXPECT_EQ(fetch("/exact").description, "1.4.2");
    server.answer("/over", TlsServer::ok(padded(4097), false));
    EXPECT_TRUE(invalid("/over"));
    // The body is a short, valid manifest, so the refusal comes from the declared length.
    server.answer("/announced",
                  "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4097\r\n\r\n" +
                      manifest);
    EXPECT_TRUE(invalid("/announced"));

    server.answer("/304", TlsServer::status(304));
    server.answer("/500", TlsServer::status(500));
    EXPECT_TRUE(invalid("/304"));
    EXPECT_TRUE(invalid("/500"));
    server.answer("/bad", TlsServer::ok(R"({"version":"2.0b"})"));
    EXPECT_TRUE(invalid("/bad"));
}

TEST_F(UpdateFetchTest, FollowsRedirectsOnlyToHttpsOnTheSameHost) {
    server.answer("/version.json", TlsServer::ok(R"({"version":"3.0"})"));
    server.answer("/moved", TlsServer::status(302, "Location: /version.json\r\n"));
    EXPECT_EQ(fetch("/moved").description, "3.0");

    // This target reaches the same server under another host name, so a followed redirect would
    // raise its request count.
    server.answer(
        "/other-host",
        TlsServer::status(302, "Location: " + server.url("/version.json", "127.0.0.1") + "\r\n"));
    server.answer("/plain", TlsServer::status(301, "Location: http://localhost/version.json\r\n"));
    // Taken after the allowed redirect, whose requests would otherwise be counted too.
    const int before = server.requests();
    EXPECT_TRUE(invalid("/other-host"));
    EXPECT_TRUE(invalid("/plain"));
    EXPECT_EQ(server.requests(), before + 2); // neither target was asked
}

TEST_F(UpdateFetchTest, VerificationStaysOnAndCancellationStopsTheFetch) {
    server.answer("/version.json", TlsServer::ok(R"({"version":"3.0"})"));
    // Without the test's certificate the session refuses the server.
    UpdateFeed::HttpFeedSession untrusted;
    // A failed certificate check surfaces as HttpError, not InvalidResponse, since no response was
    // received.
    EXPECT_THROW(UpdateFeed::latestVersion(untrusted, server.url("/version.json")),
                 platform::HttpError);
    struct Stopped : std::exception {};
    // The callback cancels by throwing, and its own exception type must reach the caller
    // unchanged.
    EXPECT_THROW(fetch("/version.json", [] { throw Stopped(); }), Stopped);
}

} // namespace
} // namespace ferrowin
