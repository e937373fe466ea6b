#include "CodeHashList.hpp"

#include <algorithm>

namespace ferrowin {

bool validCodeHashList(const std::vector<Data>& hashes) {
    return !hashes.empty() && hashes.size() <= 8 &&
           std::all_of(hashes.begin(), hashes.end(), [](const Data& h) { return h.size() == 20; });
}

std::vector<Data> toHashList(std::vector<platform::Bytes> hashes) {
    std::vector<Data> result;
    for (auto& hash : hashes)
        result.emplace_back(std::move(hash));
    return result;
}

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
