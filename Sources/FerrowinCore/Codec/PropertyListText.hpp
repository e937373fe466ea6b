#pragma once
// The text form of property lists that localization tables are written in:
//
//     /* comment */  "Key" = "Value";   // comment
//     "items.count" = { one = "%lld item"; other = "%lld items"; };
//
// A file is a dictionary (outer braces optional); values are quoted or bare strings or nested
// dictionaries. Quoted strings take the escapes \" \\ \n \t \r \0 and \Uxxxx.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin::text {

struct PropertyListValue {
    bool isDictionary = false;
    std::string string;
    std::vector<std::pair<std::string, PropertyListValue>> dictionary; // in file order

    const PropertyListValue* find(std::string_view key) const;
};

class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a whole file's text as a dictionary; throws PropertyListError naming the line.
PropertyListValue parsePropertyListText(std::string_view text);

} // namespace ferrowin::text
