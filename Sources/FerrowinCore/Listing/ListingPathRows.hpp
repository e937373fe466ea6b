#pragma once
// Where a listing's rows lie by path while its database has no index of the paths: the place in
// the table of each row written, under a 64-bit hash of its path. Two paths may share a hash, so
// a look-up gives every place filed under it and the caller keeps the one whose row holds the
// path; a place whose row was rolled back, or taken by another path since, is passed over the
// same way. So finding a path stays exact, and a path never written costs no read of the table.
//
// An open-addressed table of 16 bytes a slot, at most three quarters full: about 8 MB for 200,000
// rows.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ferrowin {

class ListingPathRows {
public:
    void add(std::string_view path, std::int64_t row);
    // The places filed under the path's hash.
    std::vector<std::int64_t> candidates(std::string_view path) const;
    std::size_t size() const noexcept { return size_; }

private:
    struct Slot {
        // 0: empty; a path whose hash is 0 is filed under 1.
        std::uint64_t hash = 0;
        std::int64_t row = 0;
    };
    static std::uint64_t hashOf(std::string_view path) noexcept;
    void insert(std::uint64_t hash, std::int64_t row) noexcept;
    void grow();

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

} // namespace ferrowin
