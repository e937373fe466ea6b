/*
 * Converts between PlistValue trees and property list bytes, with libplist's node tree as the step
 * between, and reads typed members out of dictionaries. Encoding builds a node tree from the value
 * and has libplist write it as binary or XML. Decoding has libplist parse the bytes, then copies
 * each node into a value, so the result does not depend on the parsed tree. The typed readers look
 * a key up and check which alternative the value holds. Failures are reported as
 * PropertyListError.
 */
#include "Platform/PropertyList/PropertyList.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace ferrowin::platform {
namespace {

constexpr const char* notInFormat =
    "The data couldn't be read because it isn't in the correct format.";

// Freeing a node frees its children too, so a Node owns just the root of a tree.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

// Builds the tree recursively. An array or dictionary takes ownership of each child handed to it,
// so the caller has one root to free.
plist_t toNode(const PlistValue& value) {
    return std::visit(
        [](const auto& v) -> plist_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                // The cast keeps the 64 bits as they are: -1 goes in as 18446744073709551615, and
                // the opposite cast in fromNode makes it -1 again.
                return plist_new_uint(static_cast<std::uint64_t>(v));
            } else if constexpr (std::is_same_v<T, Bytes>) {
                return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
            } else if constexpr (std::is_same_v<T, std::string>) {
                return plist_new_string(v.c_str());
            } else if constexpr (std::is_same_v<T, std::vector<PlistValue>>) {
                plist_t array = plist_new_array();
                for (const auto& item : v)
                    plist_array_append_item(array, toNode(item));
                return array;
            } else {
                plist_t dictionary = plist_new_dict();
                for (std::size_t i = 0; i < v.keys.size(); ++i)
                    plist_dict_set_item(dictionary, v.keys[i].c_str(), toNode(v.values[i]));
                return dictionary;
            }
        },
        value.value);
}

// Copies a node and everything below it. The root has depth 0 and each container adds one, so a
// node at depth 16 is still read and one at 17 is refused, which bounds this recursion on nested
// input.
PlistValue fromNode(plist_t node, int depth) {
    if (depth > 16)
        throw PropertyListError(notInFormat);
    switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
        // Binary lists store negative integers in two's complement; libplist hands them over
        // as unsigned 64 bits.
        std::uint64_t raw = 0;
        plist_get_uint_val(node, &raw);
        return {static_cast<std::int64_t>(raw)};
    }
    case PLIST_DATA: {
        char* data = nullptr;
        std::uint64_t length = 0;
        // libplist hands out an allocated copy here, as it does for strings and dictionary keys,
        // so it is released once the bytes are copied.
        plist_get_data_val(node, &data, &length);
        Bytes bytes(reinterpret_cast<std::uint8_t*>(data),
                    reinterpret_cast<std::uint8_t*>(data) + length);
        std::free(data);
        return {std::move(bytes)};
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        std::string value = text ? text : "";
        std::free(text);
        return {std::move(value)};
    }
    case PLIST_ARRAY: {
        std::vector<PlistValue> items;
        const std::uint32_t count = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < count; ++i)
            items.push_back(fromNode(plist_array_get_item(node, i), depth + 1));
        return {std::move(items)};
    }
    case PLIST_DICT: {
        PlistDictionary dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        // The end shows as a null item, not as a null key. The key is a copy to free in each
        // round, while the item still belongs to the dictionary node and must not be freed.
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            std::string name = key ? key : "";
            std::free(key);
            dictionary.set(std::move(name), fromNode(item, depth + 1));
        }
        std::free(iterator);
        return {std::move(dictionary)};
    }
    // Other node types, such as booleans, reals and dates, have no counterpart in PlistValue and
    // fail the whole decode.
    default:
        throw PropertyListError(notInFormat);
    }
}

const PlistValue& member(const PlistDictionary& dictionary, std::string_view key) {
    const PlistValue* value = dictionary.find(key);
    if (!value)
        throw PropertyListError("The data couldn't be read because the value for the key \"" +
                                std::string(key) + "\" is missing.");
    return *value;
}

// Being noreturn, it lets callers use the pointer they tested right after the call without another
// branch.
[[noreturn]] void wrongType(std::string_view key) {
    throw PropertyListError("The data couldn't be read because the value for the key \"" +
                            std::string(key) + "\" isn't in the correct format.");
}

// One element of another type fails the whole array, and the error names the array's key. An empty
// array gives an empty vector.
std::vector<Bytes> dataArray(const PlistValue& value, std::string_view key) {
    const auto* items = std::get_if<std::vector<PlistValue>>(&value.value);
    if (!items)
        wrongType(key);
    std::vector<Bytes> result;
    for (const auto& item : *items) {
        const auto* bytes = std::get_if<Bytes>(&item.value);
        if (!bytes)
            wrongType(key);
        result.push_back(*bytes);
    }
    return result;
}

} // namespace

// Keys and values are parallel vectors, so an index must mean the same entry in both. Setting a, b
// and then a again leaves the keys a, b, with the newer value at index 0.
void PlistDictionary::set(std::string key, PlistValue value) {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) {
            values[i] = std::move(value);
            return;
        }
    keys.push_back(std::move(key));
    values.push_back(std::move(value));
}

// The pointer refers into the values vector, so a later set() that adds a key may invalidate it.
const PlistValue* PlistDictionary::find(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return &values[i];
    return nullptr;
}

Bytes encodePropertyList(const PlistValue& root, PlistFormat format) {
    Node node(toNode(root));
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == PlistFormat::binary)
        plist_to_bin(node.get(), &out, &length);
    else
        plist_to_xml(node.get(), &out, &length);
    // The pointer starts as null, so a writer that produced nothing is noticed here without
    // looking at its return code.
    if (!out)
        throw PropertyListError("The property list could not be written.");
    Bytes bytes(reinterpret_cast<std::uint8_t*>(out),
                reinterpret_cast<std::uint8_t*>(out) + length);
    std::free(out);
    return bytes;
}

PlistValue decodePropertyList(std::span<const std::uint8_t> bytes) {
    // The parser takes a 32-bit length. Without this limit, an input of 4294967304 bytes would be
    // cut to 8 by the cast below.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw PropertyListError(notInFormat);
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root)
        throw PropertyListError(notInFormat);
    // Takes over the tree before the conversion, so it is freed even when fromNode throws.
    Node owner(root);
    return fromNode(root, 0);
}

const PlistDictionary& plistDictionary(const PlistValue& value) {
    const auto* dictionary = std::get_if<PlistDictionary>(&value.value);
    if (!dictionary)
        throw PropertyListError(notInFormat);
    return *dictionary;
}

// A missing key and a value of another type both throw, with different messages that each name the
// key.
std::int64_t plistInteger(const PlistDictionary& dictionary, std::string_view key) {
    const auto* number = std::get_if<std::int64_t>(&member(dictionary, key).value);
    if (!number)
        wrongType(key);
    return *number;
}

// The reference points into the dictionary, so it must not outlive it.
const Bytes& plistData(const PlistDictionary& dictionary, std::string_view key) {
    const auto* bytes = std::get_if<Bytes>(&member(dictionary, key).value);
    if (!bytes)
        wrongType(key);
    return *bytes;
}

std::vector<Bytes> plistDataArray(const PlistDictionary& dictionary, std::string_view key) {
    return dataArray(member(dictionary, key), key);
}

// Just the missing key is optional: a value that is present but is not an array of data still
// throws. An empty array gives an empty vector, which differs from nullopt.
std::optional<std::vector<Bytes>> plistOptionalDataArray(const PlistDictionary& dictionary,
                                                         std::string_view key) {
    const PlistValue* value = dictionary.find(key);
    if (!value)
        return std::nullopt;
    return dataArray(*value, key);
}

// The reverse of dataArray: each item is copied into a value of its own, ready to be set in a
// dictionary.
PlistValue plistDataArrayValue(const std::vector<Bytes>& items) {
    std::vector<PlistValue> values;
    for (const auto& item : items)
        values.push_back({item});
    return {std::move(values)};
}

} // namespace ferrowin::platform
