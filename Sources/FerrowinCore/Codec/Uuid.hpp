#pragma once
// A 128-bit identifier; its text is the canonical 36 characters in upper case.

#include "Codec/JsonCodec.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin {

class Uuid {
public:
    Uuid() = default; // the nil identifier
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A random (version 4) identifier from the kernel's generator.
    static Uuid random();
    // Accepts the canonical form in either case; nullopt for anything else.
    static std::optional<Uuid> parse(std::string_view text);

    std::string text() const;
    const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
    bool isNil() const noexcept;

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace ferrowin

template <>
struct std::hash<ferrowin::Uuid> {
    std::size_t operator()(const ferrowin::Uuid& id) const noexcept;
};

namespace ferrowin::json {
template <>
struct Codec<Uuid> {
    static void write(JsonWriter& w, const Uuid& v);
    static Uuid read(Element e);
    static Uuid readForward(Value& v);
};
} // namespace ferrowin::json
