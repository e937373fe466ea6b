/*
 * Checks how Wire turns a record into one newline-terminated line of JSON and back, and where it
 * refuses by size. Two tiny records go through encode and decode close to the limit, and errorOf
 * turns the outcome into a string to compare. Slash escaping, the order of the checks and control
 * characters inside a value are covered as well.
 */
#include "Protocol/Wire.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ferrowin {
namespace {

struct Text {
    std::string value;
    static constexpr auto jsonFields() { return std::tuple{json::field("value", &Text::value)}; }
};

struct Number {
    double value;
    static constexpr auto jsonFields() { return std::tuple{json::field("value", &Number::value)}; }
};

// A record whose JSON text is exactly `bytes` long: {"value":"…"} has 12 bytes of framing.
Text textOfLength(std::size_t bytes) {
    // The letter a needs no escaping, so each one adds exactly one byte. A length below 12 would
    // wrap the unsigned subtraction.
    return Text{std::string(bytes - 12, 'a')};
}

// An exception of any other type escapes from here and fails the test.
std::string errorOf(auto&& call) {
    try {
        call();
    } catch (const ServiceError& e) {
        return "ServiceError: " + e.message();
    } catch (const json::JsonError& e) {
        return "JsonError";
    }
    return "accepted";
}

TEST(Wire, EncodeAcceptsTheLongestTextAndRefusesOneByteMore) {
    // The limit includes the newline: 8388607 bytes of JSON plus one make 8388608, which still
    // passes.
    const auto frame = Wire::encode(textOfLength(8388607), Wire::maxFrame);
    EXPECT_EQ(frame.size(), 8388608u);
    EXPECT_EQ(frame.back(), '\n');
    EXPECT_EQ(frame.find('\n'), frame.size() - 1);
    EXPECT_EQ(errorOf([] { Wire::encode(textOfLength(8388608), Wire::maxFrame); }),
              "ServiceError: IPC frame too large");
}

TEST(Wire, DecodeAcceptsJustUnderTheLimitAndRefusesAtIt) {
    const auto longest = json::encode(textOfLength(8388607));
    ASSERT_EQ(longest.size(), 8388607u);
    // Decode is given the text without its newline, so it has to stop one byte earlier than the
    // frame limit for both directions to admit the same records.
    EXPECT_EQ(Wire::decode<Text>(longest, Wire::maxFrame).value.size(), 8388607u - 12);
    // Refused by length alone: the bytes are not even JSON.
    EXPECT_EQ(errorOf([] { Wire::decode<Text>(std::string(8388608, 'x'), Wire::maxFrame); }),
              "ServiceError: IPC frame too large");
}

TEST(Wire, SlashesAreEscapedUpToTheStandardLimitAndBareAbove) {
    const Text path{"/Users/me/file.txt"};
    struct Case {
        std::int64_t limit;
        const char* frame;
    };
    // The limit passed in picks the slash style, not the size of the record, which is the same
    // short path in all four cases.
    for (const auto& c : {Case{Wire::maxFrame, "{\"value\":\"\\/Users\\/me\\/file.txt\"}\n"},
                          Case{Wire::maxFrame - 1, "{\"value\":\"\\/Users\\/me\\/file.txt\"}\n"},
                          Case{Wire::maxFrame + 1, "{\"value\":\"/Users/me/file.txt\"}\n"},
                          Case{25165824, "{\"value\":\"/Users/me/file.txt\"}\n"}}) {
        const auto frame = Wire::encode(path, c.limit);
        EXPECT_EQ(frame, c.frame) << c.limit;
        const std::string_view body(frame.data(), frame.size() - 1);
        EXPECT_EQ(Wire::decode<Text>(body, Wire::maxFrame).value, path.value);
        EXPECT_EQ(Wire::decode<Text>(body, 25165824).value, path.value);
    }
}

TEST(Wire, EncoderErrorsPassThroughUnwrapped) {
    EXPECT_EQ(errorOf([] { Wire::encode(Number{NAN}, Wire::maxFrame); }), "JsonError");
    // Even under a limit that would refuse the size, the encoder's error comes first.
    EXPECT_EQ(errorOf([] { Wire::encode(Number{NAN}, 1); }), "JsonError");
}

TEST(Wire, EmptyInputAndNonPositiveLimits) {
    EXPECT_EQ(errorOf([] { Wire::decode<Text>("", Wire::maxFrame); }), "JsonError");
    // A limit of -1 is refused only if sizes are compared as signed numbers; as an unsigned value
    // it would be huge and let everything through.
    for (std::int64_t limit : {0, -1}) {
        EXPECT_EQ(errorOf([&] { Wire::decode<Text>("", limit); }),
                  "ServiceError: IPC frame too large");
        EXPECT_EQ(errorOf([&] { Wire::encode(Text{}, limit); }),
                  "ServiceError: IPC frame too large");
    }
}

TEST(Wire, ControlCharactersNeverBreakTheFrame) {
    const Text text{"a\nb\rc\x01"};
    const auto frame = Wire::encode(text, Wire::maxFrame);
    // A raw newline inside the value would end the frame early, so the first one found must be the
    // last byte.
    EXPECT_EQ(frame.find('\n'), frame.size() - 1);
    EXPECT_EQ(
        Wire::decode<Text>(std::string_view(frame).substr(0, frame.size() - 1), Wire::maxFrame)
            .value,
        text.value);
}

} // namespace
} // namespace ferrowin
