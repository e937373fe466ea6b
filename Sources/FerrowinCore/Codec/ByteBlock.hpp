#pragma once
// Sixteen bytes of JSON text looked at as one: the reader's and writer's scans ask of a block
// which bytes are special, each answer a 16-bit mask with bit i for byte i. On x86-64 the
// block is an SSE2 register; a build with FERROWIN_PORTABLE_CODEC (and any other processor)
// takes the plain loops, which CI builds and tests too.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(FERROWIN_PORTABLE_CODEC)
#define FERROWIN_CODEC_SSE2 1
#include <emmintrin.h>
#endif

namespace ferrowin::json {

#if FERROWIN_CODEC_SSE2

struct ByteBlock {
    __m128i bits;
};

inline ByteBlock loadBlock(const char* from) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))};
}

inline void storeBlock(char* to, ByteBlock block) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block.bits);
}

// The block of two little-endian words, `low` first.
inline ByteBlock blockOfWords(std::uint64_t low, std::uint64_t high) {
    return {_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low))};
}

// The bytes above ASCII.
inline unsigned highBytes(ByteBlock block) {
    return static_cast<unsigned>(_mm_movemask_epi8(block.bits));
}

// The bytes equal to `byte`.
inline unsigned bytesEqual(ByteBlock block, char byte) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(block.bits, _mm_set1_epi8(byte))));
}

// The bytes equal to those of the other block at the same place.
inline unsigned bytesMatching(ByteBlock block, ByteBlock other) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block.bits, other.bits)));
}

// The control characters, below 0x20.
inline unsigned controlBytes(ByteBlock block) {
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_min_epu8(block.bits, _mm_set1_epi8(0x1f)), block.bits)));
}

#else

struct ByteBlock {
    unsigned char bytes[16];
};

inline ByteBlock loadBlock(const char* from) {
    ByteBlock block;
    std::memcpy(block.bytes, from, 16);
    return block;
}

inline void storeBlock(char* to, ByteBlock block) {
    std::memcpy(to, block.bytes, 16);
}

inline ByteBlock blockOfWords(std::uint64_t low, std::uint64_t high) {
    ByteBlock block;
    for (unsigned i = 0; i < 8; ++i) {
        block.bytes[i] = static_cast<unsigned char>(low >> 8 * i);
        block.bytes[8 + i] = static_cast<unsigned char>(high >> 8 * i);
    }
    return block;
}

template <class Test>
unsigned bytesWhere(ByteBlock block, Test test) {
    unsigned mask = 0;
    for (unsigned i = 0; i < 16; ++i)
        mask |= unsigned(test(block.bytes[i], i)) << i;
    return mask;
}

inline unsigned highBytes(ByteBlock block) {
    return bytesWhere(block, [](unsigned char c, unsigned) { return c >= 0x80; });
}

inline unsigned bytesEqual(ByteBlock block, char byte) {
    const auto wanted = static_cast<unsigned char>(byte);
    return bytesWhere(block, [wanted](unsigned char c, unsigned) { return c == wanted; });
}

inline unsigned bytesMatching(ByteBlock block, ByteBlock other) {
    return bytesWhere(block, [&other](unsigned char c, unsigned i) { return c == other.bytes[i]; });
}

inline unsigned controlBytes(ByteBlock block) {
    return bytesWhere(block, [](unsigned char c, unsigned) { return c < 0x20; });
}

#endif

} // namespace ferrowin::json
