#pragma once
// The rows of one listing in display order, kept in blocks of 256. Copies share the blocks, and
// replacing rows copies only the blocks that hold them, so a snapshot that patches a few rows of
// a large listing costs memory in proportion to what it changed.

#include "Model/FileItem.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

namespace ferrowin {

class ListingRows;

// Positions over ListingRows; reading goes through the rows' own bounds check.
class ListingRowsIterator {
public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = FileItem;
    using difference_type = std::int64_t;
    using reference = const FileItem&;
    using pointer = const FileItem*;

    ListingRowsIterator() = default;
    ListingRowsIterator(const ListingRows* rows, std::int64_t position)
        : rows_(rows), position_(position) {}

    reference operator*() const;
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    std::int64_t position() const noexcept { return position_; }

    ListingRowsIterator& operator++() {
        ++position_;
        return *this;
    }
    ListingRowsIterator operator++(int) { return ListingRowsIterator(rows_, position_++); }
    ListingRowsIterator& operator--() {
        --position_;
        return *this;
    }
    ListingRowsIterator operator--(int) { return ListingRowsIterator(rows_, position_--); }
    ListingRowsIterator& operator+=(difference_type n) {
        position_ += n;
        return *this;
    }
    ListingRowsIterator& operator-=(difference_type n) {
        position_ -= n;
        return *this;
    }
    friend ListingRowsIterator operator+(ListingRowsIterator i, difference_type n) {
        return i += n;
    }
    friend ListingRowsIterator operator+(difference_type n, ListingRowsIterator i) {
        return i += n;
    }
    friend ListingRowsIterator operator-(ListingRowsIterator i, difference_type n) {
        return i -= n;
    }
    friend difference_type operator-(const ListingRowsIterator& a, const ListingRowsIterator& b) {
        return a.position_ - b.position_;
    }
    friend bool operator==(const ListingRowsIterator& a, const ListingRowsIterator& b) {
        return a.position_ == b.position_;
    }
    friend auto operator<=>(const ListingRowsIterator& a, const ListingRowsIterator& b) {
        return a.position_ <=> b.position_;
    }

private:
    const ListingRows* rows_ = nullptr;
    std::int64_t position_ = 0;
};

class ListingRows {
public:
    static constexpr int blockShift = 8;
    static constexpr std::int64_t blockSize = std::int64_t(1) << blockShift; // 256
    // Every block but the last holds exactly blockSize rows; no block is empty.
    using Block = std::vector<FileItem>;
    using BlockList = std::vector<std::shared_ptr<const Block>>;

    using Iterator = ListingRowsIterator;

    ListingRows() = default;
    ListingRows(std::initializer_list<FileItem> items);
    // Takes the items in order; moves them out of a container passed as an rvalue.
    template <std::ranges::input_range R>
    requires(!std::same_as<std::remove_cvref_t<R>, ListingRows> &&
             std::convertible_to<std::ranges::range_reference_t<R>,
                                 FileItem>) explicit ListingRows(R&& items) {
        constexpr bool owned =
            !std::is_lvalue_reference_v<R> && !std::ranges::view<std::remove_cvref_t<R>>;
        Builder builder;
        for (auto&& item : items) {
            if constexpr (owned)
                builder.append(std::move(item));
            else
                builder.append(item);
        }
        *this = std::move(builder).finish();
    }

    // Rows already in blocks (made apart, on several threads); std::invalid_argument when a
    // block is empty or larger than blockSize, or one but the last is not full.
    static ListingRows fromBlocks(BlockList blocks);

    std::int64_t count() const noexcept { return count_; }
    bool isEmpty() const noexcept { return count_ == 0; }

    // The row at 0 <= position < count(); std::out_of_range otherwise.
    const FileItem& operator[](std::int64_t position) const;

    Iterator begin() const noexcept;
    Iterator end() const noexcept;
    // The rows at first <= position < last, a view over this value; bounds within 0 ... count().
    std::ranges::subrange<Iterator> slice(std::int64_t first, std::int64_t last) const;

    // New rows in which each listed position holds the given item, applied in order (a later
    // pair for a position wins). Blocks no pair touches stay shared with these rows.
    ListingRows replacing(const std::vector<std::pair<std::int64_t, FileItem>>& changes) const;

    const BlockList& blocks() const noexcept;

    friend bool operator==(const ListingRows& a, const ListingRows& b);

private:
    class Builder {
    public:
        void append(FileItem item);
        ListingRows finish() &&;

    private:
        BlockList blocks_;
        std::shared_ptr<Block> current_;
        std::int64_t count_ = 0;
    };

    void checkPosition(std::int64_t position) const {
        if (position < 0 || position >= count_)
            throwOutOfRange(position);
    }
    [[noreturn]] void throwOutOfRange(std::int64_t position) const;

    // Shared by copies; absent when there is no row.
    std::shared_ptr<const BlockList> blocks_;
    std::int64_t count_ = 0;
};

inline const FileItem& ListingRows::operator[](std::int64_t position) const {
    checkPosition(position);
    return (
        *(*blocks_)[static_cast<std::size_t>(position >> blockShift)])[position & (blockSize - 1)];
}

inline const FileItem& ListingRowsIterator::operator*() const {
    return (*rows_)[position_];
}

inline ListingRows::Iterator ListingRows::begin() const noexcept {
    return Iterator(this, 0);
}
inline ListingRows::Iterator ListingRows::end() const noexcept {
    return Iterator(this, count_);
}

} // namespace ferrowin
