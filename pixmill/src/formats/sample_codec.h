#pragma once
// Samples as file bytes for the MPJ, raw, DUTA and ArgusWIP layouts. Writing
// truncates toward zero and keeps the low 8, 16 or 32 bits, without clamping.

#include "files/sample_bytes.h"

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
