#include "Codec/Uuid.hpp"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ferrowin {
namespace {

// Where each byte's two digits stand in the canonical text, between the hyphens at 8, 13, 18
// and 23.
constexpr std::array<std::uint8_t, 16> digitPlaces{0,  2,  4,  6,  9,  11, 14, 16,
                                                   19, 21, 24, 26, 28, 30, 32, 34};

constexpr std::uint64_t everyByte = 0x0101010101010101;

// Bit 7 of each byte of the word (whose bytes are all below 0x80) that lies in [low, high].
constexpr std::uint64_t bytesWithin(std::uint64_t word, unsigned low, unsigned high) {
    return (word + everyByte * (0x80 - low)) & ~(word + everyByte * (0x7f - high)) &
           everyByte * 0x80;
}

// Eight hex digits, the first in the word's lowest byte, as the four bytes they spell, in order
// from the lowest; nullopt when any is no hex digit.
constexpr std::optional<std::uint32_t> hexWord(std::uint64_t word) {
    if (word & everyByte * 0x80)
        return std::nullopt;
    // Letters in lower case; the digits are told from the word itself, since some bytes below
    // them would read as digits with the bit set.
    const std::uint64_t lower = word | everyByte * 0x20;
    const std::uint64_t letters = bytesWithin(lower, 'a', 'f');
    if ((bytesWithin(word, '0', '9') | letters) != everyByte * 0x80)
        return std::nullopt;
    const std::uint64_t nibbles = (lower & everyByte * 0x0f) + (letters >> 7) * 9;
    std::uint64_t pairs = (nibbles << 4 | nibbles >> 8) & 0x00ff00ff00ff00ff;
    pairs = (pairs | pairs >> 8) & 0x0000ffff0000ffff;
    return static_cast<std::uint32_t>(pairs | pairs >> 16);
}

// Words of the text with its first byte lowest.
std::uint64_t load64(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

std::uint64_t load32(const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap32(word);
    return word;
}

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
    // The 32 digits as four words of eight, read around the hyphens.
    const char* const t = text.data();
    const std::uint64_t words[4] = {load64(t), load32(t + 9) | load32(t + 14) << 32,
                                    load32(t + 19) | load32(t + 24) << 32, load64(t + 28)};
    std::array<std::uint8_t, 16> bytes;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto four = hexWord(words[i]);
        if (!four)
            return std::nullopt;
        for (std::size_t b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<std::uint8_t>(*four >> 8 * b);
    }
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
