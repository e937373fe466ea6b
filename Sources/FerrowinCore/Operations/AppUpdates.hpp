#pragma once
// The daily look for a newer release: strict dotted versions, the fetch and checks of the
// version manifest, the persisted record of the last attempt and the skipped version, and the
// fixed links to the product web site.

#include "Codec/JsonCodec.hpp"
#include "Operations/StateDate.hpp"
#include "Platform/Http/HttpSession.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin {

struct ReleaseVersion {
    std::string description;                   // the parsed text, unchanged
    std::array<std::uint64_t, 3> components{}; // the numbers, then zeros

    // One to three dot-separated runs of ASCII digits, each at most 2^64 − 1, the whole text at
    // most 64 bytes; nothing for any other text.
    static std::optional<ReleaseVersion> parse(std::string_view text);

    bool operator==(const ReleaseVersion& other) const { return components == other.components; }
    auto operator<=>(const ReleaseVersion& other) const { return components <=> other.components; }
};

namespace FerrowinWebsite {

// The product web site's host; every link is https on it.
inline constexpr std::string_view host = "ferrowin.pmorvik.nl";

const std::string& home();
const std::string& help();
const std::string& support();
const std::string& download();
const std::string& version();

} // namespace FerrowinWebsite

namespace UpdateFeed {

inline constexpr std::size_t maximumBytes = 4096;

// The one failure of every check of the response or the manifest; it carries no text of its
// own, the shell words the notice.
struct InvalidResponse : std::exception {
    const char* what() const noexcept override { return "invalidResponse"; }
};

// The transport the feed fetches through: a short-lived session of its own in the application,
// something else in tests.
class Session {
public:
    virtual ~Session() = default;
    virtual platform::HttpResponse get(const std::string& url,
                                       const std::vector<std::string>& headers,
                                       const platform::HttpSession::Receiver& receiver) = 0;
};

// libcurl with the feed's timeouts: 15 s to connect or while the body stalls, 30 s in all.
class HttpFeedSession final : public Session {
public:
    explicit HttpFeedSession(platform::HttpSessionOptions options = {}) : http_(options) {}
    platform::HttpResponse get(const std::string& url, const std::vector<std::string>& headers,
                               const platform::HttpSession::Receiver& receiver) override {
        return http_.get(url, headers, receiver);
    }

private:
    platform::HttpSession http_;
};

// The manifest's version: a JSON object whose "version" is a release version, at most 4096
// bytes. Throws InvalidResponse.
ReleaseVersion decode(std::string_view bytes);

// Fetches the manifest at `url` (FerrowinWebsite::version() in the application). The answer
// must be status 200 over https from the URL's own host, redirects included, with a body of
// at most 4096 bytes; every check throws InvalidResponse, transport errors pass unchanged, and
// checkCancelled (asked before every byte is kept) stops the fetch with its own error.
ReleaseVersion latestVersion(Session& session, const std::string& url,
                             const std::function<void()>& checkCancelled = {});
// The same through a session of its own, discarded afterwards.
ReleaseVersion latestVersion(const std::function<void()>& checkCancelled = {});

} // namespace UpdateFeed

struct UpdateCheckState {
    std::optional<double> lastAttempt; // seconds since 1970
    std::optional<std::string> skippedVersion;

    static constexpr std::string_view storageKey = "updateChecks";
    static constexpr double interval = 86400;

    bool isDue(double now) const;
    bool shouldNotify(const ReleaseVersion& latest, const ReleaseVersion& current) const;

    static constexpr auto jsonFields() {
        using S = UpdateCheckState;
        return std::tuple{json::field<StateDateCodec>("lastAttempt", &S::lastAttempt),
                          json::field("skippedVersion", &S::skippedVersion)};
    }
    bool operator==(const UpdateCheckState&) const = default;
};

} // namespace ferrowin
