#pragma once
// Where a listing's rows lie by path while its database has no index of the paths: the place in
// the table of each row written, filed under 28 bits of a hash of its path. Paths may share them,
// so a look-up gives every place filed under them and the caller keeps the one whose row holds
// the path; a place whose row was rolled back, or taken by another path since, is passed over the
// same way. So finding a path stays exact, and a path never written seldom costs a read of the
// table (about one in 250 at a million rows).
//
// An open-addressed table of 8 bytes a slot (the hash's bits beside a place below 2^36), at most
// three quarters full: about 4 MB for 200,000 rows, 16 MB for a million.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ferrowin {

class ListingPathRows {
public:
    // Places count from 1, as SQLite's rows do; one outside 1…2^36 - 1 is refused with
    // "Listing sequence is exhausted.".
    void add(std::string_view path, std::int64_t row);
    // The places filed under the path's hash.
    std::vector<std::int64_t> candidates(std::string_view path) const;
    std::size_t size() const noexcept { return size_; }

private:
    static std::uint64_t fragmentOf(std::string_view path) noexcept;
    void insert(std::uint64_t slot) noexcept;
    void grow();

    // 0: empty; else the hash's top 28 bits above the place.
    std::vector<std::uint64_t> slots_;
    std::size_t size_ = 0;
};

} // namespace ferrowin
