#pragma once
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
