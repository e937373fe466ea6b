/*
 * Keeps row numbers in a linearly probed hash table, each packed into one word with part of its
 * path's hash. Adding a row grows the table if needed, then takes the first empty slot from the
 * home the hash part gives; a look-up walks from the same home to the first empty slot, gathering
 * the rows whose part matches. Slots are never removed singly, so no gap can cut a walk short.
 */
#include "Listing/ListingPathRows.hpp"

#include "Model/ServiceError.hpp"

#include <functional>

namespace ferrowin {
namespace {

constexpr std::size_t firstCapacity = 16'384;
constexpr int placeBits = 36;
constexpr std::uint64_t placeMask = (std::uint64_t{1} << placeBits) - 1;

// The part of a path's hash a slot keeps, the top 28 bits; it alone decides where the slot is
// filed, so that the table can grow without the paths.
std::uint64_t fragment(std::uint64_t hash) noexcept {
    return hash >> placeBits;
}

// The mask is the table's size less one, which needs a power of two: the size starts at 16,384 and
// only doubles.
std::size_t home(std::uint64_t fragment, std::size_t mask) noexcept {
    return static_cast<std::size_t>(fragment * 0x9e3779b97f4a7c15ull >> 20) & mask;
}

} // namespace

std::uint64_t ListingPathRows::fragmentOf(std::string_view path) noexcept {
    return fragment(std::hash<std::string_view>{}(path));
}

void ListingPathRows::insert(std::uint64_t slot) noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(slot >> placeBits, mask);; i = (i + 1) & mask) {
        if (slots_[i] == 0) {
            slots_[i] = slot;
            return;
        }
    }
}

void ListingPathRows::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? firstCapacity : old.size() * 2, 0);
    for (const auto slot : old) {
        if (slot != 0)
            insert(slot);
    }
}

void ListingPathRows::add(std::string_view path, std::int64_t row) {
    // A row of at least 1 keeps the slot non-zero even when the fragment is 0, so it can't pass
    // for an empty one.
    if (row < 1 || static_cast<std::uint64_t>(row) > placeMask)
        throw ServiceError("Listing sequence is exhausted.");
    // Some slots must stay empty, or the loops in insert and candidates would not end. With 16,384
    // slots the 12,289th add doubles the table; with none, the first add allocates it.
    if ((size_ + 1) * 4 > slots_.size() * 3)
        grow();
    insert(fragmentOf(path) << placeBits | static_cast<std::uint64_t>(row));
    ++size_;
}

std::vector<std::int64_t> ListingPathRows::candidates(std::string_view path) const {
    std::vector<std::int64_t> rows;
    if (slots_.empty())
        return rows;
    const std::uint64_t wanted = fragmentOf(path);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(wanted, mask); slots_[i] != 0; i = (i + 1) & mask) {
        if (slots_[i] >> placeBits == wanted)
            rows.push_back(static_cast<std::int64_t>(slots_[i] & placeMask));
    }
    return rows;
}

} // namespace ferrowin
