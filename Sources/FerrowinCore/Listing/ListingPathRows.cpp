#include "Listing/ListingPathRows.hpp"

#include <functional>

namespace ferrowin {
namespace {

constexpr std::size_t firstCapacity = 16'384;

// The slot a hash starts probing at: its high bits mixed down, so that hashes that differ only
// there spread too.
std::size_t home(std::uint64_t hash, std::size_t mask) noexcept {
    return static_cast<std::size_t>((hash ^ (hash >> 29)) * 0x9e3779b97f4a7c15ull >> 7) & mask;
}

} // namespace

std::uint64_t ListingPathRows::hashOf(std::string_view path) noexcept {
    const std::uint64_t hash = std::hash<std::string_view>{}(path);
    return hash == 0 ? 1 : hash;
}

void ListingPathRows::insert(std::uint64_t hash, std::int64_t row) noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(hash, mask);; i = (i + 1) & mask) {
        if (slots_[i].hash == 0) {
            slots_[i] = {hash, row};
            return;
        }
    }
}

void ListingPathRows::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? firstCapacity : old.size() * 2, Slot{});
    for (const auto& slot : old) {
        if (slot.hash != 0)
            insert(slot.hash, slot.row);
    }
}

void ListingPathRows::add(std::string_view path, std::int64_t row) {
    if ((size_ + 1) * 4 > slots_.size() * 3)
        grow();
    insert(hashOf(path), row);
    ++size_;
}

std::vector<std::int64_t> ListingPathRows::candidates(std::string_view path) const {
    std::vector<std::int64_t> rows;
    if (slots_.empty())
        return rows;
    const std::uint64_t hash = hashOf(path);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(hash, mask); slots_[i].hash != 0; i = (i + 1) & mask) {
        if (slots_[i].hash == hash)
            rows.push_back(slots_[i].row);
    }
    return rows;
}

} // namespace ferrowin
