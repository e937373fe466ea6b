/*
 * Implements the three kinds of row with one class, told apart by which constant fields are filled
 * at construction. Only value_ changes later, so the lock is taken for it alone and the constants
 * are read without it.
 */
#include "Views/FileNode.hpp"

namespace ferrowin {

// The item is copied into value_, not moved, because the two initialisers after it still read it.
FileNode::FileNode(FileItem item)
    : value_(item), fixedPath_(item->path), mayHaveChildren_(item->isDirectory) {}

// make_shared needs a public constructor; the private Construct tag keeps other code on the
// factories message and paged.
FileNode::FileNode(Construct, std::optional<std::string> message,
                   std::optional<std::int64_t> rootRow)
    : fixedMessage_(std::move(message)), rootRow_(rootRow), mayHaveChildren_(rootRow.has_value()) {}

std::shared_ptr<FileNode> FileNode::message(std::string text) {
    return std::make_shared<FileNode>(Construct{}, std::move(text), std::nullopt);
}

std::shared_ptr<FileNode> FileNode::paged(std::int64_t rootRow, std::string loading) {
    return std::make_shared<FileNode>(Construct{}, std::move(loading), rootRow);
}

std::string FileNode::path() const {
    if (!rootRow_)
        return fixedPath_;
    std::lock_guard guard(lock_);
    return value_ ? (*value_)->path : fixedPath_;
}

std::optional<std::string> FileNode::message() const {
    if (!rootRow_)
        return fixedMessage_;
    std::lock_guard guard(lock_);
    // The loading text gives way once an item is set, and returns if setPagedMetadata clears it.
    return value_ ? std::nullopt : fixedMessage_;
}

std::optional<FileItem> FileNode::item() const {
    std::lock_guard guard(lock_);
    return value_;
}

bool FileNode::hasItem() const {
    std::lock_guard guard(lock_);
    return value_.has_value();
}

void FileNode::setPagedMetadata(std::optional<FileItem> item) {
    if (!rootRow_)
        return;
    std::lock_guard guard(lock_);
    value_ = std::move(item);
}

void FileNode::updateMetadata(FileItem item) {
    std::lock_guard guard(lock_);
    value_ = std::move(item);
}

} // namespace ferrowin
