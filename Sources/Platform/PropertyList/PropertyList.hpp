#pragma once
// Property lists (binary or XML, read either way) as a small tree of our own, on libplist.
// Only the value kinds our records use: integers, data, strings, arrays and dictionaries.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ferrowin::platform {

using Bytes = std::vector<std::uint8_t>;

// The decoder's errors, in the words the application shows for them.
class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PlistValue;

struct PlistDictionary {
    std::vector<std::string> keys;
    std::vector<PlistValue> values;

    void set(std::string key, PlistValue value);
    const PlistValue* find(std::string_view key) const;
};

struct PlistValue {
    std::variant<std::int64_t, Bytes, std::string, std::vector<PlistValue>, PlistDictionary> value;
};

enum class PlistFormat { binary, xml };

Bytes encodePropertyList(const PlistValue& root, PlistFormat format = PlistFormat::binary);
// Fails with PropertyListError when the bytes are no property list or hold a kind of value
// that is not listed above.
PlistValue decodePropertyList(std::span<const std::uint8_t> bytes);

// Readers of one member; each fails with PropertyListError naming the key.
const PlistDictionary& plistDictionary(const PlistValue& value);
std::int64_t plistInteger(const PlistDictionary& dictionary, std::string_view key);
const Bytes& plistData(const PlistDictionary& dictionary, std::string_view key);
std::vector<Bytes> plistDataArray(const PlistDictionary& dictionary, std::string_view key);
std::optional<std::vector<Bytes>> plistOptionalDataArray(const PlistDictionary& dictionary,
                                                         std::string_view key);

PlistValue plistDataArrayValue(const std::vector<Bytes>& items);

} // namespace ferrowin::platform
