#include "JsonReader.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace ferrowin::json {

// Our Element carries simdjson's element bit for bit: a document and a position on its tape.
struct ElementAccess {
    static_assert(std::is_trivially_copyable_v<simdjson::dom::element> &&
                  sizeof(simdjson::dom::element) == sizeof(Element));

    static simdjson::dom::element native(Element element) noexcept {
        simdjson::dom::element result;
        std::memcpy(static_cast<void*>(&result), &element, sizeof result);
        return result;
    }
    static Element ours(simdjson::dom::element element) noexcept {
        Element result;
        std::memcpy(static_cast<void*>(&result), &element, sizeof result);
        return result;
    }
};

namespace {

simdjson::dom::element native(Element element) noexcept {
    return ElementAccess::native(element);
}

Element ours(simdjson::dom::element element) noexcept {
    return ElementAccess::ours(element);
}

[[noreturn]] void wrongType(const char* expected) {
    throw JsonError(std::string("expected ") + expected);
}

simdjson::dom::object nativeObject(Element element) {
    simdjson::dom::object object;
    if (native(element).get_object().get(object) != simdjson::SUCCESS)
        wrongType("an object");
    return object;
}

simdjson::dom::array nativeArray(Element element) {
    simdjson::dom::array array;
    if (native(element).get_array().get(array) != simdjson::SUCCESS)
        wrongType("an array");
    return array;
}

simdjson::dom::parser& threadParser() {
    thread_local simdjson::dom::parser parser = [] {
        simdjson::dom::parser p;
        if (p.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, maxDepth) != simdjson::SUCCESS)
            throw JsonError("Unable to allocate the JSON parser");
        return p;
    }();
    return parser;
}

// The text with the padding the parser reads past its end, in this thread's one buffer: a
// frame of any size then costs a copy, never an allocation (and the page faults of a fresh one).
class PaddedCopy {
public:
    const char* copy(std::string_view text) {
        const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
        if (needed > capacity_) {
            capacity_ = std::max(needed, capacity_ * 2);
            bytes_ = std::make_unique<char[]>(capacity_);
        }
        if (!text.empty())
            std::memcpy(bytes_.get(), text.data(), text.size());
        std::memset(bytes_.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        return bytes_.get();
    }
    // A rare huge text does not keep its buffer.
    void trim() {
        if (capacity_ > keptCapacity) {
            bytes_.reset();
            capacity_ = 0;
        }
    }

private:
    static constexpr std::size_t keptCapacity = std::size_t(16) << 20;
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
};

} // namespace

Element parse(std::string_view text) {
    thread_local PaddedCopy padded;
    simdjson::dom::element root;
    const char* bytes = padded.copy(text);
    const auto error = threadParser().parse(bytes, text.size(), false).get(root);
    padded.trim();
    if (error != simdjson::SUCCESS)
        throw JsonError(std::string("The data is not valid JSON: ") +
                        simdjson::error_message(error));
    return ours(root);
}

bool isNull(Element element) noexcept {
    return native(element).is_null();
}
bool isObject(Element element) noexcept {
    return native(element).is_object();
}
bool isArray(Element element) noexcept {
    return native(element).is_array();
}

bool readBool(Element element) {
    bool value;
    if (native(element).get_bool().get(value) != simdjson::SUCCESS)
        wrongType("a boolean");
    return value;
}

std::int64_t readInt64(Element element) {
    std::int64_t value;
    if (native(element).get_int64().get(value) == simdjson::SUCCESS)
        return value;
    double d;
    // An integral number written with a fraction or exponent ("3.0", "1e3") still reads.
    if (native(element).get_double().get(d) == simdjson::SUCCESS && std::trunc(d) == d &&
        d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return static_cast<std::int64_t>(d);
    wrongType("an integer");
}

std::uint64_t readUInt64(Element element) {
    std::uint64_t value;
    if (native(element).get_uint64().get(value) == simdjson::SUCCESS)
        return value;
    double d;
    if (native(element).get_double().get(d) == simdjson::SUCCESS && std::trunc(d) == d && d >= 0 &&
        d < 18446744073709551616.0)
        return static_cast<std::uint64_t>(d);
    wrongType("an unsigned integer");
}

double readDouble(Element element) {
    double value;
    if (native(element).get_double().get(value) != simdjson::SUCCESS)
        wrongType("a number");
    return value;
}

std::string_view readString(Element element) {
    std::string_view value;
    if (native(element).get_string().get(value) != simdjson::SUCCESS)
        wrongType("a string");
    return value;
}

Object readObject(Element element) {
    if (!isObject(element))
        wrongType("an object");
    return Object(element);
}

Array readArray(Element element) {
    if (!isArray(element))
        wrongType("an array");
    return Array(element);
}

std::string minified(Element element) {
    return simdjson::minify(native(element));
}

bool validUtf8(std::string_view text) noexcept {
    return simdjson::validate_utf8(text.data(), text.size());
}

std::size_t Object::size() const {
    return nativeObject(element_).size();
}

std::optional<Element> Object::find(std::string_view key) const {
    simdjson::dom::element value;
    if (nativeObject(element_).at_key(key).get(value) != simdjson::SUCCESS)
        return std::nullopt;
    return ours(value);
}

void Object::visitMembers(Element object, void* context, MemberVisit visit) {
    for (auto [key, value] : nativeObject(object))
        visit(context, key, ours(value));
}

std::size_t Array::size() const {
    return nativeArray(element_).size();
}

void Array::visitItems(Element array, void* context, ItemVisit visit) {
    for (simdjson::dom::element item : nativeArray(array))
        visit(context, ours(item));
}

} // namespace ferrowin::json
