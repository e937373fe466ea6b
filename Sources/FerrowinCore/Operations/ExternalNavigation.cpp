/*
 * Turns untrusted command line arguments and file URLs into absolute paths, and a path into the
 * folder a window should open. commandLineURLs brings its arguments into URL form and runs them
 * through fromURLs, so both entrances obey the same rules. fromURLs relies on filePath, which
 * parses the URL strictly, decodes its path and applies validPath. destination is a later step,
 * for when the item at an accepted path has been read. One bad entry refuses the whole request,
 * and no state is kept between calls.
 */
#include "Operations/ExternalNavigation.hpp"

#include "Platform/FileSystem/PercentEncoding.hpp"

#include <algorithm>

namespace ferrowin {
namespace {

constexpr std::size_t maximumArgument = 16384;
constexpr std::size_t maximumTotal = 65536;
constexpr std::size_t maximumPath = 4096;

// Accepts an absolute path of at most 4096 bytes without NUL, a leading "//" or a "." or ".."
// component. Nothing is normalized: such paths are refused, not rewritten. Names that merely
// contain dots, such as "..a", pass.
bool validPath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.starts_with("//"))
        return false;
    if (path.find('\0') != std::string::npos || path.size() > maximumPath)
        return false;
    std::size_t start = 0;
    // The bound includes size() so that the piece after the last slash is looked at too; for "/a/"
    // the pieces are empty, "a" and empty. After the last piece start is size() + 1, which ends
    // the loop.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view piece(path.data() + start, end - start);
        if (piece == "." || piece == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool unreserved(char c) {
    return alpha(c) || digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool subDelimiter(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool pathCharacter(char c) {
    return unreserved(c) || subDelimiter(c) || c == ':' || c == '@' || c == '%' || c == '/';
}
// Works on bytes, so a space becomes "%20" and a two-byte "é" becomes "%C3%A9". Slashes stay, as
// they separate components.
std::string percentEncoded(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        if (unreserved(c) || c == '/') {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The top bits of the first byte give the sequence length; 0 marks a continuation byte or
        // another byte that cannot start a character.
        std::size_t length = c < 0x80         ? 1
                             : (c >> 5) == 6  ? 2
                             : (c >> 4) == 14 ? 3
                             : (c >> 3) == 30 ? 4
                                              : 0;
        if (length == 0 || i + length > text.size())
            return false;
        // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
        std::uint32_t point = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // The smallest code point each length may carry, indexed by length. C0 AF would decode to
        // 0x2F, below 0x80, and is refused as an overlong form; surrogates and values above
        // 0x10FFFF are refused as well.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    auto out = platform::percentDecoded(text);
    if (!out || !validUtf8(*out))
        return std::nullopt;
    return out;
}

// The parts of a strictly parsed absolute URL; presence of every optional part is kept, so an
// empty query or fragment counts as given.
struct ParsedURL {
    std::string scheme;
    std::optional<std::string> user, password, host, port;
    std::string path;
    std::optional<std::string> query, fragment;
};

std::optional<ParsedURL> parseURL(const std::string& text) {
    ParsedURL url;
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !alpha(text[0]))
        return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (!alpha(text[i]) && !digit(text[i]) && text[i] != '+' && text[i] != '-' &&
            text[i] != '.')
            return std::nullopt;
    url.scheme = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to
    // the fragment.
    if (const auto hash = rest.find('#'); hash != std::string::npos) {
        url.fragment = rest.substr(hash + 1);
        rest.erase(hash);
    }
    if (const auto question = rest.find('?'); question != std::string::npos) {
        url.query = rest.substr(question + 1);
        rest.erase(question);
    }
    // "#" is not in the allowed set, so a second one, left inside the fragment, refuses the URL.
    for (const auto* part : {&url.query, &url.fragment})
        if (*part && !std::all_of((*part)->begin(), (*part)->end(),
                                  [](char c) { return pathCharacter(c) || c == '?'; }))
            return std::nullopt;
    if (rest.starts_with("//")) {
        const auto slash = rest.find('/', 2);
        std::string authority = rest.substr(2, slash == std::string::npos ? rest.npos : slash - 2);
        rest = slash == std::string::npos ? "" : rest.substr(slash);
        if (const auto at = authority.rfind('@'); at != std::string::npos) {
            std::string userInfo = authority.substr(0, at);
            authority.erase(0, at + 1);
            if (const auto separator = userInfo.find(':'); separator != std::string::npos) {
                url.password = userInfo.substr(separator + 1);
                userInfo.erase(separator);
            }
            url.user = userInfo;
        }
        // With a "]" present no port is split off, since the last colon may belong to an IPv6
        // address; the text stays whole in host.
        if (const auto separator = authority.rfind(':');
            separator != std::string::npos && authority.find(']') == std::string::npos) {
            url.port = authority.substr(separator + 1);
            authority.erase(separator);
        }
        for (const auto* part : {&url.user, &url.password, &url.port})
            if (*part && !std::all_of((*part)->begin(), (*part)->end(), [](char c) {
                    return unreserved(c) || subDelimiter(c) || c == '%' || c == ':';
                }))
                return std::nullopt;
        if (url.port && !std::all_of(url.port->begin(), url.port->end(), digit))
            return std::nullopt;
        if (!std::all_of(authority.begin(), authority.end(), [](char c) {
                return unreserved(c) || subDelimiter(c) || c == '%' || c == '[' || c == ']' ||
                       c == ':';
            }))
            return std::nullopt;
        url.host = authority;
    }
    if (!std::all_of(rest.begin(), rest.end(), pathCharacter))
        return std::nullopt;
    url.path = rest;
    return url;
}

// The path of an acceptable local file URL, its trailing separator removed.
std::optional<std::string> filePath(const std::string& text) {
    const auto url = parseURL(text);
    if (!url)
        return std::nullopt;
    // The scheme is matched in any letter case here, whereas commandLineURLs takes only a
    // lowercase "file:".
    std::string scheme = url->scheme;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "file")
        return std::nullopt;
    // Decoding comes before validPath so that encoded dots are judged as what they mean:
    // "/a/%2E%2E/b" becomes "/a/../b" and is refused.
    const auto decoded = percentDecoded(url->path);
    if (!decoded)
        return std::nullopt;
    if (url->host && !url->host->empty() && *url->host != "localhost")
        return std::nullopt;
    // These are optionals, so a bare "?" or "#" at the end is enough to refuse the URL.
    if (url->user || url->password || url->port || url->query || url->fragment)
        return std::nullopt;
    if (!validPath(*decoded))
        return std::nullopt;
    std::string path = *decoded;
    // A lone "/" keeps its slash, as removing it would leave an empty path.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!validPath(path))
        return std::nullopt;
    return path;
}

} // namespace

std::optional<std::vector<std::string>>
ExternalNavigation::commandLineURLs(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.size() > maximumItems)
        return std::nullopt;
    std::size_t total = 0;
    std::vector<std::string> urls;
    for (const auto& argument : arguments) {
        // Both limits count the raw argument bytes, before encoding lengthens them.
        total += argument.size();
        if (total > maximumTotal || argument.size() > maximumArgument)
            return std::nullopt;
        if (argument.starts_with("/")) {
            if (!validPath(argument))
                return std::nullopt;
            urls.push_back("file://" + percentEncoded(argument));
        } else if (argument.starts_with("file:")) {
            if (!parseURL(argument))
                return std::nullopt;
            urls.push_back(argument);
        } else {
            return std::nullopt;
        }
    }
    // Parsing alone lets "file:a" or a foreign host through; this applies the remaining path
    // rules. Only the verdict is used, so the returned URLs keep their duplicates and spelling.
    if (!fromURLs(urls))
        return std::nullopt;
    return urls;
}

std::optional<ExternalNavigation>
ExternalNavigation::fromURLs(const std::vector<std::string>& urls) {
    if (urls.empty() || urls.size() > maximumItems)
        return std::nullopt;
    ExternalNavigation request;
    std::size_t total = 0;
    for (const auto& url : urls) {
        const auto path = filePath(url);
        if (!path)
            return std::nullopt;
        // Counts decoded paths, repeats included, before duplicates are dropped.
        total += path->size();
        if (total > maximumTotal)
            return std::nullopt;
        if (std::find(request.paths.begin(), request.paths.end(), *path) == request.paths.end())
            request.paths.push_back(*path);
    }
    return request;
}

std::optional<ExternalNavigation::Destination>
ExternalNavigation::destination(const std::string& path, const FileItem& item) {
    // The item must have been read at exactly this path; even a trailing slash makes the two
    // differ.
    if (!validPath(path) || item->path != path)
        return std::nullopt;
    // Only a real folder is entered. Symlinks to folders and packages are treated like files:
    // shown selected in their parent.
    if (item->isDirectory && !item->isSymlink && !item->isPackage.value_or(false))
        return Destination{path, std::nullopt, false};
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    // "/a/b" opens "/a"; for "/a" the only slash is at 0, so the folder is "/".
    std::string folder = slash == 0 || slash == std::string::npos ? "/" : trimmed.substr(0, slash);
    // A hidden item could not be seen selected unless hidden files are shown.
    return Destination{folder, path, item->hidden};
}

} // namespace ferrowin
