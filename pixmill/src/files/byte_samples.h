#pragma once
// Bitmap bytes to float samples. Every byte value is exact as a float, so the
// vector form gives the same samples as the plain loop.

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define PIXMILL_BYTE_SAMPLES_X86 1
#endif

namespace pixmill {

namespace detail {

inline void BgrBytesToRgbSamplesScalar(const std::uint8_t* bytes, float* samples, std::size_t pixels) {
    for (std::size_t c = 0; c < pixels; ++c, bytes += 3, samples += 3) {
        samples[0] = bytes[2];
        samples[1] = bytes[1];
        samples[2] = bytes[0];
    }
}

#if defined(PIXMILL_BYTE_SAMPLES_X86)
// 16 pixels (48 bytes) a step, as twelve groups of four samples. Group j reads
// bytes 4j - 2 .. 4j + 5 of the block, all inside the 16 bytes loaded from
// kBlockLoad[j], so no load passes the block.
inline constexpr int kBlockPixels = 16;
inline constexpr int kBlockGroups = 12;

constexpr int BlockLoad(int group) {
    const int start = 4 * group - 4;
    return start < 0 ? 0 : (start > 32 ? 32 : start);
}

struct BgrShuffles {
    std::array<std::array<std::int8_t, 16>, kBlockGroups> masks{};
    constexpr BgrShuffles() {
        for (int j = 0; j < kBlockGroups; ++j)
            for (int t = 0; t < 4; ++t) {
                const int k = 4 * j + t;                      // sample in the block
                const int source = 3 * (k / 3) + 2 - k % 3;   // its byte: blue, green, red reversed
                masks[j][4 * t] = static_cast<std::int8_t>(source - BlockLoad(j));
                for (int b = 1; b < 4; ++b) masks[j][4 * t + b] = static_cast<std::int8_t>(0x80);  // zero
            }
    }
};
inline constexpr BgrShuffles kBgrShuffles{};

__attribute__((target("ssse3"))) inline void BgrBytesToRgbSamplesSsse3(const std::uint8_t* bytes, float* samples,
                                                                          std::size_t pixels) {
    __m128i masks[kBlockGroups];
    for (int j = 0; j < kBlockGroups; ++j)
        masks[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBgrShuffles.masks[j].data()));
    std::size_t c = 0;
    for (; c + kBlockPixels <= pixels; c += kBlockPixels, bytes += 3 * kBlockPixels, samples += 3 * kBlockPixels)
        for (int j = 0; j < kBlockGroups; ++j) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + BlockLoad(j)));
            _mm_storeu_ps(samples + 4 * j, _mm_cvtepi32_ps(_mm_shuffle_epi8(v, masks[j])));
        }
    BgrBytesToRgbSamplesScalar(bytes, samples, pixels - c);
}

// Red alone, for grey pixels: group j takes bytes 12j + 2, + 5, + 8, + 11; the
// last group loads from byte 32 so as not to pass the block.
constexpr int RedLoad(int group) { return group < 3 ? 12 * group : 32; }

struct RedShuffles {
    std::array<std::array<std::int8_t, 16>, 4> masks{};
    constexpr RedShuffles() {
        for (int j = 0; j < 4; ++j)
            for (int t = 0; t < 4; ++t) {
                masks[j][4 * t] = static_cast<std::int8_t>(12 * j + 3 * t + 2 - RedLoad(j));
                for (int b = 1; b < 4; ++b) masks[j][4 * t + b] = static_cast<std::int8_t>(0x80);
            }
    }
};
inline constexpr RedShuffles kRedShuffles{};

__attribute__((target("ssse3"))) inline std::size_t RedBytesToSamplesSsse3(const std::uint8_t* bytes, float* samples,
                                                                             std::size_t pixels) {
    __m128i masks[4];
    for (int j = 0; j < 4; ++j)
        masks[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRedShuffles.masks[j].data()));
    std::size_t c = 0;
    for (; c + kBlockPixels <= pixels; c += kBlockPixels, bytes += 3 * kBlockPixels, samples += kBlockPixels)
        for (int j = 0; j < 4; ++j) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + RedLoad(j)));
            _mm_storeu_ps(samples + 4 * j, _mm_cvtepi32_ps(_mm_shuffle_epi8(v, masks[j])));
        }
    return c;
}

inline bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace detail

// True when every one of n blue, green, red pixels has three equal bytes.
inline bool AreGreyPixels(const std::uint8_t* bytes, std::size_t pixels) {
    std::size_t c = 0;
#if defined(__SSE2__)
    // Byte i equals byte i + 1 for the first two bytes of each pixel: 16 pixels a
    // step, and one pixel more must follow, as the shifted loads reach byte 48.
    constexpr std::uint64_t kPairs = 0x6DB6DB6DB6DBull;  // bits i with i % 3 != 2, i < 48
    for (; c + 16 < pixels; c += 16, bytes += 48) {
        std::uint64_t equal = 0;
        for (int k = 0; k < 3; ++k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k + 1));
            equal |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))))
                     << (16 * k);
        }
        if ((equal & kPairs) != kPairs) return false;
    }
#endif
    for (; c < pixels; ++c, bytes += 3)
        if (bytes[0] != bytes[1] || bytes[1] != bytes[2]) return false;
    return true;
}

// n pixels of blue, green, red bytes to red, green, blue samples.
inline void BgrBytesToRgbSamples(const std::uint8_t* bytes, float* samples, std::size_t pixels) {
#if defined(PIXMILL_BYTE_SAMPLES_X86)
    if (detail::HasSsse3()) {
        detail::BgrBytesToRgbSamplesSsse3(bytes, samples, pixels);
        return;
    }
#endif
    detail::BgrBytesToRgbSamplesScalar(bytes, samples, pixels);
}

// The red byte of each of n blue, green, red pixels as a sample (grey pixels).
inline void RedBytesToSamples(const std::uint8_t* bytes, float* samples, std::size_t pixels) {
    std::size_t c = 0;
#if defined(PIXMILL_BYTE_SAMPLES_X86)
    if (detail::HasSsse3()) c = detail::RedBytesToSamplesSsse3(bytes, samples, pixels);
#endif
    for (; c < pixels; ++c) samples[c] = bytes[3 * c + 2];
}

}  // namespace pixmill
