/*
 * Checks the text forms of identifiers, byte strings and timestamps: parsing and printing, refusal
 * of malformed input, and the JSON built from them. Each test makes its own values and shares
 * nothing with the others, so they can run in any order.
 */
#include "Codec/Data.hpp"
#include "Codec/Timestamp.hpp"
#include "Codec/Uuid.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace ferrowin {
namespace {

TEST(Uuid, TextIsUpperCaseCanonicalAndParsesBothCases) {
    const auto id = Uuid::parse("9b2e4f1a-0c3d-4e5f-8a7b-6c5d4e3f2a1b");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->text(), "9B2E4F1A-0C3D-4E5F-8A7B-6C5D4E3F2A1B");
    EXPECT_EQ(Uuid::parse(id->text()), id);
    // The braced text is 36 characters long, as a valid one is, so a length check alone would not
    // refuse it.
    for (const char* bad :
         {"", "9B2E4F1A0C3D4E5F8A7B6C5D4E3F2A1B", "9B2E4F1A-0C3D-4E5F-8A7B-6C5D4E3F2A1",
          "9B2E4F1A-0C3D-4E5F-8A7B-6C5D4E3F2A1G", "{9B2E4F1A-0C3D-4E5F-8A7B-6C5D4E3F2A}"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

// Every character at every place: a hyphen where the text has one, a hex digit of either case
// elsewhere, and the digit read into its byte.
TEST(Uuid, ParsingTakesExactlyHexDigitsAndHyphensInTheirPlaces) {
    const std::string valid = "00000000-0000-0000-0000-000000000000";
    for (std::size_t at = 0; at < valid.size(); ++at) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
        const bool hyphen = at == 8 || at == 13 || at == 18 || at == 23;
        for (int c = 0; c < 256; ++c) {
            std::string text = valid;
            text[at] = static_cast<char>(c);
            const auto id = Uuid::parse(text);
            const bool hex = std::isxdigit(c) != 0;
            ASSERT_EQ(id.has_value(), hyphen ? c == '-' : hex) << at << " " << c;
            if (id && !hyphen) {
                std::string upper = text;
                upper[at] = static_cast<char>(std::toupper(c));
                EXPECT_EQ(id->text(), upper) << at << " " << c;
            }
        }
    }
}

TEST(Uuid, RandomIdentifiersAreVersion4AndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = Uuid::random();
        // Place 14 opens the third group and holds the version; place 19 opens the fourth, where
        // the variant bits 10 leave only 8, 9, A or B.
        EXPECT_EQ(id.text()[14], '4');
        EXPECT_NE(std::string("89AB").find(id.text()[19]), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Base64, RoundTripsEveryLengthAndRefusesBadText) {
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < 70; ++n) {
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << n;
        // Appended after the check, so lengths 0 to 69 are tried, covering each remainder modulo
        // 3.
        bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
    EXPECT_EQ(base64Encode(Data::fromString("Ferrowin").bytes), "RmVycm93aW4=");
    EXPECT_EQ(base64Encode(Data::fromString("ab").bytes), "YWI=");
    // In turn: padding missing, padding inside, a character outside the alphabet, padding alone,
    // text after padding.
    for (const char* bad : {"YWI", "Y=I=", "YW!=", "====", "YWI=YWI="})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(ValueTypes, JsonForms) {
    struct Record {
        Data data;
        Timestamp at;
        static constexpr auto jsonFields() {
            return std::tuple{json::field("data", &Record::data), json::field("at", &Record::at)};
        }
    };
    // A quarter is exact in binary, so the equality below needs no tolerance.
    const auto text = json::encode(Record{Data::fromString("hi"), Timestamp{1700000000.25}});
    EXPECT_EQ(text, R"({"data":"aGk=","at":1700000000.25})");
    const auto back = json::decode<Record>(text);
    EXPECT_EQ(back.data, Data::fromString("hi"));
    EXPECT_EQ(back.at.secondsSince1970, 1700000000.25);
    EXPECT_THROW(json::decode<Record>(R"({"data":"a","at":1})"), json::JsonError);
}

} // namespace
} // namespace ferrowin
