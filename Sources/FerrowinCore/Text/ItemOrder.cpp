#include "Text/ItemOrder.hpp"

#include "Text/Collation.hpp"
#include "Text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace ferrowin {
namespace {

template <class T>
int compareNumbers(T a, T b) {
    return (a > b) - (a < b);
}

// Times are finite in practice; a NaN orders before every number so the order stays strict.
int compareTimes(double a, double b) {
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA || nanB)
        return static_cast<int>(nanB) - static_cast<int>(nanA);
    return compareNumbers(a, b);
}

int compareNamedIds(const std::optional<std::string>& nameA, std::uint32_t idA,
                    const std::optional<std::string>& nameB, std::uint32_t idB) {
    if (!nameA && !nameB)
        return compareNumbers(idA, idB);
    const std::string textA = nameA ? *nameA : std::to_string(idA);
    const std::string textB = nameB ? *nameB : std::to_string(idB);
    return text::localizedStandardCompare(textA, textB);
}

} // namespace

int compareByKey(SortKey key, const FileItemFields& a, const FileItemFields& b) {
    switch (key) {
    case SortKey::name:
        return text::localizedStandardCompare(a.name, b.name);
    case SortKey::size:
        return compareNumbers(a.size, b.size);
    case SortKey::type:
        return text::localizedStandardCompare(a.type, b.type);
    case SortKey::modified:
        return compareTimes(a.modified, b.modified);
    case SortKey::created:
        return compareTimes(a.created, b.created);
    case SortKey::accessed:
        return compareTimes(a.accessed, b.accessed);
    case SortKey::owner:
        return compareNamedIds(a.ownerName, a.owner, b.ownerName, b.owner);
    case SortKey::group:
        return compareNamedIds(a.groupName, a.group, b.groupName, b.group);
    case SortKey::permissions:
        return compareNumbers(a.permissions, b.permissions);
    case SortKey::location:
        return text::localizedStandardCompare(a.path, b.path);
    }
    return 0;
}

namespace {

// The one order of items, given how the sort key compares two of them.
template <class Compare>
bool orderedBy(const FileSortOrder& order, const FileItemFields& a, const FileItemFields& b,
               Compare compare) {
    if (order.foldersFirst && a.isDirectory != b.isDirectory)
        return a.isDirectory;
    if (const int c = compare(); c != 0)
        return order.ascending ? c < 0 : c > 0;
    // Ties go by path, always increasing.
    return comparePaths(a.path, b.path) < 0;
}

} // namespace

bool ordered(const FileSortOrder& order, const FileItemFields& a, const FileItemFields& b) {
    return orderedBy(order, a, b, [&] { return compareByKey(order.key, a, b); });
}

bool ordered(const FileSortOrder& order, const FileItem& a, const FileItem& b) {
    const auto text = SortKeys::collatedText(order.key);
    if (!text)
        return orderedBy(order, a.fields(), b.fields(),
                         [&] { return compareByKey(order.key, a.fields(), b.fields()); });
    return ordered(order, sortingKey(a, *text), a, sortingKey(b, *text), b);
}

// The keys' heads decide most comparisons without the fields or the key bytes.
bool ordered(const FileSortOrder& order, const FileItem::SortingKey& keyA, const FileItem& a,
             const FileItem::SortingKey& keyB, const FileItem& b) {
    if (order.foldersFirst && keyA.folder != keyB.folder)
        return keyA.folder;
    int c = (keyA.prefix > keyB.prefix) - (keyA.prefix < keyB.prefix);
    if (c == 0)
        c = text::compareKeys(keyA.bytes(), keyB.bytes());
    if (c != 0)
        return order.ascending ? c < 0 : c > 0;
    return comparePaths(a->path, b->path) < 0;
}

namespace {

// A row of the key sort: eight bytes of the row's key from the depth the sort has reached, as
// one big-endian number (zero-padded past the key's end), and the row's place in the input.
struct KeyChunk {
    std::uint64_t bytes;
    std::uint32_t row;
};

std::uint64_t chunkAt(std::string_view key, std::size_t offset) noexcept {
    std::uint64_t value = 0;
    if (offset < key.size())
        std::memcpy(&value, key.data() + offset, std::min<std::size_t>(8, key.size() - offset));
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap64(value);
    return value;
}

// Sorts by the keys eight bytes at a time: the rows sort by their chunks alone, and only a run
// of equal chunks reads its keys again, once per row, from the first byte at which any two of
// them differ, instead of every comparison reading two keys from wherever they lie; keys that
// share a long beginning (the paths of one folder) skip it at once. Keys hold no zero byte, so
// a key that ends within a chunk orders before every longer key it begins, as the bytes
// compare; a run of equal keys is ordered by path and then by place.
class ChunkSort {
public:
    ChunkSort(std::span<const KeyedItem> rows, bool ascending)
        : rows_(rows), ascending_(ascending) {}

    // [first, last) holds the chunks at `offset` of every row's key.
    void sort(KeyChunk* first, KeyChunk* last, std::size_t offset) const {
        if (last - first < 2)
            return;
        if (last - first >= radixRows)
            radixSort(first, last);
        else if (ascending_)
            std::sort(first, last,
                      [](const KeyChunk& a, const KeyChunk& b) { return a.bytes < b.bytes; });
        else
            std::sort(first, last,
                      [](const KeyChunk& a, const KeyChunk& b) { return a.bytes > b.bytes; });
        for (KeyChunk* run = first; run != last;) {
            KeyChunk* end = run + 1;
            while (end != last && end->bytes == run->bytes)
                ++end;
            if (end - run > 1)
                sortRun(run, end, offset + 8);
            run = end;
        }
    }

private:
    // From this many rows on, a range sorts by the chunks' bytes a byte at a time, least
    // significant first: a few passes over the chunks instead of the comparisons' mispredicted
    // branches.
    static constexpr std::ptrdiff_t radixRows = 1024;
    // How far ahead of the row whose key it reads a pass over a run asks for the next keys: a
    // run's keys lie wherever their items were made.
    static constexpr std::ptrdiff_t keyLookahead = 8;

    std::string_view keyOf(const KeyChunk& chunk) const { return rows_[chunk.row].key.bytes(); }

    // Brings the key of the row `keyLookahead` places on into the cache, and the keyed row
    // twice as far on, whose key pointer that read needs.
    void prefetchAhead(const KeyChunk* chunk, const KeyChunk* last) const {
        if (last - chunk > 2 * keyLookahead)
            __builtin_prefetch(&rows_[chunk[2 * keyLookahead].row]);
        if (last - chunk > keyLookahead)
            __builtin_prefetch(rows_[chunk[keyLookahead].row].key.key);
    }

    // Orders the range by bytes alone, stably; only the byte places where the chunks differ
    // take a pass. A descending order sorts the complements.
    void radixSort(KeyChunk* first, KeyChunk* last) const {
        const std::size_t count = static_cast<std::size_t>(last - first);
        const std::uint64_t flip = ascending_ ? 0 : ~std::uint64_t(0);
        std::array<std::array<std::size_t, 256>, 8> counts{};
        for (const KeyChunk* chunk = first; chunk != last; ++chunk) {
            const std::uint64_t bytes = chunk->bytes ^ flip;
            for (std::size_t place = 0; place < 8; ++place)
                ++counts[place][(bytes >> (8 * place)) & 0xFF];
        }
        // Rows that share a long beginning often share the whole chunk: they need no pass, and
        // no room for one.
        std::unique_ptr<KeyChunk[]> scratch;
        KeyChunk* from = first;
        KeyChunk* to = nullptr;
        for (std::size_t place = 0; place < 8; ++place) {
            auto& histogram = counts[place];
            const unsigned shift = static_cast<unsigned>(8 * place);
            if (histogram[((first->bytes ^ flip) >> shift) & 0xFF] == count)
                continue; // every chunk has the same byte here
            if (!scratch) {
                scratch = std::make_unique_for_overwrite<KeyChunk[]>(count);
                to = scratch.get();
            }
            std::size_t offset = 0;
            for (auto& bucket : histogram)
                offset += std::exchange(bucket, offset);
            for (const KeyChunk* chunk = from; chunk != from + count; ++chunk)
                to[histogram[((chunk->bytes ^ flip) >> shift) & 0xFF]++] = *chunk;
            std::swap(from, to);
        }
        if (from != first)
            std::copy(from, from + count, first);
    }

    // The rows' keys agree on their first `known` bytes (or end together within them).
    void sortRun(KeyChunk* first, KeyChunk* last, std::size_t known) const {
        for (const KeyChunk* chunk = first; chunk != last && chunk - first < 2 * keyLookahead;
             ++chunk)
            __builtin_prefetch(&rows_[chunk->row]);
        const std::string_view lead = keyOf(*first);
        std::size_t common = lead.size();
        bool sameSize = true;
        for (const KeyChunk* chunk = first + 1; chunk != last; ++chunk) {
            prefetchAhead(chunk, last);
            const std::string_view key = keyOf(*chunk);
            const std::size_t limit = std::min(common, key.size());
            common = commonPrefix(lead, key, std::min(known, limit), limit);
            sameSize = sameSize && key.size() == lead.size();
        }
        if (sameSize && common == lead.size()) {
            sortTies(first, last);
            return;
        }
        for (KeyChunk* chunk = first; chunk != last; ++chunk) {
            prefetchAhead(chunk, last);
            chunk->bytes = chunkAt(keyOf(*chunk), common);
        }
        sort(first, last, common);
    }

    // How far a and b agree from `from` on, up to `limit`.
    static std::size_t commonPrefix(std::string_view a, std::string_view b, std::size_t from,
                                    std::size_t limit) noexcept {
        std::size_t at = from;
        while (at + 8 <= limit && std::memcmp(a.data() + at, b.data() + at, 8) == 0)
            at += 8;
        while (at < limit && a[at] == b[at])
            ++at;
        return at;
    }

    // Ties go by path, always increasing; rows of the same path keep their places. Each path is
    // found once, before the comparisons, which then read only its bytes.
    void sortTies(KeyChunk* first, KeyChunk* last) const {
        struct Tie {
            std::string_view path;
            std::uint32_t row;
        };
        std::vector<Tie> ties;
        ties.reserve(static_cast<std::size_t>(last - first));
        for (const KeyChunk* chunk = first; chunk != last; ++chunk)
            ties.push_back({rows_[chunk->row].item->fields().path, chunk->row});
        std::sort(ties.begin(), ties.end(), [](const Tie& a, const Tie& b) {
            const int c = comparePaths(a.path, b.path);
            return c != 0 ? c < 0 : a.row < b.row;
        });
        for (const Tie& tie : ties)
            (first++)->row = tie.row;
    }

    std::span<const KeyedItem> rows_;
    bool ascending_;
};

// The rows' places in the order `ordered` gives, rows it finds equal in their given sequence.
std::vector<KeyChunk> sortedPlaces(std::span<const KeyedItem> rows, const FileSortOrder& order) {
    std::vector<KeyChunk> chunks(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        chunks[i] = {rows[i].key.prefix, static_cast<std::uint32_t>(i)};
    KeyChunk* const first = chunks.data();
    KeyChunk* const last = first + chunks.size();
    KeyChunk* const folders =
        order.foldersFirst
            ? std::partition(first, last,
                             [&](const KeyChunk& chunk) { return rows[chunk.row].key.folder; })
            : first;
    const ChunkSort sort(rows, order.ascending);
    sort.sort(first, folders, 0);
    sort.sort(folders, last, 0);
    return chunks;
}

} // namespace

void sortKeyed(std::span<KeyedItem> rows, const FileSortOrder& order) {
    if (rows.size() < 2)
        return;
    if (rows.size() > UINT32_MAX) {
        std::stable_sort(rows.begin(), rows.end(), KeyedItemOrder{order});
        return;
    }
    std::vector<KeyedItem> sorted;
    sorted.reserve(rows.size());
    for (const KeyChunk& chunk : sortedPlaces(rows, order))
        sorted.push_back(rows[chunk.row]);
    std::copy(sorted.begin(), sorted.end(), rows.begin());
}

void sortItems(std::vector<FileItem>& items, const FileSortOrder& order) {
    const auto text = SortKeys::collatedText(order.key);
    if (!text || items.size() < 2 || items.size() > UINT32_MAX) {
        std::stable_sort(items.begin(), items.end(), ItemOrder{order});
        return;
    }
    std::vector<KeyedItem> keyed;
    keyed.reserve(items.size());
    for (FileItem& item : items)
        keyed.push_back({sortingKey(item, *text), &item});
    // The keyed rows stand where their items stand: the places order the items themselves.
    const auto places = sortedPlaces(keyed, order);
    keyed = {};
    std::vector<FileItem> sorted;
    sorted.reserve(items.size());
    for (const KeyChunk& chunk : places)
        sorted.push_back(std::move(items[chunk.row]));
    items = std::move(sorted);
}

int comparePaths(std::string_view a, std::string_view b) noexcept {
    // The same path twice (one item compared with itself, or listed twice) needs no
    // normalisation.
    if (a == b)
        return 0;
    try {
        if (const int c = text::compareCanonical(a, b); c != 0)
            return c;
    } catch (...) {
        // Normalisation that fails for want of memory leaves the bytes to decide.
    }
    return a.compare(b);
}

} // namespace ferrowin
