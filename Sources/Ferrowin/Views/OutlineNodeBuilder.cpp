/*
 * Builds the nodes of one outline level as work on the actor's strand. The listing path wraps each
 * row's item in a node, taking over the old node where the item is unchanged, and fills a path
 * index beside the list; the paged path makes one placeholder for each row number. Each call fills
 * a result of its own and hands it back whole, so calls share nothing.
 */
#include "Views/OutlineNodeBuilder.hpp"

#include "Listing/StrandCall.hpp"

#include <cassert>

namespace ferrowin {

namespace {

PreparedOutlineNodes buildOutlineNodes(const ListingRows& rows, const FileNodeIndex& reusing,
                                       CancellationFlag cancelled) {
    PreparedOutlineNodes result;
    result.nodes.reserve(std::size_t(rows.count()));
    result.index.reserve(std::size_t(rows.count()));
    for (std::int64_t i = 0; i < rows.count(); ++i) {
        // Row 0 is checked too, so a call cancelled early builds no node; 600 rows are checked at
        // 0, 256 and 512.
        if (i % OutlineNodeBuilder::cancellationStride == 0)
            checkCancelled(cancelled);
        const FileItem& item = rows[i];
        // An old node is kept only if its path is known and its item equals the new one; otherwise
        // the row gets a new object.
        FileNodePtr node;
        if (!reusing.empty())
            if (const auto found = reusing.find(item->path); found != reusing.end())
                if (const auto old = found->second->item(); old && *old == item)
                    node = found->second;
        if (!node)
            node = std::make_shared<FileNode>(item);
        result.nodes.push_back(node);
        // The later of two rows of one path wins, keyed by its own path.
        result.index.erase(node->fixedPath());
        // Emplace leaves an existing entry alone, and assigning a new node under the old key would
        // leave that key viewing the older node's string.
        result.index.emplace(node->fixedPath(), std::move(node));
    }
    // Catches a cancellation that came after the last stride check.
    checkCancelled(cancelled);
    return result;
}

PreparedOutlineNodes buildPagedNodes(std::int64_t count, const std::string& loading,
                                     CancellationFlag cancelled) {
    PreparedOutlineNodes result;
    result.nodes.reserve(std::size_t(count));
    for (std::int64_t i = 0; i < count; ++i) {
        if (i % OutlineNodeBuilder::cancellationStride == 0)
            checkCancelled(cancelled);
        result.nodes.push_back(FileNode::paged(i, loading));
    }
    return result;
}

} // namespace

Awaitable<PreparedOutlineNodes> OutlineNodeBuilder::prepare(ListingRows rows,
                                                            FileNodeIndex reusing) {
    // The lambda owns both arguments, so the work does not depend on the caller's objects.
    return callOnStrand<PreparedOutlineNodes>(
        strand(), [rows = std::move(rows), reusing = std::move(reusing)](CancellationFlag c) {
            return buildOutlineNodes(rows, reusing, c);
        });
}

Awaitable<PreparedOutlineNodes> OutlineNodeBuilder::preparePaged(std::int64_t count,
                                                                 std::string loading) {
    assert(count >= 0);
    // No rows, no cancellation check: the strand call would check before its body.
    if (count == 0)
        co_return PreparedOutlineNodes{};
    // Made before the wait: g++ 12 destroys the captures of a lambda built inside a co_await
    // expression twice.
    auto body = [count, loading = std::move(loading)](CancellationFlag c) {
        return buildPagedNodes(count, loading, c);
    };
    auto prepared = co_await callOnStrand<PreparedOutlineNodes>(strand(), std::move(body));
    co_return prepared;
}

} // namespace ferrowin
