#include "JsonReader.hpp"

#include <cmath>
#include <string>

namespace ferrowin::json {
namespace {

simdjson::dom::parser& threadParser() {
    thread_local simdjson::dom::parser parser = [] {
        simdjson::dom::parser p;
        if (p.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, maxDepth) != simdjson::SUCCESS)
            throw JsonError("Unable to allocate the JSON parser");
        return p;
    }();
    return parser;
}

[[noreturn]] void wrongType(const char* expected) {
    throw JsonError(std::string("expected ") + expected);
}

} // namespace

Element parse(std::string_view text) {
    Element root;
    const auto error = threadParser().parse(text.data(), text.size(), true).get(root);
    if (error != simdjson::SUCCESS)
        throw JsonError(std::string("The data is not valid JSON: ") + simdjson::error_message(error));
    return root;
}

bool isNull(Element element) noexcept { return element.is_null(); }

bool readBool(Element element) {
    bool value;
    if (element.get_bool().get(value) != simdjson::SUCCESS)
        wrongType("a boolean");
    return value;
}

std::int64_t readInt64(Element element) {
    std::int64_t value;
    if (element.get_int64().get(value) == simdjson::SUCCESS)
        return value;
    double d;
    // An integral number written with a fraction or exponent ("3.0", "1e3") still reads.
    if (element.get_double().get(d) == simdjson::SUCCESS && std::trunc(d) == d &&
        d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return static_cast<std::int64_t>(d);
    wrongType("an integer");
}

std::uint64_t readUInt64(Element element) {
    std::uint64_t value;
    if (element.get_uint64().get(value) == simdjson::SUCCESS)
        return value;
    double d;
    if (element.get_double().get(d) == simdjson::SUCCESS && std::trunc(d) == d && d >= 0 &&
        d < 18446744073709551616.0)
        return static_cast<std::uint64_t>(d);
    wrongType("an unsigned integer");
}

double readDouble(Element element) {
    double value;
    if (element.get_double().get(value) != simdjson::SUCCESS)
        wrongType("a number");
    return value;
}

std::string_view readString(Element element) {
    std::string_view value;
    if (element.get_string().get(value) != simdjson::SUCCESS)
        wrongType("a string");
    return value;
}

simdjson::dom::object readObject(Element element) {
    simdjson::dom::object value;
    if (element.get_object().get(value) != simdjson::SUCCESS)
        wrongType("an object");
    return value;
}

simdjson::dom::array readArray(Element element) {
    simdjson::dom::array value;
    if (element.get_array().get(value) != simdjson::SUCCESS)
        wrongType("an array");
    return value;
}

} // namespace ferrowin::json
