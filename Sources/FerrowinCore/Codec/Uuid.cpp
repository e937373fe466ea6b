#include "Uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ferrowin {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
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
    if (text.size() != 36)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t b = 0;
    for (std::size_t i = 0; i < 36;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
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
    static constexpr std::array<std::uint8_t, 16> places{0,  2,  4,  6,  9,  11, 14, 16,
                                                         19, 21, 24, 26, 28, 30, 32, 34};
    for (std::size_t i = 0; i < 16; ++i)
        std::memcpy(out + places[i], &digitPairs[2 * std::size_t(bytes[i])], 2);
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
