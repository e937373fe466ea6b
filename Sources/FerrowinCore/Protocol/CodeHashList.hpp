#pragma once
// Lists of code hashes between the records, which hold them as Data, and the platform layers
// and property lists, which hold plain bytes.

#include "Codec/Data.hpp"
#include "Platform/PropertyList/PropertyList.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace ferrowin {

// The rule of every list of helper code hashes: 1 to 8 hashes of exactly 20 bytes.
bool validCodeHashList(const std::vector<Data>& hashes);
// A proof's list of allowed parents names the application and, in the test tree only, every
// test program that launches helpers, so it may hold more.
inline constexpr std::size_t maximumParentHashes = 32;
bool validParentHashList(const std::vector<Data>& hashes);

std::vector<Data> toHashList(std::vector<platform::Bytes> hashes);
std::optional<std::vector<Data>> toHashList(std::optional<std::vector<platform::Bytes>> hashes);
std::vector<platform::Bytes> hashListBytes(const std::vector<Data>& hashes);
platform::PlistValue hashListValue(const std::vector<Data>& hashes);

} // namespace ferrowin
