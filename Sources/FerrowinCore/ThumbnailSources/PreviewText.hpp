#pragma once
// The preview's text: the beginning of a file, read by the confined thumbnail helper.

#include <cstddef>
#include <optional>
#include <string>

namespace ferrowin {

// The first `limit` bytes of the open regular file when they are text (UTF-8 without a NUL
// byte), a character cut at the limit left out; nothing for a file that holds no text. Fails
// with "The text of this item is unavailable." when `fd` is no regular file or cannot be read.
std::optional<std::string> previewText(int fd, std::size_t limit);

} // namespace ferrowin
