#pragma once
// Float samples to file bytes: truncation toward zero to a 32-bit integer,
// keeping its low 8 bits, without clamping (256 gives 0, -1 gives 255).
// Values outside the 32-bit range and NaN become the integer 0x80000000, as
// the processor's truncating conversion makes them, and so the byte 0.

#include <cstdint>
#include <limits>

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

// n samples to n bytes.
inline void SamplesToBytes(const float* samples, std::uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) bytes[i] = SampleToByte(samples[i]);
}

// n pixels of red, green, blue samples to blue, green, red bytes.
inline void RgbSamplesToBgrBytes(const float* samples, std::uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i, samples += 3, bytes += 3) {
        bytes[0] = SampleToByte(samples[2]);
        bytes[1] = SampleToByte(samples[1]);
        bytes[2] = SampleToByte(samples[0]);
    }
}

}  // namespace pixmill
