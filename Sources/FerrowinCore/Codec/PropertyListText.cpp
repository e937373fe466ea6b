/*
 * Turns the text form of a property list into a tree of PropertyListValue by recursive descent, in
 * one forward pass. A loop reads the entries of a dictionary, and a value that opens with a brace
 * leads back into that loop, so nesting follows the call stack. The reading methods share one
 * cursor; the callers skip white space and comments between tokens, since the token readers do
 * not. Malformed input ends the parse with an exception, so a partial tree is never returned.
 */
#include "Codec/PropertyListText.hpp"

#include "Codec/Utf8.hpp"

#include <cctype>

namespace ferrowin::text {
namespace {

// Keeps only a view, so the text must outlive the parser. The cursor is not reset, so one instance
// serves one call of file().
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {
        // A leading UTF-8 byte order mark is stepped over so that it is not taken for the start of
        // the first key.
        if (text_.starts_with("\xEF\xBB\xBF"))
            at_ = 3;
    }

    PropertyListValue file() {
        skipSpace();
        const bool braced = peek() == '{';
        if (braced)
            ++at_;
        // Without an outer brace the closing character is NUL, which peek() also gives at the end,
        // so the entries run to the end of the text. Empty text gives an empty dictionary.
        auto result = entries(braced ? '}' : '\0');
        if (braced)
            expect('}');
        skipSpace();
        if (at_ != text_.size())
            fail("unexpected text after the dictionary");
        return result;
    }

private:
    // Stops before the closing character and leaves it for the caller to consume. The semicolon is
    // required after the last entry too. Entries with the same key are all kept, in order.
    PropertyListValue entries(char close) {
        PropertyListValue dict;
        dict.isDictionary = true;
        for (;;) {
            skipSpace();
            // The end of the text is no error here; for a braced dictionary the caller's
            // expect('}') reports it.
            if (at_ == text_.size() || peek() == close)
                return dict;
            std::string key = string();
            skipSpace();
            expect('=');
            skipSpace();
            PropertyListValue value = this->value();
            skipSpace();
            expect(';');
            dict.dictionary.emplace_back(std::move(key), std::move(value));
        }
    }

    PropertyListValue value() {
        if (peek() == '{') {
            ++at_;
            auto dict = entries('}');
            expect('}');
            return dict;
        }
        PropertyListValue v;
        v.string = string();
        return v;
    }

    std::string string() {
        if (peek() == '"')
            return quoted();
        std::string bare;
        while (at_ < text_.size() && isBare(text_[at_]))
            bare += text_[at_++];
        // Reached on a character such as '=' or ';'. An empty string has to be written as a pair
        // of quotes.
        if (bare.empty())
            fail("expected a string");
        return bare;
    }

    static bool isBare(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' ||
               c == ':' || c == '/' || c == '-';
    }

    std::string quoted() {
        ++at_;
        std::string out;
        for (;;) {
            if (at_ >= text_.size())
                fail("unterminated string");
            const char c = text_[at_++];
            if (c == '"')
                return out;
            // Raw line breaks and bytes above ASCII are copied as they stand, without a UTF-8
            // check.
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                fail("unterminated string");
            const char e = text_[at_++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '0':
                out += '\0';
                break;
            case 'U':
            case 'u':
                appendUtf8(out, hexUnit());
                break;
            // Covers \" and \\, and lets any other escaped character stand for itself.
            default:
                out += e;
                break;
            }
        }
    }

    // Joins a surrogate pair written as two escapes into one scalar: \UD83D\UDE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    char32_t hexUnit() {
        char32_t unit = hex4();
        if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(at_, 2) == "\\U") {
            at_ += 2;
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                fail("unpaired surrogate escape");
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        // A lone half of a pair is no scalar and has no valid UTF-8 form, so it must not reach
        // appendUtf8().
        if (unit >= 0xD800 && unit <= 0xDFFF)
            fail("unpaired surrogate escape");
        return unit;
    }

    // Takes exactly four digits, so in \U00e9s the value is 14 * 16 + 9 = 0xE9 and the s stays as
    // text.
    char32_t hex4() {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_])))
                fail("expected four hexadecimal digits");
            const char c = text_[at_++];
            value = value * 16 + static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                           ? c - '0'
                                                           : (std::tolower(c) - 'a' + 10));
        }
        return value;
    }

    void skipSpace() {
        while (at_ < text_.size()) {
            if (std::isspace(static_cast<unsigned char>(text_[at_]))) {
                ++at_;
            } else if (text_.substr(at_, 2) == "//") {
                while (at_ < text_.size() && text_[at_] != '\n')
                    ++at_;
            } else if (text_.substr(at_, 2) == "/*") {
                const auto end = text_.find("*/", at_ + 2);
                if (end == std::string_view::npos)
                    fail("unterminated comment");
                at_ = end + 2;
            } else {
                return;
            }
        }
    }

    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void expect(char c) {
        if (peek() != c)
            fail(std::string("expected '") + c + "'");
        ++at_;
    }

    [[noreturn]] void fail(const std::string& what) const {
        // Counts the line breaks before the cursor. An unterminated string is therefore reported
        // at the last line, an unterminated comment at the line where it opens.
        std::size_t line = 1;
        for (std::size_t i = 0; i < at_ && i < text_.size(); ++i)
            line += text_[i] == '\n';
        throw PropertyListError("line " + std::to_string(line) + ": " + what);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

// A linear search that gives the first of several equal keys. The pointer refers into the vector,
// so it holds only while the dictionary is unchanged.
const PropertyListValue* PropertyListValue::find(std::string_view key) const {
    for (const auto& [k, v] : dictionary)
        if (k == key)
            return &v;
    return nullptr;
}

PropertyListValue parsePropertyListText(std::string_view text) {
    return Parser(text).file();
}

} // namespace ferrowin::text
