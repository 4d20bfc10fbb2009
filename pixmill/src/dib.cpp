/*
 * Builds, loads, saves and draws an uncompressed bitmap held as two blocks: a header with its
 * colour table behind it, and the pixel rows stored bottom row first. The sample constructors pass
 * through Allocate, which sets up both blocks and the size fields, then convert float samples to
 * bytes and finish with MakePalette. Read fills the same fields from a decoded BMP file, and Write
 * puts both blocks back behind a file header. Draw needs both blocks and selects a palette before
 * it stretches the pixels onto the device. The way back to floats goes through a borrowed view of
 * the rows, taken by MakeFloatImage and MakeKnownFloatImage. A failed construction or read leaves
 * null pointers and zero sizes, which later methods test for.
 */
#include "pixmill/dib.h"

#include "pixmill/image.h"

#include "formats/bmp/bmp_layout.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/common/samples.h"
#include "formats/common/large_buffer.h"

#include "framework/dc.h"
#include "framework/file.h"
#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

FW_IMPLEMENT_DYNCREATE(CDib, CObject)

namespace {

namespace bmp = pixmill::bmp;
using pixmill::SampleToByte;
using pixmill::TruncateToInt32;

// Read shows this text for a file length it will not load and also when the header or pixel arrays
// cannot be allocated; decoding errors bring their own text.
constexpr const char* kBadBitmapHeader = "Invalid bitmap file: impossible sizes or offsets in the header";

constexpr int kColorBits = 24;
constexpr int kGreyBits = 8;
// The range search starts inverted, so the first sample strictly between -1000000 and 1000000 sets
// both the minimum and the maximum.
constexpr float kRangeStartMin = 1000000.0f;
constexpr float kRangeStartMax = -1000000.0f;
constexpr float kOneThird = 0.33333334f;
constexpr std::uint8_t kHighlightRed = 200;

bool IsSupportedBitCount(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Nearest integer, halves away from zero, limited to the table.
int RoundedTableIndex(float v, int size) {
    // Written as a negated comparison because NaN fails every comparison; it must not reach the
    // conversion to int below, which is undefined for NaN.
    if (!(v > 0.0f)) return 0;  // also NaN
    // Limiting before the conversion keeps huge values and infinity out of the cast. With 256
    // entries, 254.5 passes this test and rounds to 255, still the last valid index.
    if (v >= static_cast<float>(size - 1)) return size - 1;
    return static_cast<int>(std::round(v));
}

// Truncated toward zero, limited to the table.
int TruncatedTableIndex(float v, int size) {
    // The same guards as in RoundedTableIndex, but 2.9 gives entry 2 here where rounding gives
    // entry 3.
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(size - 1)) return size - 1;
    return static_cast<int>(v);
}

// Keeps the low eight bits, so values wrap instead of being limited: 256 becomes 0 and -1 becomes
// 255.
std::uint8_t LowByte(int v) { return static_cast<std::uint8_t>(v); }

// Entries beyond the int range are never reached by a sample that is itself an int.
int TableSize(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max())); }

}  // namespace

CDib::CDib()
    : header(nullptr), bits(nullptr), palette(nullptr), imageSize(0), colorCount(0), dibWidth(0), dibHeight(0),
      rowBytes(0), bytesPerPixel(0) {}

CDib::~CDib() { Release(); }

// Frees everything the object owns and returns it to the empty state. Because the pointers are
// reset, it may be called repeatedly and on a partly allocated object.
void CDib::Release() {
    delete[] header;
    delete[] bits;
    delete palette;
    header = nullptr;
    bits = nullptr;
    palette = nullptr;
    imageSize = colorCount = dibWidth = dibHeight = rowBytes = bytesPerPixel = 0;
}

// Expects an empty object: existing blocks are overwritten, not freed, which is why the
// constructors first delegate to the default one. The size fields are set only after both blocks
// exist, so on failure the object stays empty.
bool CDib::Allocate(int width, int height, int bitsPerPixel, int colors) {
    if (width <= 0 || height <= 0 || !IsSupportedBitCount(bitsPerPixel)) return false;
    const std::int64_t row = bmp::RowLength(width, bitsPerPixel);
    if (row > std::numeric_limits<int>::max()) return false;
    const std::int64_t size = row * height;  // below 2^62: no overflow
    if (size > std::numeric_limits<int>::max()) return false;
    // The colour table lies directly behind the info header in one block, so a single pointer
    // serves ColorTable, Write and the drawing call.
    const std::size_t headerBytes = bmp::kInfoHeaderSize + bmp::kColorEntrySize * static_cast<std::size_t>(colors);
    header = new (std::nothrow) std::uint8_t[headerBytes]();
    bits = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)];
    if (!header || !bits) {
        Release();
        return false;
    }
    // Clearing also covers the padding at row ends, which the pixel loops do not write. A 24-bit
    // row of 5 pixels has 15 pixel bytes and is padded to 16.
    std::memset(bits, 0, static_cast<std::size_t>(size));
    bmp::InfoHeader info;
    info.width = width;
    info.height = height;
    info.bitCount = static_cast<std::uint16_t>(bitsPerPixel);
    info.colorsUsed = info.colorsImportant = static_cast<std::uint32_t>(colors);
    bmp::WriteInfoHeader(info, header);
    imageSize = static_cast<int>(size);
    colorCount = colors;
    dibWidth = width;
    dibHeight = height;
    rowBytes = static_cast<int>(row);
    // Integer division gives 0 for 1-bit and 4-bit bitmaps, so this field cannot tell them apart;
    // BitsPerPixel reads the header instead.
    bytesPerPixel = bitsPerPixel / 8;
    return true;
}

// Needs a header allocated with room for kGreyColorCount entries. Entry i is the grey (i, i, i),
// so a stored pixel byte is its own grey level.
void CDib::FillGreyColorTable() {
    std::uint8_t* entry = header + bmp::kInfoHeaderSize;
    for (int i = 0; i < bmp::kGreyColorCount; ++i, entry += bmp::kColorEntrySize) {
        entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(i);
        entry[3] = 0;
    }
}

int CDib::BitsPerPixel() const { return header ? bmp::ReadInfoHeader(header).bitCount : 0; }

// The pointer leads into the header block and is invalid once Release or Read has run.
const std::uint8_t* CDib::ColorTable() const {
    return header && colorCount > 0 ? header + bmp::kInfoHeaderSize : nullptr;
}

// An 8-bit bitmap gets room for a colour table, but its entries stay zero and no palette is made;
// the caller fills the table and then calls MakePalette.
CDib::CDib(int width, int height, int bitsPerPixel) : CDib() {
    Allocate(width, height, bitsPerPixel, bitsPerPixel == kGreyBits ? bmp::kGreyColorCount : 0);
}

// Low and high both zero mean that the range is taken from the image itself. They matter only for
// a grey image with a nonzero scale.
CDib::CDib(const CImage* image, int scale, float low, float high) : CDib() {
    if (!image || !image->data) return;
    FromSamples(image->rows, image->cols, image->color, image->data, scale, low, high, low == 0.0f && high == 0.0f);
}

CDib::CDib(int rows, int cols, int color, float** samples, int scale) : CDib() {
    if (!samples) return;
    FromSamples(rows, cols, color, samples, scale, 0.0f, 0.0f, true);
}

void CDib::FromSamples(int rows, int cols, int color, float* const* samples, int scale, float low, float high,
                       bool findRange) {
    // Every layout other than COLOR_GREY is read as three samples a pixel, and neither scale nor
    // range is applied to it.
    if (color != COLOR_GREY) {
        if (!Allocate(cols, rows, kColorBits, 0)) return;
        // Image row 0 is the top but stored row 0 is the bottom: with 3 rows, stored row 0 comes
        // from samples[2].
        for (int i = 0; i < rows; ++i)
            pixmill::RgbSamplesToBgrBytes(samples[rows - 1 - i], bits + static_cast<std::size_t>(i) * rowBytes, cols);
        MakePalette();
        return;
    }
    if (!Allocate(cols, rows, kGreyBits, bmp::kGreyColorCount)) return;
    FillGreyColorTable();
    if (!scale) {
        for (int i = 0; i < rows; ++i)
            pixmill::SamplesToBytes(samples[rows - 1 - i], bits + static_cast<std::size_t>(i) * rowBytes, cols);
    } else {
        if (findRange) {
            float minimum = kRangeStartMin;
            float maximum = kRangeStartMax;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    // NaN fails both comparisons and so does not affect the range.
                    const float v = samples[r][c];
                    if (v < minimum) minimum = v;
                    if (v > maximum) maximum = v;
                }
            low = minimum;
            high = maximum;
        }
        // A zero range gives NaN or infinity, hence the byte 0 (a constant image is black).
        const long double lowX = low;
        const long double rangeX = static_cast<long double>(high) - lowX;
        // With low 10 and high 20, the sample 15 gives 5 * 255 / 10 = 127.5 and is stored as 127.
        // A sample outside a range given by the caller is not limited: 21 gives 280, whose low
        // byte is 24.
        for (int i = 0; i < rows; ++i) {
            const float* row = samples[rows - 1 - i];
            std::uint8_t* out = bits + static_cast<std::size_t>(i) * rowBytes;
            for (int c = 0; c < cols; ++c)
                out[c] = LowByte(TruncateToInt32((static_cast<long double>(row[c]) - lowX) * 255 / rangeX));
        }
    }
    MakePalette();
}

CDib::CDib(const CImage* image, const int* table, std::size_t tableSize) : CDib() {
    if (!image || !image->data) return;
    if (image->color != COLOR_GREY) {
        // The table is for grey samples; colour shows its own colours.
        FromSamples(image->rows, image->cols, image->color, image->data, 0, 0.0f, 0.0f, false);
        return;
    }
    if (!table || tableSize == 0) return;
    const int size = TableSize(tableSize);
    if (!Allocate(image->cols, image->rows, kGreyBits, bmp::kGreyColorCount)) return;
    FillGreyColorTable();
    const int rows = image->rows;
    for (int i = 0; i < rows; ++i) {
        const float* row = image->data[rows - 1 - i];
        std::uint8_t* out = bits + static_cast<std::size_t>(i) * rowBytes;
        // The sample selects the entry, and the low byte of that entry becomes the pixel; samples
        // beyond the table use its first or last entry.
        for (int c = 0; c < image->cols; ++c) out[c] = LowByte(table[RoundedTableIndex(row[c], size)]);
    }
    MakePalette();
}

// Always makes a 24-bit bitmap, even from a grey image, since the highlight needs colour. A colour
// image needs no table.
CDib::CDib(const CImage* image, const int* table, std::size_t tableSize, const unsigned char* const* mask)
    : CDib() {
    if (!image || !image->data) return;
    const bool grey = image->color == COLOR_GREY;
    if (grey && (!table || tableSize == 0)) return;
    const int size = TableSize(tableSize);
    if (!Allocate(image->cols, image->rows, kColorBits, 0)) return;
    const int rows = image->rows;
    const int cols = image->cols;
    for (int i = 0; i < rows; ++i) {
        const int r = rows - 1 - i;
        const float* row = image->data[r];
        std::uint8_t* out = bits + static_cast<std::size_t>(i) * rowBytes;
        for (int c = 0; c < cols; ++c, out += 3) {
            // The mask is indexed column first, then image row. A null mask or a null column
            // highlights nothing there.
            const bool highlighted = mask && mask[c] && mask[c][r] != 0;
            if (grey) {
                const int v = table[TruncatedTableIndex(row[c], size)];
                if (highlighted) {
                    // A highlighted grey pixel keeps a trace of its brightness in blue and green
                    // under a fixed red: v = 200 gives 2 * 66 = 132 beside red 200.
                    out[0] = out[1] = LowByte(2 * (v / 3));
                    out[2] = kHighlightRed;
                } else {
                    out[0] = out[1] = out[2] = LowByte(v);
                }
            } else {
                const float* pixel = row + 3 * c;
                if (highlighted) {
                    // In a colour image the highlight removes the colour instead: red 30, green
                    // 60, blue 90 become the grey 10 + 20 + 30 = 60.
                    const long double g = (static_cast<long double>(pixel[2]) / 3 + static_cast<long double>(pixel[1]) / 3) +
                                          static_cast<long double>(pixel[0]) / 3;
                    out[0] = out[1] = out[2] = LowByte(TruncateToInt32(g));
                } else {
                    out[0] = SampleToByte(pixel[2]);
                    out[1] = SampleToByte(pixel[1]);
                    out[2] = SampleToByte(pixel[0]);
                }
            }
        }
    }
    MakePalette();
}

int CDib::Read(CFile* file) {
    if (!file) return 0;
    // The old bitmap goes first, so a failed read leaves the object empty rather than with its
    // former contents.
    Release();
    // The whole file, once; the BMP layout decides what it holds.
    const std::uint64_t length = file->GetLength();
    if (length > std::numeric_limits<std::size_t>::max() / 2) {
        fw::MessageBox(kBadBitmapHeader, fw::Buttons::Ok, fw::Icon::Warning);
        return 0;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    // Cut to the count actually read, so that the decoder does not take the unread zero tail for
    // file data.
    bytes.resize(file->Read(bytes.data(), bytes.size()));
    pixmill::bmp::Bitmap bitmap;
    std::string error;
    if (!pixmill::bmp::Decode(bytes, pixmill::bmp::Keep::StoredBits, bitmap, error)) {
        if (!error.empty()) fw::MessageBox(error, fw::Buttons::Ok, fw::Icon::Warning);
        return 0;
    }
    header = new (std::nothrow) std::uint8_t[bitmap.header.size()];
    bits = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bitmap.imageSize)];
    if (!header || !bits) {
        Release();
        fw::MessageBox(kBadBitmapHeader, fw::Buttons::Ok, fw::Icon::Warning);
        return 0;
    }
    // The decoded data belongs to local objects, so it is copied into arrays that Release can
    // free. No palette is made here; it stays null until MakePalette, SetSystemPalette or Draw
    // supplies one.
    std::memcpy(header, bitmap.header.data(), bitmap.header.size());
    std::memcpy(bits, bitmap.bits, static_cast<std::size_t>(bitmap.imageSize));
    imageSize = bitmap.imageSize;
    colorCount = bitmap.colorCount;
    dibWidth = bitmap.width;
    dibHeight = bitmap.height;
    rowBytes = bitmap.rowBytes;
    bytesPerPixel = bitmap.bitCount / 8;
    return 1;
}

int CDib::Write(CFile* file) {
    if (!file) return 0;
    if (!header || !bits) {
        // With nothing to save, the file is aborted instead of closed.
        file->Abort();
        return 0;
    }
    const std::size_t headerBytes = bmp::kInfoHeaderSize + bmp::kColorEntrySize * static_cast<std::size_t>(colorCount);
    bmp::FileHeader fileHeader;
    // Pixels start right after both headers and the colour table; with 256 colours that is 14 + 40
    // + 1024 = 1078.
    fileHeader.pixelOffset = static_cast<std::uint32_t>(bmp::kFileHeaderSize + headerBytes);
    fileHeader.fileSize = fileHeader.pixelOffset + static_cast<std::uint32_t>(imageSize);
    std::uint8_t fileBytes[bmp::kFileHeaderSize];
    bmp::WriteFileHeader(fileHeader, fileBytes);
    file->Write(fileBytes, sizeof fileBytes);
    file->Write(header, headerBytes);
    file->Write(bits, static_cast<std::size_t>(imageSize));
    // Success is decided by Close, after all three parts have been handed over.
    return file->Close() ? 1 : 0;
}

int CDib::MakePalette() {
    if (!header) return 0;
    // The old palette is dropped before the colour count is tested, so a bitmap without a colour
    // table ends up with none.
    delete palette;
    palette = nullptr;
    if (colorCount == 0 || colorCount > bmp::kGreyColorCount) return 0;
    std::vector<PaletteEntry> entries(static_cast<std::size_t>(colorCount));
    const std::uint8_t* table = header + bmp::kInfoHeaderSize;
    for (int i = 0; i < colorCount; ++i, table += bmp::kColorEntrySize)
        entries[static_cast<std::size_t>(i)] = PaletteEntry{table[2], table[1], table[0], 0};
    auto made = std::make_unique<CPalette>();
    if (!made->CreatePalette(CPalette::kVersion, entries.data(), colorCount)) return 0;
    palette = made.release();
    return 1;
}

int CDib::SetSystemPalette(CDC* dc) {
    if (!dc || !dc->HasPalette()) return 0;
    int count = dc->GetPaletteSize();
    // A device that reports no palette size is asked for its number of colours instead.
    if (count == 0) count = dc->GetNumColors();
    if (count <= 0) return 0;
    std::vector<PaletteEntry> entries(static_cast<std::size_t>(count), PaletteEntry{0, 0, 0, 0});
    dc->GetSystemPaletteEntries(0, count, entries.data());
    auto made = std::make_unique<CPalette>();
    if (!made->CreatePalette(CPalette::kVersion, entries.data(), count)) return 0;
    // Replaced only once the new palette exists, so a failure above keeps the old one.
    delete palette;
    palette = made.release();
    return 1;
}

int CDib::Draw(CDC* dc, int x, int y, int width, int height) {
    if (!dc || !header || !bits) return 0;
    // A palette taken from the device stays with the object and is used again by later draws.
    if (!palette) SetSystemPalette(dc);
    CPalette* previous = nullptr;
    if (palette) {
        // The palette has to be selected and realized before the pixels are drawn. The previous
        // one is put back afterwards, so the device does not keep a palette that this object owns
        // and may delete.
        previous = dc->SelectPalette(palette, false);
        dc->RealizePalette();
    }
    dc->StretchDIBits(x, y, width, height, 0, 0, dibWidth, dibHeight, bits, header, DibColorUse::RgbColors,
                      RasterOp::SrcCopy);
    if (palette) dc->SelectPalette(previous, false);
    return 1;
}

namespace {

// The view borrows the bitmap's pointers and must not outlive it or be used after its blocks are
// replaced.
pixmill::bmp::RowsView Rows(const CDib& dib) {
    pixmill::bmp::RowsView v;
    v.bits = dib.bits;
    v.rowBytes = dib.rowBytes;
    v.width = dib.dibWidth;
    v.height = dib.dibHeight;
    v.bitCount = dib.BitsPerPixel();
    v.colorTable = dib.ColorTable();
    v.colorCount = dib.colorCount;
    return v;
}

// Pixel decoding of 8-bit and 24-bit bitmaps.
struct PixelReader {
    // Must stay declared before palette and bitCount, which are initialised from it in declaration
    // order.
    pixmill::bmp::RowsView rows;
    pixmill::bmp::Palette palette;
    int bitCount;

    explicit PixelReader(const CDib& dib) : rows(Rows(dib)), palette(rows), bitCount(rows.bitCount) {}
    bool Usable() const { return rows.bits && (bitCount == kGreyBits || bitCount == kColorBits); }
    // Stored row of image row r (rows are bottom-up).
    const std::uint8_t* Row(int r) const {
        return rows.bits + static_cast<std::size_t>(rows.height - 1 - r) * rows.rowBytes;
    }
};

}  // namespace

float** CDib::MakeFloatImage(int* rows, int* cols, int* color) const {
    return pixmill::bmp::MakeSamples(Rows(*this), rows, cols, color);
}

// The caller supplies dibHeight rows, each with room for dibWidth floats in mode 0 (mean grey) or
// three times as many in mode 1 (red, green, blue). The result is 1 even when the arguments or the
// bit depth are unsuitable and nothing is written.
int CDib::MakeKnownFloatImage(float** array, int mode) const {
    const PixelReader reader(*this);
    if (!array || !reader.Usable() || (mode != 0 && mode != 1)) return 1;
    for (int r = 0; r < dibHeight; ++r) {
        const std::uint8_t* in = reader.Row(r);
        float* out = array[r];
        for (int c = 0; c < dibWidth; ++c) {
            std::uint8_t red, green, blue;
            if (reader.bitCount == kGreyBits) {
                // An 8-bit pixel is an index, resolved through the colour table to red, green,
                // blue; 24-bit pixels are stored blue first, hence the reversed order below.
                const std::uint8_t* p = reader.palette.rgb[in[c]];
                red = p[0], green = p[1], blue = p[2];
            } else {
                const std::uint8_t* p = in + 3 * c;
                red = p[2], green = p[1], blue = p[0];
            }
            if (mode == 0) {
                // The bytes are added as integers, so the sum cannot wrap: 10, 20 and 60 give 90
                // and a grey of 30.
                out[c] = static_cast<float>(red + green + blue) * kOneThird;
            } else {
                out[3 * c] = red;
                out[3 * c + 1] = green;
                out[3 * c + 2] = blue;
            }
        }
    }
    return 1;
}
