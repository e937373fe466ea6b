/*
 * Tests the JSON codec in two ways: against exact texts and messages, and by holding one reader
 * against another. Records name their members in jsonFields, which encode, decode, read and
 * readForward work from. The tree reader, json::read over json::parse, is the reference in the
 * later tests: the forward pass must take a text and give the same record, or return false.
 * Records are mostly compared by encoding both again, so those tests also lean on the writer,
 * which the earlier ones pin down against fixed strings and std::to_chars. Random inputs come from
 * generators with fixed seeds.
 */
#include "Codec/JsonCodec.hpp"
#include "Codec/Uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {
namespace {

enum class Shade { light, dark };
// The parameter only selects the overload by its type, and its value is never used. A text without
// a pair here is refused: "dim" gives "shade: unknown value" in the refusal cases below.
constexpr auto jsonNames(Shade) {
    return std::array{std::pair{Shade::light, std::string_view("light")},
                      std::pair{Shade::dark, std::string_view("dark")}};
}

// The smallest record with one required and one optional member, used alone and as the nested item
// whose errors need a path such as inner[1].name.
struct Inner {
    std::string name;
    std::optional<int> count;
    // The order of this tuple is the order of the members in the written text, which the exact
    // comparisons below rely on.
    static constexpr auto jsonFields() {
        return std::tuple{json::field("name", &Inner::name), json::field("count", &Inner::count)};
    }
    bool operator==(const Inner&) const = default;
};

// Holds one member of each kind the codec must handle together: identifier, text, optional number,
// enumeration, list of records, defaulted boolean and map.
struct Outer {
    Uuid id;
    std::string path;
    std::optional<double> size;
    Shade shade = Shade::light;
    std::vector<Inner> inner;
    // The default is the opposite of what sample() sets, so a test can tell a default that was
    // kept from a value that was read.
    bool flag = true;
    std::map<std::string, std::int64_t> totals;
    // Only flag is declared with defaulted, so it may be missing or null. The optional size may be
    // too, while a plain field such as path is then refused as missing.
    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("id", &Outer::id),        json::field("path", &Outer::path),
            json::field("size", &Outer::size),    json::field("shade", &Outer::shade),
            json::field("inner", &Outer::inner),  json::defaulted("flag", &Outer::flag),
            json::field("totals", &Outer::totals)};
    }
    bool operator==(const Outer&) const = default;
};

// The values follow the declaration order of Outer, as aggregate initialisation needs. Shade and
// flag differ from their defaults and size is empty, so a reader that skipped shade or flag would
// not compare equal.
Outer sample() {
    // The parsed identifier is dereferenced without a check, so this text has to stay a valid
    // UUID.
    return Outer{*Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                 "/a/b",
                 std::nullopt,
                 Shade::dark,
                 {{"x", 1}, {"y", std::nullopt}},
                 false,
                 {{"k", -3}}};
}

TEST(JsonCodec, WritesMembersInDeclarationOrderAndLeavesOutAbsentOptionals) {
    // The absent size and the absent count of "y" leave no trace, not even a null, and each slash
    // of the path is written as \/ because encode escapes slashes by default.
    EXPECT_EQ(json::encode(sample()),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","path":"\/a\/b","shade":"dark",)"
              R"("inner":[{"name":"x","count":1},{"name":"y"}],"flag":false,"totals":{"k":-3}})");
    EXPECT_EQ(json::decode<Outer>(json::encode(sample())), sample());
}

TEST(JsonCodec, ReadsMembersInAnyOrderIgnoringUnknownKeysAndNullOptionals) {
    // Differs from the writer's text in everything that must not matter: member order, an unknown
    // nested member, explicit nulls for the empty optionals, bare slashes and a lower-case
    // identifier. It must still equal sample().
    const auto decoded = json::decode<Outer>(
        R"({"totals":{"k":-3},"extra":[1,{"a":2}],"inner":[{"count":1,"name":"x"},{"name":"y","count":null}],)"
        R"("shade":"dark","size":null,"path":"/a/b","flag":false,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    EXPECT_EQ(decoded, sample());
}

TEST(JsonCodec, ADefaultedMemberKeepsItsDefaultWhenMissingOrNull) {
    auto text = json::encode(sample());
    // 12 is the length of "flag":false with its quotes: 6 for the key, 1 for the colon, 5 for the
    // value. Should the writer's format change so that find fails, replace throws
    // std::out_of_range and the test fails instead of passing on unchanged text.
    text.replace(text.find("\"flag\":false"), 12, "\"flag\":null");
    EXPECT_TRUE(json::decode<Outer>(text).flag);
}

// Both pointers refer to string literals, which live as long as the program, so copying a case
// into the parameter list is enough.
struct RefusalCase {
    const char* text;
    // Compared with the whole of what(), so the path, the colon and the wording are all part of
    // what is checked.
    const char* message;
};

class JsonRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(JsonRefusals, NameTheMemberAndTheReason) {
    try {
        json::decode<Outer>(GetParam().text);
        // FAIL returns from the test at once. An exception of another type is not caught below and
        // fails the test too.
        FAIL() << "accepted " << GetParam().text;
    } catch (const json::JsonError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// Holds the id member without braces or commas, so that each case supplies its own. It works by
// joining adjacent literals, and the space between a closing quote and ID is needed: without it
// the name would be read as a literal suffix.
#define ID R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E")"
// Each record is valid but for one member, so the message can only come from that one. A null in a
// required member counts as missing, an error inside a list carries its index, and an error at the
// root has no path before it. 3000000000 is a whole number but above 2147483647, the largest
// 32-bit int, hence "does not fit" and not "expected an integer".
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRefusals,
    testing::Values(
        RefusalCase{R"({"path":"/","shade":"dark","inner":[],"totals":{}})",
                    "id: required member is missing"},
        RefusalCase{"{" ID R"(,"path":null,"shade":"dark","inner":[],"totals":{}})",
                    "path: required member is missing"},
        RefusalCase{"{" ID R"(,"path":"/","shade":"dim","inner":[],"totals":{}})",
                    "shade: unknown value \"dim\""},
        RefusalCase{"{" ID
                    R"(,"path":"/","shade":"dark","inner":[{"name":"a"},{"name":7}],"totals":{}})",
                    "inner[1].name: expected a string"},
        RefusalCase{"{" ID
                    R"(,"path":"/","shade":"dark","inner":[{"name":"a","count":1.5}],"totals":{}})",
                    "inner[0].count: expected an integer"},
        RefusalCase{
            "{" ID
            R"(,"path":"/","shade":"dark","inner":[{"name":"a","count":3000000000}],"totals":{}})",
            "inner[0].count: number does not fit"},
        RefusalCase{R"({"id":"not-a-uuid","path":"/","shade":"dark","inner":[],"totals":{}})",
                    "id: Attempted to decode a UUID from invalid text \"not-a-uuid\""},
        RefusalCase{"[1,2]", "expected an object"}));

TEST(JsonCodec, IntegralNumbersWrittenWithAFractionStillReadAsIntegers) {
    // What counts is the value and not its spelling: 3.0 and 1e2 are whole and give 3 and 100,
    // whereas 1.5 is refused for the same field in the cases above.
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
// alone and in runs, mixed with control characters or not, with slashes escaped or not; map keys
// take the same path as values.
TEST(JsonCodec, EscapesAtEveryPositionOfLongText) {
    // A plain byte-by-byte model of the writer's escaping, simple enough to check by eye, that the
    // block-wise writer is held against.
    const auto expected = [](const std::string& text, bool slashes) {
        std::string out = "\"";
        // The byte has to be unsigned: where char is signed, 0xc3 would be negative, fall under
        // the test against 0x20 and be escaped as a control character.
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
    for (const std::string special :
         {"\"", "\\", "/", "\n", "\x1f", "\x01\x02", "\xc3\xa9", "/\"\\/", "/\n/"}) {
        for (std::size_t length = 0; length < 50; ++length) {
            // The step grows with the position: 0 to 8 are all tried, then 10, 12, 14, 16, 19, 22,
            // 25, 29, 33, 38, 43 and 49. Early places are covered densely and later ones thinned
            // out to keep the number of strings down.
            for (std::size_t at = 0; at <= length; at += 1 + at / 8) {
                std::string text(length, 'a');
                text.insert(at, special);
                for (const bool slashes : {true, false}) {
                    // A new writer for each string, since text() returns everything written so
                    // far. The flag chooses whether a slash is escaped.
                    json::JsonWriter writer(slashes);
                    writer.string(text);
                    EXPECT_EQ(writer.text(), expected(text, slashes)) << length << " " << at;
                    // The same text as an object key. The null is there because a key needs a
                    // value before the object can be closed.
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
    // The invalid byte comes after forty plain ones, so the check of UTF-8 has to hold beyond the
    // start of a long string as well.
    EXPECT_THROW(json::encode(Inner{std::string(40, 'a') + "\xff", std::nullopt}), json::JsonError);
}

TEST(JsonCodec, RefusesStringsThatAreNotUtf8) {
    EXPECT_THROW(json::encode(Inner{"bad \xff name", std::nullopt}), json::JsonError);
}

TEST(JsonCodec, DoublesUseTheShortestExactForm) {
    struct Number {
        double value;
        static constexpr auto jsonFields() { return std::tuple{json::field("v", &Number::value)}; }
    };
    // Takes in 0.1, which has no exact binary form, and 5e-324, the smallest positive double. The
    // comparison is for equality and not for nearness, so the text must lead back to the very same
    // value.
    for (double v : {0.0, 1.0, -2.5, 0.1, 1722000000.123456, 1e300, 5e-324}) {
        const auto text = json::encode(Number{v});
        EXPECT_EQ(json::decode<Number>(text).value, v) << text;
    }
    // A whole double is written without a fraction. NaN and the infinities have no form in JSON,
    // so encoding them must throw.
    EXPECT_EQ(json::encode(Number{1.0}), R"({"v":1})");
    EXPECT_THROW(json::encode(Number{NAN}), json::JsonError);
    EXPECT_THROW(json::encode(Number{INFINITY}), json::JsonError);
}

// Every double is written as to_chars writes it, the short exact ones (whole numbers, quarters,
// sixteenths) included: fixed or scientific, whichever is shorter.
TEST(JsonCodec, DoublesAreWrittenAsToCharsWritesThem) {
    // Without a format or precision, to_chars gives the shortest text that reads back to the same
    // double. It writes no terminating null, so the string is built from the start of the buffer
    // and the returned end pointer.
    const auto expected = [](double v) {
        char text[64];
        return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
    };
    // Several values sit around 9007199254740992, which is 2 to the 53rd: above it not every whole
    // number is a double, so the next one listed is 9007199254740994. Negative zero is included
    // because to_chars keeps its sign and gives "-0".
    std::vector<double> values{1,
                               -1,
                               10,
                               100,
                               1000,
                               1e5,
                               1e6,
                               1234500000,
                               1700000000,
                               -1700000000,
                               0.5,
                               0.25,
                               0.125,
                               0.0625,
                               0.03125,
                               1.5,
                               123.75,
                               -0.0625,
                               1700000013.25,
                               999999999999999,
                               1e15,
                               9e15,
                               9007199254740991,
                               -9007199254740991,
                               9007199254740992,
                               9007199254740994,
                               1702819181,
                               -3,
                               4503599627370497,
                               123456789012345.5,
                               1e22,
                               0.1,
                               1e-7,
                               3e-5,
                               5e-324,
                               -0.0,
                               0.0};
    // The fixed seed lets a failing value come up again on the next run.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // Shifting by 0 to 63 bits spreads the values over every width. Without it nearly all of
        // them would be close to 64 bits long.
        const auto whole = static_cast<double>(random() >> (random() % 64));
        const double sign = random() % 2 ? 1 : -1;
        values.push_back(sign * whole);
        // The divisor is a power of two from 1 to 32, so the division is exact and the fractions
        // go from halves down to thirty-seconds.
        values.push_back(sign * whole / double(1u << (random() % 6)));
        // Keeping 53 random bits fills the whole significand, and the exponent from -70 to 9 moves
        // it, so most of these need many digits.
        values.push_back(sign * std::ldexp(double(random() >> 11), int(random() % 80) - 70));
    }
    // ASSERT stops at the first difference, where EXPECT could print thousands of them.
    for (const double v : values)
        ASSERT_EQ(json::encode(std::vector<double>{v}), "[" + expected(v) + "]") << v;
}

// Integers are written eight digits at a time: every length, the edges of each group of eight
// and of both types, and random values of every width, each as to_chars writes it.
TEST(JsonCodec, IntegersAreWrittenAsToCharsWritesThem) {
    // Takes either integer type through auto. The buffer of 32 bytes has room for twenty digits
    // and a sign.
    const auto expected = [](auto v) {
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
    };
    std::vector<std::uint64_t> values{0,
                                      1,
                                      9,
                                      10,
                                      99,
                                      100,
                                      10000,
                                      99999999,
                                      100000000,
                                      100000001,
                                      9999999999999999,
                                      10000000000000000,
                                      std::numeric_limits<std::uint64_t>::max()};
    // Adds the numbers on both sides of each power of ten, where the count of digits changes: for
    // 1000 these are 999, 1000, 1001 and 9008. The last multiplication gives 10 to the 19th, which
    // still fits in 64 unsigned bits, so the loop ends without wrapping round.
    for (std::uint64_t power = 1; power <= 1000000000000000000; power *= 10)
        for (const std::uint64_t v : {power - 1, power, power + 1, power * 9 + 8})
            values.push_back(v);
    std::mt19937_64 random(11);
    for (int i = 0; i < 20000; ++i)
        values.push_back(random() >> (random() % 64));
    for (const std::uint64_t v : values) {
        ASSERT_EQ(json::encode(std::vector<std::uint64_t>{v}), "[" + expected(v) + "]") << v;
        // Values above the signed maximum wrap to negative ones: the largest unsigned value
        // becomes -1, and its negation below is 1. The signed writer so gets both signs from one
        // list.
        const auto s = static_cast<std::int64_t>(v);
        // The smallest signed value has no positive counterpart and negating it would overflow, so
        // it is written twice unchanged.
        const auto negated = s == std::numeric_limits<std::int64_t>::min() ? s : -s;
        ASSERT_EQ(json::encode(std::vector<std::int64_t>{s, negated}),
                  "[" + expected(s) + "," + expected(negated) + "]")
            << s;
    }
}

TEST(JsonCodec, NestingIsLimitedTo64Levels) {
    // A depth of 2 gives "[[]]". The brackets are balanced, so depth is the only reason such a
    // text can be refused.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(json::parse(nested(64)));
    // One level past the limit pins down its exact place. The depth of 100000 below checks that
    // far deeper text also ends in a JsonError.
    EXPECT_THROW(json::parse(nested(65)), json::JsonError);
    EXPECT_THROW(json::parse(nested(100000)), json::JsonError);
}

TEST(JsonCodec, MalformedTextFailsWithTheDecoderError) {
    // In turn: no text at all, an object left open, a key without a value, something after the
    // complete record, and a literal cut short.
    for (const char* text : {"", "{", "{\"name\":}", "{\"name\":\"a\"} x", "nul"})
        EXPECT_THROW(json::decode<Inner>(text), json::JsonError) << text;
}

// The forward pass must give what the tree gives: the same record, or a refusal, in which case
// decode reads the tree and reports its error. Texts the tree refuses are refused by the pass.
TEST(JsonCodec, TheForwardPassReadsExactlyWhatTheTreeReads) {
    // A record left open on purpose, without its closing brace and without size and flag, so that
    // a case can add those members, repeat one or break the text.
    const std::string head =
        "{" ID
        R"(,"path":"/a/b","shade":"dark","inner":[{"name":"x","count":1}],"totals":{"k":-3})";
    // Adds one or more members after the valid ones and closes the object. Everything before the
    // addition is known to be good, so the outcome depends on the addition alone.
    const auto withExtra = [&](const std::string& extra) { return head + "," + extra + "}"; };
    struct Case {
        std::string text;
        // False does not mean that the text is invalid, only that decode has to go to the tree for
        // its answer.
        bool forward; // whether the pass takes it
    };
    // The type of the target decides some cases. 1e2 is taken for size, a double, but 3.0 for
    // count, an int, is left to the tree. -0 is passed over inside an unknown member yet not taken
    // for size. A repeated key in the totals map is taken, while a repeated field such as path is
    // not. A number too long for 64 bits is refused even in a member that no field wants, and
    // seventy brackets go beyond the limit of 64 levels.
    const std::vector<Case> cases{
        {json::encode(sample()), true},
        {head + "}", true},
        {withExtra(R"("extra":[1,-2.5e3,"s\n",true,false,null,{"a":[{}]},[]])"), true},
        {withExtra(R"("size":12,"flag":null)"), true},
        {withExtra(R"("size":18446744073709551615)"), true},
        {R"({"path":"/e","id":"0F8FAD5B-D9CB-469F-A165-70867728950E","shade":"light","inner":[],"totals":{"a":1,"a":2}})",
         true},
        {"  " + head + "}  \n", true},
        // escapes, keys in another order or escaped themselves, white space between tokens
        {"{" ID
         R"(,"path":"\/a\/b \u00e9\ud83d\ude00 \"q\" \\ \b\f\n\r\t","shade":"dark","inner":[],"totals":{}})",
         true},
        {R"({"totals":{},"inner":[{"count":2,"name":"n"}],"sh\u0061de":"dark","path":"/",)" ID "}",
         true},
        {"{\t" ID " ,\n\"path\" :\r\"/\" , \"shade\":\"dark\",\"inner\":[ ] ,\"totals\":{ } }",
         true},
        {withExtra(R"("size":1E+2,"extra":[0.5e-3,-0,0e5])"), true},
        {withExtra("\"extra\":\"" + std::string(20, 'a') + "\xc3\xa9" + std::string(20, 'b') +
                   "\""),
         true},
        // read by the tree only: integral numbers with a fraction, a key given twice
        {withExtra(R"("size":1e2)"), true},
        {"{" ID R"(,"path":"/","shade":"dark","inner":[{"name":"a","count":3.0}],"totals":{}})",
         false},
        {withExtra(R"("path":"/again")"), false},
        // refused by both
        {withExtra(R"("flag" : true , "size" : null )"), true},
        {withExtra(R"("flag":truex)"), false},
        {withExtra(R"("flag":nulls)"), false},
        {withExtra(R"("size":nul)"), false},
        {withExtra(R"("extra":tru)"), false},
        {withExtra(R"("extra":[nul])"), false},
        {withExtra(R"("extra":truex)"), false},
        {withExtra(R"("extra":123456789012345678901234567890)"), false},
        {withExtra(R"("size":123456789012345678901234567890)"), false},
        {withExtra(R"("size":-9223372036854775809)"), false},
        {withExtra(R"("extra":[1 2])"), false},
        {withExtra(R"("extra":{"a" 1})"), false},
        {withExtra(R"("extra":{"a\q":1})"), false},
        {withExtra(R"("extra":"\ud800")"), false},
        {withExtra(R"("extra":"\udc00")"), false},
        {withExtra(R"("extra":"\ud800\u0041")"), false},
        {withExtra(R"("extra":"\u12g4")"), false},
        {withExtra(R"("size":-0)"), false},
        {withExtra(R"("extra":[1.,.5,1e])"), false},
        {withExtra("\"extra\":\"" + std::string(20, 'a') + "\xc3(" + std::string(20, 'b') + "\""),
         false},
        {withExtra("\"extra\":\"" + std::string(20, 'a') + "\x1f" + std::string(20, 'b') + "\""),
         false},
        {"{" ID R"(,"path":"/unterminated)", false},
        {withExtra("\"extra\":\"bad \xff byte\""), false},
        {"{" ID ",\"path\":\"raw \x01 control\",\"shade\":\"dark\",\"inner\":[],\"totals\":{}}",
         false},
        {withExtra(R"("extra":01)"), false},
        {withExtra(R"("extra":-)"), false},
        {withExtra("\"extra\":" + std::string(70, '[') + std::string(70, ']')), false},
        {head + "} x", false},
        {head + "}}", false},
        {head + "} {}", false},
        {head, false},
        {"{" ID R"(,"path":7,"shade":"dark","inner":[],"totals":{}})", false},
        {"{" ID R"(,"shade":"dark","inner":[],"totals":{}})", false},
        {"{" ID R"(,"path":null,"shade":"dark","inner":[],"totals":{}})", false},
        {"{" ID R"(,"path":"/","shade":"dim","inner":[],"totals":{}})", false},
        {"{" ID
         R"(,"path":"/","shade":"dark","inner":[{"name":"a","count":3000000000}],"totals":{}})",
         false},
        {"[1,2]", false},
        {"\"text\"", false},
        {"", false},
    };
    // Turns either result into one string, the record encoded again or the error's message, so
    // that one comparison covers both. Exceptions other than JsonError go through and fail the
    // test.
    const auto outcome = [](auto&& read) -> std::string {
        try {
            return json::encode(read());
        } catch (const json::JsonError& e) {
            return std::string("error: ") + e.what();
        }
    };
    for (const auto& c : cases) {
        const auto tree = outcome([&] { return json::read<Outer>(json::parse(c.text)); });
        // Compared with the message included: decode must report the tree's own error whenever the
        // text is refused.
        EXPECT_EQ(outcome([&] { return json::decode<Outer>(c.text); }), tree) << c.text;
        std::optional<Outer> forward;
        // The callback makes the record, but the returned flag tells whether the pass took the
        // text. The record counts only when that flag is true.
        EXPECT_EQ(json::readForward(
                      c.text,
                      [&](json::Value& root) { forward.emplace(json::readForward<Outer>(root)); }),
                  c.forward)
            << c.text;
        if (c.forward) {
            EXPECT_EQ(json::encode(*forward), tree) << c.text;
        }
    }
}

// An array's records are read in their own slots and the array's room is kept from one text
// to the next: arrays longer, shorter and empty in turn read as the tree reads them, and a
// member one item had leaves nothing behind in the next array's item at that place.
TEST(JsonCodec, TheForwardPassReadsArraysOfRecordsAsTheTreeDoesOneTextAfterAnother) {
    // Each member besides name may be absent, and each would show in the encoded text if a value
    // from an earlier item were left in its place. Slot has no equality operator, so results are
    // compared by encoding them.
    struct Slot {
        std::string name;
        std::optional<std::string> note;
        bool kept = true;
        std::vector<std::string> tags;
        static constexpr auto jsonFields() {
            using json::defaulted, json::field;
            return std::tuple{field("name", &Slot::name), field("note", &Slot::note),
                              defaulted("kept", &Slot::kept), defaulted("tags", &Slot::tags)};
        }
    };
    // Sets every member away from its default, with a name and a tag too long for the usual
    // in-place buffer of a string, so the slots come to own memory that later texts meet.
    const std::string full = R"({"name":"a name longer than the small string buffer",)"
                             R"("note":"\/n","kept":false,"tags":["x","a tag of some length"]})";
    // Names only the required member. After a full item in the same slot, a leftover note, a false
    // kept or old tags would show up here.
    const std::string bare = R"({"name":"b"})";
    const auto repeated = [](const std::string& item, std::size_t count) {
        std::string text = "[";
        for (std::size_t i = 0; i < count; ++i)
            text += (i ? "," : "") + item;
        return text + "]";
    };
    // One text fails part way through its array, its items half read.
    const std::string broken = "[" + full + R"(,{"name":7}])";
    // The order of the texts is the test: 300 full items come before 300 bare ones, three full
    // ones before an empty array, and the broken text before two bare items, so whatever an
    // abandoned read left behind would be seen in the next one.
    const std::vector<std::string> texts{
        repeated(full, 300), repeated(bare, 300),
        repeated(full, 3),   "[]",
        repeated(bare, 1),   broken,
        repeated(bare, 2),   "[" + full + "," + bare + R"(,{"name":"c","kept":null,"tags":null}])"};
    for (const auto& text : texts) {
        std::optional<std::vector<Slot>> forward;
        const bool taken = json::readForward(text, [&](json::Value& root) {
            forward.emplace(json::readForward<std::vector<Slot>>(root));
        });
        // The broken text is the only one the pass may refuse, because 7 is no string for name.
        EXPECT_EQ(taken, text != broken);
        if (taken) {
            EXPECT_EQ(json::encode(*forward),
                      json::encode(json::read<std::vector<Slot>>(json::parse(text))))
                << text;
        }
    }
}

// The pass reads booleans, strings, numbers, identifiers and lists of strings straight into
// their fields: for every value, null, other type, number out of range or cut literal in a
// required, defaulted or optional field, it reads what the tree reads and refuses what the tree
// refuses.
TEST(JsonCodec, TheForwardPassReadsPlainFieldsAsTheTreeDoes) {
    // Nineteen fields that pair the plain types with being required, defaulted or optional. Their
    // order here matches the keys and bases lists below, and the index ranges further down count
    // on it, so a new field has to be added in all of these places.
    struct Plain {
        bool on = false;
        bool kept = true;
        std::optional<bool> maybe;
        std::string name;
        // Longer than a string holds in place: a short value read replaces what it allocated.
        std::string note = "a default note of more than fifteen bytes";
        std::optional<std::string> label;
        std::int64_t count = 0;
        std::optional<std::uint32_t> owner;
        // The narrowest integer here: 65535 is its largest value, so 65536 must be refused for
        // this field though the other integer fields hold it.
        std::uint16_t mode = 5;
        std::optional<std::uint64_t> big;
        double when = 0;
        std::optional<double> later;
        std::int32_t level = 0;
        std::uint32_t group = 0;
        std::optional<std::int64_t> device;
        Uuid id;
        std::optional<Uuid> parent;
        // The default list is not empty, so the test sees both whether null keeps it and whether a
        // list that was read replaces it instead of adding to it.
        std::vector<std::string> tags{"kept"};
        std::optional<std::vector<std::string>> paths;
        static constexpr auto jsonFields() {
            using json::defaulted, json::field;
            return std::tuple{field("on", &Plain::on),         defaulted("kept", &Plain::kept),
                              field("maybe", &Plain::maybe),   field("name", &Plain::name),
                              defaulted("note", &Plain::note), field("label", &Plain::label),
                              field("count", &Plain::count),   field("owner", &Plain::owner),
                              defaulted("mode", &Plain::mode), field("big", &Plain::big),
                              field("when", &Plain::when),     field("later", &Plain::later),
                              field("level", &Plain::level),   defaulted("group", &Plain::group),
                              field("device", &Plain::device), field("id", &Plain::id),
                              field("parent", &Plain::parent), defaulted("tags", &Plain::tags),
                              field("paths", &Plain::paths)};
        }
    };
    const std::vector<std::string> keys{
        "on",   "kept",  "maybe", "name",  "note",   "label", "count",  "owner", "mode", "big",
        "when", "later", "level", "group", "device", "id",    "parent", "tags",  "paths"};
    const std::string uuid = R"("0F8FAD5B-D9CB-469F-A165-70867728950E")";
    // One valid value for each key, at the same index. The two lists must stay equally long.
    const std::vector<std::string> bases{"true", "true", "true", R"("t")", R"("t")", R"("t")", "7",
                                         "7",    "7",    "7",    "7",      "7",      "7",      "7",
                                         "7",    uuid,   uuid,   "[]",     "[]"};
    // Every one of these is tried in every field, so most pairs are of the wrong type on purpose.
    // The numbers sit on both sides of the 16-, 32- and 64-bit limits, "falsey" begins with a
    // whole literal, and an identifier without its closing quote runs on into the text after it.
    const std::vector<std::string> values{
        "true", "false", "null", R"("x")", R"("\/\u00e9")", "[]", "tru", "nul", "falsey", "1", "-1",
        "-0", "1.5", "3.0", "1e2", "65535", "65536", "4294967295", "4294967296",
        "9223372036854775807", "-9223372036854775808", "18446744073709551615",
        "18446744073709551616", "1e400", "0.1", "01", "2147483647", "2147483648", "-2147483648",
        "-2147483649", "-1.25e-3", R"("a string of more than thirty-two bytes")",
        R"("thirty-one bytes of plain text")", R"("sixteen bytes ok")", "\"caf\xc3\xa9\"",
        "\"bad \xff\"", "\"raw \x01\"",
        // UTF-8 past the first blocks, cut, overlong, a surrogate, beyond U+10FFFF
        "\"" + std::string(40, 'a') + "\xe2\x80\x94 \xf0\x9f\x98\x80\"",
        "\"" + std::string(40, 'a') + "\xc3(\"", "\"cut \xe2\x80\"", "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"" + std::string(70, 'l') + "\xc3\xa9\"",
        // identifiers in either case, escaped, cut, too long, with a byte that is no digit
        uuid, R"("0f8fad5b-d9cb-469f-a165-70867728950e")",
        R"("\u0030F8FAD5B-D9CB-469F-A165-70867728950E")", R"("0F8FAD5B-D9CB-469F-A165-7086772895")",
        R"("0F8FAD5B-D9CB-469F-A165-70867728950E0")", R"("0F8FAD5B-D9CB-469F-A165-70867728950G")",
        R"("0F8FAD5B-D9CB-469F-A165-70867728950E)", R"("0F8FAD5BxD9CB-469F-A165-70867728950E")",
        // lists of strings: empty, short, escaped, long, more than fit at once, and broken
        "[ ]", R"(["a"])", R"(["a","b"])", R"([ "\/x" , "caf\u00e9" ])",
        R"(["a string of more than thirty-two bytes","b"])",
        R"(["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15","16","17"])", "[1]",
        "[null]", R"(["a",])", R"(["a" "b"])", R"(["a")", R"([["a"]])", "{}"};
    // Unlike the outcome helpers that keep the message, this one reduces every refusal to "error",
    // so only the fact of a refusal is compared.
    const auto outcome = [](auto&& read) -> std::string {
        try {
            return json::encode(read());
        } catch (const json::JsonError&) {
            return "error";
        }
    };
    for (std::size_t field = 0; field < keys.size(); ++field) {
        for (const auto& value : values) {
            std::string text = "{";
            // Puts the value under test at its field and the valid base everywhere else. With
            // field 8 and value 65536 the text has "mode":65536 among eighteen good members, so a
            // refusal can only be due to that one.
            for (std::size_t k = 0; k < keys.size(); ++k)
                text += (k ? ",\"" : "\"") + keys[k] + "\":" + (k == field ? value : bases[k]);
            text += "}";
            const auto tree = outcome([&] { return json::read<Plain>(json::parse(text)); });
            EXPECT_EQ(outcome([&] { return json::decode<Plain>(text); }), tree) << text;
            std::optional<Plain> forward;
            const bool taken = json::readForward(
                text, [&](json::Value& root) { forward.emplace(json::readForward<Plain>(root)); });
            // The tree alone reads a number "-0", and integers written with a fraction or an
            // exponent.
            const bool number = field >= 6 && field < 15,
                       integer = number && (field < 10 || field >= 12);
            // Indexes 6 to 14 are the numbers, and 10 and 11 among them, when and later, are
            // doubles. So 1e2 must be taken for when but may be left to the tree for count, while
            // -0 may be left to it for all nine.
            const bool treeOnly =
                (number && value == "-0") || (integer && (value == "3.0" || value == "1e2"));
            if (!treeOnly) {
                EXPECT_EQ(taken, tree != "error") << text;
            }
            // Also runs for the values exempted above: the pass may decline those, but if it takes
            // one, it must agree with the tree.
            if (taken) {
                EXPECT_EQ(json::encode(*forward), tree) << text;
            }
        }
    }
}

// Escaped slashes are unescaped a block at a time while they are a block's only escapes: with
// slashes, other escapes, quotes, control characters and UTF-8 at every place of strings of
// every length, near the text's end or far from it, the pass reads what the tree reads.
TEST(JsonCodec, TheForwardPassUnescapesStringsAsTheTreeDoes) {
    // In JSON terms \\/ is an escaped backslash and then a bare slash, while \\\/ is an escaped
    // backslash and then an escaped slash, so a reader that merely looks for a backslash before a
    // slash gets the first one wrong. The entries with a control byte, the byte 0xff or \q are
    // there to be refused.
    const std::vector<std::string> specials{
        R"(\/)",       R"(\/\/)",     R"(\\/)",  R"(\\\/)", R"(\"\/)", R"(\n\/)",          R"(/\/)",
        "\xc3\xa9\\/", R"(\u00e9\/)", "\\/\x01", "\\/\xff", R"(\/\q)", R"(\/\ud83d\ude00)"};
    for (const auto& special : specials) {
        for (std::size_t length = 0; length < 80; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string name(length, 'a');
                // Puts an escaped slash at every seventh place. Two letters give way to two
                // characters, so the length stays the same, except when only the last letter is
                // left to replace: eight letters then become nine characters.
                for (std::size_t i = 0; i < length; i += 7)
                    name.replace(i, 2, R"(\/)");
                // The insertion can split one of the pairs just made. At position 1 the special \/
                // turns \/ into \\//, an escaped backslash and two bare slashes, and other
                // specials make an invalid escape there. Which texts are valid is therefore left
                // to the tree to say.
                name.insert(at, special);
                // With 0 the string ends close to the end of the text. With 60 an unknown member
                // follows it, so there is text to spare after the string.
                for (const std::size_t room : {0, 60}) {
                    const std::string text =
                        R"({"name":")" + name + R"(","count":1)" +
                        (room ? R"(,"x":")" + std::string(room, 'b') + "\"" : "") + "}";
                    std::string tree;
                    try {
                        tree = json::encode(json::read<Inner>(json::parse(text)));
                    } catch (const json::JsonError&) {
                        tree = "error";
                    }
                    std::optional<Inner> forward;
                    const bool taken = json::readForward(text, [&](json::Value& root) {
                        forward.emplace(json::readForward<Inner>(root));
                    });
                    // Every valid text must be taken here, with none left to the tree. ASSERT
                    // keeps one defect from being reported for thousands of strings.
                    ASSERT_EQ(taken, tree != "error") << text;
                    if (taken) {
                        ASSERT_EQ(json::encode(*forward), tree) << text;
                    }
                }
            }
        }
    }
}

// A string of up to fifteen bytes is made in its field from a fixed fifteen and cut: of every
// length about that, plain or escaped, with any number of bytes of the text after it, the pass
// reads what the tree reads.
TEST(JsonCodec, TheForwardPassReadsShortStringsAsTheTreeDoesWhereverTheTextEnds) {
    for (std::size_t length = 0; length <= 20; ++length) {
        for (const std::string escape : {"", "\\n", "\\u00e9"}) {
            // The spaces stand between the closing quote and the brace, which leaves from 1 to 21
            // bytes of text after the string.
            for (std::size_t tail = 0; tail <= 20; ++tail) {
                const std::string text = R"({"count":1,"name":")" + escape +
                                         std::string(length, 's') + "\"" + std::string(tail, ' ') +
                                         "}";
                // No try block is needed because every text here is valid. An exception would
                // itself fail the test.
                const Inner tree = json::read<Inner>(json::parse(text));
                std::optional<Inner> forward;
                // Has to be ASSERT, since the record is dereferenced right after it.
                ASSERT_TRUE(json::readForward(text, [&](json::Value& root) {
                    forward.emplace(json::readForward<Inner>(root));
                })) << text;
                EXPECT_EQ(*forward, tree) << text;
            }
        }
    }
}

// A record's members are looked for in the order the writer writes them, then by key: in any
// order, with a member missing, given twice, of no field, with an escaped key or white space
// before its colon, the pass reads what the tree reads, and refuses only what the tree refuses
// or reads the first of (a key given twice).
TEST(JsonCodec, TheForwardPassReadsMembersInEveryOrderAsTheTreeDoes) {
    // Mixes plain fields with an enumeration and a nested record, so that finding the next member
    // is tried after values of different kinds.
    struct Entry {
        Uuid id;
        std::string path;
        std::optional<std::string> link;
        std::int64_t size = 0;
        double modified = 0;
        bool hidden = false;
        Shade shade = Shade::light;
        std::vector<std::string> tags;
        std::optional<Uuid> parent;
        Inner inner;
        static constexpr auto jsonFields() {
            using json::defaulted, json::field;
            return std::tuple{field("id", &Entry::id),
                              field("path", &Entry::path),
                              field("link", &Entry::link),
                              field("size", &Entry::size),
                              field("modified", &Entry::modified),
                              defaulted("hidden", &Entry::hidden),
                              defaulted("shade", &Entry::shade),
                              field("tags", &Entry::tags),
                              field("parent", &Entry::parent),
                              field("inner", &Entry::inner)};
        }
    };
    // Every optional is filled, or the writer would leave the member out and there would be fewer
    // than ten to rearrange. The random parent changes from run to run without harm, as every text
    // is made from this one record. The name hides the function sample() within the test.
    Entry sample{*Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                 "/home/user/a file name long enough to leave the small string buffer.txt",
                 "../b",
                 123456789,
                 1700000013.25,
                 true,
                 Shade::dark,
                 {"work", "2026", "a tag longer than sixteen bytes"},
                 Uuid::random(),
                 {"n", 4}};
    // The members as the writer writes them, one text each.
    std::vector<std::string> members;
    {
        const std::string whole = json::encode(sample);
        json::Object object = json::readObject(json::parse(whole));
        // Cuts the written record into one "key":value text for each member, in the order they
        // come. The keys are put back between quotes without escaping, which works because they
        // are plain letters.
        object.forEach([&](std::string_view key, json::Element value) {
            members.push_back("\"" + std::string(key) + "\":" + json::minified(value));
        });
    }
    // The loops below index by member and suppose that all ten are present.
    ASSERT_EQ(members.size(), 10u);
    const auto joined = [](const std::vector<std::string>& parts) {
        std::string text = "{";
        for (std::size_t i = 0; i < parts.size(); ++i)
            text += (i ? "," : "") + parts[i];
        return text + "}";
    };
    // Starts with the writer's own order and the empty record, then the reverse. The loop adds
    // eight variants for each of the ten members, which makes 83 texts.
    std::vector<std::vector<std::string>> orders{members, {}};
    orders.push_back(std::vector<std::string>(members.rbegin(), members.rend()));
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto moved = members; // one member moved to the front
        // Rotating the range up to and including i brings that member to the front and moves those
        // before it back by one: with i = 2, id, path, link becomes link, id, path.
        std::rotate(moved.begin(), moved.begin() + long(i), moved.begin() + long(i) + 1);
        orders.push_back(moved);
        auto missing = members;
        missing.erase(missing.begin() + long(i));
        orders.push_back(missing);
        auto twiceAtOnce = members;
        twiceAtOnce.insert(twiceAtOnce.begin() + long(i), members[i]);
        orders.push_back(twiceAtOnce);
        auto twiceAtTheEnd = members;
        twiceAtTheEnd.push_back(members[i]);
        orders.push_back(twiceAtTheEnd);
        auto unknown = members;
        // The unknown member contains keys named id and path with values of the wrong type. It
        // must be skipped whole, or they would be mistaken for the record's own.
        unknown.insert(unknown.begin() + long(i), R"("other":{"id":1,"path":[null]})");
        orders.push_back(unknown);
        auto nulled = members;
        // No key has a colon in it, so the first one ends the key even where the value, such as
        // inner, has more of them.
        nulled[i] = nulled[i].substr(0, nulled[i].find(':') + 1) + "null";
        orders.push_back(nulled);
        auto escaped = members; // the key's first letter as an escape
        escaped[i] = "\"\\u00" + std::to_string(int(escaped[i][1]) / 16) +
                     "0123456789abcdef"[escaped[i][1] % 16] + escaped[i].substr(2);
        orders.push_back(escaped);
        auto spaced = members;
        spaced[i].insert(spaced[i].find(':'), " ");
        orders.push_back(spaced);
    }
    const auto outcome = [](auto&& read) -> std::string {
        try {
            return json::encode(read());
        } catch (const json::JsonError& e) {
            return std::string("error: ") + e.what();
        }
    };
    for (const auto& order : orders) {
        const std::string text = joined(order);
        const auto tree = outcome([&] { return json::read<Entry>(json::parse(text)); });
        EXPECT_EQ(outcome([&] { return json::decode<Entry>(text); }), tree) << text;
        std::optional<Entry> forward;
        const bool taken = json::readForward(
            text, [&](json::Value& root) { forward.emplace(json::readForward<Entry>(root)); });
        std::set<std::string> keys;
        bool twice = false;
        // The text before the first colon is the key with its quotes, and insert reports false for
        // one already seen. Keys inside the unknown member's object lie after that colon and are
        // not counted.
        for (const auto& member : order)
            twice |= !keys.insert(member.substr(0, member.find(':'))).second;
        // A text with a repeated key must be declined by the pass even though the tree can read
        // it. Any other text must be taken exactly when the tree reads it, and rfind from position
        // 0 tests whether the outcome begins with "error".
        EXPECT_EQ(taken, !twice && tree.rfind("error", 0) != 0) << text;
        if (taken) {
            EXPECT_EQ(json::encode(*forward), tree) << text;
        }
    }
}

// Integer literals of every length, alone, signed, cut at every place by a fraction or an
// exponent, or run into a byte next to the digits: whatever the pass reads of them is what the
// tree reads, and it reads every literal of up to nineteen digits the tree reads, at the end
// of the text or with room after it.
TEST(JsonCodec, TheForwardPassReadsNumbersOfEveryLengthAsTheTreeDoes) {
    // All twenty digits still fit in an unsigned 64-bit integer but not in a signed one, so the
    // longest literal has different outcomes for the types compared below.
    const std::string digits = "12345678901234567890";
    std::vector<std::string> texts{
        "99999999999999999999", "9999999999999999999", "18446744073709551615",
        "18446744073709551616", "9223372036854775807", "-9223372036854775808",
        "-9223372036854775809", "100000000",           "1000000000000000"};
    for (std::size_t length = 1; length <= digits.size(); ++length) {
        const std::string whole = digits.substr(0, length);
        // The slash and the colon are the ASCII characters directly before 0 and after 9, so a
        // digit test that is off by one at either end would take them for digits.
        for (const std::string& text :
             {whole, "-" + whole, whole + "e2", whole + "x", whole + "/", whole + ":"})
            texts.push_back(text);
        for (std::size_t cut = 1; cut < length; ++cut)
            texts.push_back(whole.substr(0, cut) + "." + whole.substr(cut));
    }
    // The argument only picks the type T, and its value is ignored. All the texts are read once
    // for each type, so a literal may be valid for one and out of range for another.
    const auto compare = [&texts]<class T>(T) {
        // True for plain integers of at most nineteen digits, the sign not counted. These are the
        // texts the pass must not leave to the tree.
        const auto literal = [](const std::string& text) {
            return text.find_first_not_of("-0123456789") == std::string::npos &&
                   text.size() - (text[0] == '-') <= 19;
        };
        for (const auto& text : texts) {
            // With no tail the text ends one bracket after the number. The spaces give a reader
            // that loads several bytes at once room to do so.
            for (const std::string tail : {"", "        "}) {
                const std::string array = "[" + text + tail + "]";
                std::optional<std::string> tree;
                try {
                    tree = json::encode(json::read<std::vector<T>>(json::parse(array)));
                } catch (const json::JsonError&) {
                }
                std::optional<std::vector<T>> forward;
                const bool read = json::readForward(array, [&](json::Value& root) {
                    forward.emplace(json::readForward<std::vector<T>>(root));
                });
                // The demand goes one way: whatever the pass reads the tree must read alike, but
                // the pass may decline other spellings, for instance a fraction in an integer
                // list.
                if (read) {
                    ASSERT_TRUE(tree) << array;
                    EXPECT_EQ(json::encode(*forward), *tree) << array;
                }
                // 9999999999999999999 shows why the tree is asked too: it has nineteen digits and
                // fits the unsigned type but not the signed one, where nothing is demanded of the
                // pass.
                if (literal(text) && tree) {
                    EXPECT_TRUE(read) << array;
                }
            }
        }
    };
    compare(std::uint64_t{});
    compare(std::int64_t{});
    compare(double{});
}

// Decimals with a fraction or an exponent, read as doubles: every one of them is the double
// the C library's own conversion makes of the text, to the last bit, whether the pass reads
// its digits and power of ten itself or hands the text on.
TEST(JsonCodec, TheForwardPassReadsDecimalsToTheNearestDouble) {
    // Chosen where rounding is hardest or ranges end: 1e22 is the last power of ten that is exact
    // in a double and 1e23 the first that is not, 9007199254740993.0 lies halfway between two
    // doubles, and the two long values with exponents -308 and 308 are the smallest normal and the
    // largest finite double.
    std::vector<std::string> texts{"0.1",
                                   "-0.0",
                                   "0.3",
                                   "1.7e9",
                                   "1700000013.25",
                                   "1e22",
                                   "1e23",
                                   "1e-22",
                                   "1e-23",
                                   "9007199254740993.0",
                                   "9007199254740992.5",
                                   "123456789012345678.9",
                                   "2.5e-300",
                                   "0.000000000000000000000000001",
                                   "2.2250738585072014e-308",
                                   "1.7976931348623157e308",
                                   "123.456e-5",
                                   "5E+3",
                                   "-8.25E-1"};
    std::mt19937_64 random(62);
    for (int i = 0; i < 4000; ++i) {
        const double value = std::ldexp(double(random() >> 11), int(random() % 120) - 80);
        char text[40];
        // Prints with 1 to 17 significant digits. With fewer than 17 the text may denote another
        // double than value, which is why the expected result is taken from the text below and not
        // from value.
        std::snprintf(text, sizeof text, "%.*g", int(random() % 17) + 1,
                      random() % 2 ? value : -value);
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        std::optional<double> read;
        // The number is the whole text, with no array or record around it, so it is read straight
        // from the root and nothing follows its last digit.
        ASSERT_TRUE(json::readForward(text, [&](json::Value& root) { read = root.readDouble(); }))
            << text;
        const double expected = std::strtod(text.c_str(), nullptr);
        // Comparing the bits tells -0.0 from 0.0, which the == operator holds to be equal, and
        // shows an error in the very last bit.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(expected))
            << text;
    }
}

#undef ID

} // namespace
} // namespace ferrowin
