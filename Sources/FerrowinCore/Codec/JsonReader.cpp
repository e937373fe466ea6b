#include "JsonReader.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include <emmintrin.h>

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

// ---- one forward pass ---------------------------------------------------------------------

struct ValueAccess {
    using Native = simdjson::ondemand::value;
    static_assert(std::is_trivially_copyable_v<Native> &&
                  sizeof(Native) <= sizeof(Value::native_) && alignof(Native) <= alignof(Value));

    static Native& native(Value& value) noexcept {
        return *std::launder(reinterpret_cast<Native*>(value.native_));
    }
    // Calls fn(Value&) with the native value in one of ours.
    template <class F>
    static void with(Native native, F&& fn) {
        Value value;
        new (value.native_) Native(native);
        fn(value);
    }
};

namespace {

using ForwardNative = simdjson::ondemand::value;

// Any failure of the pass: its text is never shown, the tree's reading says what is wrong.
struct NotForward {};

void check(simdjson::error_code error) {
    if (error != simdjson::SUCCESS)
        throw NotForward{};
}

template <class T, class R>
T got(R&& result) {
    T value;
    check(std::forward<R>(result).get(value));
    return value;
}

// Whether a number's text has neither fraction nor exponent. The tree refuses such a number
// beyond 64 bits, where the forward parser would read it as a double.
bool integerLiteral(ForwardNative& value) {
    for (const char c : value.raw_json_token())
        if (c == '.' || c == 'e' || c == 'E')
            return false;
    return true;
}

constexpr std::size_t hasEscape = std::size_t(-1);

// The length of the string text at `text` up to its closing quote, sixteen bytes at a time; or
// `hasEscape` when an escape comes first. The parser's first stage has checked the text (closed,
// valid UTF-8, no raw control characters), and its padding covers the blocks past the quote, so
// a string without escapes is its raw bytes: no copy through the parser's byte-wise unescaping.
std::size_t plainLength(const char* text) {
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (const char* p = text;; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto special = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash))));
        if (special != 0) {
            const char* at = p + __builtin_ctz(special);
            return *at == '"' ? std::size_t(at - text) : hasEscape;
        }
    }
}

void checkNumber(ForwardNative& value) {
    if (integerLiteral(value)) {
        std::int64_t signedValue;
        if (value.get_int64().get(signedValue) != simdjson::SUCCESS)
            got<std::uint64_t>(value.get_uint64());
    } else
        got<double>(value.get_double());
}

// Far below the tree's 64 levels, so that nothing the pass takes is too deep for the tree.
constexpr int forwardDepth = 48;

void checkWhole(ForwardNative value) {
    switch (got<simdjson::ondemand::json_type>(value.type())) {
    case simdjson::ondemand::json_type::object:
        if (value.current_depth() > forwardDepth)
            throw NotForward{};
        for (auto member : got<simdjson::ondemand::object>(value.get_object())) {
            auto field = got<simdjson::ondemand::field>(std::move(member));
            got<std::string_view>(field.unescaped_key());
            checkWhole(field.value());
        }
        return;
    case simdjson::ondemand::json_type::array:
        if (value.current_depth() > forwardDepth)
            throw NotForward{};
        for (auto item : got<simdjson::ondemand::array>(value.get_array()))
            checkWhole(got<ForwardNative>(std::move(item)));
        return;
    case simdjson::ondemand::json_type::string:
        got<std::string_view>(value.get_string());
        return;
    case simdjson::ondemand::json_type::number:
        checkNumber(value);
        return;
    case simdjson::ondemand::json_type::boolean:
        got<bool>(value.get_bool());
        return;
    case simdjson::ondemand::json_type::null:
        if (!got<bool>(value.is_null()))
            throw NotForward{};
        return;
    }
    throw NotForward{};
}

simdjson::ondemand::parser& forwardParser() {
    thread_local simdjson::ondemand::parser parser(simdjson::SIMDJSON_MAXSIZE_BYTES);
    return parser;
}

// The parser's index is several times its text: a rare huge text does not keep it.
void trimForwardParser() {
    constexpr std::size_t keptCapacity = std::size_t(1) << 20;
    if (forwardParser().capacity() > keptCapacity)
        forwardParser() = simdjson::ondemand::parser(simdjson::SIMDJSON_MAXSIZE_BYTES);
}

// A codec reading from a tree inside a forward pass parses the tree again: no pass may start
// while one runs on the thread.
thread_local bool forwardActive = false;

// Whether the token is the literal and then only the white space before the next token; an
// atom read so is left unconsumed, and the enclosing iteration passes it.
bool isLiteral(std::string_view token, std::string_view literal) {
    if (!token.starts_with(literal))
        return false;
    for (const char c : token.substr(literal.size()))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

} // namespace

bool Value::readNull() {
    return isLiteral(ValueAccess::native(*this).raw_json_token(), "null");
}

bool Value::readBool() {
    const std::string_view token = ValueAccess::native(*this).raw_json_token();
    if (isLiteral(token, "true"))
        return true;
    if (isLiteral(token, "false"))
        return false;
    throw NotForward{};
}

std::int64_t Value::readInt64() {
    auto& value = ValueAccess::native(*this);
    if (!integerLiteral(value))
        throw NotForward{};
    return got<std::int64_t>(value.get_int64());
}

std::uint64_t Value::readUInt64() {
    auto& value = ValueAccess::native(*this);
    if (!integerLiteral(value))
        throw NotForward{};
    return got<std::uint64_t>(value.get_uint64());
}

double Value::readDouble() {
    auto& value = ValueAccess::native(*this);
    if (got<simdjson::ondemand::json_type>(value.type()) != simdjson::ondemand::json_type::number)
        throw NotForward{};
    if (integerLiteral(value)) {
        std::int64_t signedValue;
        if (value.get_int64().get(signedValue) == simdjson::SUCCESS)
            return double(signedValue);
        return double(got<std::uint64_t>(value.get_uint64()));
    }
    return got<double>(value.get_double());
}

std::string_view Value::readString() {
    auto& value = ValueAccess::native(*this);
    // A plain string is taken in place and left unconsumed: the enclosing iteration passes it.
    const std::string_view token = value.raw_json_token();
    if (!token.empty() && token.front() == '"') {
        if (const auto length = plainLength(token.data() + 1); length != hasEscape)
            return std::string_view(token.data() + 1, length);
    }
    return got<std::string_view>(value.get_string());
}

void Value::visitMembers(void* context, MemberVisit visit) {
    for (auto member : got<simdjson::ondemand::object>(ValueAccess::native(*this).get_object())) {
        auto field = got<simdjson::ondemand::field>(std::move(member));
        const char* raw = field.key().raw();
        const auto length = plainLength(raw);
        const auto key = length != hasEscape ? std::string_view(raw, length)
                                           : got<std::string_view>(field.unescaped_key());
        ValueAccess::with(field.value(), [&](Value& value) { visit(context, key, value); });
    }
}

void Value::visitItems(void* context, ItemVisit visit) {
    for (auto item : got<simdjson::ondemand::array>(ValueAccess::native(*this).get_array()))
        ValueAccess::with(got<ForwardNative>(std::move(item)),
                          [&](Value& value) { visit(context, value); });
}

void Value::skip() {
    checkWhole(ValueAccess::native(*this));
}

Element Value::tree() {
    auto& value = ValueAccess::native(*this);
    switch (got<simdjson::ondemand::json_type>(value.type())) {
    case simdjson::ondemand::json_type::object: {
        auto object = got<simdjson::ondemand::object>(value.get_object());
        return parse(got<std::string_view>(object.raw_json()));
    }
    case simdjson::ondemand::json_type::array: {
        auto array = got<simdjson::ondemand::array>(value.get_array());
        return parse(got<std::string_view>(array.raw_json()));
    }
    default:
        return parse(value.raw_json_token());
    }
}

bool readDocument(std::string_view text, void* context, void (*read)(void*, Value&)) {
    if (forwardActive)
        return false;
    thread_local PaddedCopy padded;
    // Runs when the pass is over, its document gone.
    struct Done {
        ~Done() {
            padded.trim();
            trimForwardParser();
            forwardActive = false;
        }
    } done;
    forwardActive = true;
    try {
        const char* bytes = padded.copy(text);
        auto document = got<simdjson::ondemand::document>(
            forwardParser().iterate(bytes, text.size(), text.size() + simdjson::SIMDJSON_PADDING));
        ValueAccess::with(got<ForwardNative>(document.get_value()),
                          [&](Value& root) { read(context, root); });
        // Anything after the root is no JSON text.
        const char* after;
        return document.current_location().get(after) != simdjson::SUCCESS;
    } catch (...) {
        // The tree reads the text again and decides, with the codec's errors.
        return false;
    }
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
