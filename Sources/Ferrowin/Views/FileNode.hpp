#pragma once
// One row of the expandable list: a file row carrying an item, a message row carrying only a
// text (loading, an error, a limit notice), or the placeholder of one row of a paged listing
// whose item has not been read yet. Nodes are shared objects: two rows are the same row only
// when they are the same node. The item is the only field that changes after construction; it
// is read and written under the node's own lock, because a rebuild on the node builder's
// executor may read it while the main thread patches it.

#include "Model/FileItem.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ferrowin {

class FileNode {
public:
    // A file row.
    explicit FileNode(FileItem item);
    // A message row.
    static std::shared_ptr<FileNode> message(std::string text);
    // The placeholder of row `rootRow` of a paged listing, showing `loading` until its item
    // arrives.
    static std::shared_ptr<FileNode> paged(std::int64_t rootRow, std::string loading);

    FileNode(const FileNode&) = delete;
    FileNode& operator=(const FileNode&) = delete;

    // The item's path; empty for a message row and for a placeholder without an item.
    std::string path() const;
    // The message text; absent for a file row and for a placeholder that has its item.
    std::optional<std::string> message() const;
    // A copy of the item, taken under the lock.
    std::optional<FileItem> item() const;
    bool hasItem() const;
    const std::optional<std::int64_t>& rootRow() const noexcept { return rootRow_; }
    // The path a file row was made with; empty for the other kinds.
    const std::string& fixedPath() const noexcept { return fixedPath_; }
    // A file row of a folder, or a placeholder (whose item may be one): only these can have
    // rows below them. Fixed at construction, so asking takes no lock.
    bool mayHaveChildren() const noexcept { return mayHaveChildren_; }

    // A placeholder's item arrived (or, absent, went away again); other nodes ignore it.
    void setPagedMetadata(std::optional<FileItem> item);
    // Fresher details of the same row.
    void updateMetadata(FileItem item);

private:
    struct Construct {};

public:
    FileNode(Construct, std::optional<std::string> message, std::optional<std::int64_t> rootRow);

private:
    mutable std::mutex lock_;
    std::optional<FileItem> value_;
    const std::optional<std::string> fixedMessage_;
    const std::string fixedPath_;
    const std::optional<std::int64_t> rootRow_;
    const bool mayHaveChildren_;
};

using FileNodePtr = std::shared_ptr<FileNode>;
// One outline level's nodes by path. A key views the path its node holds, so an index costs no
// copy of a path; a node stays alive as long as an index holds it.
using FileNodeIndex = std::unordered_map<std::string_view, FileNodePtr>;

// What the node builder hands back for one outline level.
struct PreparedOutlineNodes {
    std::vector<FileNodePtr> nodes;
    FileNodeIndex index;
};

} // namespace ferrowin
