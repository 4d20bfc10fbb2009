// TIFF through libtiff, read from and written to memory through client
// procedures; errors arrive through the handle's own handlers, never the
// library-wide ones.
#include "formats/tiff/tiff.h"
#include "formats/tiff/tiff_library.h"

#include "formats/common/samples.h"

#include "pixmill/settings.h"

#include "framework/file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace pixmill::codec {

namespace {

// Matches the byte-order mark and the version number in the same order: 42 is classic TIFF, 43
// BigTIFF. A little-endian file starts 'I' 'I' 42 0, a big-endian one 'M' 'M' 0 42. Fewer than
// four bytes never match.
bool ProbeTiff(Bytes head) {
    if (head.size() < 4) return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

// Holds the first error of one handle. An empty string means no error so far, which Why and the
// end of WriteTiff test through the first character.
struct Messages {
    char error[256] = {};
};

// Called by libtiff with the Messages given to the open options. Returning 1 tells libtiff the
// error is handled, so the library-wide handler isn't called as well.
int OnError(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    auto* messages = static_cast<Messages*>(user);
    if (messages->error[0]) return 1;  // keep the first, it names the cause
    // Both prints are bounded and terminated, so a long message is cut rather than overrunning.
    // The module name, when there is one, goes in front as "module: text".
    char text[200];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::snprintf(messages->error, sizeof messages->error, "%s%s%s", module ? module : "", module ? ": " : "", text);
    return 1;
}
// Warnings are dropped, and 1 again keeps them from the library-wide handler.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// ---------------------------------------------------------------- memory files

struct MemoryFile {
    // `out` selects the mode: null reads from `input`, otherwise the vector grows as libtiff
    // writes. Neither is owned here, so both must outlive the TIFF handle.
    Bytes input;                     // reading
    std::vector<std::uint8_t>* out;  // writing
    std::uint64_t position = 0;

    std::uint64_t Size() const { return out ? out->size() : input.size(); }
};

// Copies what is left from the position on, so a read across the end comes back short, and one at
// or past the end returns 0. With 100 bytes of input, position 90 and count 20, it copies 10.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->out || count < 0 || file->position >= file->input.size()) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), file->input.size() - file->position);
    std::memcpy(buffer, file->input.data() + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (!file->out || count < 0) return 0;
    // libtiff also seeks back to patch offsets it wrote earlier, so the vector grows only when the
    // write ends past its size. With 100 bytes, position 90 and count 20, it becomes 110 long. A
    // gap left by seeking past the end is filled with zeros by resize.
    const std::uint64_t end = file->position + static_cast<std::uint64_t>(count);
    if (end > file->out->size()) file->out->resize(end);
    std::memcpy(file->out->data() + file->position, buffer, static_cast<std::size_t>(count));
    file->position = end;
    return count;
}

// Moves the position without touching the data; a target past the end is accepted, and ReadProc
// then returns 0 while WriteProc grows the vector.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    else if (whence == SEEK_END) base = file->Size();
    // The offset is unsigned, so a sum that wraps around comes out below the base; it is refused
    // and the position stays as it was.
    const std::uint64_t target = base + offset;
    if (target < base) return static_cast<toff_t>(-1);
    file->position = target;
    return target;
}

// Nothing to close: the bytes belong to the caller, who still needs them after the handle is gone.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->Size(); }
// Hands out the input's own address, so no copy is made and UnmapProc has nothing to release.
// Output can't be mapped, because the vector may move its bytes when it grows.
int MapProc(thandle_t handle, void** base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->out) return 0;
    *base = const_cast<std::uint8_t*>(file->input.data());
    *size = file->input.size();
    return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

// An open TIFF handle, with the library's calls on it.
class TiffFile {
public:
    // Leaves the handle null when the options can't be allocated or the open fails; callers must
    // test the object before any other call. `file` and `messages` are kept by address inside the
    // handle, so callers declare them before the TiffFile, which is then destroyed first.
    TiffFile(const tiff::Library& library, MemoryFile& file, const char* mode, Messages& messages)
        : library_(library) {
        TIFFOpenOptions* options = library.OpenOptionsAlloc();
        if (!options) return;
        // The handlers go in through the options, before the open, so that errors in the file
        // header are caught too.
        library.OpenOptionsSetErrorHandlerExtR(options, &OnError, &messages);
        library.OpenOptionsSetWarningHandlerExtR(options, &OnWarning, &messages);
        // Caps any single allocation libtiff makes on behalf of the file's tags. The minimum keeps
        // a limit larger than tmsize_t can hold from turning negative in the cast.
        library.OpenOptionsSetMaxSingleMemAlloc(
            options, static_cast<tmsize_t>(std::min<unsigned long long>(GetMaxAllocationBytes(),
                                                                         std::numeric_limits<tmsize_t>::max())));
        handle_ = library.ClientOpenExt("memory", mode, &file, &ReadProc, &WriteProc, &SeekProc, &CloseProc,
                                        &SizeProc, &MapProc, &UnmapProc, options);
        // The open has copied what it needs from the options, so they are freed whether it
        // succeeded or not.
        library.OpenOptionsFree(options);
    }
    // For a file being written, closing also flushes what is still pending, through WriteProc, and
    // may still report an error to Messages.
    ~TiffFile() {
        if (handle_) library_.Close(handle_);
    }
    // The handle has one owner; a copy would close it twice.
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }

    // The values pass through C varargs, which convert nothing: each pointer must have exactly the
    // type libtiff expects for the tag, such as uint32_t for the width but uint16_t for the bits
    // per sample. The same holds for the values given to SetField.
    template <class... Values>
    int GetField(std::uint32_t tag, Values... values) {
        return library_.GetField(handle_, tag, values...);
    }
    template <class... Values>
    int GetFieldDefaulted(std::uint32_t tag, Values... values) {
        return library_.GetFieldDefaulted(handle_, tag, values...);
    }
    template <class... Values>
    int SetField(std::uint32_t tag, Values... values) {
        return library_.SetField(handle_, tag, values...);
    }
    int IsTiled() { return library_.IsTiled(handle_); }
    tmsize_t ScanlineSize() { return library_.ScanlineSize(handle_); }
    tmsize_t StripSize() { return library_.StripSize(handle_); }
    tmsize_t TileSize() { return library_.TileSize(handle_); }
    tmsize_t TileRowSize() { return library_.TileRowSize(handle_); }
    tstrip_t ComputeStrip(std::uint32_t row, tsample_t sample) { return library_.ComputeStrip(handle_, row, sample); }
    ttile_t ComputeTile(std::uint32_t x, std::uint32_t y, std::uint32_t z, tsample_t sample) {
        return library_.ComputeTile(handle_, x, y, z, sample);
    }
    tmsize_t ReadEncodedStrip(tstrip_t strip, void* buffer, tmsize_t size) {
        return library_.ReadEncodedStrip(handle_, strip, buffer, size);
    }
    tmsize_t ReadEncodedTile(ttile_t tile, void* buffer, tmsize_t size) {
        return library_.ReadEncodedTile(handle_, tile, buffer, size);
    }
    int ReadDirectory() { return library_.ReadDirectory(handle_); }
    int WriteScanline(void* row, std::uint32_t index, tsample_t sample) {
        return library_.WriteScanline(handle_, row, index, sample);
    }
    int WriteDirectory() { return library_.WriteDirectory(handle_); }

private:
    const tiff::Library& library_;
    TIFF* handle_ = nullptr;
};

// Prefers libtiff's own first message; the fallback serves failures that reported none.
std::string Why(const Messages& messages, const char* fallback) {
    return messages.error[0] ? std::string(messages.error) : std::string(fallback);
}

// ---------------------------------------------------------------- reading

struct Page {
    // Defaults matter here: a tag that can't be read leaves its field as set below, so a missing
    // width or height stays 0.
    std::uint32_t width = 0, height = 0;
    std::uint16_t samplesPerPixel = 1, bitsPerSample = 1, sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    int colourChannels = 1;  // samples of a pixel that are colour: 1 or 3
    bool invert = false;     // white is zero
    // Points into the colour map libtiff holds for the current directory, so it is valid only
    // until the next ReadDirectory or the close.
    const std::uint16_t* palette[3] = {nullptr, nullptr, nullptr};
    bool greyPalette = false;
    int type = PIXEL_UINT8;
};

// Fills `page` from the current directory and returns an empty string, or the reason the page
// can't be read. ReadPage calls it first, since block sizes, channels and the pixel type all
// follow from it.
std::string DescribePage(TiffFile& tiff, Page& page) {
    tiff.GetField(TIFFTAG_IMAGEWIDTH, &page.width);
    tiff.GetField(TIFFTAG_IMAGELENGTH, &page.height);
    tiff.GetFieldDefaulted(TIFFTAG_SAMPLESPERPIXEL, &page.samplesPerPixel);
    tiff.GetFieldDefaulted(TIFFTAG_BITSPERSAMPLE, &page.bitsPerSample);
    tiff.GetFieldDefaulted(TIFFTAG_SAMPLEFORMAT, &page.sampleFormat);
    tiff.GetFieldDefaulted(TIFFTAG_PLANARCONFIG, &page.planar);
    // Without the tag, three or more samples are taken for RGB and fewer for grey with black as
    // zero.
    if (!tiff.GetField(TIFFTAG_PHOTOMETRIC, &page.photometric))
        page.photometric = page.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_NONE;
    tiff.GetFieldDefaulted(TIFFTAG_COMPRESSION, &compression);
    const int bits = page.bitsPerSample;
    const bool integer = page.sampleFormat == SAMPLEFORMAT_UINT || page.sampleFormat == SAMPLEFORMAT_INT;
    // These are exactly the layouts SampleReader::Raw can unpack: integers of 1 to 32 bits in
    // powers of two, and 32-bit floats.
    if (!(integer && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32)) &&
        !(page.sampleFormat == SAMPLEFORMAT_IEEEFP && bits == 32))
        return "TIFF samples of " + std::to_string(bits) + " bits (sample format " +
               std::to_string(page.sampleFormat) + ") are not supported";
    switch (page.photometric) {
    case PHOTOMETRIC_MINISWHITE:
        page.invert = true;
        [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
        page.colourChannels = 1;
        break;
    case PHOTOMETRIC_YCBCR:
        // Other compressions would deliver subsampled YCbCr, which PlaceBlock can't unpack. The
        // colour mode must be set before ReadPage asks for strip or tile sizes, because libtiff
        // then counts them in full RGB samples.
        if (compression != COMPRESSION_JPEG) return "TIFF YCbCr images are supported only JPEG-compressed";
        // libjpeg turns them into RGB for us.
        tiff.SetField(TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        [[fallthrough]];
    case PHOTOMETRIC_RGB:
        page.colourChannels = 3;
        break;
    case PHOTOMETRIC_PALETTE: {
        // The map has one entry per possible index, 1 << bits of them in each of three tables, so
        // 8 bits bound it to 256.
        if (page.samplesPerPixel != 1 || bits > 8 || !integer ||
            !tiff.GetField(TIFFTAG_COLORMAP, &page.palette[0], &page.palette[1], &page.palette[2]))
            return "TIFF palette image without a usable colour map";
        // A map whose red, green and blue agree in every entry makes a one-channel grey image; the
        // first differing entry ends the loop and makes it RGB.
        page.greyPalette = true;
        for (int i = 0; i < (1 << bits) && page.greyPalette; ++i)
            page.greyPalette = page.palette[0][i] == page.palette[1][i] && page.palette[1][i] == page.palette[2][i];
        page.colourChannels = page.greyPalette ? 1 : 3;
        break;
    }
    case PHOTOMETRIC_SEPARATED:
        return "CMYK TIFF images are not supported; convert the file to RGB first "
               "(for example: convert in.tif -colorspace sRGB out.tif)";
    default:
        return "TIFF photometric interpretation " + std::to_string(page.photometric) + " is not supported";
    }
    // A palette page stores one index per pixel even when it expands to three channels, so its
    // need isn't colourChannels.
    const int needed = page.photometric == PHOTOMETRIC_PALETTE ? 1 : page.colourChannels;
    if (page.samplesPerPixel < needed) return "TIFF file has fewer samples a pixel than its colour needs";
    if (page.sampleFormat == SAMPLEFORMAT_IEEEFP) page.type = PIXEL_FLOAT;
    else if (bits == 32) page.type = PIXEL_INT32;
    else if (bits == 16) page.type = PIXEL_INT16;
    else page.type = PIXEL_UINT8;
    return {};
}

// Sample `index` of a decoded row, as the image's float sample.
class SampleReader {
public:
    explicit SampleReader(const Page& page) : page_(page) {}

    // `index` counts samples from the start of the row, not bytes. libtiff has already put 16-bit
    // and 32-bit samples into the machine's byte order, and memcpy reads them without needing
    // alignment.
    float Raw(const std::uint8_t* row, std::size_t index) const {
        const int bits = page_.bitsPerSample;
        const bool isSigned = page_.sampleFormat == SAMPLEFORMAT_INT;
        switch (bits) {
        case 8:
            return isSigned ? static_cast<float>(static_cast<std::int8_t>(row[index])) : row[index];
        case 16: {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * index, 2);
            return isSigned ? static_cast<float>(static_cast<std::int16_t>(v)) : v;
        }
        case 32: {
            std::uint32_t v;
            std::memcpy(&v, row + 4 * index, 4);
            if (page_.sampleFormat == SAMPLEFORMAT_IEEEFP) {
                float f;
                std::memcpy(&f, &v, 4);
                return f;
            }
            // A float holds integers exactly only up to 2^24, so larger 32-bit samples are
            // rounded.
            return isSigned ? static_cast<float>(static_cast<std::int32_t>(v)) : static_cast<float>(v);
        }
        default: {  // 1, 2 or 4 bits, first pixel in the high bits
            // With 4 bits, index 3 starts at bit 12: byte 1, shifted right by 8 - 4 - 4 = 0, gives
            // the low half. Index 2 starts at bit 8 and shifts by 4, giving the high half.
            const std::size_t bit = index * bits;
            const unsigned mask = (1u << bits) - 1;
            return static_cast<float>((row[bit / 8] >> (8 - bits - bit % 8)) & mask);
        }
        }
    }

    // Grey value of a raw sample: fewer than 8 bits stretch to 0..255, white-is-zero inverts.
    float Grey(float raw) const {
        const int bits = page_.bitsPerSample;
        // A 4-bit 5 becomes 5 * 255 / 15 = 85, and with white as zero 255 - 85 = 170.
        if (bits < 8) raw = raw * 255.0f / static_cast<float>((1 << bits) - 1);
        if (!page_.invert) return raw;
        // Floating-point samples have no largest value to subtract from, so they stay as stored.
        if (page_.sampleFormat == SAMPLEFORMAT_IEEEFP) return raw;
        // The white is the largest unsigned value of the depth, 65535 for 16 bits. The 64-bit 1 is
        // needed because a shift by 32 would overflow an int.
        const float white = bits < 8 ? 255.0f : static_cast<float>((1ull << bits) - 1);
        return white - raw;
    }

private:
    const Page& page_;
};

// Decoded block (strip or tile) rows into the samples.
struct Block {
    // The origin is in image pixels. `rowBytes` is the stride of the whole decoded row, which at
    // the right edge of a tiled image is longer than `width` pixels.
    std::uint32_t x0, y0, width, height;  // clipped to the image
    int plane;                            // -1 for interleaved samples
    std::size_t rowBytes;
};

// Writes one decoded block to its place in the interleaved float rows. `samples` holds one pointer
// per image row; `alpha` is a plane of width * height floats, or null when it isn't wanted.
void PlaceBlock(const Page& page, const SampleReader& reader, const Block& block, const std::uint8_t* buffer,
                float* const* samples, float* alpha) {
    const int out = page.colourChannels;
    const int spp = page.samplesPerPixel;
    const bool palette = page.photometric == PHOTOMETRIC_PALETTE;
    // The first sample after the colour ones is taken as alpha: index 3 of four RGB samples, index
    // 1 of two grey ones. Further extra samples are skipped.
    const int alphaIndex = page.photometric == PHOTOMETRIC_PALETTE ? -1 : (spp > out ? out : -1);
    for (std::uint32_t y = 0; y < block.height; ++y) {
        const std::uint8_t* row = buffer + y * block.rowBytes;
        float* target = samples[block.y0 + y];
        float* alphaRow = alpha ? alpha + static_cast<std::size_t>(block.y0 + y) * page.width : nullptr;
        for (std::uint32_t x = 0; x < block.width; ++x) {
            const std::uint32_t column = block.x0 + x;
            if (palette) {
                const auto index = static_cast<std::size_t>(reader.Raw(row, x));
                // Colour map entries have 16 bits, and the shift keeps the high 8: 65535 gives 255
                // and 32768 gives 128. A grey palette has out == 1 and reads only the first table.
                for (int k = 0; k < out; ++k) target[column * out + k] = static_cast<float>(page.palette[k][index] >> 8);
                continue;
            }
            // Interleaved rows hold spp samples a pixel, so pixel x starts at x * spp. In the
            // separate layout below, a row holds a single plane and x alone is the index.
            if (block.plane < 0) {
                for (int k = 0; k < out; ++k) {
                    const float raw = reader.Raw(row, static_cast<std::size_t>(x) * spp + k);
                    target[column * out + k] = out == 1 ? reader.Grey(raw) : raw;
                }
                // Alpha is kept as the raw sample: it is neither stretched to 0..255 nor inverted
                // as Grey does.
                if (alphaRow && alphaIndex >= 0) alphaRow[column] = reader.Raw(row, static_cast<std::size_t>(x) * spp + alphaIndex);
            } else if (block.plane < out) {
                const float raw = reader.Raw(row, x);
                target[column * out + block.plane] = out == 1 ? reader.Grey(raw) : raw;
            } else if (alphaRow && block.plane == alphaIndex) {
                alphaRow[column] = reader.Raw(row, x);
            }
        }
    }
}

// Decodes the handle's current directory into `image`. The caller picks the directory and the
// pixel limit; ReadTiff stays on the first, ReadTiffPages walks through all.
bool ReadPage(TiffFile& tiff, const Messages& messages, CImage& image, const ReadRequest& request, std::string& error,
              unsigned long long pixelLimit) {
    Page page;
    error = DescribePage(tiff, page);
    if (!error.empty()) return false;
    // Checked in 64 bits and before anything is allocated, so sizes claimed by the header alone
    // can't cost memory.
    if (static_cast<unsigned long long>(page.width) * page.height > pixelLimit) {
        error = "TIFF page of " + std::to_string(page.width) + " x " + std::to_string(page.height) +
                " pixels exceeds the pixel limit of " + std::to_string(pixelLimit);
        return false;
    }
    error = CheckImageSize(page.height, page.width, page.colourChannels);
    if (!error.empty()) return false;
    const int rows = static_cast<int>(page.height), cols = static_cast<int>(page.width);
    SampleArray samples = MakeSamples(rows, cols, page.colourChannels, error);
    if (!samples) return false;
    const bool hasAlpha = page.photometric != PHOTOMETRIC_PALETTE && page.samplesPerPixel > page.colourChannels;
    std::vector<float> alpha;
    // The plane is allocated only on request; an empty vector becomes the null pointer that makes
    // PlaceBlock skip alpha.
    if (request.info && request.wantAlpha && hasAlpha) alpha.resize(static_cast<std::size_t>(rows) * cols);
    float* alphaPlane = alpha.empty() ? nullptr : alpha.data();

    const SampleReader reader(page);
    // With one sample a pixel the two planar layouts are the same, so such a page takes the
    // interleaved path.
    const bool separate = page.planar == PLANARCONFIG_SEPARATE && page.samplesPerPixel > 1;
    const int planes = separate ? page.samplesPerPixel : 1;
    if (tiff.IsTiled()) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        tiff.GetField(TIFFTAG_TILEWIDTH, &tileWidth);
        tiff.GetField(TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileBytes = tiff.TileSize();
        const tmsize_t rowBytes = tiff.TileRowSize();
        if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0 || rowBytes <= 0) {
            error = Why(messages, "TIFF tiles have no size");
            return false;
        }
        if (static_cast<unsigned long long>(tileBytes) > GetMaxAllocationBytes()) {
            error = "TIFF tile exceeds the allocation limit";
            return false;
        }
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(tileBytes));
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < page.height; y += tileHeight)
                for (std::uint32_t x = 0; x < page.width; x += tileWidth) {
                    const ttile_t tile = tiff.ComputeTile(x, y, 0, static_cast<tsample_t>(plane));
                    if (tiff.ReadEncodedTile(tile, buffer.data(), tileBytes) < 0) {
                        error = Why(messages, "TIFF tile can't be decoded");
                        return false;
                    }
                    // Tiles at the right and bottom edges are stored full size and clipped here.
                    // In an image 600 wide with 256-wide tiles, the third starts at 512 and gives
                    // 600 - 512 = 88 columns.
                    const Block block{x, y, std::min(tileWidth, page.width - x), std::min(tileHeight, page.height - y),
                                      separate ? plane : -1, static_cast<std::size_t>(rowBytes)};
                    PlaceBlock(page, reader, block, buffer.data(), samples.get(), alphaPlane);
                }
    } else {
        std::uint32_t rowsPerStrip = page.height;
        tiff.GetFieldDefaulted(TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // The default for a missing tag is the largest 32-bit value, meaning one strip for the
        // page. The clamp keeps the row counter from wrapping on it, and a stored 0 from looping
        // forever.
        rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, page.height);
        const tmsize_t stripBytes = tiff.StripSize();
        const tmsize_t rowBytes = tiff.ScanlineSize();
        if (stripBytes <= 0 || rowBytes <= 0) {
            error = Why(messages, "TIFF strips have no size");
            return false;
        }
        if (static_cast<unsigned long long>(stripBytes) > GetMaxAllocationBytes()) {
            error = "TIFF strip exceeds the allocation limit";
            return false;
        }
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(stripBytes));
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < page.height; y += rowsPerStrip) {
                const tstrip_t strip = tiff.ComputeStrip(y, static_cast<tsample_t>(plane));
                // The last strip may be shorter: 100 rows in strips of 32 start at 0, 32, 64 and
                // 96, and the last has 4. Only those rows are asked for, and fewer decoded bytes
                // than they need is an error.
                const std::uint32_t height = std::min(rowsPerStrip, page.height - y);
                const tmsize_t wanted = static_cast<tmsize_t>(height) * rowBytes;
                if (wanted > stripBytes || tiff.ReadEncodedStrip(strip, buffer.data(), wanted) < wanted) {
                    error = Why(messages, "TIFF strip can't be decoded");
                    return false;
                }
                const Block block{0, y, page.width, height, separate ? plane : -1, static_cast<std::size_t>(rowBytes)};
                PlaceBlock(page, reader, block, buffer.data(), samples.get(), alphaPlane);
            }
    }
    const int color = page.colourChannels == 3 ? COLOR_RGB : COLOR_GREY;
    // `image` is changed only here, after the last block, so a page that fails to decode leaves it
    // as it was.
    Adopt(image, std::move(samples), rows, cols, color, page.type, FORMAT_TIFF);
    if (request.info) {
        request.info->bitsPerSample = page.bitsPerSample;
        // Reported whether or not the alpha plane was asked for; `alpha` is then simply empty.
        request.info->hasAlpha = hasAlpha;
        request.info->alpha = std::move(alpha);
    }
    return true;
}

// Reads the first page only, the directory libtiff is on after opening.
bool ReadTiff(Bytes file, CImage& image, const ReadRequest& request, std::string& error) {
    std::string unavailable;
    const tiff::Library* library = tiff::Load(unavailable);
    if (!library) {
        error = unavailable;
        return false;
    }
    Messages messages;
    MemoryFile memory{file, nullptr};
    TiffFile tiff(*library, memory, "rm", messages);  // "m": our mapping is plain memory anyway
    if (!tiff) {
        error = Why(messages, "not a readable TIFF file");
        return false;
    }
    return ReadPage(tiff, messages, image, request, error, GetMaxImagePixels());
}

// ---------------------------------------------------------------- writing

enum class TiffSamples { Byte, Unsigned16, Signed16, Float };

// Picks the stored sample type. 32-bit integer and float grey images keep their values as floats,
// while colour ones of those types are reduced to bytes.
TiffSamples SamplesFor(const CImage& image) {
    if (image.type == PIXEL_UINT8) return TiffSamples::Byte;
    if (image.type == PIXEL_INT16) {
        // Negative samples (Hounsfield units, say) keep their sign when they fit.
        bool negative = false, fitsSigned = true;
        for (int r = 0; r < image.rows; ++r)
            for (int i = 0; i < image.RowLength(); ++i) {
                const float v = image.data[r][i];
                negative = negative || v < 0.0f;
                fitsSigned = fitsSigned && v >= -32768.0f && v < 32768.0f;
            }
        // Signed needs both a negative sample and a range that fits: -1000 to 3000 is stored
        // signed, while 0 to 40000, or -1 to 40000, goes out as unsigned.
        return negative && fitsSigned ? TiffSamples::Signed16 : TiffSamples::Unsigned16;
    }
    return image.color == COLOR_GREY ? TiffSamples::Float : TiffSamples::Byte;
}

// Encodes the whole file in memory and only then creates it on disk, so an encoding failure leaves
// an existing file at `path` untouched.
bool WriteTiff(const CImage& image, const char* path, std::string& error) {
    error = CheckWritable(image);
    if (!error.empty()) return false;
    const TiffSamples kind = SamplesFor(image);
    const int channels = image.color == COLOR_RGB ? 3 : 1;
    const int bytesPerSample = kind == TiffSamples::Byte ? 1 : kind == TiffSamples::Float ? 4 : 2;
    // 100 RGB pixels of 16 bits make a row of 100 * 3 * 2 = 600 bytes.
    const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * channels * bytesPerSample;
    const unsigned long long rawBytes = static_cast<unsigned long long>(rowBytes) * image.rows;

    std::string unavailable;
    const tiff::Library* library = tiff::Load(unavailable);
    if (!library) {
        error = unavailable;
        return false;
    }
    std::vector<std::uint8_t> bytes;
    Messages messages;
    MemoryFile memory{{}, &bytes};
    // Classic TIFF offsets are 32-bit: larger pictures go to BigTIFF.
    constexpr unsigned long long kClassicLimit = 3ull << 30;
    {
        // The choice is made on the uncompressed size, since the compressed one isn't known yet;
        // the 3 GiB limit leaves 1 GiB below the 32-bit end for tags and data that don't shrink.
        // The enclosing scope closes the handle before `bytes` is used.
        TiffFile t(*library, memory, rawBytes > kClassicLimit ? "w8" : "w", messages);
        if (!t) {
            error = Why(messages, "can't start the TIFF file");
            return false;
        }
        t.SetField(TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.cols));
        t.SetField(TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.rows));
        t.SetField(TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels));
        t.SetField(TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8 * bytesPerSample));
        t.SetField(TIFFTAG_SAMPLEFORMAT,
                     static_cast<std::uint16_t>(kind == TiffSamples::Float      ? SAMPLEFORMAT_IEEEFP
                                                : kind == TiffSamples::Signed16 ? SAMPLEFORMAT_INT
                                                                                : SAMPLEFORMAT_UINT));
        t.SetField(TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
        t.SetField(TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
        // Must come before the predictor and the deflate level, whose tags libtiff knows only once
        // the compression is set.
        t.SetField(TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(COMPRESSION_ADOBE_DEFLATE));
        // Floating-point prediction is read by too few programs.
        t.SetField(TIFFTAG_PREDICTOR,
                     static_cast<std::uint16_t>(kind == TiffSamples::Float ? PREDICTOR_NONE : PREDICTOR_HORIZONTAL));
        t.SetField(TIFFTAG_ZIPQUALITY, 6);
        constexpr std::size_t kStripBytes = 256 * 1024;
        // Strips hold about 256 KiB: rows of 3000 bytes give 262144 / 3000 = 87 rows. A row longer
        // than that still gets a strip of its own.
        const auto rowsPerStrip = static_cast<std::uint32_t>(std::max<std::size_t>(1, kStripBytes / rowBytes));
        t.SetField(TIFFTAG_ROWSPERSTRIP, std::min<std::uint32_t>(rowsPerStrip, static_cast<std::uint32_t>(image.rows)));
        std::vector<std::uint8_t> row(rowBytes);
        for (int r = 0; r < image.rows; ++r) {
            const float* in = image.data[r];
            const int n = image.cols * channels;
            switch (kind) {
            case TiffSamples::Byte:
                SamplesToBytes(in, row.data(), n);
                break;
            case TiffSamples::Unsigned16:
            case TiffSamples::Signed16:
                for (int i = 0; i < n; ++i) {
                    // Both 16-bit kinds store the same bit pattern; only the sample format tag set
                    // above tells readers whether it is signed.
                    const std::uint16_t v = SampleToUint16(in[i]);
                    std::memcpy(row.data() + 2 * i, &v, 2);
                }
                break;
            case TiffSamples::Float:
                std::memcpy(row.data(), in, rowBytes);
                break;
            }
            if (t.WriteScanline(row.data(), static_cast<std::uint32_t>(r), 0) < 0) {
                error = Why(messages, "TIFF row can't be written");
                return false;
            }
        }
        if (!t.WriteDirectory()) {
            error = Why(messages, "TIFF directory can't be written");
            return false;
        }
    }
    // Closing the handle may have failed to flush, and the destructor can't return that, so the
    // recorded message is the one sign of it.
    if (messages.error[0]) {
        error = messages.error;
        return false;
    }
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        error = "can't create the file";
        return false;
    }
    file.Write(bytes.data(), bytes.size());
    if (!file.Close()) {
        error = "can't write the file";
        return false;
    }
    return true;
}

}  // namespace

// Opens the file once and decodes directory after directory. `pages` is cleared only after a
// successful open; a later failure leaves in it the pages reached so far, including the one that
// failed.
bool ReadTiffPages(Bytes file, std::deque<CImage>& pages, std::string& error) {
    std::string unavailable;
    const tiff::Library* library = tiff::Load(unavailable);
    if (!library) {
        error = unavailable;
        return false;
    }
    Messages messages;
    MemoryFile memory{file, nullptr};
    TiffFile tiff(*library, memory, "rm", messages);
    if (!tiff) {
        error = Why(messages, "not a readable TIFF file");
        return false;
    }
    pages.clear();
    unsigned long long bytes = 0;
    do {
        if (pages.size() >= 100000) {
            error = "TIFF file has more than 100000 pages";
            return false;
        }
        // A deque doesn't move its elements when it grows at the end. The page is added before
        // decoding, so pages.size() is its number, counted from 1, in the messages below.
        pages.emplace_back();
        CImage& page = pages.back();
        // Uses the limit for frames rather than the one for single images, and an empty request,
        // so no alpha or depth is returned.
        if (!ReadPage(tiff, messages, page, ReadRequest{}, error, GetMaxFramePixels())) {
            error = "page " + std::to_string(pages.size()) + ": " + error;
            return false;
        }
        const CImage& first = pages.front();
        if (page.rows != first.rows || page.cols != first.cols || page.color != first.color) {
            error = "page " + std::to_string(pages.size()) + " differs in size or colour from page 1";
            return false;
        }
        // Counts the decoded floats of all pages together, since each page alone may pass its
        // limit while the sum doesn't.
        bytes += static_cast<unsigned long long>(page.rows) * page.RowLength() * sizeof(float);
        if (bytes > GetMaxAllocationBytes()) {
            error = "the pages exceed the allocation limit (PIXMILL_MAX_ALLOCATION_BYTES)";
            return false;
        }
    } while (tiff.ReadDirectory());
    return true;
}

// External linkage comes from the extern declaration in the header; a const at namespace scope
// would otherwise be local to this source.
const Entry kTiffEntry{FORMAT_TIFF, "TIFF", ".tif .tiff", &ProbeTiff, &ReadTiff, &WriteTiff};

}  // namespace pixmill::codec
