#include "Listing/ListingSnapshot.hpp"

namespace ferrowin {

ListingIndex::ListingIndex(const ListingRows& rows) {
    if (rows.isEmpty())
        return;
    auto table = std::make_shared<Table>();
    table->rows = rows;
    table->positions.reserve(static_cast<std::size_t>(rows.count()));
    std::int64_t position = 0;
    for (const auto& block : rows.blocks()) {
        for (const auto& item : *block)
            table->positions.emplace(item->path, position++);
    }
    table_ = std::move(table);
}

std::optional<std::int64_t> ListingIndex::position(std::string_view path) const {
    if (!table_)
        return std::nullopt;
    const auto found = table_->positions.find(path);
    if (found == table_->positions.end())
        return std::nullopt;
    return found->second;
}

std::int64_t ListingIndex::count() const noexcept {
    return table_ ? static_cast<std::int64_t>(table_->positions.size()) : 0;
}

const ListingSnapshot& ListingSnapshot::empty() {
    static const ListingSnapshot snapshot = [] {
        ListingSnapshot s;
        s.id = Uuid::random();
        return s;
    }();
    return snapshot;
}

} // namespace ferrowin
