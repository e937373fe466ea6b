#pragma once
// The paths a spilled listing has written to its database, as a filter that may answer "maybe"
// for a path never added but never "no" for one that was: a batch's merge looks up only the
// paths that may already be stored, where a fresh folder's rows would each cost a search of the
// path index that finds nothing.
//
// Layers of doubling capacity keep the false answers near one in a hundred however many paths
// arrive, at about 12 bits a path.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ferrowin {

class ListingPathFilter {
public:
    void add(std::string_view path);
    bool mayContain(std::string_view path) const noexcept;
    void clear() noexcept { layers_.clear(); }

private:
    // Each path sets a few bits of one 64-byte block of a layer, so a query reads one cache
    // line per layer.
    struct Layer {
        std::vector<std::uint64_t> words;
        std::size_t capacity = 0;
        std::size_t added = 0;
    };
    static constexpr std::size_t firstCapacity = 16'384;
    static void set(Layer& layer, std::uint64_t hash) noexcept;
    static bool test(const Layer& layer, std::uint64_t hash) noexcept;

    std::vector<Layer> layers_;
};

} // namespace ferrowin
