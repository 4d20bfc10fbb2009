// CVolume: reading the two descriptions, smoothing along three axes and the
// Hessian eigenvalue magnitudes.

#include "pixmill/volume.h"

#include "filters/iir4.h"
#include "formats/common/samples.h"
#include "pixmill/filters.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"
#include "quorra/quorra.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// Loads a stack of equally sized slices, smooths it as one volume and derives three Hessian values
// per voxel. A short text description selects the source: V1 names a numbered series of image
// files, V2 a single raw little-endian file. Both readers fill a separate slice array and hand it
// to ReplaceSlices only when complete, so a failed read leaves the volume as it was. smooth_volume
// returns a new volume, and ridges works on such a smoothed copy but stores its results in the
// planes mag, dir and sigma of the original slices.
FW_IMPLEMENT_DYNCREATE(CVolume, CObject)

namespace {

constexpr const char* kCantOpen = "Can't open file";
constexpr int kLineSize = 256;
constexpr int kDescriptionLines = 6;
constexpr float kQuarter = 0.25f;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The six lines of a description, each read like fgets with a 256-byte buffer.
struct Description {
    // A line of more than 255 characters spills into the next entry, which moves all later keys
    // down by one.
    char lines[kDescriptionLines][kLineSize] = {};

    // Fails only when the file can't be opened. Missing lines become empty strings, which the
    // parser then refuses because their key is absent.
    bool Read(const char* path) {
        FilePtr file(path ? std::fopen(path, "r") : nullptr);
        if (!file) return false;
        for (auto& line : lines)
            if (!std::fgets(line, kLineSize, file.get())) line[0] = '\0';
        return true;
    }
};

// Parses "key<value>" lines, refusing (with a message) what does not fit.
class DescriptionParser {
public:
    explicit DescriptionParser(const char* reader) : reader_(reader) {}

    // Takes one word after the key: "prefix= img_ x" yields "img_", and the newline kept by fgets
    // is dropped too. The value is written only on success.
    bool Word(const char* line, const char* key, std::string& value) const {
        const char* rest = AfterKey(line, key);
        if (!rest) return false;
        while (*rest == ' ' || *rest == '\t') ++rest;
        std::size_t n = 0;
        while (rest[n] && !std::isspace(static_cast<unsigned char>(rest[n]))) ++n;
        if (n == 0) return Refuse(std::string("The value of \"") + key + "\" is missing");
        if (n > static_cast<std::size_t>(CVolume::kMaxValueLength))
            return Refuse(std::string("The value of \"") + key + "\" is longer than " +
                          std::to_string(CVolume::kMaxValueLength) + " characters");
        value.assign(rest, n);
        return true;
    }

    // Blanks and a sign before the digits are accepted and text after them is ignored, so
    // "row=12abc" yields 12.
    bool Number(const char* line, const char* key, int& value) const {
        const char* rest = AfterKey(line, key);
        if (!rest) return false;
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise refuse a good number.
        errno = 0;
        const long v = std::strtol(rest, &end, 10);
        // Where long has 64 bits, 3000000000 parses without ERANGE and only the range test stops
        // it; where long has 32 bits, ERANGE does.
        if (end == rest || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
            return Refuse(std::string("The value of \"") + key + "\" is not a number of 32 bits");
        value = static_cast<int>(v);
        return true;
    }

    // The constant false lets callers report and leave in one statement; in the readers, which
    // return int, it becomes the 0 that means failure.
    bool Refuse(const std::string& why) const {
        fw::MessageBox(std::string(reader_) + ": " + why);
        return false;
    }

private:
    // The key has to start the line and match exactly, including its "=". The message is shown
    // here, so callers just return on null.
    const char* AfterKey(const char* line, const char* key) const {
        const std::size_t n = std::strlen(key);
        if (std::strncmp(line, key, n) == 0) return line + n;
        Refuse(std::string("A line \"") + key + "...\" is expected");
        return nullptr;
    }

    // Only the pointer is kept, so the name must outlive the parser; the readers pass string
    // literals.
    const char* reader_;
};


// A code outside the list keeps the previous type. ReadV2Volume passes the volume's current type,
// so code 7 on a default-constructed volume gives PIXEL_FLOAT.
int TypeOfSampleCode(int code, int previous) {
    switch (code) {
        case 1: return PIXEL_UINT8;
        case 2: return PIXEL_INT16;
        case 4: return PIXEL_INT32;
        case 40: return PIXEL_FLOAT;
        default: return previous;
    }
}

// Builds the value from single bytes, so the result does not depend on the byte order of the
// machine. The caller provides as many bytes as the type needs. The 16-bit bytes FE FF form
// 0xFFFE, which the signed cast turns into -2.
float DecodeLittle(const unsigned char* p, int type) {
    switch (type) {
        case PIXEL_UINT8: return static_cast<float>(p[0]);
        case PIXEL_INT16: return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8));
        default: {
            // Each byte is widened to unsigned first, because shifting a byte of 128 or more by 24
            // as an int would reach the sign bit.
            const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                       static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            // A float holds integers exactly only up to 2^24, so 16777217 becomes 16777216.
            if (type == PIXEL_INT32) return static_cast<float>(static_cast<std::int32_t>(bits));
            float v;
            // Copying the bits reinterprets them without breaking the aliasing rules: 00 00 80 3F
            // becomes 1.0.
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
    }
}

// Samples a slice row holds: cols grey, 3 * cols colour, 0 without samples.
int RowLength(int cols, int color) { return color == COLOR_GREY ? cols : color == COLOR_RGB ? 3 * cols : 0; }

// Columns are counted in pixels, not samples, so the colour must match as well for two rows to be
// equally long. A slice without data fails too.
bool HasLayout(const CImage& slice, int rows, int cols, int color) {
    return slice.data && slice.rows == rows && slice.cols == cols && slice.color == color;
}

// The library's resource limits for one slice, checked before it is allocated.
bool SliceWithinLimits(const DescriptionParser& parse, int nrows, int ncols, int samplesPerPixel) {
    // Widened before multiplying, since 70000 x 70000 is already too large for 32 bits.
    const unsigned long long pixels = static_cast<unsigned long long>(nrows) * static_cast<unsigned long long>(ncols);
    if (pixels > GetMaxFramePixels())
        return parse.Refuse("The slices exceed the frame pixel limit (PIXMILL_MAX_FRAME_PIXELS)");
    // Samples are held as floats whatever their stored type, so a grey slice of 1000 x 1000 counts
    // as 4000000 bytes even if the file has one byte per sample.
    if (pixels * static_cast<unsigned>(samplesPerPixel) * sizeof(float) > GetMaxAllocationBytes())
        return parse.Refuse("A slice exceeds the allocation limit (PIXMILL_MAX_ALLOCATION_BYTES)");
    return true;
}

}  // namespace

CVolume::CVolume() : rows(0), cols(0), nslices(0), color(COLOR_GREY), type(PIXEL_FLOAT), format(FORMAT_MPJ), slices(nullptr) {}

// A negative count makes an empty volume. Allocation failures are not reported here: the slice
// then has null data, which HasLayout detects.
CVolume::CVolume(int count, int nrows, int ncols, int pcolor, int fmt, int ptype)
    : rows(nrows), cols(ncols), nslices(count > 0 ? count : 0), color(pcolor), type(ptype), format(fmt), slices(nullptr) {
    if (nslices == 0) return;
    slices = new CImage[static_cast<std::size_t>(nslices)];
    for (int z = 0; z < nslices; ++z) {
        CImage& slice = slices[z];
        slice.rows = nrows;
        slice.cols = ncols;
        slice.color = pcolor;
        slice.type = ptype;
        // Any other colour has no known row length, so its slices stay without data.
        if (pcolor == COLOR_GREY || pcolor == COLOR_RGB) slice.data = make_2D_float_array(nrows, RowLength(ncols, pcolor));
    }
}

CVolume::~CVolume() { delete[] slices; }

// Takes ownership of newSlices, which must come from new[] because it is released with delete[].
// The size, colour and type members are not touched, so the caller has to set them to match right
// afterwards.
void CVolume::ReplaceSlices(CImage* newSlices, int count) {
    delete[] slices;
    slices = newSlices;
    nslices = count;
}

// Peeks at the first line and lets the matching reader open the path again from the start. The
// inner scope closes this first handle before that happens.
int CVolume::ReadVolume(const char* path) {
    char line[kLineSize] = {};
    {
        FilePtr file(path ? std::fopen(path, "r") : nullptr);
        if (!file) {
            fw::MessageBox(kCantOpen);
            return 0;
        }
        if (!std::fgets(line, sizeof line, file.get())) line[0] = '\0';
    }
    // Two characters decide, and whatever follows them on the line is ignored. Any other signature
    // returns 0 with no message.
    if (std::strncmp(line, "V1", 2) == 0) return ReadV1Volume(path);
    if (std::strncmp(line, "V2", 2) == 0) return ReadV2Volume(path);
    return 0;
}

int CVolume::ReadV1Volume(const char* path) {
    Description description;
    if (!description.Read(path)) return 0;
    const DescriptionParser parse("ReadV1Volume");
    std::string directory, prefix, suffix;
    int start = 0, end = 0;
    // The tests stop at the first line that does not fit, so the user sees one message rather than
    // one for each line.
    if (!parse.Word(description.lines[1], "directory=", directory) ||
        !parse.Word(description.lines[2], "prefix=", prefix) ||
        !parse.Number(description.lines[3], "start slice=", start) ||
        !parse.Number(description.lines[4], "end slice=", end) ||
        !parse.Word(description.lines[5], "suffix=", suffix))
        return 0;
    // Both ends belong to the series: 5 to 9 makes 5 slices. The wider type keeps the difference
    // from overflowing when, say, start is -1 and end is 2147483647.
    const long long count = static_cast<long long>(end) - start + 1;
    if (count < 1 || count > kMaxSlices)
        return parse.Refuse("A series holds 1 to " + std::to_string(kMaxSlices) + " slices, not " +
                            std::to_string(count));

    std::unique_ptr<CImage[]> read(new CImage[static_cast<std::size_t>(count)]);
    // A 64-bit counter can step past an end of 2147483647, where an int would overflow and the
    // loop could not finish.
    for (long long n = start; n <= end; ++n) {
        // Numbers are not padded: directory "d", prefix "s", suffix ".x" and n = 7 give "d/s7.x",
        // even if the description says "start slice=007".
        const std::string slicePath = directory + "/" + prefix + std::to_string(n) + suffix;
        if (slicePath.size() > static_cast<std::size_t>(kMaxValueLength))
            return parse.Refuse("The slice file name " + slicePath + " is longer than " +
                                std::to_string(kMaxValueLength) + " characters");
        CImage& slice = read[static_cast<std::size_t>(n - start)];
        // Every slice must be there, and all of one size: later passes index them alike.
        if (!slice.ReadImage(slicePath.c_str())) return parse.Refuse("Can't read the slice file " + slicePath);
        if (n > start && !HasLayout(slice, read[0].rows, read[0].cols, read[0].color))
            return parse.Refuse("The slice file " + slicePath + " differs in size from the first slice");
        // Testing the first slice is enough, because every later one must have the same rows,
        // columns and colour.
        if (n == start && !SliceWithinLimits(parse, slice.rows, slice.cols, slice.color == COLOR_RGB ? 3 : 1)) return 0;
    }
    // Until here the unique_ptr owns the new slices and frees them on every refusal; from here on
    // the volume does.
    ReplaceSlices(read.release(), static_cast<int>(count));
    rows = slices[0].rows;
    cols = slices[0].cols;
    color = slices[0].color;
    type = slices[0].type;
    format = VOLUME_SERIES;
    return 1;
}

int CVolume::ReadV2Volume(const char* path) {
    Description description;
    if (!description.Read(path)) return 0;
    const DescriptionParser parse("ReadV2Volume");
    std::string dataPath;
    int count = 0, nrows = 0, ncols = 0, code = 0;
    if (!parse.Word(description.lines[1], "file=", dataPath) || !parse.Number(description.lines[2], "nbf=", count) ||
        !parse.Number(description.lines[3], "row=", nrows) || !parse.Number(description.lines[4], "col=", ncols) ||
        !parse.Number(description.lines[5], "size=", code))
        return 0;
    // Has to come before the size arithmetic below, which converts to unsigned types and divides
    // by count.
    if (count < 1 || nrows < 1 || ncols < 1) return parse.Refuse("Slices, rows and columns must be positive");
    if (count > kMaxSlices)
        return parse.Refuse("A volume holds at most " + std::to_string(kMaxSlices) + " slices, not " +
                            std::to_string(count));
    const int sampleType = TypeOfSampleCode(code, type);
    const int bytesPerSample = pixmill::formats::BytesPerSample(sampleType);
    if (bytesPerSample == 0) return parse.Refuse("The sample code " + std::to_string(code) + " is unknown");
    // The samples of a raw volume are grey, hence one per pixel. The limits apply to a single
    // slice, and kMaxSlices bounds their number.
    if (!SliceWithinLimits(parse, nrows, ncols, 1)) return 0;

    FilePtr data(std::fopen(dataPath.c_str(), "rb"));
    if (!data) {
        fw::MessageBox(kCantOpen);
        return 0;
    }
    // The file must hold every sample before anything is allocated for them.
    const unsigned long long sliceBytes = static_cast<unsigned long long>(nrows) * ncols * bytesPerSample;
    long long length = -1;
    // The length stays -1 if seeking fails, for instance on a pipe, and the file is then refused.
    if (fseeko(data.get(), 0, SEEK_END) == 0) length = ftello(data.get());
    // Brings the position back from the end, so that the first fread starts at the first sample.
    std::rewind(data.get());
    // Dividing the length avoids a product that could overflow. With 1000 bytes and 3 slices the
    // quotient is 333, so slices of 334 bytes are refused, as they need 1002. Extra bytes at the
    // end are accepted.
    if (length < 0 || sliceBytes > static_cast<unsigned long long>(length) / static_cast<unsigned long long>(count))
        return parse.Refuse("The data file " + dataPath + " holds fewer samples than " + std::to_string(count) +
                            " slices of " + std::to_string(nrows) + " x " + std::to_string(ncols));

    std::unique_ptr<CImage[]> read(new CImage[static_cast<std::size_t>(count)]);
    // One slice of raw bytes is held at a time and reused for the next.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(sliceBytes));
    for (int z = 0; z < count; ++z) {
        CImage& slice = read[static_cast<std::size_t>(z)];
        slice.rows = nrows;
        slice.cols = ncols;
        slice.color = COLOR_GREY;
        // Records how the samples were stored in the file; in memory they become floats.
        slice.type = sampleType;
        slice.format = FORMAT_RAW;
        slice.data = make_2D_float_array(nrows, ncols);
        if (!slice.data) return 0;
        // Still needed after the length test, since a read can fail or the file can shrink in the
        // meantime.
        if (std::fread(bytes.data(), 1, bytes.size(), data.get()) != bytes.size())
            return parse.Refuse("Can't read the data file " + dataPath);
        const unsigned char* p = bytes.data();
        for (int r = 0; r < nrows; ++r)
            for (int c = 0; c < ncols; ++c, p += bytesPerSample) slice.data[r][c] = DecodeLittle(p, sampleType);
    }
    ReplaceSlices(read.release(), count);
    rows = nrows;
    cols = ncols;
    color = COLOR_GREY;
    type = sampleType;
    format = VOLUME_RAW;
    return 1;
}

// Filters one line of n samples in place. The output goes to a scratch buffer and is copied back
// at the end, so the line stays intact while the filter reads it. Null pointers or an empty line
// do nothing.
void apply_IIR4_filter_z(float** table, float* line, int n) {
    if (!table || !line || n <= 0) return;
    const pixmill::iir4::Coefficients k = pixmill::iir4::Coefficients::FromTable(table);
    std::vector<float> out(static_cast<std::size_t>(n));
    pixmill::iir4::FilterLine(k, line, 1, n, out.data(), 1);
    std::memcpy(line, out.data(), out.size() * sizeof(float));
}

// Returns a new volume that the caller owns, or null when a slice does not have the volume's
// layout or the table can't be allocated. The source is not modified, and a volume without slices
// gives an empty result.
CVolume* CVolume::smooth_volume(float sigma) const {
    for (int z = 0; z < nslices; ++z)
        if (!HasLayout(slices[z], rows, cols, color)) return nullptr;
    auto result = std::make_unique<CVolume>(nslices, rows, cols, color, format, PIXEL_FLOAT);
    float** table = make_2D_float_array(5, 5);
    if (!table) return nullptr;
    // The table depends on sigma alone, so one table serves all slices and all three directions.
    ga(sigma, table);
    for (int z = 0; z < nslices; ++z) {
        const std::unique_ptr<CImage> alongRows(slices[z].apply_IIR4_filter_x(table));
        const std::unique_ptr<CImage> alongColumns(alongRows ? alongRows->apply_IIR4_filter_y(table) : nullptr);
        if (alongColumns) result->slices[z] = *alongColumns;
    }
    // The pass along the slices indexes rows and columns without further tests, so every slice has
    // to have the full layout first.
    for (int z = 0; z < nslices; ++z) {
        if (!HasLayout(result->slices[z], rows, cols, color)) {
            free_2D_float_array(table);
            return nullptr;
        }
    }
    // Along the slices: row r of every slice forms an nslices x cols block
    // whose columns are the lines through the volume; every line is filtered
    // exactly as apply_IIR4_filter_z filters it.
    if (nslices > 0 && cols > 0) {
        const pixmill::iir4::Coefficients k = pixmill::iir4::Coefficients::FromTable(table);
        const pixmill::iir4::Isa isa = pixmill::iir4::BestIsa();
        // Holds the filtered row r of every slice: 10 slices of 512 columns take 5120 floats. It
        // is reused for each r.
        std::vector<float> block(static_cast<std::size_t>(nslices) * cols);
        std::vector<const float*> in(static_cast<std::size_t>(nslices));
        std::vector<float*> out(static_cast<std::size_t>(nslices));
        // Output row z starts at z * cols, for example at 200 for z = 2 and 100 columns. These
        // pointers stay fixed, while the input pointers are set anew for each r.
        for (int z = 0; z < nslices; ++z) out[z] = block.data() + static_cast<std::size_t>(z) * cols;
        for (int r = 0; r < rows; ++r) {
            for (int z = 0; z < nslices; ++z) in[z] = result->slices[z].data[r];
            pixmill::iir4::FilterColumns(k, in.data(), out.data(), nslices, cols, isa);
            // Copied back only after the whole block is filtered, because the filter takes its
            // input from these same rows.
            for (int z = 0; z < nslices; ++z)
                std::memcpy(result->slices[z].data[r], out[z], static_cast<std::size_t>(cols) * sizeof(float));
        }
    }
    free_2D_float_array(table);
    return result.release();
}

// Only sigma is used; the unnamed parameters have no effect. Each voxel with neighbours on all
// sides gets the magnitudes of its three eigenvalues, while the outermost slices, rows and columns
// are not assigned, as their differences would reach outside the volume.
void CVolume::ridges(float sigma, float, int, int, int) {
    for (int z = 0; z < nslices; ++z) {
        // The planes are replaced before anything else can stop the call, so results of an earlier
        // call do not survive an early return.
        CImage& slice = slices[z];
        // Planes of an earlier call are replaced, not leaked.
        free_2D_float_array(slice.mag);
        free_2D_float_array(slice.dir);
        free_2D_float_array(slice.sigma);
        slice.mag = make_2D_float_array(rows, cols);
        slice.dir = make_2D_float_array(rows, cols);
        slice.sigma = make_2D_float_array(rows, cols);
    }
    const std::unique_ptr<CVolume> smoothed(smooth_volume(sigma));
    // A voxel needs a slice on either side, so fewer than three slices leave nothing to compute.
    if (!smoothed || nslices < 3) return;
    for (int z = 0; z < nslices; ++z)
        if (!slices[z].mag || !slices[z].dir || !slices[z].sigma) return;

    float** matrix = make_2D_float_array(3, 3);
    float** vectors = make_2D_float_array(3, 3);
    float values[3];
    const CImage* S = smoothed->slices;
    // If either work matrix could not be allocated, the condition skips the loop and control goes
    // straight to the release below.
    for (int z = 1; matrix && vectors && z < nslices - 1; ++z) {
        float* const* below = S[z - 1].data;
        float* const* here = S[z].data;
        float* const* above = S[z + 1].data;
        for (int r = 1; r < rows - 1; ++r) {
            for (int c = 1; c < cols - 1; ++c) {
                const float s = here[r][c];
                // Neighbours of 10 around a sample of 14 give (10 - 28 + 10) / 4 = -2, so a bright
                // line is negative across its direction.
                const float hrr = (here[r - 1][c] - 2 * s + here[r + 1][c]) * kQuarter;
                const float hcc = (here[r][c - 1] - 2 * s + here[r][c + 1]) * kQuarter;
                const float hzz = (below[r][c] - 2 * s + above[r][c]) * kQuarter;
                // Corners on one diagonal count positive, those on the other negative. A slope
                // along one axis alone cancels: corners 1, 1 above and 3, 3 below give 1 + 3 - 1 -
                // 3 = 0.
                const float hrc =
                    (here[r - 1][c - 1] + here[r + 1][c + 1] - here[r - 1][c + 1] - here[r + 1][c - 1]) * kQuarter;
                const float hrz =
                    (above[r + 1][c] + below[r - 1][c] - above[r - 1][c] - below[r + 1][c]) * kQuarter;
                const float hcz =
                    (above[r][c + 1] + below[r][c - 1] - below[r][c + 1] - above[r][c - 1]) * kQuarter;
                // The matrix is symmetric and is filled completely again for every voxel, so
                // nothing depends on what the eigenvalue routine leaves in it.
                matrix[0][0] = hrr;
                matrix[0][1] = hrc;
                matrix[0][2] = hrz;
                matrix[1][0] = hrc;
                matrix[1][1] = hcc;
                matrix[1][2] = hcz;
                matrix[2][0] = hrz;
                matrix[2][1] = hcz;
                matrix[2][2] = hzz;
                // A Hessian that is not finite (NaN or infinite samples) has no eigenvalues.
                if (!VNeumannEigens(matrix, 3, values, vectors))
                    values[0] = values[1] = values[2] = std::numeric_limits<float>::quiet_NaN();
                // The sign goes before sorting, so the order is by strength: -5, 1 and -2 become
                // 1, 2 and 5, stored in mag, dir and sigma. Three NaNs stay NaN in any order.
                for (float& v : values) v = std::fabs(v);
                std::qsort(values, 3, sizeof(float), rank_float_increasing);
                slices[z].mag[r][c] = values[0];
                slices[z].dir[r][c] = values[1];
                slices[z].sigma[r][c] = values[2];
            }
        }
    }
    free_2D_float_array(matrix);
    free_2D_float_array(vectors);
}
