#pragma once
// The proof that a tree holds exactly some earlier data: a manifest of every item by relative
// path, kind, permission bits and content (a file's SHA-256, a link's target), stored in a
// checkpoint folder under the hash of its own bytes. A previous destination is described before
// anything moves, and its backup is removed only item by item against that description, so a
// backup that differs in any way is kept.

#include "Codec/JsonCodec.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowin::ReplacementBackupProof {

struct Item {
    std::string path; // "" for the root, else "/" and the path below it
    std::string kind; // "file", "folder" or "link"
    std::int64_t mode = 0;
    std::int64_t size = 0;
    std::string content; // lower-case hexadecimal SHA-256 of a file; the target of a link

    static constexpr auto jsonFields() {
        using I = Item;
        using json::field;
        return std::tuple{field("path", &I::path), field("kind", &I::kind),
                          field("mode", &I::mode), field("size", &I::size),
                          field("content", &I::content)};
    }
    bool operator==(const Item&) const = default;
};

struct Manifest {
    std::vector<Item> items; // sorted by path, the root first

    static constexpr auto jsonFields() {
        using json::field;
        return std::tuple{field("items", &Manifest::items)};
    }
    bool operator==(const Manifest&) const = default;
};

using Progress = std::function<void()>;

// The manifest of the item at root (a folder with everything below it). Throws when the item is
// missing, unreadable or holds a special file.
Manifest describe(const std::string& root, const Progress& progress = {});

// Writes the manifest of `item` to `folder`/`name` on stable storage; returns the name and the
// hash of the written bytes.
std::pair<std::string, std::string> capture(const std::string& item, const std::string& folder,
                                            const std::string& name,
                                            const Progress& progress = {});

// The manifest stored at `folder`/`name`, refused unless its bytes have the recorded hash.
Manifest load(const std::string& folder, const std::string& name, const std::string& hash);

// Removes the tree at root deepest first; each item is proved to equal its manifest item just
// before it goes, and `afterRemoval` runs after each removal (what it throws stops the removal
// with the rest kept). Throws "The replacement backup changed or could not be verified; the
// remaining backup has been kept.\nItem: <path>" on any difference.
void removeVerified(const std::string& root, const Manifest& manifest,
                    const std::function<void()>& afterRemoval = {});

} // namespace ferrowin::ReplacementBackupProof
