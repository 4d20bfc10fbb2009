// JPEG through libjpeg-turbo. Its errors end in a longjmp: each jump lands in
// the small function that armed it, whose frame owns nothing; the codec
// objects are released by the caller's RAII holders.
#include "formats/jpeg/jpeg.h"

#include "formats/common/samples.h"

#include "pixmill/settings.h"

#include "framework/file.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace pixmill::codec {

namespace {

// A progressive file may repeat scans without end; real encoders use a few dozen.
constexpr int kMaxScans = 1000;
// 65536 bytes of compressed data are gathered before each write to the file.
constexpr std::size_t kOutputBuffer = std::size_t(1) << 16;

// The start-of-image marker, then the 0xFF that opens the next marker.
bool ProbeJpeg(Bytes head) { return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF; }

// `base` must stay the first member: libjpeg hands back a pointer to it, and the callbacks cast
// that pointer to the whole ErrorManager.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;  // libjpeg pads a file that ends early and only warns
};

// libjpeg does not allow error_exit to return. The text is formatted into the manager before the
// jump, because the caller reads it from there afterwards.
void OnError(j_common_ptr codec) {
    auto* errors = reinterpret_cast<ErrorManager*>(codec->err);
    (*codec->err->format_message)(codec, errors->message);
    std::longjmp(errors->jump, 1);
}
// The default would print to stderr; the text of an error reaches the caller through `message`
// instead.
void OnMessage(j_common_ptr) {}
// Negative levels are warnings. Only the one for an early end of data is recorded, and ReadJpeg
// turns it into a failure once decoding is done.
void OnEmit(j_common_ptr codec, int level) {
    if (level < 0 && codec->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<ErrorManager*>(codec->err)->truncated = true;
}

// libjpeg calls this as it works through the data, which makes it the place to stop an endless
// file: scan 1001 jumps out just as a decoding error does.
void OnProgress(j_common_ptr codec) {
    if (!codec->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(codec)->input_scan_number > kMaxScans) {
        auto* errors = reinterpret_cast<ErrorManager*>(codec->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d progressive scans", kMaxScans);
        std::longjmp(errors->jump, 1);
    }
}

// jpeg_std_error fills in the whole table, so our own handlers have to be set after it.
void InstallErrors(ErrorManager& errors) {
    jpeg_std_error(&errors.base);
    errors.base.error_exit = &OnError;
    errors.base.output_message = &OnMessage;
    errors.base.emit_message = &OnEmit;
    errors.message[0] = '\0';
    errors.truncated = false;
}

// ---------------------------------------------------------------- reading

struct Decoder {
    jpeg_decompress_struct codec{};
    ErrorManager errors{};
    jpeg_progress_mgr progress{};
    // `err` must be in place before the codec is created, since creation can already report an
    // error.
    Decoder() {
        InstallErrors(errors);
        codec.err = &errors.base;
        progress.progress_monitor = &OnProgress;
    }
    ~Decoder() { jpeg_destroy_decompress(&codec); }  // safe on a zeroed, never-created codec
    // codec.err and codec.progress point into this same object, so a copy would still point into
    // the old one.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
};

// setjmp gives 0 when first called and 1 when OnError or OnProgress jumps back, which becomes a
// plain false. DecodeRows and EncodeRows arm it again, because a jump into a function that has
// returned is undefined.
bool ReadHeader(Decoder& decoder, Bytes file) {
    if (setjmp(decoder.errors.jump)) return false;
    jpeg_create_decompress(&decoder.codec);
    // Set after creation, which clears the codec's fields apart from `err` and the client data.
    decoder.codec.progress = &decoder.progress;
    // The memory manager exists only once the codec is created. Its limit is a long, hence the
    // clamp to LONG_MAX.
    decoder.codec.mem->max_memory_to_use = static_cast<long>(std::min<unsigned long long>(GetMaxAllocationBytes(), LONG_MAX));
    // libjpeg reads straight from these bytes without copying them, so they must outlive the
    // decoding.
    jpeg_mem_src(&decoder.codec, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&decoder.codec, TRUE);
    return true;
}

// Kept out of the function that calls setjmp, where the compiler keeps values
// in memory rather than registers.
[[gnu::noinline]] void LinesToSamples(const JSAMPROW* lines, JDIMENSION count, float* const* rows, std::size_t lineBytes) {
    for (JDIMENSION k = 0; k < count; ++k) {
        const std::uint8_t* in = lines[k];
        float* out = rows[k];
        for (std::size_t i = 0; i < lineBytes; ++i) out[i] = in[i];
    }
}

// `lines` must hold 16 rows of lineBytes each, and `rows` one pointer for every output line.
bool DecodeRows(Decoder& decoder, float* const* rows, std::uint8_t* lines, std::size_t lineBytes) {
    if (setjmp(decoder.errors.jump)) return false;
    jpeg_start_decompress(&decoder.codec);
    constexpr int kLines = 16;
    JSAMPROW pointers[kLines];
    for (int k = 0; k < kLines; ++k) pointers[k] = lines + k * lineBytes;
    while (decoder.codec.output_scanline < decoder.codec.output_height) {
        // Taken before the call, which advances output_scanline. The call may return fewer lines
        // than asked: 8 of 16 fill rows 0 to 7, and the next round starts at row 8.
        const JDIMENSION first = decoder.codec.output_scanline;
        const JDIMENSION got = jpeg_read_scanlines(&decoder.codec, pointers, kLines);
        LinesToSamples(pointers, got, rows + first, lineBytes);
    }
    return true;
}

// The checks run from cheap to costly: header, colour, size, then memory and decoding. `image` is
// not touched until Adopt, so a failed read leaves it as it was.
bool ReadJpeg(Bytes file, CImage& image, const ReadRequest& request, std::string& error) {
    Decoder decoder;
    if (!ReadHeader(decoder, file)) {
        error = decoder.errors.message;
        return false;
    }
    jpeg_decompress_struct& codec = decoder.codec;
    // Tested before the component count, so that these four-component files get the advice on
    // converting rather than the general message.
    if (codec.jpeg_color_space == JCS_CMYK || codec.jpeg_color_space == JCS_YCCK) {
        error = "CMYK JPEG images are not supported; convert the file to RGB first "
                "(for example: convert in.jpg -colorspace sRGB out.jpg)";
        return false;
    }
    int channels = 0;
    if (codec.num_components == 1) {
        // The output colour space has to be chosen between reading the header, which sets a
        // default, and jpeg_start_decompress, which fixes it.
        codec.out_color_space = JCS_GRAYSCALE;
        channels = 1;
    } else if (codec.num_components == 3) {
        codec.out_color_space = JCS_RGB;
        channels = 3;
    } else {
        error = "JPEG images of " + std::to_string(codec.num_components) + " components are not supported";
        return false;
    }
    error = CheckImageSize(codec.image_height, codec.image_width, channels);
    if (!error.empty()) return false;
    const int rows = static_cast<int>(codec.image_height), cols = static_cast<int>(codec.image_width);
    SampleArray samples = MakeSamples(rows, cols, channels, error);
    if (!samples) return false;
    const std::size_t lineBytes = static_cast<std::size_t>(cols) * channels;
    // The 16 is kLines in DecodeRows; the two must change together or the row pointers there would
    // run past this buffer.
    std::vector<std::uint8_t> lines(16 * lineBytes);
    if (!DecodeRows(decoder, samples.get(), lines.data(), lineBytes)) {
        error = decoder.errors.message;
        return false;
    }
    // Known only after decoding, since the warning comes when the data runs out. Stopping here
    // keeps a picture with padded rows from being adopted.
    if (decoder.errors.truncated) {
        error = "the file is truncated";
        return false;
    }
    Adopt(image, std::move(samples), rows, cols, channels == 3 ? COLOR_RGB : COLOR_GREY, PIXEL_UINT8, FORMAT_JPEG);
    if (request.info) request.info->bitsPerSample = 8;
    return true;
}

// ---------------------------------------------------------------- writing

struct Destination {
    jpeg_destination_mgr base{};
    // Borrowed: WriteJpeg sets it once the file is open and before EncodeRows runs.
    CFile* file = nullptr;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(kOutputBuffer);
};

// Called by jpeg_start_compress, and again by EmptyBuffer to start over with an empty buffer.
void InitDestination(j_compress_ptr codec) {
    auto* destination = reinterpret_cast<Destination*>(codec->dest);
    destination->base.next_output_byte = destination->buffer.data();
    destination->base.free_in_buffer = destination->buffer.size();
}
// The whole buffer is written, whatever free_in_buffer says, as libjpeg requires of this callback.
// TRUE tells it to carry on.
boolean EmptyBuffer(j_compress_ptr codec) {
    auto* destination = reinterpret_cast<Destination*>(codec->dest);
    destination->file->Write(destination->buffer.data(), destination->buffer.size());
    InitDestination(codec);
    return TRUE;
}
// Called by jpeg_finish_compress for the part still in the buffer: with 60000 of 65536 bytes free,
// 5536 are written.
void TermDestination(j_compress_ptr codec) {
    auto* destination = reinterpret_cast<Destination*>(codec->dest);
    destination->file->Write(destination->buffer.data(), destination->buffer.size() - destination->base.free_in_buffer);
}

struct Encoder {
    jpeg_compress_struct codec{};
    ErrorManager errors{};
    Destination destination;
    // `dest` is not set here, because jpeg_create_compress would clear it; EncodeRows does that
    // after creating the codec.
    Encoder() {
        InstallErrors(errors);
        codec.err = &errors.base;
        destination.base.init_destination = &InitDestination;
        destination.base.empty_output_buffer = &EmptyBuffer;
        destination.base.term_destination = &TermDestination;
    }
    ~Encoder() { jpeg_destroy_compress(&codec); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
};

// The order of the calls is libjpeg's: the defaults depend on in_color_space, the quality changes
// tables that the defaults set up, and both must be settled before the start. `line` must hold one
// row of samples.
bool EncodeRows(Encoder& encoder, const CImage& image, std::uint8_t* line) {
    if (setjmp(encoder.errors.jump)) return false;
    jpeg_create_compress(&encoder.codec);
    encoder.codec.dest = &encoder.destination.base;
    const bool colour = image.color == COLOR_RGB;
    encoder.codec.image_width = static_cast<JDIMENSION>(image.cols);
    encoder.codec.image_height = static_cast<JDIMENSION>(image.rows);
    encoder.codec.input_components = colour ? 3 : 1;
    encoder.codec.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&encoder.codec);
    jpeg_set_quality(&encoder.codec, GetJpegQuality(), TRUE);
    jpeg_start_compress(&encoder.codec, TRUE);
    const int samples = image.cols * (colour ? 3 : 1);
    JSAMPROW pointer = line;
    for (int r = 0; r < image.rows; ++r) {
        // One buffer serves every row, since libjpeg is done with it when jpeg_write_scanlines
        // returns.
        SamplesToBytes(image.data[r], line, samples);
        jpeg_write_scanlines(&encoder.codec, &pointer, 1);
    }
    jpeg_finish_compress(&encoder.codec);
    return true;
}

// The image is checked before the file is opened, so a refused one neither creates nor overwrites
// anything.
bool WriteJpeg(const CImage& image, const char* path, std::string& error) {
    error = CheckWritable(image);
    if (!error.empty()) return false;
    constexpr int kMaxSide = 65500;  // JPEG_MAX_DIMENSION
    if (image.rows > kMaxSide || image.cols > kMaxSide) {
        error = "JPEG images are at most 65500 pixels a side";
        return false;
    }
    Encoder encoder;
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        error = "can't create the file";
        return false;
    }
    encoder.destination.file = &file;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(image.cols) * (image.color == COLOR_RGB ? 3 : 1));
    // The codec's last bytes go out inside EncodeRows, so the file can be closed only after it.
    if (!EncodeRows(encoder, image, line.data())) {
        file.Abort();
        error = encoder.errors.message;
        return false;
    }
    // Success is reported only once closing has worked as well.
    if (!file.Close()) {
        error = "can't write the file";
        return false;
    }
    return true;
}

}  // namespace

const Entry kJpegEntry{FORMAT_JPEG, "JPEG", ".jpg .jpeg", &ProbeJpeg, &ReadJpeg, &WriteJpeg};

}  // namespace pixmill::codec
