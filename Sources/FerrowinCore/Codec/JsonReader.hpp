#pragma once
// Parsing JSON text into a read-only tree (simdjson), nested at most 64 deep, and reading its
// values with the codec's errors.

#include "JsonError.hpp"

#include <simdjson.h>

#include <cstdint>
#include <string_view>

namespace ferrowin::json {

using Element = simdjson::dom::element;

inline constexpr std::size_t maxDepth = 64;

// Parses the text with this thread's parser. The tree stays valid until the thread parses
// again, so readers copy what they keep.
Element parse(std::string_view text);

bool isNull(Element element) noexcept;
bool readBool(Element element);
std::int64_t readInt64(Element element);
std::uint64_t readUInt64(Element element);
double readDouble(Element element);
std::string_view readString(Element element);
simdjson::dom::object readObject(Element element);
simdjson::dom::array readArray(Element element);

} // namespace ferrowin::json
