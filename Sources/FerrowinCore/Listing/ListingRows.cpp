/*
 * Builds, patches and compares immutable lists of rows held in shared, fixed-size blocks. Rows
 * arrive one by one through the builder or as finished blocks, and both ways leave every block but
 * the last full. Finding a row by shifting and masking its position depends on that, as does
 * comparing two lists block by block. A patched list gets its own list of block pointers and
 * copies only the blocks it writes to, so the rows it came from never change.
 */
#include "Listing/ListingRows.hpp"

#include <stdexcept>
#include <string>

namespace ferrowin {

void ListingRows::Builder::append(FileItem item) {
    if (!current_) {
        current_ = std::make_shared<Block>();
        current_->reserve(blockSize);
    }
    current_->push_back(std::move(item));
    ++count_;
    // Moving the full block out leaves current_ null, so the next append starts a new one: 600
    // rows end as blocks of 256, 256 and 88.
    if (static_cast<std::int64_t>(current_->size()) == blockSize)
        blocks_.push_back(std::move(current_));
}

ListingRows ListingRows::Builder::finish() && {
    if (current_)
        blocks_.push_back(std::move(current_));
    ListingRows rows;
    rows.count_ = count_;
    if (!blocks_.empty())
        rows.blocks_ = std::make_shared<const BlockList>(std::move(blocks_));
    return rows;
}

ListingRows::ListingRows(std::initializer_list<FileItem> items) {
    Builder builder;
    for (const auto& item : items)
        builder.append(item);
    *this = std::move(builder).finish();
}

ListingRows ListingRows::fromBlocks(BlockList blocks) {
    ListingRows rows;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto size = blocks[b] ? static_cast<std::int64_t>(blocks[b]->size()) : 0;
        // A null block counts as empty and is refused too. Sizes 256, 256, 40 pass; 256, 40, 256
        // do not, since positions past the short block would lead to the wrong rows.
        if (size == 0 || size > blockSize || (b + 1 < blocks.size() && size != blockSize))
            throw std::invalid_argument("listing rows in blocks of other sizes than " +
                                        std::to_string(blockSize));
        rows.count_ += size;
    }
    if (!blocks.empty())
        rows.blocks_ = std::make_shared<const BlockList>(std::move(blocks));
    return rows;
}

void ListingRows::throwOutOfRange(std::int64_t position) const {
    throw std::out_of_range("listing row " + std::to_string(position) + " is outside 0..<" +
                            std::to_string(count_));
}

std::ranges::subrange<ListingRows::Iterator> ListingRows::slice(std::int64_t first,
                                                                std::int64_t last) const {
    // first may equal last, even at count_, which gives an empty range. The iterators point at
    // this object, so it must outlive the range.
    if (first < 0 || first > last || last > count_)
        throw std::out_of_range("listing rows " + std::to_string(first) + "..<" +
                                std::to_string(last) + " are outside 0..." +
                                std::to_string(count_));
    return {Iterator(this, first), Iterator(this, last)};
}

ListingRows
ListingRows::replacing(const std::vector<std::pair<std::int64_t, FileItem>>& changes) const {
    if (changes.empty())
        return *this;
    // With no rows blocks_ is null and every position is out of range, so this throws before the
    // pointer is read.
    if (isEmpty())
        throwOutOfRange(changes.front().first);
    // Copies the block pointers, not the rows. A bad position further on throws while only this
    // new list has been written to.
    auto list = std::make_shared<BlockList>(*blocks_);
    // The blocks this call has copied already, so a second pair for a block writes in place.
    std::vector<Block*> owned(list->size(), nullptr);
    for (const auto& [position, item] : changes) {
        checkPosition(position);
        // Position 600 lies in block 2 (600 >> 8) at offset 88 (600 & 255).
        const auto b = static_cast<std::size_t>(position >> blockShift);
        if (!owned[b]) {
            auto copy = std::make_shared<Block>(*(*list)[b]);
            // The raw pointer allows writing where the list holds the block as const; the list
            // keeps the block alive.
            owned[b] = copy.get();
            (*list)[b] = std::move(copy);
        }
        (*owned[b])[position & (blockSize - 1)] = item;
    }
    ListingRows rows;
    rows.blocks_ = std::move(list);
    rows.count_ = count_;
    return rows;
}

const ListingRows::BlockList& ListingRows::blocks() const noexcept {
    static const BlockList none;
    return blocks_ ? *blocks_ : none;
}

bool operator==(const ListingRows& a, const ListingRows& b) {
    if (a.count_ != b.count_)
        return false;
    // Also settles two empty lists, whose pointers are both null, so the dereferences below are
    // reached only with rows on both sides.
    if (a.blocks_ == b.blocks_)
        return true;
    // Equal counts mean equal block boundaries: every block but the last is full.
    const auto& left = *a.blocks_;
    const auto& right = *b.blocks_;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Comparing the pointers first spares the rows of a shared block, so a patched copy is
        // compared only where its blocks were replaced.
        if (left[i] != right[i] && *left[i] != *right[i])
            return false;
    }
    return true;
}

} // namespace ferrowin
