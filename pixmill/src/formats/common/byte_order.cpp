// Big-endian helpers. A byte past the end of the file reads as 255, the low
// byte of EOF, which the 16-bit formats have always relied on.
#include "pixmill/files.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

std::uint32_t NextByte(std::FILE* file) { return static_cast<std::uint8_t>(std::fgetc(file)); }

}  // namespace

short getshort(std::FILE* file) {
    const std::uint32_t high = NextByte(file);
    const std::uint32_t low = NextByte(file);
    return static_cast<short>(static_cast<std::uint16_t>((high << 8) | low));
}

int getint(std::FILE* file) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | NextByte(file);
    return static_cast<int>(value);
}

float getfloat(std::FILE* file) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | NextByte(file);
    return std::bit_cast<float>(value);
}

void putshort(short value, std::FILE* file) {
    const auto bits = static_cast<std::uint16_t>(value);
    std::fputc(bits >> 8, file);
    std::fputc(bits & 0xFF, file);
}

int acr_nema(const char* text) { return text && std::strstr(text, "ACR-NEMA") ? 1 : 0; }
