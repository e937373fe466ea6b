#pragma once
// The batch rename settings shared by the window, the preview and the job, and one planned rename.

#include "Codec/JsonCodec.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ferrowin {

enum class RenameNameCase { unchanged, lowercase, uppercase, titleCase };

constexpr auto jsonNames(RenameNameCase) {
    using C = RenameNameCase;
    using P = std::pair<C, std::string_view>;
    return std::array{P{C::unchanged, "unchanged"}, P{C::lowercase, "lowercase"},
                      P{C::uppercase, "uppercase"}, P{C::titleCase, "titleCase"}};
}

namespace json {
// A count that is never negative: a negative one is read and written as 0.
struct NonNegativeCount {
    static void write(JsonWriter& w, std::int64_t v) { w.integer(v < 0 ? 0 : v); }
    static std::int64_t read(Element e) {
        const auto v = Codec<std::int64_t>::read(e);
        return v < 0 ? 0 : v;
    }
};
} // namespace json

struct RenameOptions {
    std::string templateText = "{name}"; // "template" in JSON
    std::string find;
    std::string replacement;
    bool replace = false;
    bool ignoreCase = false;
    std::optional<std::string> extensionOverride; // present but empty removes the extension
    bool preserveExtension = true;
    RenameNameCase nameCase = RenameNameCase::unchanged;
    std::int64_t trimStart = 0;
    std::int64_t trimEnd = 0;
    std::string prefix;
    std::string suffix;
    std::int64_t start = 1;
    std::int64_t step = 1;
    std::int64_t digits = 2;

    static constexpr const char* invalidExtensionMessage = "Enter a valid, shorter file extension";

    // Read leniently: every key may be missing or null and keeps its default.
    static constexpr auto jsonFields() {
        using O = RenameOptions;
        using json::defaulted;
        return std::tuple{defaulted("template", &O::templateText),
                          defaulted("find", &O::find),
                          defaulted("replacement", &O::replacement),
                          defaulted("replace", &O::replace),
                          defaulted("ignoreCase", &O::ignoreCase),
                          json::field("extensionOverride", &O::extensionOverride),
                          defaulted("preserveExtension", &O::preserveExtension),
                          defaulted("nameCase", &O::nameCase),
                          defaulted<json::NonNegativeCount>("trimStart", &O::trimStart),
                          defaulted<json::NonNegativeCount>("trimEnd", &O::trimEnd),
                          defaulted("prefix", &O::prefix),
                          defaulted("suffix", &O::suffix),
                          defaulted("start", &O::start),
                          defaulted("step", &O::step),
                          defaulted("digits", &O::digits)};
    }
    bool operator==(const RenameOptions&) const = default;

    // The override without one leading "."; nullopt when there is none.
    std::optional<std::string> normalizedExtensionOverride() const;
    // Whether the override can be used as a file extension.
    bool validExtensionOverride() const;
};

struct RenameEntry {
    std::string source;
    std::string destination;
    std::string identity; // "<device>:<inode>"
    std::optional<std::string> entryIdentity;
    std::optional<std::string> parentIdentity;
    std::optional<std::string> issue; // why the item cannot be renamed

    static constexpr auto jsonFields() {
        using E = RenameEntry;
        using json::field;
        return std::tuple{field("source", &E::source),
                          field("destination", &E::destination),
                          field("identity", &E::identity),
                          field("entryIdentity", &E::entryIdentity),
                          field("parentIdentity", &E::parentIdentity),
                          field("issue", &E::issue)};
    }
    bool operator==(const RenameEntry&) const = default;
};

} // namespace ferrowin
