/*
 * Bounds the lists of code hashes and converts them between Data and plain bytes. Both validators
 * share one rule and differ only in how many hashes they admit. The conversions keep order and
 * length and do not validate, so a caller that needs the bounds must check them itself.
 */
#include "Protocol/CodeHashList.hpp"

#include <algorithm>

namespace ferrowin {

namespace {

bool validHashes(const std::vector<Data>& hashes, std::size_t most) {
    return !hashes.empty() && hashes.size() <= most &&
           std::all_of(hashes.begin(), hashes.end(), [](const Data& h) { return h.size() == 20; });
}

} // namespace

bool validCodeHashList(const std::vector<Data>& hashes) {
    return validHashes(hashes, 8);
}

bool validParentHashList(const std::vector<Data>& hashes) {
    return validHashes(hashes, maximumParentHashes);
}

std::vector<Data> toHashList(std::vector<platform::Bytes> hashes) {
    std::vector<Data> result;
    for (auto& hash : hashes)
        result.emplace_back(std::move(hash));
    return result;
}

// Keeps an absent list apart from an empty one: nullopt stays nullopt, while an empty list comes
// back empty and would fail either validator.
std::optional<std::vector<Data>> toHashList(std::optional<std::vector<platform::Bytes>> hashes) {
    if (!hashes)
        return std::nullopt;
    return toHashList(std::move(*hashes));
}

std::vector<platform::Bytes> hashListBytes(const std::vector<Data>& hashes) {
    std::vector<platform::Bytes> result;
    for (const auto& hash : hashes)
        result.push_back(hash.bytes);
    return result;
}

platform::PlistValue hashListValue(const std::vector<Data>& hashes) {
    return platform::plistDataArrayValue(hashListBytes(hashes));
}

} // namespace ferrowin
