#pragma once
// What the source files of ListingStore share, and nothing else includes.

#include "Model/FailureText.hpp"
#include "Model/FileItem.hpp"
#include "Model/ServiceError.hpp"

#include <exception>
#include <optional>
#include <string>

namespace ferrowin::listingstore {

// Details still to be fetched: metadataComplete present and false.
inline bool isIncomplete(const FileItem& item) {
    return item->metadataComplete == false;
}

inline bool hasText(const std::optional<std::string>& text) {
    return text && !text->empty();
}

inline bool isShown(const FileItem& item, bool hidden) {
    return hidden || !item->hidden;
}

// Rows that wait for details: incomplete with a version to ask for.
inline bool needsDetails(const FileItem& item) {
    return isIncomplete(item) && hasText(item->metadataVersion);
}

// The store's failure text for an error.
inline std::string describe(const std::exception_ptr& error) {
    return failureText(error, "The folder listing failed.");
}

} // namespace ferrowin::listingstore
