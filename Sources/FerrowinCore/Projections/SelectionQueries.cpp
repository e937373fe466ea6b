/*
 * Answers selection queries by testing rows one by one and collecting the paths that pass.
 * predicate turns a query into a single function, choosing the test by kind and adding visibility,
 * and ListingSelectionEvaluator runs it over the rows. The per-kind functions also work directly
 * on a vector of items. Tests that depend on the kind of file compare the item's flags with the
 * type bits in its entry identity, so an item without that identity fails them. Name patterns and
 * the inverse need only the name or the path.
 */
#include "Projections/SelectionQueries.hpp"

#include "Codec/Utf8.hpp"
#include "Text/Unicode.hpp"

#include <sys/stat.h>

#include <charconv>

namespace ferrowin {
namespace {

template <typename Number>
std::optional<Number> parsed(std::string_view text) {
    Number value{};
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The number must fill the whole text: "33188" parses, while "33188x", " 33188" and an empty
    // piece give nothing. A value too large for Number, such as 70000 for 16 bits, also gives
    // nothing.
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// "a::b" gives "a", "", "b" when empty pieces are kept and "a", "b" when they are not. The pieces
// are views into the text, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, bool keepEmpty) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(':', start);
        // Without a further colon, npos as the length takes the rest of the text as the last
        // piece.
        const auto piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (keepEmpty || !piece.empty())
            pieces.push_back(piece);
        if (end == std::string_view::npos)
            return pieces;
        start = end + 1;
    }
}

bool isRegular(const FileItem& item) {
    return recordedFileType(item) == S_IFREG;
}

// The version string records a regular file of the item's size: 11 fields, mode third and size
// seventh.
bool versionAgrees(const FileItem& item) {
    if (!item->metadataVersion)
        return false;
    // Empty fields are kept because the fields are found by position; dropping one would shift the
    // mode and the size.
    const auto fields = split(*item->metadataVersion, true);
    if (fields.size() != 11)
        return false;
    const auto mode = parsed<std::uint16_t>(fields[2]);
    const auto size = parsed<std::int64_t>(fields[6]);
    // A mode of 33188 is octal 100644, whose type bits are those of a regular file. The recorded
    // size must also equal the item's, so a version string with another size does not confirm the
    // item.
    return mode && (*mode & S_IFMT) == S_IFREG && size && *size == item->size;
}

// Extensions match as typed text does (case and diacritics folded, canonical equivalents
// equal); type identifiers are exact.
bool sameExtension(std::string_view a, std::string_view b) {
    // Plain equality comes first and spares both foldings when the bytes already agree.
    return a == b || text::foldedIgnoringDiacritics(a) == text::foldedIgnoringDiacritics(b);
}
bool sameIdentifier(std::string_view a, std::string_view b) {
    return a == b;
}

// An item without a key never matches, not even a reference that also lacks one: that case returns
// the empty set at once. The reference gets no special treatment, so its path is in the result
// only if it is among the items and visible.
template <typename Key, typename Same>
std::set<std::string> sameKeyPaths(const FileItem& reference, const std::vector<FileItem>& items,
                                   bool showHidden, Key key, Same same) {
    std::set<std::string> result;
    const auto wanted = key(reference);
    if (!wanted)
        return result;
    for (const auto& item : items) {
        if (!visible(item, showHidden))
            continue;
        const auto own = key(item);
        if (own && same(*own, *wanted))
            result.insert(item->path);
    }
    return result;
}

template <typename Test>
std::set<std::string> matchingPaths(const std::vector<FileItem>& items, Test test) {
    std::set<std::string> result;
    for (const auto& item : items)
        if (test(item))
            result.insert(item->path);
    return result;
}

// Length of the UTF-8 sequence that starts at text[at] (the text is valid UTF-8).
std::size_t scalarLength(std::string_view text, std::size_t at) {
    // Continuation bytes have the form 10xxxxxx, so the loop stops at the next lead byte or the
    // end. For "é", stored as C3 A9, the length is 2.
    auto end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return end - at;
}

} // namespace

std::optional<std::uint16_t> recordedFileType(const FileItem& item) {
    if (!item->entryIdentity)
        return std::nullopt;
    const auto pieces = split(*item->entryIdentity, false);
    if (pieces.empty())
        return std::nullopt;
    // The mode is the last non-empty piece: "1:2:33188" yields 33188, reduced below to the
    // regular-file bits. As empty pieces were dropped, a trailing colon changes nothing.
    const auto type = parsed<std::uint16_t>(pieces.back());
    if (!type)
        return std::nullopt;
    return static_cast<std::uint16_t>(*type & S_IFMT);
}

bool visible(const FileItem& item, bool showHidden) {
    return showHidden || !item->hidden;
}

bool SelectItemTypesSelection::matches(const FileItem& item, Kind kind, bool showHidden) {
    // Links are refused for both kinds, so a link that is also flagged as a directory does not
    // count as a folder.
    if (!visible(item, showHidden) || item->isSymlink)
        return false;
    if (kind == Kind::folders)
        return item->isDirectory && recordedFileType(item) == S_IFDIR;
    return !item->isDirectory && isRegular(item);
}

std::set<std::string> SelectItemTypesSelection::paths(Kind kind, const std::vector<FileItem>& items,
                                                      bool showHidden) {
    return matchingPaths(items, [&](const FileItem& i) { return matches(i, kind, showHidden); });
}

bool SelectEmptyFilesSelection::matches(const FileItem& item, bool showHidden) {
    // A size of 0 is not enough: the entry identity must record a regular file, and the version
    // string must record a regular file of size 0 as well.
    return visible(item, showHidden) && !item->isDirectory && !item->isSymlink && item->size == 0 &&
           isRegular(item) && versionAgrees(item);
}

bool SelectEmptyFilesSelection::contains(const std::vector<FileItem>& items, bool showHidden) {
    for (const auto& item : items)
        if (matches(item, showHidden))
            return true;
    return false;
}

std::set<std::string> SelectEmptyFilesSelection::paths(const std::vector<FileItem>& items,
                                                       bool showHidden) {
    return matchingPaths(items, [&](const FileItem& i) { return matches(i, showHidden); });
}

bool SelectSymbolicLinksSelection::matches(const FileItem& item, bool showHidden) {
    return visible(item, showHidden) && item->isSymlink && recordedFileType(item) == S_IFLNK;
}

bool SelectSymbolicLinksSelection::contains(const std::vector<FileItem>& items, bool showHidden) {
    for (const auto& item : items)
        if (matches(item, showHidden))
            return true;
    return false;
}

std::set<std::string> SelectSymbolicLinksSelection::paths(const std::vector<FileItem>& items,
                                                          bool showHidden) {
    return matchingPaths(items, [&](const FileItem& i) { return matches(i, showHidden); });
}

std::optional<std::string> SameExtensionSelection::fileExtension(const FileItem& item) {
    if (item->isDirectory || item->isSymlink || !isRegular(item))
        return std::nullopt;
    std::string_view path = item->path;
    // Trailing slashes go first, or the name after the last slash would be empty. A lone "/" is
    // left as it is.
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A leading dot or a final dot makes no extension: ".profile" and "notes." give nothing,
    // "archive.tar.gz" gives "gz" and "PHOTO.JPG" gives "jpg".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return std::nullopt;
    return text::lowercased(name.substr(dot + 1));
}

std::set<std::string> SameExtensionSelection::paths(const FileItem& reference,
                                                    const std::vector<FileItem>& items,
                                                    bool showHidden) {
    return sameKeyPaths(reference, items, showHidden, fileExtension, sameExtension);
}

std::optional<std::string> SameFileTypeSelection::typeIdentifier(const FileItem& item) {
    if (item->isDirectory || item->isSymlink || !isRegular(item))
        return std::nullopt;
    // An identifier counts only once it is marked as resolved. Trimming serves the blank test
    // alone; the value returned keeps its spaces, and sameIdentifier compares it exactly.
    if (item->typeIsResolved != true || !item->typeIdentifier ||
        text::trimmed(*item->typeIdentifier).empty())
        return std::nullopt;
    return item->typeIdentifier;
}

std::set<std::string> SameFileTypeSelection::paths(const FileItem& reference,
                                                   const std::vector<FileItem>& items,
                                                   bool showHidden) {
    return sameKeyPaths(reference, items, showHidden, typeIdentifier, sameIdentifier);
}

NamePattern::NamePattern(std::string_view pattern)
    : pattern_(text::foldedIgnoringDiacritics(pattern)) {}

// Pattern "a*b?" on "axbbc": the star first takes "x", then "b?" fits "bb" but leaves "c" over.
// The search returns to the star, which now takes "xb", and "b?" fits "bc". Only the last star
// needs remembering, since it can absorb whatever an earlier one might have taken instead.
bool NamePattern::matches(std::string_view name) const {
    const auto folded = text::foldedIgnoringDiacritics(name);
    const std::string_view subject = folded;
    const std::string_view pattern = pattern_;
    // Greedy matching with one backtrack point: the last "*" seen.
    std::size_t p = 0, s = 0;
    std::size_t starP = std::string_view::npos, starS = 0;
    while (s < subject.size()) {
        // The star is tested before literal characters, so in a pattern it is always a wildcard,
        // even where the name itself contains one. It starts by matching nothing.
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starS = s;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            s += scalarLength(subject, s);
        } else if (p < pattern.size() && pattern[p] == subject[s]) {
            ++p;
            ++s;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            // The star grows by a whole character, not a byte, so the retry never starts inside a
            // UTF-8 sequence, where "?" would take a fragment for a character.
            starS += scalarLength(subject, starS);
            s = starS;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest; any other leftover means the name was too short. An
    // empty pattern therefore matches only an empty name.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The inner tests are called with hidden items allowed, because the wrapper returned at the end
// decides visibility once for every kind.
std::function<bool(const FileItem&)> ListingSelectionQuery::predicate(bool showHidden) const {
    using K = Kind;
    std::function<bool(const FileItem&)> inner;
    switch (kind) {
    case K::files:
    case K::folders: {
        const auto which = kind == K::files ? SelectItemTypesSelection::Kind::files
                                            : SelectItemTypesSelection::Kind::folders;
        inner = [which](const FileItem& i) {
            return SelectItemTypesSelection::matches(i, which, true);
        };
        break;
    }
    case K::emptyFiles:
        inner = [](const FileItem& i) { return SelectEmptyFilesSelection::matches(i, true); };
        break;
    case K::symbolicLinks:
        inner = [](const FileItem& i) { return SelectSymbolicLinksSelection::matches(i, true); };
        break;
    case K::sameExtension: {
        if (text.empty())
            return [](const FileItem&) { return false; };
        // The wanted text is folded once and each row's extension as it is tested. Extensions
        // carry no dot, so "jpg" can match but ".jpg" cannot.
        inner = [wanted = text::foldedIgnoringDiacritics(text)](const FileItem& i) {
            const auto own = SameExtensionSelection::fileExtension(i);
            return own && text::foldedIgnoringDiacritics(*own) == wanted;
        };
        break;
    }
    case K::sameFileType:
        if (text.empty())
            return [](const FileItem&) { return false; };
        inner = [wanted = text](const FileItem& i) {
            const auto own = SameFileTypeSelection::typeIdentifier(i);
            return own && *own == wanted;
        };
        break;
    case K::names:
        inner = [pattern = NamePattern(text)](const FileItem& i) {
            return pattern.matches(i->name);
        };
        break;
    case K::inverted:
        // The set is captured by reference, so the query must outlive the returned function and
        // keep its paths unchanged meanwhile. The other kinds carry their own copies of what they
        // need.
        inner = [&set = selectedPaths](const FileItem& i) { return !set.contains(i->path); };
        break;
    }
    // Visibility is tested first, so a hidden row never reaches the inner test unless hidden items
    // are shown.
    return [showHidden, inner = std::move(inner)](const FileItem& item) {
        return visible(item, showHidden) && inner(item);
    };
}

std::set<std::string>
ListingSelectionEvaluator::paths(const ListingSelectionQuery& query, const ListingRows& rows,
                                 bool showHidden, const std::function<void()>& checkCancellation) {
    if (checkCancellation)
        checkCancellation();
    // The query is the caller's and lives through this call, as the inverted test requires.
    const auto test = query.predicate(showHidden);
    std::set<std::string> result;
    for (const auto& item : rows) {
        if (checkCancellation)
            checkCancellation();
        if (test(item))
            result.insert(item->path);
    }
    return result;
}

ListingSelectionAvailability ListingSelectionEvaluator::availability(const ListingRows& rows,
                                                                     bool showHidden) {
    ListingSelectionAvailability flags;
    for (const auto& item : rows) {
        // Once a flag is set, its test is skipped for the remaining rows. The loop ends early only
        // when both are set, so a listing that lacks either kind is read to its end.
        flags.emptyFiles = flags.emptyFiles || SelectEmptyFilesSelection::matches(item, showHidden);
        flags.symbolicLinks =
            flags.symbolicLinks || SelectSymbolicLinksSelection::matches(item, showHidden);
        if (flags.emptyFiles && flags.symbolicLinks)
            break;
    }
    return flags;
}

} // namespace ferrowin
