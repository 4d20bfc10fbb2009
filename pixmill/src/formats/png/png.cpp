// PNG through libpng. libpng reports errors by longjmp: every jump lands in
// the small function that armed it, whose frame owns nothing, and the state
// that must be released lives in the caller's RAII object.
#include "formats/png/png.h"

#include "formats/common/samples.h"

#include "framework/file.h"
#include "pixmill/settings.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace pixmill::codec {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The length test must come first, or memcmp would read past the end of a shorter file.
bool ProbePng(Bytes head) { return head.size() >= 8 && std::memcmp(head.data(), kSignature, 8) == 0; }

// Fixed storage lets OnError record the text without allocating. It sits inside Reader or Writer,
// so it outlasts the jump and the caller can still read it.
struct Failure {
    char message[200] = {};
};

// libpng requires that an error handler doesn't return, hence the jump as the last step. The text
// is copied before it, cut at 199 characters plus the terminating zero.
void OnError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

// With a null handler instead of this empty one, libpng would print its warnings to stderr.
void OnWarning(png_structp, png_const_charp) {}

// ---------------------------------------------------------------- reading

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Failure failure;
    Bytes file;
    std::size_t position = 0;

    // `info` is created only if `png` was, so a null `info` covers both failures and is the one
    // member ReadPng has to test.
    explicit Reader(Bytes bytes) : file(bytes) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, &OnError, &OnWarning);
        if (png) info = png_create_info_struct(png);
    }
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    // libpng holds the addresses of `failure` and of this object, and the destructor frees both
    // structs. A copy would free them a second time.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
};

void ReadFromMemory(png_structp png, png_bytep out, std::size_t count) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // `position` never passes the file size, so the subtraction can't wrap. With 100 bytes and
    // position 90, a request for 8 moves on to 98; a request for 4 then exceeds the 2 left.
    // png_error doesn't return, so the copy below isn't reached.
    if (count > reader->file.size() - reader->position) png_error(png, "the file is truncated");
    std::memcpy(out, reader->file.data() + reader->position, count);
    reader->position += count;
}

struct Layout {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0;      // of the file
    int colourType = 0;
    int channels = 0;      // of a decoded row
    int passes = 1;
    std::size_t rowBytes = 0;
    bool sixteen = false;  // decoded rows hold 16-bit samples in host order
    bool hasAlpha = false; // the file has alpha or a transparent colour
    bool greyPalette = false;
};

// The order matters: the data source, limits and skipped chunks are set before png_read_info, the
// transformations between it and png_read_update_info. `layout` then mixes both sides: bitDepth
// and colourType describe the file, channels and rowBytes the decoded rows.
bool ReadHeader(Reader& reader, bool wantAlpha, Layout& layout) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_set_read_fn(reader.png, &reader, &ReadFromMemory);
    // Our own pixel limit decides; libpng's default caps any side at a million.
    png_set_user_limits(reader.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Chunks we never use, skipped unread: libpng would allocate whatever
    // length such a chunk claims (its own limit only warns), before finding
    // that the file is far shorter.
    static constexpr png_byte kUnusedChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0pCAL\0sCAL\0eXIf";
    // Each name takes four letters and a zero, the last zero being the literal's own: 40 bytes / 5
    // = 8 names. A name added to the list must keep that spacing.
    png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks, sizeof kUnusedChunks / 5);
    png_read_info(reader.png, reader.info);
    int interlace = 0;
    png_get_IHDR(reader.png, reader.info, &layout.width, &layout.height, &layout.bitDepth, &layout.colourType,
                 &interlace, nullptr, nullptr);
    const bool transparentColour = png_get_valid(reader.png, reader.info, PNG_INFO_tRNS) != 0;
    layout.hasAlpha = (layout.colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparentColour;
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        // Starts true for a palette that has entries and drops to false at the first coloured one.
        // Entries no pixel uses count too: a single unused red makes the result a colour image.
        layout.greyPalette = png_get_PLTE(reader.png, reader.info, &palette, &entries) != 0 && entries > 0;
        for (int i = 0; i < entries && layout.greyPalette; ++i)
            layout.greyPalette = palette[i].red == palette[i].green && palette[i].green == palette[i].blue;
        png_set_palette_to_rgb(reader.png);
    }
    // Scales as well as unpacks: a 4-bit 15 becomes 255, so shallow grey files fill the 8-bit
    // range.
    if (layout.colourType == PNG_COLOR_TYPE_GRAY && layout.bitDepth < 8) png_set_expand_gray_1_2_4_to_8(reader.png);
    if (transparentColour && wantAlpha) png_set_tRNS_to_alpha(reader.png);
    // PNG stores 16-bit samples high byte first; the swap gives the low-byte-first order that
    // Convert reads as uint16_t.
    if (layout.bitDepth == 16) png_set_swap(reader.png);
    layout.passes = png_set_interlace_handling(reader.png);
    // Without this call the queries below would still describe the file's rows. For a 10-pixel row
    // of an opaque 8-bit palette image that is 10 bytes, while the decoded RGB row takes 30, and
    // the row buffer would be too small.
    png_read_update_info(reader.png, reader.info);
    layout.channels = png_get_channels(reader.png, reader.info);
    layout.rowBytes = png_get_rowbytes(reader.png, reader.info);
    layout.sixteen = png_get_bit_depth(reader.png, reader.info) == 16;
    return true;
}

// One decoded row to samples (and alpha).
class RowConverter {
public:
    RowConverter(const Layout& layout, float* const* target, float* alpha)
        : layout_(layout), target_(target), alpha_(alpha), outChannels_(OutChannels(layout)) {}

    // Grey + alpha (2) gives 1, RGBA (4) gives 3, and a grey palette gives 1 although it decodes
    // to 3 or more. Static, because ReadPng needs the count to allocate the samples before a
    // converter can exist.
    static int OutChannels(const Layout& layout) { return layout.channels >= 3 && !layout.greyPalette ? 3 : 1; }

    // Not inlined into the functions that call setjmp (see DecodeRows).
    [[gnu::noinline]] void Convert(const std::uint8_t* row, png_uint_32 r) const {
        // The cast needs 2-byte alignment. A 16-bit row has an even length, so rows packed one
        // after another in the interlaced buffer keep it too.
        if (layout_.sixteen) ConvertSamples(reinterpret_cast<const std::uint16_t*>(row), r);
        else ConvertSamples(row, r);
    }

private:
    template <typename Sample>
    void ConvertSamples(const Sample* in, png_uint_32 r) const {
        float* out = target_[r];
        const int channels = layout_.channels;
        const std::size_t width = layout_.width;
        if (channels == outChannels_) {
            for (std::size_t i = 0; i < width * static_cast<std::size_t>(channels); ++i) out[i] = in[i];
        } else if (outChannels_ == 1) {
            // Covers grey + alpha and grey palettes; in the latter red, green and blue are equal,
            // so the first channel stands for all three.
            for (std::size_t c = 0; c < width; ++c) out[c] = in[c * channels];
        } else {
            for (std::size_t c = 0; c < width; ++c)
                for (int k = 0; k < 3; ++k) out[3 * c + k] = in[c * channels + k];
        }
        if (alpha_ && (channels == 2 || channels == 4)) {
            float* a = alpha_ + static_cast<std::size_t>(r) * width;
            // Alpha is the last channel: with 4 channels, pixel 2 has it at index 2 * 4 + 3 = 11.
            // Values aren't rescaled, so a 16-bit file gives alpha up to 65535.
            for (std::size_t c = 0; c < width; ++c) a[c] = in[c * channels + channels - 1];
        }
    }

    const Layout& layout_;
    float* const* target_;
    float* alpha_;
    int outChannels_;
};

bool DecodeRows(Reader& reader, const Layout& layout, std::uint8_t* rowBuffer, const RowConverter& convert) {
    // Has to be armed again, since the buffer set in ReadHeader refers to a frame that has
    // returned. `r` changes after setjmp but isn't read after a jump, so it needn't be volatile.
    if (setjmp(png_jmpbuf(reader.png))) return false;
    for (png_uint_32 r = 0; r < layout.height; ++r) {
        png_read_row(reader.png, rowBuffer, nullptr);
        convert.Convert(rowBuffer, r);
    }
    return true;
}

bool DecodeInterlaced(Reader& reader, png_bytepp rows) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_read_image(reader.png, rows);
    return true;
}

bool ReadPng(Bytes file, CImage& image, const ReadRequest& request, std::string& error) {
    Reader reader(file);
    if (!reader.info) {
        error = "out of memory";
        return false;
    }
    // Alpha is delivered through `request.info`, so without it the request for alpha is ignored
    // and no plane is allocated.
    const bool wantAlpha = request.info && request.wantAlpha;
    Layout layout;
    if (!ReadHeader(reader, wantAlpha, layout)) {
        error = reader.failure.message;
        return false;
    }
    const int outChannels = RowConverter::OutChannels(layout);
    error = CheckImageSize(layout.height, layout.width, outChannels);
    if (!error.empty()) return false;
    const int rows = static_cast<int>(layout.height), cols = static_cast<int>(layout.width);
    SampleArray samples = MakeSamples(rows, cols, outChannels, error);
    if (!samples) return false;
    std::vector<float> alpha;
    if (wantAlpha && layout.hasAlpha) alpha.resize(static_cast<std::size_t>(rows) * cols);

    const RowConverter convert(layout, samples.get(), alpha.empty() ? nullptr : alpha.data());
    bool decoded = false;
    // Without interlacing, rows arrive complete and in order, and one row buffer is enough.
    // Interlaced passes each fill in parts of the picture, so the whole of it must be held before
    // a row can be converted.
    if (layout.passes == 1) {
        std::vector<std::uint8_t> row(layout.rowBytes);
        decoded = DecodeRows(reader, layout, row.data(), convert);
    } else {
        // Multiplied in 64 bits and compared with the limit before the buffer is allocated.
        const unsigned long long bytes = static_cast<unsigned long long>(layout.rowBytes) * layout.height;
        if (bytes > GetMaxAllocationBytes()) {
            error = "interlaced image exceeds the allocation limit (PIXMILL_MAX_ALLOCATION_BYTES)";
            return false;
        }
        std::vector<std::uint8_t> buffer(bytes);
        std::vector<png_bytep> rowPointers(layout.height);
        for (png_uint_32 r = 0; r < layout.height; ++r) rowPointers[r] = buffer.data() + r * layout.rowBytes;
        decoded = DecodeInterlaced(reader, rowPointers.data());
        if (decoded)
            for (png_uint_32 r = 0; r < layout.height; ++r) convert.Convert(rowPointers[r], r);
    }
    if (!decoded) {
        error = reader.failure.message;
        return false;
    }
    // `image` and `request.info` are first touched here, after the last failure exit, so a failed
    // read leaves both as they were.
    Adopt(image, std::move(samples), rows, cols, outChannels == 3 ? COLOR_RGB : COLOR_GREY,
          layout.sixteen ? PIXEL_INT16 : PIXEL_UINT8, FORMAT_PNG);
    if (request.info) {
        // The depth of the file, not of the samples: a 4-bit grey file reports 4 although its
        // samples were expanded to 8 bits.
        request.info->bitsPerSample = layout.bitDepth;
        request.info->hasAlpha = layout.hasAlpha;
        request.info->alpha = std::move(alpha);
    }
    return true;
}

// ---------------------------------------------------------------- writing

struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Failure failure;
    CFile file;

    Writer() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, &OnError, &OnWarning);
        if (png) info = png_create_info_struct(png);
    }
    ~Writer() { png_destroy_write_struct(&png, info ? &info : nullptr); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
};

void WriteToFile(png_structp png, png_bytep bytes, std::size_t count) {
    static_cast<Writer*>(png_get_io_ptr(png))->file.Write(bytes, count);
}
// Must be passed even though it does nothing: for a null flush function libpng uses its own, which
// treats the io pointer as a FILE*.
void FlushFile(png_structp) {}

// Fills one file row (host-order 16-bit samples when `sixteen`).
class RowFiller {
public:
    // Keeps a reference to the image and the bare alpha pointer, so both must outlive the filler.
    // Alpha is one byte a pixel, rows packed without gaps.
    RowFiller(const CImage& image, const std::uint8_t* alpha, bool sixteen)
        : image_(image), alpha_(alpha), sixteen_(sixteen) {}
    int Channels() const { return (image_.color == COLOR_RGB ? 3 : 1) + (alpha_ ? 1 : 0); }
    // 100 columns of 16-bit RGBA take 100 * 4 * 2 = 800 bytes.
    std::size_t RowBytes() const {
        return static_cast<std::size_t>(image_.cols) * Channels() * (sixteen_ ? 2 : 1);
    }
    void Fill(int r, std::uint8_t* row) const {
        const int colour = image_.color == COLOR_RGB ? 3 : 1;
        const float* in = image_.data[r];
        const std::size_t cols = image_.cols;
        // Without alpha, an 8-bit file row has the same layout as the samples and can be converted
        // in one run. The other cases need the interleaving loop below.
        if (!alpha_ && !sixteen_) {
            SamplesToBytes(in, row, static_cast<int>(cols * colour));
            return;
        }
        const int channels = Channels();
        const std::uint8_t* a = alpha_ ? alpha_ + static_cast<std::size_t>(r) * cols : nullptr;
        for (std::size_t c = 0; c < cols; ++c)
            for (int k = 0; k < channels; ++k) {
                // Alpha follows the colour channels, so its index equals their count: 1 for grey,
                // 3 for RGB. Without alpha `k` stops short of it and `a`, then null, isn't read.
                const bool isAlpha = k == colour;
                if (sixteen_) {
                    // 257 stretches a byte over the full 16-bit range: 0 stays 0, 128 becomes
                    // 32896 and 255 becomes 65535.
                    const std::uint16_t v = isAlpha ? static_cast<std::uint16_t>(a[c] * 257u)
                                                    : SampleToUint16(in[c * colour + k]);
                    std::memcpy(row + 2 * (c * channels + k), &v, 2);
                } else {
                    row[c * channels + k] = isAlpha ? a[c] : SampleToByte(in[c * colour + k]);
                }
            }
    }

private:
    const CImage& image_;
    const std::uint8_t* alpha_;
    bool sixteen_;
};

bool EncodeRows(Writer& writer, const CImage& image, const RowFiller& filler, int colourType, bool sixteen,
                std::uint8_t* row) {
    if (setjmp(png_jmpbuf(writer.png))) return false;
    png_set_write_fn(writer.png, &writer, &WriteToFile, &FlushFile);
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows),
                 sixteen ? 16 : 8, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Measured on photographs and label images (bench/codecs): the left-neighbour
    // filter with run-length deflate is three times faster than adaptive
    // filtering at level 3, and smaller on noisy pictures.
    png_set_compression_level(writer.png, 1);
    png_set_compression_strategy(writer.png, Z_RLE);
    png_set_filter(writer.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(writer.png, writer.info);
    // Set after png_write_info and before the first row; it turns the filler's low-byte-first
    // samples into the high-byte-first order PNG requires.
    if (sixteen) png_set_swap(writer.png);
    for (int r = 0; r < image.rows; ++r) {
        filler.Fill(r, row);
        png_write_row(writer.png, row);
    }
    png_write_end(writer.png, writer.info);
    return true;
}

bool WritePngFile(const CImage& image, const std::uint8_t* alpha, const char* path, std::string& error) {
    error = CheckWritable(image);
    if (!error.empty()) return false;
    Writer writer;
    if (!writer.info) {
        error = "out of memory";
        return false;
    }
    if (!writer.file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        error = "can't create the file";
        return false;
    }
    // PIXEL_INT16 alone selects a 16-bit file; images of other types that pass CheckWritable are
    // written with 8 bits.
    const bool sixteen = image.type == PIXEL_INT16;
    const RowFiller filler(image, alpha, sixteen);
    const bool colour = image.color == COLOR_RGB;
    const int colourType = colour ? (alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB)
                                  : (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY);
    // Allocated here and not in EncodeRows, where a jump would skip the vector's destructor.
    std::vector<std::uint8_t> row(filler.RowBytes());
    if (!EncodeRows(writer, image, filler, colourType, sixteen, row.data())) {
        // Gives the file up instead of closing it as complete, since libpng may have failed
        // between two rows.
        writer.file.Abort();
        error = writer.failure.message;
        return false;
    }
    if (!writer.file.Close()) {
        error = "can't write the file";
        return false;
    }
    return true;
}

bool WritePng(const CImage& image, const char* path, std::string& error) {
    return WritePngFile(image, nullptr, path, error);
}

}  // namespace

bool WritePngAlpha(const CImage& image, const std::uint8_t* alpha, const char* path, std::string& error) {
    // WritePngFile takes a null plane to mean "no alpha" and would write a file without it, so the
    // missing plane is caught here.
    if (!alpha) {
        error = "no alpha plane";
        return false;
    }
    return WritePngFile(image, alpha, path, error);
}

// The extern declaration in png.h gives this const external linkage; without that header it would
// be local to this source file.
const Entry kPngEntry{FORMAT_PNG, "PNG", ".png", &ProbePng, &ReadPng, &WritePng};

}  // namespace pixmill::codec
