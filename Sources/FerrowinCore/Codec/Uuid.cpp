#include "Codec/Uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ferrowin {
namespace {

// Where each byte's two digits stand in the canonical text, between the hyphens at 8, 13, 18
// and 23.
constexpr std::array<std::uint8_t, 16> digitPlaces{0,  2,  4,  6,  9,  11, 14, 16,
                                                   19, 21, 24, 26, 28, 30, 32, 34};

// Each character's value as a hex digit, 16 for any other character.
constexpr auto hexValues = [] {
    std::array<std::uint8_t, 256> values{};
    for (auto& value : values)
        value = 16;
    for (int c = 0; c < 10; ++c)
        values['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c)
        values['a' + c] = values['A' + c] = static_cast<std::uint8_t>(10 + c);
    return values;
}();

} // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes;
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-')
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    unsigned invalid = 0; // a bit 4 from any character that is no hex digit
    for (std::size_t i = 0; i < 16; ++i) {
        const unsigned high = hexValues[static_cast<unsigned char>(text[digitPlaces[i]])];
        const unsigned low = hexValues[static_cast<unsigned char>(text[digitPlaces[i] + 1])];
        invalid |= high | low;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (invalid & 16)
        return std::nullopt;
    return Uuid(bytes);
}

namespace {
// The canonical text into 36 characters; frames write it without a string of its own.
void uuidCharacters(const std::array<std::uint8_t, 16>& bytes, char* out) {
    // Each byte's two digits from one table, at the byte's place between the hyphens.
    static constexpr auto digitPairs = [] {
        constexpr char hex[] = "0123456789ABCDEF";
        std::array<char, 512> pairs{};
        for (std::size_t i = 0; i < 256; ++i) {
            pairs[2 * i] = hex[i >> 4];
            pairs[2 * i + 1] = hex[i & 15];
        }
        return pairs;
    }();
    for (std::size_t i = 0; i < 16; ++i)
        std::memcpy(out + digitPlaces[i], &digitPairs[2 * std::size_t(bytes[i])], 2);
    out[8] = out[13] = out[18] = out[23] = '-';
}
} // namespace

std::string Uuid::text() const {
    std::string out(36, '\0');
    uuidCharacters(bytes_, out.data());
    return out;
}

bool Uuid::isNil() const noexcept {
    for (auto b : bytes_)
        if (b)
            return false;
    return true;
}

namespace json {
namespace {
Uuid uuidFrom(std::string_view text) {
    if (auto id = Uuid::parse(text))
        return *id;
    throw JsonError("Attempted to decode a UUID from invalid text \"" + std::string(text) + "\"");
}
} // namespace

void Codec<Uuid>::write(JsonWriter& w, const Uuid& v) {
    char text[36];
    uuidCharacters(v.bytes(), text);
    w.string(std::string_view(text, sizeof text));
}

Uuid Codec<Uuid>::read(Element e) {
    return uuidFrom(readString(e));
}

Uuid Codec<Uuid>::readForward(Value& v) {
    return uuidFrom(v.readString());
}
} // namespace json

} // namespace ferrowin

std::size_t std::hash<ferrowin::Uuid>::operator()(const ferrowin::Uuid& id) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, id.bytes().data(), 8);
    std::memcpy(&b, id.bytes().data() + 8, 8);
    return std::hash<std::uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
}
