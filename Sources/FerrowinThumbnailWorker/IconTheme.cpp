/*
 * Finds a PNG icon by reading theme indexes and icon caches directly. A lookup first builds the
 * chain of themes, pairing each parsed index with its cache, then tries every name against the
 * chain, joins the cache's images to the index's folders and picks the best folder for the size.
 * Throughout, an empty optional means that the caches cannot settle the question and ends the
 * lookup, while an empty list means only that this theme lacks the name. Images and entries point
 * into the chain, so it must stay alive and unmoved while they are used.
 */
#include "FerrowinThumbnailWorker/IconTheme.hpp"

#include "Platform/Descriptors/ReadAll.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileStatus/FileStatus.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

namespace ferrowin::thumbnails {
namespace {

// 16 << 20 is 16 MiB, the bound passed to readAll for indexes and caches alike.
constexpr std::size_t themeFileLimit = 16 << 20;
// Bits of an image's flags in the cache, not counts: flags of 6 mean that both a PNG and an SVG
// are there.
constexpr unsigned cachedPng = 4;
constexpr unsigned cachedSvg = 2;

// One size folder of a theme, as its index describes it.
struct IconFolder {
    enum class Kind { fixed, scalable, threshold };
    std::string name;
    // Stays threshold when the index gives no type or one that folderOf does not know.
    Kind kind = Kind::threshold;
    int size = 0;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;
    int scale = 1;

    // Folders of another scale never match outright and can be chosen only by distance. A
    // threshold folder of size 48 with threshold 2 matches 46 to 50.
    bool matches(int wanted) const {
        if (scale != 1)
            return false;
        switch (kind) {
        case Kind::fixed:
            return wanted == size;
        case Kind::scalable:
            return minSize <= wanted && wanted <= maxSize;
        case Kind::threshold:
            return size - threshold <= wanted && wanted <= size + threshold;
        }
        return false;
    }

    // Measured in real pixels, so the scale counts: a fixed folder of size 16 at scale 2 holds 32
    // pixel images and is 16 away from a wanted 48. A scalable folder covering 16 to 64 at scale 1
    // is 36 away from 100 and 0 away from anything inside its range.
    int distance(int wanted) const {
        switch (kind) {
        case Kind::fixed:
            return std::abs(size * scale - wanted);
        case Kind::scalable:
            if (wanted < minSize * scale)
                return minSize * scale - wanted;
            return wanted > maxSize * scale ? wanted - maxSize * scale : 0;
        case Kind::threshold:
            if (wanted < (size - threshold) * scale)
                return minSize * scale - wanted;
            return wanted > (size + threshold) * scale ? wanted - maxSize * scale : 0;
        }
        return 0;
    }
};

std::int64_t nanoseconds(const struct timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A theme file's bytes and the time it was last written, both through one descriptor.
struct ThemeFile {
    std::string bytes;
    std::int64_t modified = 0;
};

std::optional<ThemeFile> readThemeFile(const std::string& path) {
    // Holding one descriptor means that a file replaced by rename in the meantime cannot pair its
    // new bytes with the old file's time.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    ThemeFile file;
    if (!fd || ::fstat(fd.get(), &status) != 0 ||
        platform::readAll(fd.get(), file.bytes, themeFileLimit) != 0)
        return std::nullopt;
    file.modified = nanoseconds(status.st_mtim);
    return file;
}

// Splits at commas, trims the items and drops empty ones while keeping their order: "a, ,b," gives
// a and b.
std::vector<std::string> listValue(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        const auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\r'))
            item.remove_suffix(1);
        if (!item.empty())
            items.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

// The theme's index.theme: what it inherits and its size folders, in the index's order.
struct ThemeIndex {
    std::vector<std::string> inherits;
    std::vector<IconFolder> folders;

    static std::optional<ThemeIndex> read(const std::string& folder) {
        const auto file = readThemeFile(folder + "/index.theme");
        if (!file)
            return std::nullopt;
        using Section = std::unordered_map<std::string, std::string>;
        std::unordered_map<std::string, Section> sections;
        // Null until the first header, so key lines before it are ignored. The pointer survives
        // later insertions because unordered_map does not move its elements when it rehashes.
        Section* section = nullptr;
        std::string_view rest(file->bytes);
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (line.starts_with('[') && line.ends_with(']')) {
                // A header seen again continues the section already there.
                section = &sections[std::string(line.substr(1, line.size() - 2))];
            } else if (const auto equals = line.find('=');
                       section && equals != std::string_view::npos && !line.starts_with('#')) {
                std::string_view key = line.substr(0, equals);
                while (!key.empty() && key.back() == ' ')
                    key.remove_suffix(1);
                std::string_view value = line.substr(equals + 1);
                while (!value.empty() && value.front() == ' ')
                    value.remove_prefix(1);
                // emplace does not overwrite, so the first of several equal keys in a section
                // wins.
                section->emplace(std::string(key), std::string(value));
            }
        }
        const auto head = sections.find("Icon Theme");
        if (head == sections.end())
            return std::nullopt;
        ThemeIndex index;
        const auto value = [&head](const char* key) {
            const auto found = head->second.find(key);
            return found == head->second.end() ? std::string() : found->second;
        };
        index.inherits = listValue(value("Inherits"));
        // Scaled folders are appended after the plain ones. This order matters later, as
        // chosenEntry settles ties by it.
        auto names = listValue(value("Directories"));
        for (auto& scaled : listValue(value("ScaledDirectories")))
            names.push_back(std::move(scaled));
        // A listed folder without a section of its own, or without a usable Size, is left out
        // rather than failing the index.
        for (auto& name : names)
            if (const auto found = sections.find(name); found != sections.end())
                if (auto each = folderOf(std::move(name), found->second))
                    index.folders.push_back(std::move(*each));
        return index;
    }

    static std::optional<IconFolder>
    folderOf(std::string name, const std::unordered_map<std::string, std::string>& keys) {
        // Missing, non-numeric, negative and above 65536 all count as absent, so the caller's
        // default applies. Text after the digits is ignored: "48px" reads as 48.
        const auto number = [&keys](const char* key) -> std::optional<int> {
            const auto found = keys.find(key);
            if (found == keys.end())
                return std::nullopt;
            char* end = nullptr;
            const long parsed = std::strtol(found->second.c_str(), &end, 10);
            if (end == found->second.c_str() || parsed < 0 || parsed > 1 << 16)
                return std::nullopt;
            return int(parsed);
        };
        IconFolder folder;
        folder.name = std::move(name);
        const auto size = number("Size");
        if (!size)
            return std::nullopt;
        folder.size = *size;
        // A folder covers its own size whatever its bounds say.
        folder.minSize = std::min(folder.size, number("MinSize").value_or(folder.size));
        // With Size 48, a MaxSize of 32 is raised to 48, while 256 is kept.
        folder.maxSize = std::max(folder.size, number("MaxSize").value_or(folder.size));
        folder.threshold = number("Threshold").value_or(2);
        // A scale of 0 becomes 1, so that distance never multiplies by zero.
        folder.scale = std::max(1, number("Scale").value_or(1));
        if (const auto type = keys.find("Type"); type != keys.end()) {
            if (type->second == "Fixed")
                folder.kind = IconFolder::Kind::fixed;
            else if (type->second == "Scalable")
                folder.kind = IconFolder::Kind::scalable;
        }
        return folder;
    }
};

// A path that cannot be examined gives -1, which IconCache::read takes as a reason to reject the
// cache when a listed folder is concerned.
std::int64_t modifiedNanoseconds(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? nanoseconds(status.st_mtim) : -1;
}

// A theme's icon cache (GTK's "icon-theme.cache", big-endian): a hash of icon names, each with
// the folders that hold it and the kinds of file found there. A cache older than the theme
// folder or any folder it lists no longer tells what is installed, and is not used.
class IconCache {
public:
    struct Image {
        // A view into the cache's own bytes, valid only while that IconCache lives and is not
        // moved.
        std::string_view folder;
        unsigned flags;
    };

    static std::optional<IconCache> read(const std::string& themeFolder) {
        auto file = readThemeFile(themeFolder + "/icon-theme.cache");
        // Equal times count as current; only a cache strictly older than the folder is refused.
        if (!file || file->modified < modifiedNanoseconds(themeFolder))
            return std::nullopt;
        const std::int64_t written = file->modified;
        IconCache cache(std::move(file->bytes));
        // The major and minor format version. A file too short to hold them yields empty
        // optionals, which compare unequal and are refused too.
        if (cache.u16(0) != 1 || cache.u16(2) != 0)
            return std::nullopt;
        const auto count = cache.u32(cache.directories_);
        // Each listed folder costs a stat call below, so the count is bounded before the loop
        // trusts it.
        if (!count || *count > 1 << 16)
            return std::nullopt;
        for (std::uint32_t index = 0; index < *count; ++index) {
            const auto folder = cache.folder(index);
            if (!folder)
                return std::nullopt;
            const std::int64_t changed =
                modifiedNanoseconds(themeFolder + "/" + std::string(*folder));
            if (changed < 0 || changed > written)
                return std::nullopt;
        }
        return cache;
    }

    // The images of an icon; none when the cache is malformed.
    std::optional<std::vector<Image>> images(const std::string& name) const {
        // The table at hash_ starts with the number of buckets, followed by one offset for each.
        // Zero is refused because the modulo below divides by it.
        const auto buckets = u32(hash_);
        if (!buckets || *buckets == 0)
            return std::nullopt;
        // For a hash of 10 and 7 buckets the slot is 3, read at hash_ + 4 + 12. An icon record
        // holds the offset of the next one in its chain, then that of its name, then that of its
        // image list.
        auto icon = u32(hash_ + 4 + 4 * (nameHash(name) % *buckets));
        // 0xffffffff ends a chain. The step count stops a malformed chain that loops back on
        // itself, since a real one cannot have more records than the file has bytes.
        for (std::size_t steps = 0; icon && *icon != 0xffffffff; ++steps) {
            const auto iconName = text(u32(*icon + 4));
            if (!iconName || steps > bytes_.size())
                return std::nullopt;
            if (*iconName == name)
                return imageList(*icon);
            icon = u32(*icon);
        }
        // An empty optional here means that an offset led outside the file, unlike the end marker,
        // which means that the name is simply not in this cache.
        if (!icon)
            return std::nullopt;
        return std::vector<Image>();
    }

private:
    explicit IconCache(std::string bytes)
        : bytes_(std::move(bytes)), hash_(u32(4).value_or(0)), directories_(u32(8).value_or(0)) {}

    static std::uint32_t nameHash(const std::string& name) {
        // The cache's own hash, over signed characters.
        std::uint32_t hash = std::uint32_t(std::int32_t(static_cast<signed char>(name[0])));
        // Multiplies by 31 and adds the next character, wrapping at 32 bits: "ab" gives 97 * 31 +
        // 98 = 3105. It must agree with the cache's writer, or lookups search the wrong bucket.
        for (std::size_t at = 1; at < name.size(); ++at)
            hash = (hash << 5) - hash +
                   std::uint32_t(std::int32_t(static_cast<signed char>(name[at])));
        return hash;
    }

    std::optional<std::vector<Image>> imageList(std::uint32_t icon) const {
        const auto list = u32(icon + 8);
        const auto count = list ? u32(*list) : std::nullopt;
        // An image record takes 8 bytes, so a larger count cannot fit in the file and is refused
        // before any is read.
        if (!count || *count > bytes_.size() / 8)
            return std::nullopt;
        std::vector<Image> images;
        for (std::uint32_t index = 0; index < *count; ++index) {
            // Computed in 64 bits so that an offset beyond the 32-bit range is refused instead of
            // wrapping round to a valid one. Only the first four bytes of a record, folder index
            // and flags, are read.
            const std::uint64_t at = std::uint64_t(*list) + 4 + 8 * std::uint64_t(index);
            const auto folderIndex = at <= 0xffffffff ? u16(std::uint32_t(at)) : std::nullopt;
            const auto flags = at <= 0xffffffff ? u16(std::uint32_t(at) + 2) : std::nullopt;
            const auto name = folderIndex ? folder(*folderIndex) : std::nullopt;
            if (!name || !flags)
                return std::nullopt;
            images.push_back({*name, *flags});
        }
        return images;
    }

    std::optional<std::string_view> folder(std::uint32_t index) const {
        const auto count = u32(directories_);
        if (!count || index >= *count)
            return std::nullopt;
        return text(u32(directories_ + 4 + 4 * index));
    }

    // Takes the optional that u32 returns, so a failed offset read passes through as a failure.
    // The string must end in a zero byte inside the file.
    std::optional<std::string_view> text(std::optional<std::uint32_t> at) const {
        if (!at || *at >= bytes_.size())
            return std::nullopt;
        const auto end = bytes_.find('\0', *at);
        if (end == std::string::npos)
            return std::nullopt;
        return std::string_view(bytes_).substr(*at, end - *at);
    }

    std::optional<std::uint16_t> u16(std::uint32_t at) const {
        // Widened first, since an offset near 0xffffffff would wrap to a small number and pass the
        // test.
        if (std::uint64_t(at) + 2 > bytes_.size())
            return std::nullopt;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data()) + at;
        return std::uint16_t(b[0] << 8 | b[1]);
    }

    std::optional<std::uint32_t> u32(std::uint32_t at) const {
        if (std::uint64_t(at) + 4 > bytes_.size())
            return std::nullopt;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data()) + at;
        // Each byte is widened before shifting, because a first byte of 128 or more shifted by 24
        // does not fit in an int.
        return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
               b[3];
    }

    // Must stay the first member: the constructor reads the two offsets below out of these bytes.
    std::string bytes_;
    std::uint32_t hash_;
    std::uint32_t directories_;
};

struct CachedTheme {
    std::string name;
    ThemeIndex index;
    IconCache cache;
};

std::optional<CachedTheme> cachedTheme(const IconThemeSearch& search, const std::string& name) {
    // Starts at 1 because the first folder is the one used. A theme found in a later folder as
    // well could have icons there that the first folder's cache does not list.
    for (std::size_t other = 1; other < search.folders.size(); ++other) {
        struct statx status {};
        if (platform::fileStatus(search.folders[other] + "/" + name, true, status) == 0)
            return std::nullopt;
    }
    const std::string folder = search.folders.front() + "/" + name;
    auto index = ThemeIndex::read(folder);
    auto cache = index ? IconCache::read(folder) : std::nullopt;
    if (!cache)
        return std::nullopt;
    return CachedTheme{name, std::move(*index), std::move(*cache)};
}

// The theme, what it inherits (depth first, in the order it names them) and the fallback
// theme; none unless each has an index and a valid cache in the first folder and none of them
// lies in another folder too.
std::optional<std::vector<CachedTheme>> themeChain(const IconThemeSearch& search) {
    if (search.folders.empty())
        return std::nullopt;
    std::vector<CachedTheme> chain;
    std::vector<std::string> visited;
    const auto walk = [&](const auto& self, const std::string& name) -> bool {
        // A theme already visited counts as success, which ends inheritance cycles and keeps the
        // fallback from being added twice when another theme inherits it.
        if (std::find(visited.begin(), visited.end(), name) != visited.end())
            return true;
        visited.push_back(name);
        auto theme = cachedTheme(search, name);
        if (!theme)
            return false;
        // Copied before the theme is moved away, and not referred to inside the chain, since the
        // recursion appends to that vector and may reallocate it.
        const auto parents = theme->index.inherits;
        chain.push_back(std::move(*theme));
        return std::all_of(parents.begin(), parents.end(),
                           [&](const std::string& parent) { return self(self, parent); });
    };
    if (!walk(walk, search.theme) || !walk(walk, search.fallback))
        return std::nullopt;
    return chain;
}

struct ThemeEntry {
    // Points into the theme's index, so the chain must outlive the entry.
    const IconFolder* folder;
    bool png;
};

// The images of the name in the theme's own folders: PNG files first, each group in the
// index's order, as a theme lookup ranks them.
std::optional<std::vector<ThemeEntry>> entriesOf(const CachedTheme& theme,
                                                 const std::string& name) {
    const auto images = theme.cache.images(name);
    if (!images)
        return std::nullopt;
    std::vector<ThemeEntry> pngs;
    std::vector<ThemeEntry> svgs;
    // The index's folders form the outer loop so that entries follow its order and not the
    // cache's. A folder in the cache that the index does not list contributes nothing.
    for (const auto& folder : theme.index.folders)
        for (const auto& image : *images)
            if (image.folder == folder.name) {
                if (image.flags & cachedPng)
                    pngs.push_back({&folder, true});
                if (image.flags & cachedSvg)
                    svgs.push_back({&folder, false});
            }
    pngs.insert(pngs.end(), svgs.begin(), svgs.end());
    return pngs;
}

// Needs at least one entry. The first folder that matches wins; failing that, the strict
// comparison keeps the earlier of two equally near ones: for size 24 with fixed folders 16 and 32,
// both 8 away, the one listed first is taken.
const ThemeEntry& chosenEntry(const std::vector<ThemeEntry>& entries, int size) {
    for (const auto& entry : entries)
        if (entry.folder->matches(size))
            return entry;
    const ThemeEntry* nearest = &entries.front();
    for (const auto& entry : entries)
        if (entry.folder->distance(size) < nearest->folder->distance(size))
            nearest = &entry;
    return *nearest;
}

} // namespace

const IconThemeSearch& systemIconThemes() {
    static const IconThemeSearch search{
        {"/usr/share/icons", "/usr/share/pixmaps"}, "Adwaita", "hicolor"};
    return search;
}

std::optional<std::string> cachedThemeIcon(const IconThemeSearch& search,
                                           const std::vector<std::string>& names, int size) {
    // Built anew on each call, so the caches are checked against the folders on disk every time.
    const auto chain = themeChain(search);
    if (!chain)
        return std::nullopt;
    for (const auto& name : names)
        for (std::string candidate = name; !candidate.empty();) {
            // All themes are tried with one candidate before it is shortened, and all shortened
            // forms of a name before the next name: "a-b-c" is followed by "a-b" and then "a".
            for (const auto& theme : *chain) {
                const auto entries = entriesOf(theme, candidate);
                if (!entries)
                    return std::nullopt;
                if (entries->empty())
                    continue;
                const ThemeEntry& entry = chosenEntry(*entries, size);
                // The search stops here instead of trying the next theme, because this theme's
                // choice is an SVG and a PNG from further down the chain would be a different
                // answer.
                if (!entry.png)
                    return std::nullopt;
                return search.folders.front() + "/" + theme.name + "/" + entry.folder->name + "/" +
                       candidate + ".png";
            }
            // Not in any theme: the name without its last dash-separated part.
            const auto dash = candidate.rfind('-');
            // Without a dash the candidate becomes empty, which ends the inner loop and moves on
            // to the next name.
            candidate.resize(dash == std::string::npos ? 0 : dash);
        }
    return std::nullopt;
}

} // namespace ferrowin::thumbnails
