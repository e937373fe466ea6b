#include "Listing/ListingSnapshot.hpp"

#include "Listing/ListingPageSource.hpp"
#include "Platform/Process/ParallelParts.hpp"

#include <stdexcept>

namespace ferrowin {

namespace {

std::uint32_t tagOf(std::size_t hash) {
    return static_cast<std::uint32_t>(hash >> 32);
}

// A large index reads its rows' hashes (made on the first read) on several threads, at least
// this many to each.
constexpr std::size_t rowsPerIndexPart = 16'384;

} // namespace

ListingIndex::ListingIndex(const ListingRows& rows) {
    if (rows.isEmpty())
        return;
    if (rows.count() >= Slot::empty)
        throw std::length_error("too many listing rows for one index");
    auto table = std::make_shared<Table>();
    table->rows = rows;
    std::size_t capacity = 8;
    while (capacity * 3 < static_cast<std::size_t>(rows.count()) * 4)
        capacity *= 2;
    table->cells.resize(capacity);
    const std::size_t mask = capacity - 1;
    // The hashes are read in parts at once; the table is filled in row order.
    const auto count = static_cast<std::size_t>(rows.count());
    std::vector<std::size_t> hashes(count);
    const std::size_t parts = listingparts::partsFor(count, rowsPerIndexPart);
    listingparts::inParts(parts, [&](std::size_t part) {
        const auto last = listingparts::partStart(count, parts, part + 1);
        for (auto p = listingparts::partStart(count, parts, part); p < last; ++p)
            hashes[p] = rows[std::int64_t(p)].pathHash();
    });
    // Each part fills its share of the cells with the rows whose hash lands there, in row order;
    // a row whose probe would run past the share's end is left to one last pass, which fills
    // those in row order too. Cells never empty again, so every row stays reachable from where
    // its hash lands.
    auto& cells = table->cells;
    std::vector<std::vector<std::uint32_t>> past(parts);
    listingparts::inParts(parts, [&](std::size_t part) {
        const auto low = listingparts::partStart(capacity, parts, part);
        const auto high = listingparts::partStart(capacity, parts, part + 1);
        for (std::uint32_t position = 0; position < count; ++position) {
            auto i = hashes[position] & mask;
            if (i < low || i >= high)
                continue;
            while (i < high && cells[i].position != Slot::empty)
                ++i;
            if (i == high)
                past[part].push_back(position);
            else
                cells[i] = Slot{position, tagOf(hashes[position])};
        }
    });
    for (const auto& left : past) {
        for (const std::uint32_t position : left) {
            auto i = hashes[position] & mask;
            while (cells[i].position != Slot::empty)
                i = (i + 1) & mask;
            cells[i] = Slot{position, tagOf(hashes[position])};
        }
    }
    table_ = std::move(table);
}

std::optional<std::int64_t> ListingIndex::position(std::string_view path, std::size_t hash) const {
    if (!table_)
        return std::nullopt;
    const auto& cells = table_->cells;
    const std::size_t mask = cells.size() - 1;
    const auto tag = tagOf(hash);
    for (auto i = hash & mask; cells[i].position != Slot::empty; i = (i + 1) & mask) {
        if (cells[i].tag == tag && table_->rows[cells[i].position]->path == path)
            return cells[i].position;
    }
    return std::nullopt;
}

const ListingSnapshot& ListingSnapshot::empty() {
    static const ListingSnapshot snapshot = [] {
        ListingSnapshot s;
        s.id = Uuid::random();
        return s;
    }();
    return snapshot;
}

std::int64_t ListingSnapshot::count() const noexcept {
    return pageSource ? pageSource->count() : items.count();
}

} // namespace ferrowin
