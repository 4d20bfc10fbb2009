#pragma once
// Samples <-> file bytes, the one home for every format: floats become bytes
// by truncation toward zero keeping the low bits, without clamping; bytes
// become floats exactly. Vector forms give the scalar result bit for bit.

// ---- floats to bytes
// Float samples to file bytes: truncation toward zero to a 32-bit integer,
// keeping its low 8 bits, without clamping (256 gives 0, -1 gives 255).
// Values outside the 32-bit range and NaN become the integer 0x80000000, as
// the processor's truncating conversion makes them, and so the byte 0.

#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pixmill {

inline constexpr std::int32_t kIntegerIndefinite = std::numeric_limits<std::int32_t>::min();

template <typename Real>
inline std::int32_t TruncateToInt32(Real v) {
    // 2^31 and -2^31 - 1 bound the values whose truncation fits.
    if (v < static_cast<Real>(2147483648.0L) && v > static_cast<Real>(-2147483649.0L))
        return static_cast<std::int32_t>(v);
    return kIntegerIndefinite;
}

template <>
inline std::int32_t TruncateToInt32<float>(float v) {
    // -2^31 - 1 is not a float; -2^31 truncates to the same byte either way.
    if (v < 2147483648.0f && v > -2147483648.0f) return static_cast<std::int32_t>(v);
    return kIntegerIndefinite;
}

inline std::uint8_t SampleToByte(float v) { return static_cast<std::uint8_t>(TruncateToInt32(v)); }

// n samples to n bytes. The SSE2 conversion (part of every x86-64) truncates
// and marks out-of-range values exactly as SampleToByte does.
inline void SamplesToBytes(const float* samples, std::uint8_t* bytes, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_and_si128(_mm_cvttps_epi32(_mm_loadu_ps(samples + i)), lowByte);
        const __m128i b = _mm_and_si128(_mm_cvttps_epi32(_mm_loadu_ps(samples + i + 4)), lowByte);
        const __m128i c = _mm_and_si128(_mm_cvttps_epi32(_mm_loadu_ps(samples + i + 8)), lowByte);
        const __m128i d = _mm_and_si128(_mm_cvttps_epi32(_mm_loadu_ps(samples + i + 12)), lowByte);
        // 0..255 survives both saturating packs unchanged.
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), packed);
    }
#endif
    for (; i < n; ++i) bytes[i] = SampleToByte(samples[i]);
}

// n pixels of red, green, blue samples to blue, green, red bytes.
inline void RgbSamplesToBgrBytes(const float* samples, std::uint8_t* bytes, int n) {
    SamplesToBytes(samples, bytes, 3 * n);
    for (int i = 0; i < n; ++i, bytes += 3) {
        const std::uint8_t red = bytes[0];
        bytes[0] = bytes[2];
        bytes[2] = red;
    }
}

}  // namespace pixmill

// ---- bytes to floats (bitmap rows)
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

// ---- the integer layouts of MPJ, raw, DUTA and ArgusWIP
// Samples as file bytes for the MPJ, raw, DUTA and ArgusWIP layouts. Writing
// truncates toward zero and keeps the low 8, 16 or 32 bits, without clamping.


#include <bit>
#include <cstdint>
#include <cstring>

namespace pixmill::formats {

static_assert(std::endian::native == std::endian::little, "the little-endian layouts are copied as they stand");

// Bytes of one grey sample of a pixel type (4, 5, 6, 7); 0 for any other type.
inline int BytesPerSample(int type) {
    switch (type) {
    case 4: return 1;
    case 7: return 2;
    case 5:
    case 6: return 4;
    default: return 0;
    }
}

// Little-endian samples of a pixel type with BytesPerSample(type) > 0.
inline void DecodeLittleEndian(const std::uint8_t* in, int type, float* out, int n) {
    switch (type) {
    case 4:
        for (int i = 0; i < n; ++i) out[i] = in[i];
        break;
    case 7:
        for (int i = 0; i < n; ++i, in += 2) out[i] = static_cast<std::int16_t>(in[0] | (in[1] << 8));
        break;
    case 5:
        for (int i = 0; i < n; ++i, in += 4) {
            std::int32_t v;
            std::memcpy(&v, in, 4);
            out[i] = static_cast<float>(v);
        }
        break;
    case 6:
        std::memcpy(out, in, sizeof(float) * static_cast<std::size_t>(n));
        break;
    default:
        break;
    }
}

inline void EncodeLittleEndian(const float* in, int type, std::uint8_t* out, int n) {
    switch (type) {
    case 4:
        SamplesToBytes(in, out, n);
        break;
    case 7:
        for (int i = 0; i < n; ++i, out += 2) {
            const auto v = static_cast<std::uint16_t>(TruncateToInt32(in[i]));
            out[0] = static_cast<std::uint8_t>(v);
            out[1] = static_cast<std::uint8_t>(v >> 8);
        }
        break;
    case 5:
        for (int i = 0; i < n; ++i, out += 4) {
            const std::int32_t v = TruncateToInt32(in[i]);
            std::memcpy(out, &v, 4);
        }
        break;
    case 6:
        std::memcpy(out, in, sizeof(float) * static_cast<std::size_t>(n));
        break;
    default:
        break;
    }
}

// Big-endian 16-bit words, two bytes a sample.
inline void EncodeBigEndian16(const float* in, std::uint8_t* out, int n) {
    for (int i = 0; i < n; ++i, out += 2) {
        const auto v = static_cast<std::uint16_t>(TruncateToInt32(in[i]));
        out[0] = static_cast<std::uint8_t>(v >> 8);
        out[1] = static_cast<std::uint8_t>(v);
    }
}

}  // namespace pixmill::formats
