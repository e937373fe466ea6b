#pragma once
// The bookmark-backed input of one thumbnail render, made by a general worker and carried
// through the application to the thumbnail helper.

#include "Codec/Data.hpp"
#include "Codec/JsonCodec.hpp"

#include <cstdint>
#include <string>

namespace ferrowin {

struct ThumbnailInput {
    std::string version;         // thumbnail version of the requested entry
    std::string resourceVersion; // metadata version of the file that was opened
    std::string sourcePath;      // its physical path
    Data bookmark;

    static constexpr std::int64_t maximumBytes = 0x40000000; // largest file an input is made for
    static constexpr std::int64_t maximumBookmarkBytes = 0x8000;

    static constexpr auto jsonFields() {
        using I = ThumbnailInput;
        return std::tuple{json::field("version", &I::version),
                          json::field("resourceVersion", &I::resourceVersion),
                          json::field("sourcePath", &I::sourcePath),
                          json::field("bookmark", &I::bookmark)};
    }
    bool operator==(const ThumbnailInput&) const = default;

    // Fails with "The thumbnail input capability is invalid." unless every field is in bounds.
    void validate() const;
};

} // namespace ferrowin
