/*
 * Turns clipboard or drag content into local paths in two stages. offeredItems and droppedItems
 * split one of the list formats into URI strings and differ in which format they try first; decode
 * then checks each string and turns it into a path. read joins the two stages for content that has
 * a change count. One bad item refuses the whole content by a thrown Refused, so a caller gets a
 * complete list or none.
 */
#include "Browser/FilePasteboardIntake.hpp"

#include "Model/Localization.hpp"
#include "Platform/FileSystem/PercentEncoding.hpp"

#include <QMimeData>
#include <QUrl>

#include <set>

namespace ferrowin::FilePasteboardIntake {
namespace {

// Splits at line feeds and drops one carriage return at a line's end, since URI lists end their
// lines with both. Empty lines are left out, so each string has at least one character;
// uriListItems relies on that when it calls front().
std::vector<std::string> lines(const QByteArray& bytes) {
    std::vector<std::string> result;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        result.emplace_back(line.constData(), std::size_t(line.size()));
    }
    return result;
}

// The decoded path of a plain local file URL.
std::optional<std::string> localPath(const std::string& text) {
    const QUrl url(QString::fromUtf8(text.data(), qsizetype(text.size())), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare("file", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1 ||
        url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // The path is fetched still encoded and decoded into a byte string, so a file name that is not
    // valid UTF-8 does not have to pass through a QString.
    const auto path = platform::percentDecoded(url.path(QUrl::FullyEncoded).toStdString());
    // An encoded "%00" becomes a zero byte, which would cut the path short in C file calls.
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

// "/tmp/a//" becomes "/tmp/a", while "/" stays. This lets decode recognise a folder written with
// and without its slash as one path.
std::string normalized(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string description(Refusal refusal) {
    switch (refusal) {
    case Refusal::tooLarge:
        return L("The file selection is too large. Select fewer files or shorter paths and try "
                 "again.");
    case Refusal::malformed:
        return L("The selection contains an invalid or non-local file URL. Copy or drag local "
                 "files again.");
    case Refusal::changed:
        break;
    }
    return L("The file selection changed. Copy or drag the files again.");
}

std::vector<std::string>
decode(std::int64_t itemCount, const Limits& limits,
       const std::function<std::optional<std::string>(std::int64_t)>& representation,
       const std::function<bool()>& unchanged) {
    // The source is asked again before and after each fetch and once at the end, because its
    // content can be replaced while it is being read; a mix of two contents must not be returned.
    if (!unchanged())
        throw Refused{Refusal::changed};
    if (itemCount < 0 || itemCount > limits.items)
        throw Refused{Refusal::tooLarge};
    std::int64_t total = 0;
    std::set<std::string> seen;
    std::vector<std::string> result;
    for (std::int64_t index = 0; index < itemCount; ++index) {
        if (!unchanged())
            throw Refused{Refusal::changed};
        const auto data = representation(index);
        if (!data)
            throw Refused{Refusal::malformed};
        if (!unchanged())
            throw Refused{Refusal::changed};
        const auto size = std::int64_t(data->size());
        // The URI and later its path both count towards totalBytes: a URI of 30 bytes with a path
        // of 20 uses up 50.
        if (size > limits.itemBytes || total + size > limits.totalBytes)
            throw Refused{Refusal::tooLarge};
        total += size;
        // fromUtf8 puts the replacement character in place of invalid bytes, so finding one means
        // malformed text. A URI that spells out that character itself is refused too, whereas
        // percent-encoded bytes are plain ASCII at this point and pass.
        if (QString::fromUtf8(data->data(), qsizetype(data->size()))
                .contains(QChar::ReplacementCharacter))
            throw Refused{Refusal::malformed};
        const auto decoded = localPath(*data);
        if (!decoded)
            throw Refused{Refusal::malformed};
        if (std::int64_t(decoded->size()) > limits.pathBytes)
            throw Refused{Refusal::tooLarge};
        std::string path = normalized(*decoded);
        const auto length = std::int64_t(path.size());
        if (length > limits.pathBytes || total + length > limits.totalBytes)
            throw Refused{Refusal::tooLarge};
        total += length;
        // A duplicate keeps the place of its first occurrence, but its bytes have already been
        // counted.
        if (seen.insert(path).second)
            result.push_back(std::move(path));
    }
    if (!unchanged())
        throw Refused{Refusal::changed};
    return result;
}

namespace {

std::vector<std::string> uriListItems(const QMimeData& data) {
    std::vector<std::string> items;
    for (auto& line : lines(data.data("text/uri-list")))
        if (line.front() != '#')
            items.push_back(std::move(line));
    return items;
}

} // namespace

std::vector<std::string> droppedItems(const QMimeData& data) {
    auto items = uriListItems(data);
    // A URI list holding nothing but comments counts as empty and falls back too.
    return items.empty() ? offeredItems(data) : items;
}

bool offersFiles(const QMimeData& data) {
    return data.hasFormat("text/uri-list") || data.hasFormat("x-special/gnome-copied-files");
}

std::vector<std::string> offeredItems(const QMimeData& data, bool* cut) {
    if (cut)
        *cut = false;
    if (data.hasFormat("x-special/gnome-copied-files")) {
        auto items = lines(data.data("x-special/gnome-copied-files"));
        if (!items.empty()) {
            if (cut)
                *cut = items.front() == "cut";
            items.erase(items.begin());
        }
        return items;
    }
    return uriListItems(data);
}

Selection read(const QMimeData& data, const Limits& limits, std::int64_t count,
               const std::function<std::int64_t()>& current) {
    // The items are fetched before decode starts, so its first check already notices a change that
    // happened during the fetch.
    const auto items = offeredItems(data);
    Selection selection;
    selection.boardCount = count;
    selection.paths = decode(
        std::int64_t(items.size()), limits,
        [&](std::int64_t index) { return std::optional(items[std::size_t(index)]); },
        [&] { return current() == count; });
    return selection;
}

} // namespace ferrowin::FilePasteboardIntake
