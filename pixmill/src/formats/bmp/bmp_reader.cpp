// BMP decoding. Uncompressed bottom-up bitmaps of 8 and 24 bits are taken as
// stored; palettes of 1 and 4 bits, RLE8 and RLE4, top-down rows and 16- and
// 32-bit pixels (with or without bit-field masks) become 8-bit indices or
// 24-bit blue, green, red rows.
#include "formats/bmp/bmp_reader.h"
#include "fresh_pages.h"

#include "formats/bmp/bmp_layout.h"
#include "formats/common/samples.h"

#include "parallel.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"

#include "kestrel/kestrel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace pixmill::bmp {

namespace {

using formats::Bytes;

constexpr const char* kShortFileHeader = "Read error 1";
// Returned when the first two bytes are not "BM"; files under 14 bytes get the message above
// instead, because Parse tests the length first.
constexpr const char* kNotBitmap = "Invalid bitmap file";
constexpr const char* kTruncatedBitmap = "Invalid bitmap file: the file is shorter than its headers say";
constexpr const char* kBadBitmapHeader = "Invalid bitmap file: impossible sizes or offsets in the header";
constexpr const char* kUnsupportedBits = "Unsupported bitmap file: only 1, 4, 8, 16, 24 and 32 bits per pixel are read";
constexpr const char* kUnsupportedCompression =
    "Unsupported bitmap file: only uncompressed, RLE8, RLE4 and bit-field bitmaps are read";
constexpr const char* kTooManyPixels = "Invalid bitmap file: the image exceeds the pixel limit (PIXMILL_MAX_IMAGE_PIXELS)";

constexpr int kGreyBits = 8;
constexpr int kColorBits = 24;

// Parse lets only these six depths through, and later code counts on it: the default branch of
// DecodeUncompressed takes whatever is not 16 bits to be 32.
bool IsSupportedBitCount(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Returns false so that a failed check can store its message and leave in one statement.
bool Fail(std::string& error, const char* message) {
    error = message;
    return false;
}

// One colour channel of a bit-field pixel as a byte: wider fields keep their top
// 8 bits, narrower ones move up to the top of the byte, 5- and 6-bit fields
// repeating their high bits below, as bitmap readers have always done.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit Channel(std::uint32_t m = 0) : mask(m) {
        // A zero mask leaves bits at 0, and operator() then gives 0. It also keeps countr_zero's
        // result of 32 out of the next shift, which would be undefined for a 32-bit value.
        if (!mask) return;
        shift = std::countr_zero(mask);
        // Counted from the lowest to the highest set bit: 0x7C00 gives shift 10 and bits 5. A gap
        // inside a mask counts towards the width, and its bits read as zero.
        bits = std::bit_width(mask >> shift);
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        if (!bits) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        // A 10-bit field loses its low 2 bits, so 1023 becomes 255.
        if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        std::uint32_t byte = v << (8 - bits);
        // Repeating the high bits lets a full field reach 255: 31 becomes 248 | 7, and 63 in the
        // 6-bit case becomes 252 | 3. Other narrow widths stop short, a 4-bit 15 giving 240.
        if (bits == 5) byte |= v >> 2;
        if (bits == 6) byte |= v >> 4;
        return static_cast<std::uint8_t>(byte);
    }
};

// The headers with what Parse works out from them. The decoders use these offsets and counts
// without testing them again, so they must run only after Parse has returned true.
struct Parsed {
    FileHeader file;
    InfoHeader info;
    // 64 bits wide, so that products with a row length can be formed before they are compared with
    // the int limits.
    std::int64_t height = 0;     // rows, always positive
    bool topDown = false;
    std::size_t tableOffset = 0;  // of the colour table, from the info header's start
    std::uint64_t colors = 0;
    std::uint32_t masks[4] = {};  // red, green, blue, alpha
};

bool HasMasks(std::uint32_t compression) {
    return compression == kCompressionBitFields || compression == kCompressionAlphaBitFields;
}

// The checks run in the order the reads need them: the file length before the file header, the
// pixel offset before the info header, the info header's own size before the masks and colour
// table behind it.
bool Parse(Bytes file, Parsed& p, std::string& error) {
    if (file.size() < kFileHeaderSize) return Fail(error, kShortFileHeader);
    p.file = ReadFileHeader(file.data());
    if (p.file.type != kFileType) return Fail(error, kNotBitmap);
    const std::uint64_t length = file.size();
    // With at least 54 bytes before the pixels, and the pixels starting inside the file, the
    // 40-byte info header can be read below. It also means that file length minus pixelOffset
    // cannot wrap in the decoders.
    if (p.file.pixelOffset < kHeadersSize) return Fail(error, kBadBitmapHeader);
    if (p.file.pixelOffset > length) return Fail(error, kTruncatedBitmap);
    const std::size_t headerBytes = p.file.pixelOffset - kFileHeaderSize;
    const std::uint8_t* header = file.data() + kFileHeaderSize;
    p.info = ReadInfoHeader(header);
    const InfoHeader& info = p.info;
    // headerBytes is the room between the file header and the pixels; an info header longer than
    // that would run into pixel data.
    if (info.size < kInfoHeaderSize || info.size > headerBytes) return Fail(error, kBadBitmapHeader);
    // The lowest 32-bit value is refused because its row count would be 2^31, one more than the
    // int in Bitmap::height can hold. A zero height would later be a divisor in TakeStored.
    if (info.width <= 0 || info.height == 0 || info.height == std::numeric_limits<std::int32_t>::min())
        return Fail(error, kBadBitmapHeader);
    if (!IsSupportedBitCount(info.bitCount)) return Fail(error, kUnsupportedBits);
    const std::uint32_t compression = info.compression;
    // Each compression goes only with the depths its decoder handles. DecodeRle tells nibbles from
    // bytes by the compression alone, so the bit count has to agree with it here.
    const bool fits = compression == kCompressionNone ||
                      (compression == kCompressionRle8 && info.bitCount == 8) ||
                      (compression == kCompressionRle4 && info.bitCount == 4) ||
                      (HasMasks(compression) && (info.bitCount == 16 || info.bitCount == 32));
    if (!fits) return Fail(error, kUnsupportedCompression);
    p.topDown = info.height < 0;
    p.height = p.topDown ? -static_cast<std::int64_t>(info.height) : info.height;
    // Compressed rows always run bottom-up.
    if (p.topDown && (compression == kCompressionRle8 || compression == kCompressionRle4))
        return Fail(error, kBadBitmapHeader);

    // Masks sit in the longer info headers, or right after a 40-byte one.
    p.tableOffset = info.size;
    if (HasMasks(compression)) {
        // The plain bit-field form has three masks and leaves the alpha mask at zero.
        const std::size_t count = compression == kCompressionAlphaBitFields ? 4 : 3;
        const std::uint8_t* at = header + kMaskOffset;
        // The masks start at byte 40 in either case; what changes is where the colour table
        // begins. A 40-byte header with three masks moves it to 40 + 12 = 52, while a 108-byte
        // header already contains them and keeps it at 108.
        if (info.size < kMaskOffset + count * kMaskBytes) {
            if (kInfoHeaderSize + count * kMaskBytes > headerBytes) return Fail(error, kBadBitmapHeader);
            p.tableOffset = kInfoHeaderSize + count * kMaskBytes;
        }
        for (std::size_t i = 0; i < count; ++i) p.masks[i] = detail::Get32(at + kMaskBytes * i);
    } else if (info.bitCount == 16) {
        // Without masks in the file a 16-bit pixel has three 5-bit fields and its top bit is
        // ignored, so 0x7FFF decodes to white.
        p.masks[0] = 0x7C00, p.masks[1] = 0x03E0, p.masks[2] = 0x001F;
    } else if (info.bitCount == 32) {
        p.masks[0] = 0x00FF0000, p.masks[1] = 0x0000FF00, p.masks[2] = 0x000000FF;
    }

    p.colors = info.colorsUsed;
    // Zero means a full table for indexed depths, 16 entries at 4 bits, and no table above 8 bits.
    // A full 8-bit table behind a 40-byte header needs 40 + 256 * 4 = 1064 bytes, so the pixels
    // can start at 1078 at the earliest.
    if (p.colors == 0) p.colors = info.bitCount <= kMaxIndexedBits ? (1u << info.bitCount) : 0;
    // The colour table follows the info header, whatever its length, and ends before the pixels.
    if (p.tableOffset + p.colors * kColorEntrySize > headerBytes) return Fail(error, kBadBitmapHeader);
    return true;
}

std::uint64_t MaxPixels() { return GetMaxImagePixels(); }

// The layout the library has always read: uncompressed rows bottom-up, taken as stored.
bool TakeStored(Bytes file, const Parsed& p, Bitmap& bitmap, std::string& error) {
    const InfoHeader& info = p.info;
    const std::uint64_t length = file.size();
    const std::int64_t minimalRow = RowLength(info.width, info.bitCount);
    // The bytes that hold pixels, without padding: 9 for a width of 3 at 24 bits, where RowLength
    // gives 12.
    const std::int64_t pixelBytesPerRow = (static_cast<std::int64_t>(info.width) * info.bitCount + 7) / 8;
    if (minimalRow > std::numeric_limits<int>::max()) return Fail(error, kBadBitmapHeader);
    std::int64_t size = info.imageSize;
    if (size == 0) size = minimalRow * p.height;  // below 2^62: no overflow
    // A size given by the header sets the row length, so rows without padding are accepted as long
    // as each holds its pixels. Both limits come before the narrowing to int below.
    if (size / p.height < pixelBytesPerRow || size > std::numeric_limits<int>::max()) return Fail(error, kBadBitmapHeader);
    if (static_cast<std::uint64_t>(size) > length - p.file.pixelOffset) return Fail(error, kTruncatedBitmap);
    if (static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(p.height) > MaxPixels())
        return Fail(error, kTooManyPixels);

    const std::uint8_t* header = file.data() + kFileHeaderSize;
    // The count may exceed 256 here, since Palette does the capping. Parse has already shown that
    // the whole table lies ahead of the pixels, so the copy below stays inside the file.
    bitmap.header.assign(kInfoHeaderSize + p.colors * kColorEntrySize, 0);
    // Held as a 40-byte info header followed directly by the colour table.
    InfoHeader held = info;
    // The size field has to match the shortened header: masks and colour-space data are not
    // carried over, and Rows() looks for the table right behind 40 bytes.
    held.size = kInfoHeaderSize;
    WriteInfoHeader(held, bitmap.header.data());
    std::memcpy(bitmap.header.data() + kInfoHeaderSize, header + p.tableOffset, p.colors * kColorEntrySize);
    // No pixels are copied. The file's bytes must outlive the bitmap and every view taken from it.
    bitmap.bits = file.data() + p.file.pixelOffset;
    bitmap.imageSize = static_cast<int>(size);
    bitmap.colorCount = static_cast<int>(p.colors);
    bitmap.width = info.width;
    bitmap.height = static_cast<int>(p.height);
    bitmap.rowBytes = static_cast<int>(size / p.height);
    bitmap.bitCount = info.bitCount;
    return true;
}

// A decoded bitmap: 8-bit indices with the file's colour table, or 24-bit pixels.
bool Allocate(const Parsed& p, int bitCount, Bitmap& bitmap, std::string& error) {
    const std::int64_t row = RowLength(p.info.width, bitCount);
    // The row test must come first: at 24 bits a row can exceed 2^32 bytes, and multiplying that
    // by a height near 2^31 would overflow 64 bits.
    if (row > std::numeric_limits<int>::max() || row * p.height > std::numeric_limits<int>::max())
        return Fail(error, kBadBitmapHeader);
    if (static_cast<std::uint64_t>(p.info.width) * static_cast<std::uint64_t>(p.height) > MaxPixels())
        return Fail(error, kTooManyPixels);
    const std::size_t size = static_cast<std::size_t>(row * p.height);
    bitmap.ownBits = MakeByteBuffer(size);
    if (!bitmap.ownBits) return Fail(error, kBadBitmapHeader);
    // The zeros matter: DecodeRle leaves pixels it skips untouched, so they read as index 0, and
    // row padding is never written.
    std::memset(bitmap.ownBits.get(), 0, size);
    bitmap.bits = bitmap.ownBits.get();
    bitmap.imageSize = static_cast<int>(size);
    bitmap.width = p.info.width;
    bitmap.height = static_cast<int>(p.height);
    bitmap.rowBytes = static_cast<int>(row);
    bitmap.bitCount = bitCount;
    // Eight-bit indices cannot reach past 256 entries, so a longer table in the file is cut here;
    // 24-bit results carry none.
    const std::size_t colors = bitCount == kGreyBits ? static_cast<std::size_t>(std::min<std::uint64_t>(p.colors, 256)) : 0;
    bitmap.colorCount = static_cast<int>(colors);
    bitmap.header.assign(kInfoHeaderSize + colors * kColorEntrySize, 0);
    // Built afresh rather than copied from the file, because the decoded rows are uncompressed and
    // bottom-up whatever the file had: the height is positive and the compression stays at its
    // default.
    InfoHeader held;
    held.width = bitmap.width;
    held.height = bitmap.height;
    held.bitCount = static_cast<std::uint16_t>(bitCount);
    held.colorsUsed = held.colorsImportant = static_cast<std::uint32_t>(colors);
    WriteInfoHeader(held, bitmap.header.data());
    return true;
}

// Needs Allocate first, which sizes the header and sets colorCount. That count is never above
// p.colors, so the read stays within the table Parse has checked.
void CopyColorTable(Bytes file, const Parsed& p, Bitmap& bitmap) {
    const std::uint8_t* table = file.data() + kFileHeaderSize + p.tableOffset;
    std::memcpy(bitmap.header.data() + kInfoHeaderSize, table, static_cast<std::size_t>(bitmap.colorCount) * kColorEntrySize);
}

// Stored row of the file for decoded row i (bottom-up) of the result.
std::size_t StoredRow(const Parsed& p, std::int64_t i) {
    // In a top-down file of 3 rows, decoded row 0 is stored row 2.
    return static_cast<std::size_t>(p.topDown ? p.height - 1 - i : i);
}

bool DecodeUncompressed(Bytes file, const Parsed& p, Bitmap& bitmap, std::string& error) {
    const InfoHeader& info = p.info;
    const std::int64_t row = RowLength(info.width, info.bitCount);
    if (row > std::numeric_limits<int>::max()) return Fail(error, kBadBitmapHeader);
    const std::uint64_t needed = static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(p.height);
    // Tested before Allocate, so a short file fails without a buffer being made for it.
    if (needed > file.size() - p.file.pixelOffset) return Fail(error, kTruncatedBitmap);
    const bool indexed = info.bitCount <= kMaxIndexedBits;
    if (!Allocate(p, indexed ? kGreyBits : kColorBits, bitmap, error)) return false;
    if (indexed) CopyColorTable(file, p, bitmap);
    const std::uint8_t* pixels = file.data() + p.file.pixelOffset;
    const Channel red(p.masks[0]), green(p.masks[1]), blue(p.masks[2]);
    const int width = info.width;
    for (std::int64_t i = 0; i < p.height; ++i) {
        const std::uint8_t* in = pixels + StoredRow(p, i) * static_cast<std::size_t>(row);
        std::uint8_t* out = bitmap.ownBits.get() + static_cast<std::size_t>(i) * bitmap.rowBytes;
        switch (info.bitCount) {
        case 1:
            // The leftmost pixel is the highest bit: column 10 is bit 5 of byte 1.
            for (int c = 0; c < width; ++c) out[c] = (in[c >> 3] >> (7 - (c & 7))) & 1;
            break;
        case 4:
            // Even columns take the high nibble, so 0x3A gives 3, then 10.
            for (int c = 0; c < width; ++c) out[c] = (in[c >> 1] >> ((c & 1) ? 0 : 4)) & 0x0F;
            break;
        case 8:
        // Decode sends bottom-up rows of these depths to TakeStored, so only top-down ones arrive
        // here. They need nothing but the new row order.
        case 24: std::memcpy(out, in, static_cast<std::size_t>(width) * (info.bitCount / 8)); break;
        default:
            for (int c = 0; c < width; ++c, out += 3) {
                const std::uint32_t v = info.bitCount == 16 ? detail::Get16(in + 2 * c) : detail::Get32(in + 4 * c);
                out[0] = blue(v);
                out[1] = green(v);
                out[2] = red(v);
            }
        }
    }
    return true;
}

// RLE8 and RLE4: runs and absolute stretches of indices, row by row from the bottom.
bool DecodeRle(Bytes file, const Parsed& p, Bitmap& bitmap, std::string& error) {
    const bool four = p.info.compression == kCompressionRle4;
    const std::uint64_t available = file.size() - p.file.pixelOffset;
    // A zero size in the header means the data may run to the end of the file.
    std::uint64_t size = p.info.imageSize ? p.info.imageSize : available;
    if (size > available) return Fail(error, kTruncatedBitmap);
    if (!Allocate(p, kGreyBits, bitmap, error)) return false;
    CopyColorTable(file, p, bitmap);
    const std::uint8_t* in = file.data() + p.file.pixelOffset;
    const std::uint8_t* end = in + size;
    const std::int64_t width = p.info.width;
    std::int64_t x = 0, y = 0;
    // Indices beyond the row or the bitmap are dropped, but x still advances, so a run that is too
    // long never spills into the next row.
    auto put = [&](std::uint8_t index) {
        if (x < width && y < p.height) bitmap.ownBits[static_cast<std::size_t>(y) * bitmap.rowBytes + x] = index;
        ++x;
    };
    while (y < p.height) {
        // Data that ends before an end-of-bitmap code or the last row's end-of-line is an error,
        // even if all pixels have been written.
        if (end - in < 2) return Fail(error, kTruncatedBitmap);
        const std::uint8_t count = in[0];
        const std::uint8_t value = in[1];
        in += 2;
        if (count > 0) {
            // RLE4 alternates the two nibbles, high one first: count 5 with 0x3A writes 3, 10, 3,
            // 10, 3.
            for (int k = 0; k < count; ++k) put(four ? ((k & 1) ? value & 0x0F : value >> 4) : value);
        } else if (value == kRleEndOfLine) {
            x = 0;
            ++y;
        } else if (value == kRleEndOfBitmap) {
            break;
        } else if (value == kRleDelta) {
            // Moves right and up by the next two bytes. x is not reset, and y may pass the last
            // row, which ends the loop.
            if (end - in < 2) return Fail(error, kTruncatedBitmap);
            x += in[0];
            y += in[1];
            in += 2;
        } else {
            // Absolute: `value` indices, padded to a 16-bit boundary.
            const std::size_t bytes = four ? (value + 1u) / 2 : value;
            // Five RLE4 indices take 3 bytes and are padded to 4. Only the 3 must be present; a
            // missing pad byte at the very end is tolerated by the min below.
            const std::size_t padded = (bytes + 1) & ~std::size_t(1);
            if (static_cast<std::size_t>(end - in) < bytes) return Fail(error, kTruncatedBitmap);
            for (int k = 0; k < value; ++k) put(four ? ((k & 1) ? in[k >> 1] & 0x0F : in[k >> 1] >> 4) : in[k]);
            in += std::min(padded, static_cast<std::size_t>(end - in));
        }
    }
    return true;
}

}  // namespace

// The view borrows from this bitmap: it is valid while the bitmap lives and its header and bits
// are left alone.
RowsView Bitmap::Rows() const {
    RowsView v;
    v.bits = bits;
    v.rowBytes = rowBytes;
    v.width = width;
    v.height = height;
    v.bitCount = bitCount;
    v.colorTable = colorCount > 0 ? header.data() + kInfoHeaderSize : nullptr;
    v.colorCount = colorCount;
    return v;
}

// Parses first, then picks one of three paths. On failure the bitmap may be partly filled, as when
// RLE data ends early after Allocate, and should not be used. On success its bits point either
// into the file or into ownBits, depending on the path.
bool Decode(Bytes file, Keep keep, Bitmap& bitmap, std::string& error) {
    Parsed p;
    if (!Parse(file, p, error)) return false;
    // Bit-field bitmaps are decoded even for StoredBits, because the held 40-byte header has no
    // place for their masks.
    const bool stored = p.info.compression == kCompressionNone && !p.topDown &&
                        (keep == Keep::StoredBits || p.info.bitCount == 8 || p.info.bitCount == 24);
    if (stored) return TakeStored(file, p, bitmap, error);
    if (p.info.compression == kCompressionRle8 || p.info.compression == kCompressionRle4)
        return DecodeRle(file, p, bitmap, error);
    return DecodeUncompressed(file, p, bitmap, error);
}

Palette::Palette(const RowsView& rows) {
    // Cleared first, so that indices past a short table, or all of them without a table, read as
    // black. The loop then turns the table's blue, green, red order round.
    std::memset(rgb, 0, sizeof rgb);
    const int count = std::min(rows.colorCount, 256);
    for (int i = 0; i < count && rows.colorTable; ++i) {
        rgb[i][0] = rows.colorTable[4 * i + 2];
        rgb[i][1] = rows.colorTable[4 * i + 1];
        rgb[i][2] = rows.colorTable[4 * i];
    }
}

// Height and width are reported even when null is returned; color is set only on success. Each of
// the three pointers may be null.
float** MakeSamples(const RowsView& rows, int* height, int* width, int* color) {
    if (height) *height = rows.height;
    if (width) *width = rows.width;
    const bool usable = rows.bits && (rows.bitCount == kGreyBits || rows.bitCount == kColorBits);
    // The width limit keeps 3 * w within int for colour rows.
    if (!usable || rows.width > std::numeric_limits<int>::max() / 3) return nullptr;
    const Palette palette(rows);
    // Samples run top-down while the view is bottom-up: with 3 rows, sample row 0 comes from
    // stored row 2.
    auto row = [&](int r) { return rows.bits + static_cast<std::size_t>(rows.height - 1 - r) * rows.rowBytes; };
    const int h = rows.height;
    const int w = rows.width;

    // Grey unless some pixel differs; decided on the bytes so that only one array is made.
    bool allGrey = true;
    if (rows.bitCount == kGreyBits) {
        // With a grey entry at every index no pixel can differ: the pixels need no look.
        bool greyTable = true;
        // Unused entries are black and so count as grey. One coloured entry only means that the
        // pixels must be searched, since they may not use it.
        for (const auto& p : palette.rgb) greyTable = greyTable && p[0] == p[1] && p[1] == p[2];
        for (int r = 0; r < h && allGrey && !greyTable; ++r) {
            const std::uint8_t* in = row(r);
            for (int c = 0; c < w; ++c) {
                const std::uint8_t* p = palette.rgb[in[c]];
                if (p[0] != p[1] || p[1] != p[2]) {
                    allGrey = false;
                    break;
                }
            }
        }
    } else {
        for (int r = 0; r < h && allGrey; ++r) allGrey = AreGreyPixels(row(r), static_cast<std::size_t>(w));
    }

    const int rowLength = allGrey ? w : 3 * w;
    // Rows are independent: spread over the library's threads.
    const int threads = ThreadsFor(static_cast<std::int64_t>(h) * rowLength);
    // The loops below must write every sample of every row, whichever of the four branches runs.
    float** samples = MakeWrittenPlane(h, rowLength, threads);
    if (!samples) return nullptr;
    ForRanges(h, threads, [&](int first, int last) {
        for (int r = first; r < last; ++r) {
            const std::uint8_t* in = row(r);
            float* out = samples[r];
            if (rows.bitCount == kGreyBits) {
                // In a grey image the three components are equal, so the first one stands for all.
                if (allGrey)
                    for (int c = 0; c < w; ++c) out[c] = palette.rgb[in[c]][0];
                else
                    for (int c = 0; c < w; ++c, out += 3) {
                        const std::uint8_t* p = palette.rgb[in[c]];
                        out[0] = p[0];
                        out[1] = p[1];
                        out[2] = p[2];
                    }
            } else if (allGrey) {
                RedBytesToSamples(in, out, static_cast<std::size_t>(w));
            } else {
                BgrBytesToRgbSamples(in, out, static_cast<std::size_t>(w));
            }
        }
    });
    if (color) *color = allGrey ? COLOR_GREY : COLOR_RGB;
    return samples;
}

}  // namespace pixmill::bmp
