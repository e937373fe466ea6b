/*
 * Remembers paths as bits in a growing list of layers, without storing the paths. A path added is
 * hashed and marked in the newest layer, after a larger one is opened if that layer is full; a
 * query asks the layers in turn until one says maybe. Both reach the bits through the same probe
 * sequence, which depends on the hash and the layer's word count, so that count must stay fixed
 * once a layer holds a path.
 */
#include "Listing/ListingPathFilter.hpp"

#include <functional>

namespace ferrowin {
namespace {

constexpr std::size_t wordsPerBlock = 8;
constexpr int bitsPerPath = 8;
// Bits of the filter per path of its capacity.
constexpr std::size_t bitsPerCapacity = 12;

std::uint64_t pathHash(std::string_view path) noexcept {
    return std::hash<std::string_view>{}(path);
}

// The next probe from the previous one (a multiply-xorshift step), so that one hash of the path
// yields the block and every bit in it.
std::uint64_t nextProbe(std::uint64_t x) noexcept {
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 32;
    return x;
}

template <class Visit>
void probes(std::size_t blocks, std::uint64_t hash, Visit visit) noexcept {
    std::uint64_t x = nextProbe(hash);
    const std::size_t block = static_cast<std::size_t>(x % blocks) * wordsPerBlock;
    for (int i = 0; i < bitsPerPath; ++i) {
        // Zero maps to itself in nextProbe, so adding i keeps the sequence from sticking there.
        x = nextProbe(x + static_cast<std::uint64_t>(i));
        // Nine bits pick one of the block's 512: 130 is bit 2 of its third word.
        const auto bit = static_cast<unsigned>(x & 511);
        if (!visit(block + bit / 64, std::uint64_t{1} << (bit % 64)))
            return;
    }
}

} // namespace

void ListingPathFilter::set(Layer& layer, std::uint64_t hash) noexcept {
    probes(layer.words.size() / wordsPerBlock, hash, [&](std::size_t word, std::uint64_t mask) {
        layer.words[word] |= mask;
        return true;
    });
    // Counts calls, not distinct paths: a path added twice uses up capacity twice.
    ++layer.added;
}

bool ListingPathFilter::test(const Layer& layer, std::uint64_t hash) noexcept {
    bool all = true;
    probes(layer.words.size() / wordsPerBlock, hash, [&](std::size_t word, std::uint64_t mask) {
        all = (layer.words[word] & mask) != 0;
        return all;
    });
    return all;
}

void ListingPathFilter::add(std::string_view path) {
    if (layers_.empty() || layers_.back().added >= layers_.back().capacity) {
        Layer layer;
        layer.capacity = layers_.empty() ? firstCapacity : layers_.back().capacity * 2;
        // Rounds up to whole 512-bit blocks: 16,384 paths take 196,608 bits, which is 384 blocks.
        const std::size_t blocks = (layer.capacity * bitsPerCapacity + 511) / 512;
        layer.words.assign(blocks * wordsPerBlock, 0);
        layers_.push_back(std::move(layer));
    }
    set(layers_.back(), pathHash(path));
}

bool ListingPathFilter::mayContain(std::string_view path) const noexcept {
    const auto hash = pathHash(path);
    for (const auto& layer : layers_) {
        if (test(layer, hash))
            return true;
    }
    return false;
}

} // namespace ferrowin
