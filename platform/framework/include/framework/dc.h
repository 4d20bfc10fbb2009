#pragma once
// Drawing surface (device context) and logical palette, as far as bitmap
// display needs them. A concrete surface implements StretchDIBits; the
// palette queries default to a true-colour display without palettes.

#include "framework/export.h"

#include <cstdint>
#include <vector>

struct PaletteEntry {
    std::uint8_t peRed;
    std::uint8_t peGreen;
    std::uint8_t peBlue;
    std::uint8_t peFlags;
};

class FRAMEWORK_API CPalette {
public:
    static constexpr std::uint16_t kVersion = 0x300;

    bool CreatePalette(std::uint16_t version, const PaletteEntry* entries, int count);
    std::uint16_t GetVersion() const { return version_; }
    int GetEntryCount() const { return static_cast<int>(entries_.size()); }
    const std::vector<PaletteEntry>& GetEntries() const { return entries_; }

private:
    std::uint16_t version_ = 0;
    std::vector<PaletteEntry> entries_;
};

enum class DibColorUse { RgbColors, PaletteColors };
enum class RasterOp { SrcCopy };

class FRAMEWORK_API CDC {
public:
    virtual ~CDC() = default;

    // Raster capabilities: whether the device works through a palette.
    virtual bool HasPalette() const { return false; }
    virtual int GetPaletteSize() const { return 0; }
    virtual int GetNumColors() const { return -1; }
    // Copies `count` system palette entries from `start`; returns how many.
    virtual int GetSystemPaletteEntries(int start, int count, PaletteEntry* out) const { return 0; }

    // Returns the previously selected palette (may be null).
    virtual CPalette* SelectPalette(CPalette* palette, bool forceBackground);
    virtual int RealizePalette() { return 0; }

    // Draws the source rectangle of a bottom-up bitmap (40-byte info header
    // with its colour table in `info`, pixel rows in `bits`) stretched into
    // the destination rectangle. Returns the number of scan lines copied.
    virtual int StretchDIBits(int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                              int srcHeight, const void* bits, const std::uint8_t* info,
                              DibColorUse usage, RasterOp rop) = 0;

protected:
    CPalette* selectedPalette_ = nullptr;
};
