#pragma once
// Turns the rows of one outline level into nodes away from the main thread, keeping the node
// objects of the previous build for items that did not change, and makes the placeholders of a
// paged listing. An actor without state: calls run one at a time on its strand and stop, with
// the cancellation error and no partial result, when the calling task is cancelled (checked
// once every 256 rows).

#include "Listing/ListingRows.hpp"
#include "Runtime/Actor.hpp"
#include "Views/FileNode.hpp"

#include <cstdint>
#include <string>

namespace ferrowin {

class OutlineNodeBuilder final : public Actor {
public:
    static constexpr std::int64_t cancellationStride = 256;

    explicit OutlineNodeBuilder(asio::any_io_executor executor) : Actor(std::move(executor)) {}

    // One node per row, in order; `reusing` is the previous index of the same level. When two
    // rows share a path both stay in the list and the index keeps the later one.
    Awaitable<PreparedOutlineNodes> prepare(ListingRows rows, FileNodeIndex reusing);
    // `count` placeholders showing `loading`; the index stays empty.
    Awaitable<PreparedOutlineNodes> preparePaged(std::int64_t count, std::string loading);
};

} // namespace ferrowin
