#pragma once
// Content types from a file-name extension alone (shared-mime-info through GIO), in place of
// the system's uniform types: the same table in every process, never the file's contents.

#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::platform {

struct ContentType {
    std::string identifier;  // the MIME type, e.g. "image/png"
    std::string description; // the localized description, empty when there is none
    // The icon name of the type's family ("package-x-generic" for archives, "x-office-document"
    // for PDF), which icon themes carry where they lack the type's own icon.
    std::string genericIcon;
    bool image = false;
    bool movie = false;
    bool audio = false;
    bool document = false; // plain text or PDF, and what derives from them
};

// The type an extension (without its dot) denotes; nothing for an empty or unknown extension.
// Answers are cached per extension for the life of the process.
std::optional<ContentType> contentTypeForExtension(std::string_view extension);

} // namespace ferrowin::platform
