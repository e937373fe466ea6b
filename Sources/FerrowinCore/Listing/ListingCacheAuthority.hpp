#pragma once
// The root of the listing cache's proof of ownership: the authority folder
// "Tarnquill-ListingCache-v1" below the cache parent, holding the 32-byte key ".key", and the
// authenticated receipt (".owner") of every listing folder, which names each file the folder may
// hold by device and inode. Only what a receipt proves is ever deleted.

#include "Codec/Data.hpp"
#include "Codec/JsonCodec.hpp"
#include "Listing/ListingCancellation.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

// One file or folder, by device and inode.
struct ListingCacheFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    static constexpr auto jsonFields() {
        using F = ListingCacheFile;
        return std::tuple{json::field("device", &F::device), json::field("inode", &F::inode)};
    }
    bool operator==(const ListingCacheFile&) const = default;
};

struct ListingCacheReceipt {
    std::int64_t version = 1;
    ListingCacheFile directory;
    std::map<std::string, ListingCacheFile> files;

    static constexpr auto jsonFields() {
        using R = ListingCacheReceipt;
        return std::tuple{json::field("version", &R::version),
                          json::field("directory", &R::directory), json::field("files", &R::files)};
    }
    bool operator==(const ListingCacheReceipt&) const = default;
};

// The stored form of a receipt: its JSON body and the HMAC-SHA256 of exactly those bytes.
struct ListingCacheEnvelope {
    Data body;
    Data authentication;

    static constexpr auto jsonFields() {
        using E = ListingCacheEnvelope;
        return std::tuple{json::field("body", &E::body),
                          json::field("authentication", &E::authentication)};
    }
};

struct ListingCacheAuthority {
    static constexpr const char* rootName = "Tarnquill-ListingCache-v1";
    static constexpr std::size_t receiptLimit = 16384;

    std::string parent; // resolved
    std::string root;
    ListingCacheFile identity;
    std::vector<std::uint8_t> key;

    // Opens (or with create, makes) the authority below parent; nothing when it does not exist
    // and create is false. Waits about half a second at most for the key lock.
    static std::optional<ListingCacheAuthority> open(const std::string& parent, bool create,
                                                     CancellationFlag cancelled = nullptr);

    // The root again, proved to be the recorded folder; -1 otherwise. The caller closes it.
    int openRoot() const noexcept;

    std::string encoded(const ListingCacheReceipt& receipt) const;
    ListingCacheReceipt receipt(std::string_view stored) const;

    // The whole contents of a small open file.
    static std::string readSmall(int fd, std::size_t limit);
    // Writes the bytes from offset 0 and cuts the file to them.
    static void writeAll(std::string_view bytes, int fd);
    // The names of an open folder in directory order, without "." and "..".
    static std::vector<std::string> names(int directory, std::size_t limit);
    static const std::set<std::string>& dataNames();
};

// A POSIX error with the code: errno when it is one, else EIO.
[[noreturn]] void throwPosix(int code);

} // namespace ferrowin
