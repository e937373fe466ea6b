#include "Codec/JsonCodec.hpp"
#include "Codec/Uuid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace ferrowin {
namespace {

enum class Shade { light, dark };
constexpr auto jsonNames(Shade) {
    return std::array{std::pair{Shade::light, std::string_view("light")},
                      std::pair{Shade::dark, std::string_view("dark")}};
}

struct Inner {
    std::string name;
    std::optional<int> count;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("name", &Inner::name), json::field("count", &Inner::count)};
    }
    bool operator==(const Inner&) const = default;
};

struct Outer {
    Uuid id;
    std::string path;
    std::optional<double> size;
    Shade shade = Shade::light;
    std::vector<Inner> inner;
    bool flag = true;
    std::map<std::string, std::int64_t> totals;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &Outer::id),         json::field("path", &Outer::path),
                          json::field("size", &Outer::size),     json::field("shade", &Outer::shade),
                          json::field("inner", &Outer::inner),   json::defaulted("flag", &Outer::flag),
                          json::field("totals", &Outer::totals)};
    }
    bool operator==(const Outer&) const = default;
};

Outer sample() {
    return Outer{*Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                 "/a/b",
                 std::nullopt,
                 Shade::dark,
                 {{"x", 1}, {"y", std::nullopt}},
                 false,
                 {{"k", -3}}};
}

TEST(JsonCodec, WritesMembersInDeclarationOrderAndLeavesOutAbsentOptionals) {
    EXPECT_EQ(json::encode(sample()),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","path":"\/a\/b","shade":"dark",)"
              R"("inner":[{"name":"x","count":1},{"name":"y"}],"flag":false,"totals":{"k":-3}})");
    EXPECT_EQ(json::decode<Outer>(json::encode(sample())), sample());
}

TEST(JsonCodec, ReadsMembersInAnyOrderIgnoringUnknownKeysAndNullOptionals) {
    const auto decoded = json::decode<Outer>(
        R"({"totals":{"k":-3},"extra":[1,{"a":2}],"inner":[{"count":1,"name":"x"},{"name":"y","count":null}],)"
        R"("shade":"dark","size":null,"path":"/a/b","flag":false,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    EXPECT_EQ(decoded, sample());
}

TEST(JsonCodec, ADefaultedMemberKeepsItsDefaultWhenMissingOrNull) {
    auto text = json::encode(sample());
    text.replace(text.find("\"flag\":false"), 12, "\"flag\":null");
    EXPECT_TRUE(json::decode<Outer>(text).flag);
}

struct RefusalCase {
    const char* text;
    const char* message;
};

class JsonRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(JsonRefusals, NameTheMemberAndTheReason) {
    try {
        json::decode<Outer>(GetParam().text);
        FAIL() << "accepted " << GetParam().text;
    } catch (const json::JsonError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

#define ID R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E")"
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRefusals,
    testing::Values(
        RefusalCase{R"({"path":"/","shade":"dark","inner":[],"totals":{}})",
                    "id: required member is missing"},
        RefusalCase{"{" ID R"(,"path":null,"shade":"dark","inner":[],"totals":{}})",
                    "path: required member is missing"},
        RefusalCase{"{" ID R"(,"path":"/","shade":"dim","inner":[],"totals":{}})",
                    "shade: unknown value \"dim\""},
        RefusalCase{"{" ID R"(,"path":"/","shade":"dark","inner":[{"name":"a"},{"name":7}],"totals":{}})",
                    "inner[1].name: expected a string"},
        RefusalCase{"{" ID R"(,"path":"/","shade":"dark","inner":[{"name":"a","count":1.5}],"totals":{}})",
                    "inner[0].count: expected an integer"},
        RefusalCase{"{" ID R"(,"path":"/","shade":"dark","inner":[{"name":"a","count":3000000000}],"totals":{}})",
                    "inner[0].count: number does not fit"},
        RefusalCase{R"({"id":"not-a-uuid","path":"/","shade":"dark","inner":[],"totals":{}})",
                    "id: Attempted to decode a UUID from invalid text \"not-a-uuid\""},
        RefusalCase{"[1,2]", "expected an object"}));
#undef ID

TEST(JsonCodec, IntegralNumbersWrittenWithAFractionStillReadAsIntegers) {
    EXPECT_EQ(json::decode<Inner>(R"({"name":"a","count":3.0})").count, 3);
    EXPECT_EQ(json::decode<Inner>(R"({"name":"a","count":1e2})").count, 100);
}

TEST(JsonCodec, EscapesControlCharactersAndKeepsOtherTextAsUtf8) {
    const Inner value{"tab\there \"q\" \\ \x01 é → 😀", std::nullopt};
    const auto text = json::encode(value);
    EXPECT_EQ(text, R"({"name":"tab\there \"q\" \\ \u0001 é → 😀"})");
    EXPECT_EQ(json::decode<Inner>(text), value);
}

// Escapes fall anywhere in the blocks the writer scans: before, on and after every boundary,
// alone and in runs, with slashes escaped or not; map keys take the same path as values.
TEST(JsonCodec, EscapesAtEveryPositionOfLongText) {
    const auto expected = [](const std::string& text, bool slashes) {
        std::string out = "\"";
        for (const unsigned char c : text) {
            if (c == '"' || c == '\\')
                out += {'\\', char(c)};
            else if (c == '/' && slashes)
                out += "\\/";
            else if (c == '\n')
                out += "\\n";
            else if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else
                out += char(c);
        }
        return out + "\"";
    };
    for (const std::string special : {"\"", "\\", "/", "\n", "\x1f", "\x01\x02", "\xc3\xa9"}) {
        for (std::size_t length = 0; length < 50; ++length) {
            for (std::size_t at = 0; at <= length; at += 1 + at / 8) {
                std::string text(length, 'a');
                text.insert(at, special);
                for (const bool slashes : {true, false}) {
                    json::JsonWriter writer(slashes);
                    writer.string(text);
                    EXPECT_EQ(writer.text(), expected(text, slashes)) << length << " " << at;
                    json::JsonWriter keys(slashes);
                    keys.beginObject();
                    keys.key(text);
                    keys.null();
                    keys.endObject();
                    EXPECT_EQ(keys.text(), "{" + expected(text, slashes) + ":null}");
                }
            }
        }
    }
    EXPECT_THROW(json::encode(Inner{std::string(40, 'a') + "\xff", std::nullopt}),
                 json::JsonError);
}

TEST(JsonCodec, RefusesStringsThatAreNotUtf8) {
    EXPECT_THROW(json::encode(Inner{"bad \xff name", std::nullopt}), json::JsonError);
}

TEST(JsonCodec, DoublesUseTheShortestExactForm) {
    struct Number {
        double value;
        static constexpr auto jsonFields() { return std::tuple{json::field("v", &Number::value)}; }
    };
    for (double v : {0.0, 1.0, -2.5, 0.1, 1722000000.123456, 1e300, 5e-324}) {
        const auto text = json::encode(Number{v});
        EXPECT_EQ(json::decode<Number>(text).value, v) << text;
    }
    EXPECT_EQ(json::encode(Number{1.0}), R"({"v":1})");
    EXPECT_THROW(json::encode(Number{NAN}), json::JsonError);
    EXPECT_THROW(json::encode(Number{INFINITY}), json::JsonError);
}

TEST(JsonCodec, NestingIsLimitedTo64Levels) {
    auto nested = [](int depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_NO_THROW(json::parse(nested(64)));
    EXPECT_THROW(json::parse(nested(65)), json::JsonError);
    EXPECT_THROW(json::parse(nested(100000)), json::JsonError);
}

TEST(JsonCodec, MalformedTextFailsWithTheDecoderError) {
    for (const char* text : {"", "{", "{\"name\":}", "{\"name\":\"a\"} x", "nul"})
        EXPECT_THROW(json::decode<Inner>(text), json::JsonError) << text;
}

} // namespace
} // namespace ferrowin
