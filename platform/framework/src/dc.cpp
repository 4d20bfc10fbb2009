/*
 * Palettes copy the entries they are given, while a surface keeps only a pointer to its selected
 * palette, which stays the caller's.
 */
#include "framework/dc.h"

bool CPalette::CreatePalette(std::uint16_t version, const PaletteEntry* entries, int count) {
    if (count < 0 || (count > 0 && !entries)) return false;
    version_ = version;
    entries_.assign(entries, entries + count);
    return true;
}

CPalette* CDC::SelectPalette(CPalette* palette, bool /*forceBackground*/) {
    CPalette* previous = selectedPalette_;
    selectedPalette_ = palette;
    return previous;
}
