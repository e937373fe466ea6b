/*
 * Finds the published release version and decides whether the user should hear of it.
 * latestVersion fetches the manifest hop by hop through a Session, holds redirect targets and the
 * final answer to https on the starting host, and gives the collected body to decode, which reads
 * the version with ReleaseVersion::parse. UpdateCheckState works apart from the fetch: isDue
 * spaces the attempts, and shouldNotify weighs the fetched version against the running and the
 * skipped one.
 */
#include "Operations/AppUpdates.hpp"

#include "Codec/JsonReader.hpp"

#include <cmath>

namespace ferrowin {

std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view text) {
    if (text.size() > 64)
        return std::nullopt;
    // The components start as zeros and comparison looks only at them, so "1.2" equals "1.2.0"
    // although the descriptions differ.
    ReleaseVersion version{std::string(text), {}};
    std::size_t index = 0;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        const auto piece =
            text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (index >= 3 || piece.empty())
            return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9')
                return std::nullopt;
            if (__builtin_mul_overflow(value, 10u, &value) ||
                __builtin_add_overflow(value, std::uint64_t(c - '0'), &value))
                return std::nullopt;
        }
        version.components[index++] = value;
        if (dot == std::string_view::npos)
            return version;
        start = dot + 1;
    }
}

namespace FerrowinWebsite {

// Each link is built once, on first use.
#define FERROWIN_LINK(function, path)                                                              \
    const std::string& function() {                                                                \
        static const std::string url = "https://" + std::string(host) + path;                      \
        return url;                                                                                \
    }
FERROWIN_LINK(home, "/")
FERROWIN_LINK(help, "/help/")
FERROWIN_LINK(support, "/support/")
FERROWIN_LINK(download, "/#download")
FERROWIN_LINK(version, "/version.json")
#undef FERROWIN_LINK

} // namespace FerrowinWebsite

namespace UpdateFeed {
namespace {

constexpr int maximumRedirects = 10;

struct Url {
    std::string scheme;
    std::optional<std::string> host;
};

// The scheme and host of an absolute URL, the host without user, port or brackets' contents
// changed; nothing when the text has no scheme.
std::optional<Url> split(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    Url url{text.substr(0, colon), std::nullopt};
    // Without "://" there is a scheme but no host, which is not the same as text without a scheme.
    if (text.compare(colon, 3, "://") != 0)
        return url;
    const auto start = colon + 3;
    const auto end = text.find_first_of("/?#", start);
    std::string authority = text.substr(start, end == std::string::npos ? text.npos : end - start);
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {
        // A bracketed IPv6 address has colons of its own, so the cut comes after the bracket:
        // "[::1]:443" gives "[::1]".
        const auto close = authority.find(']');
        authority = authority.substr(0, close == std::string::npos ? authority.size() : close + 1);
    } else if (const auto port = authority.find(':'); port != std::string::npos) {
        authority.erase(port);
    }
    url.host = authority.empty() ? std::nullopt : std::optional(authority);
    return url;
}

// Scheme and host are compared byte for byte, so a difference in letter case alone is refused.
void requireSameSite(const std::string& candidate, const std::optional<std::string>& host) {
    const auto url = split(candidate);
    if (!url || url->scheme != "https" || url->host != host)
        throw InvalidResponse();
}

} // namespace

ReleaseVersion decode(std::string_view bytes) {
    if (bytes.size() > maximumBytes)
        throw InvalidResponse();
    std::optional<ReleaseVersion> version;
    try {
        const auto object = json::readObject(json::parse(bytes));
        const auto value = object.find("version");
        if (!value)
            throw InvalidResponse();
        version = ReleaseVersion::parse(json::readString(*value));
    } catch (const std::exception&) {
        throw InvalidResponse();
    }
    if (!version)
        throw InvalidResponse();
    return *version;
}

ReleaseVersion latestVersion(Session& session, const std::string& url,
                             const std::function<void()>& checkCancelled) {
    const auto target = split(url);
    if (!target)
        throw InvalidResponse();
    const std::vector<std::string> headers{"Accept: application/json", "Cache-Control: no-cache",
                                           "Pragma: no-cache"};
    std::string location = url;
    // Each pass is one request. Ten redirects are followed; an eleventh finds redirects at 10 and
    // fails.
    for (int redirects = 0;; ++redirects) {
        std::string body;
        bool redirected = false;
        platform::HttpSession::Receiver receiver;
        receiver.checkCancelled = checkCancelled;
        // Runs before the body is taken in, so a bad status, site or declared length fails early.
        // A redirect only sets the flag, and its body is then ignored.
        receiver.response = [&](const platform::HttpResponse& response) {
            if (response.status >= 300 && response.status < 400 && response.redirectUrl) {
                redirected = true;
                return;
            }
            if (response.status != 200)
                throw InvalidResponse();
            // location is the URL of the current hop, so this also requires https of a starting
            // URL that answers directly.
            requireSameSite(location, target->host);
            if (response.contentLength && *response.contentLength > std::int64_t(maximumBytes))
                throw InvalidResponse();
        };
        receiver.body = [&](std::string_view chunk) {
            if (redirected)
                return;
            for (const char byte : chunk) {
                if (checkCancelled)
                    checkCancelled();
                // The declared length may be absent, so the kept bytes are counted too: 4096 fit,
                // and the next one throws.
                if (body.size() >= maximumBytes)
                    throw InvalidResponse();
                body.push_back(byte);
            }
        };
        const auto response = session.get(location, headers, receiver);
        if (!redirected)
            return decode(body);
        // A redirect is checked before anything connects to where it points.
        if (redirects >= maximumRedirects)
            throw InvalidResponse();
        requireSameSite(*response.redirectUrl, target->host);
        location = *response.redirectUrl;
    }
}

ReleaseVersion latestVersion(const std::function<void()>& checkCancelled) {
    HttpFeedSession session;
    return latestVersion(session, FerrowinWebsite::version(), checkCancelled);
}

} // namespace UpdateFeed

bool UpdateCheckState::isDue(double now) const {
    if (!std::isfinite(now))
        return false;
    // A last attempt in the future means the clock was set back; checking at once avoids waiting
    // until that time comes round again.
    if (!lastAttempt || now < *lastAttempt)
        return true;
    return now - *lastAttempt >= interval;
}

bool UpdateCheckState::shouldNotify(const ReleaseVersion& latest,
                                    const ReleaseVersion& current) const {
    if (!(current < latest))
        return false;
    if (!skippedVersion)
        return true;
    // Skipping silences one version only: with "1.2" skipped, 1.2.0 stays quiet and 1.3 is
    // announced. Stored text that does not parse silences nothing.
    const auto skipped = ReleaseVersion::parse(*skippedVersion);
    return !skipped || skipped->components != latest.components;
}

} // namespace ferrowin
