// Netpbm reading: the header in the library's line layout or in any layout
// netpbm allows, then plain or binary samples of 1 to 16 bits.
#include "formats/pnm/pnm.h"
#include "fresh_pages.h"

#include "formats/common/header_text.h"

#include "parallel.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"

#include "kestrel/kestrel.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace pixmill::pnm {

namespace {

using formats::Bytes;
using formats::HeaderReader;

// Turns a netpbm file held in memory into float rows and fills a Picture with them. Read picks the
// variant from the magic, gets size, maximum and data offset from ReadLineLayout or
// ReadFieldLayout, settles how many samples a pixel has in the file and in the result, and checks
// sizes before it allocates and decodes. Layout carries the header's facts to the decoders, and
// Shape the kept and returned samples. Fields is the cursor behind both the free-form headers and
// the plain samples. Values are not scaled by the maximum; bits and black-and-white tuples become
// 0 or 255.
enum class Variant { PlainBits = 1, PlainGrey, PlainColour, Bits, Grey, Colour, Pam };

// The header functions fill depth for PAM alone; for the other variants Read sets it once the
// header is parsed.
struct Layout {
    Variant variant = Variant::Grey;
    int width = 0;
    int height = 0;
    int maxValue = kMaxByteValue;
    int depth = 1;               // samples a pixel in the file
    bool blackAndWhite = false;  // PAM tuples of 0 (black) and 1 (white)
    // Counted from the first byte of the file, magic included.
    std::size_t dataStart = 0;
};

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// ---- the library's own line layout

// Skips "#" lines; leaves the next line in `line`.
HeaderReader::Line NextNonComment(HeaderReader& in, char* line) {
    for (;;) {
        const HeaderReader::Line status = in.ReadLine(line, /*skipRest=*/true);
        // End is tested first, so the buffer is not looked at when no line came. An overlong
        // comment is skipped like a short one, so TooLong reaches the caller for a line with
        // content.
        if (status == HeaderReader::Line::End || line[0] != kCommentStart) return status;
    }
}

// Read goes on to ReadFieldLayout after Invalid and NotThisLayout, but gives up at once after
// InvalidLongLine.
enum class LineResult { Ok, Invalid, InvalidLongLine, NotThisLayout };

// Expects the magic, the size and the maximum on a line each, with comment lines allowed after the
// first. Width and height go straight into layout, so it may be half filled when the result is not
// Ok; ReadFieldLayout then sets both again.
LineResult ReadLineLayout(Bytes file, Layout& layout) {
    HeaderReader in(file);
    char line[HeaderReader::kLineBuffer];
    HeaderReader::Line status = in.ReadLine(line);  // magic
    if (status == HeaderReader::Line::TooLong) return LineResult::InvalidLongLine;
    if (status != HeaderReader::Line::Read) return LineResult::Invalid;
    status = NextNonComment(in, line);
    if (status == HeaderReader::Line::TooLong) return LineResult::InvalidLongLine;
    if (status != HeaderReader::Line::Read) return LineResult::Invalid;
    const char* text = line;
    if (!formats::ScanInt(text, layout.width) || !formats::ScanInt(text, layout.height)) return LineResult::Invalid;
    if (layout.width <= 0 || layout.height <= 0) return LineResult::Invalid;
    int third = 0;
    // After a one-line size and maximum the samples may start on the next byte, and reading
    // another line here would swallow them.
    if (formats::ScanInt(text, third)) return LineResult::NotThisLayout;  // size and maximum on one line
    status = NextNonComment(in, line);
    if (status == HeaderReader::Line::TooLong) return LineResult::InvalidLongLine;
    if (status != HeaderReader::Line::Read) return LineResult::Invalid;
    // The maximum only chooses between one and two bytes a sample.
    text = line;
    int maxValue = 0;
    // A maximum of 100, one beyond kMaxWordValue, or a line without a number all give
    // kMaxByteValue and so one byte a sample; 4095 is kept and means two.
    layout.maxValue = formats::ScanInt(text, maxValue) && maxValue > kMaxByteValue && maxValue <= kMaxWordValue
                          ? maxValue
                          : kMaxByteValue;
    layout.dataStart = in.Position();
    return LineResult::Ok;
}

// ---- any layout netpbm allows

class Fields {
public:
    Fields(Bytes file, std::size_t position) : file_(file), position_(position) {}

    // Whitespace and comments ("#" to the end of the line) before the next field.
    void SkipSpace() {
        // Blanks and comments may alternate, hence one loop for both. The line end that closes a
        // comment is left for the whitespace branch of the next turn.
        while (position_ < file_.size()) {
            const std::uint8_t c = file_[position_];
            if (IsSpace(c)) {
                ++position_;
            } else if (c == kCommentStart) {
                while (position_ < file_.size() && file_[position_] != '\n' && file_[position_] != '\r') ++position_;
            } else {
                break;
            }
        }
    }
    // A decimal field up to `limit`, ending at whitespace, a comment or the end.
    bool Number(int& value, long long limit = INT_MAX) {
        SkipSpace();
        long long v = 0;
        const std::size_t start = position_;
        while (position_ < file_.size() && IsDigit(file_[position_])) {
            v = v * 10 + (file_[position_++] - '0');
            // Tested after each digit, so v stays near the limit however long the digit run is,
            // and cannot overflow.
            if (v > limit) return false;
        }
        // No digit at all: a sign, a letter or the end of the file.
        if (position_ == start) return false;
        // "12a" is refused, while "12 " and "12#" pass. The ending byte is left unread, which
        // EndOfHeader relies on.
        if (position_ < file_.size() && !IsSpace(file_[position_]) && file_[position_] != kCommentStart) return false;
        value = static_cast<int>(v);
        return true;
    }
    // One digit 0 or 1 (plain bitmaps need no blanks between their bits).
    bool Bit(int& value) {
        // Takes a single character, so "0110" gives four bits in four calls, where Number would
        // read one value.
        SkipSpace();
        if (position_ >= file_.size() || (file_[position_] != '0' && file_[position_] != '1')) return false;
        value = file_[position_++] - '0';
        return true;
    }
    // The single whitespace byte that ends a binary header.
    bool EndOfHeader() {
        // Consumes exactly one byte. Skipping a run of blanks would eat first samples that happen
        // to have the value of a space or line feed.
        if (position_ >= file_.size() || !IsSpace(file_[position_])) return false;
        ++position_;
        return true;
    }
    // A PAM header line: a keyword and the rest of the line.
    bool Line(std::string& keyword, std::string& rest) {
        for (;;) {
            if (position_ >= file_.size()) return false;
            std::size_t end = position_;
            while (end < file_.size() && file_[end] != '\n') ++end;
            // The text stops before the line feed; a carriage return stays in it and is trimmed as
            // whitespace below.
            std::string line(reinterpret_cast<const char*>(file_.data()) + position_, end - position_);
            position_ = end < file_.size() ? end + 1 : end;
            std::size_t a = 0;
            while (a < line.size() && IsSpace(static_cast<std::uint8_t>(line[a]))) ++a;
            // Blank lines and comment lines yield nothing; the loop moves on to the next line.
            if (a == line.size() || line[a] == kCommentStart) continue;
            std::size_t b = a;
            while (b < line.size() && !IsSpace(static_cast<std::uint8_t>(line[b]))) ++b;
            keyword = line.substr(a, b - a);
            while (b < line.size() && IsSpace(static_cast<std::uint8_t>(line[b]))) ++b;
            std::size_t e = line.size();
            while (e > b && IsSpace(static_cast<std::uint8_t>(line[e - 1]))) --e;
            // "WIDTH  640 " gives the keyword "WIDTH" and the rest "640"; a lone "ENDHDR" gives an
            // empty rest.
            rest = line.substr(b, e - b);
            return true;
        }
    }
    std::size_t Position() const { return position_; }
    bool AtEnd() const { return position_ >= file_.size(); }

private:
    Bytes file_;
    std::size_t position_;
};

bool PositiveNumber(const std::string& text, int& value, long long limit) {
    // Ten digits are enough for INT_MAX (2147483647), and ten digits cannot overflow v.
    if (text.empty() || text.size() > 10) return false;
    long long v = 0;
    for (char c : text) {
        if (!IsDigit(static_cast<std::uint8_t>(c))) return false;
        v = v * 10 + (c - '0');
    }
    // Zero is refused here, and a sign already failed the digit test, so callers get 1 up to the
    // limit. On failure value is left as it was.
    if (v < 1 || v > limit) return false;
    value = static_cast<int>(v);
    return true;
}

// Takes the keywords in any order up to ENDHDR; when one is repeated, the later line counts. An
// unknown keyword refuses the header.
bool ReadPamHeader(Fields& fields, Layout& layout) {
    bool width = false, height = false, depth = false, maxValue = false;
    std::string keyword, rest;
    while (fields.Line(keyword, rest)) {
        if (keyword == "ENDHDR") {
            // Line has already stepped past the line feed after ENDHDR, so this is the first
            // sample byte.
            layout.dataStart = fields.Position();
            // The four flags show which fields were really given, since Layout's defaults would
            // hide a missing one.
            return width && height && depth && maxValue;
        }
        if (keyword == "WIDTH") width = PositiveNumber(rest, layout.width, INT_MAX);
        else if (keyword == "HEIGHT") height = PositiveNumber(rest, layout.height, INT_MAX);
        else if (keyword == "DEPTH") depth = PositiveNumber(rest, layout.depth, INT_MAX);
        else if (keyword == "MAXVAL") maxValue = PositiveNumber(rest, layout.maxValue, kMaxWordValue);
        else if (keyword == "TUPLTYPE") layout.blackAndWhite = rest.rfind("BLACKANDWHITE", 0) == 0;
        else return false;
        // A bad number ends the parse at once, so a later valid line of the same keyword cannot
        // mend it.
        if ((keyword == "WIDTH" && !width) || (keyword == "HEIGHT" && !height) || (keyword == "DEPTH" && !depth) ||
            (keyword == "MAXVAL" && !maxValue))
            return false;
    }
    // The file ended before ENDHDR.
    return false;
}

bool ReadFieldLayout(Bytes file, Layout& layout) {
    // Starts behind the two magic bytes; VariantOf has already looked at them, or Read has chosen
    // the variant itself.
    Fields fields(file, 2);
    if (layout.variant == Variant::Pam) {
        // "P7" must be followed by whitespace before the keyword lines start.
        if (!fields.EndOfHeader()) return false;
        return ReadPamHeader(fields, layout);
    }
    if (!fields.Number(layout.width) || !fields.Number(layout.height) || layout.width <= 0 || layout.height <= 0)
        return false;
    const bool bitmap = layout.variant == Variant::PlainBits || layout.variant == Variant::Bits;
    if (bitmap) {
        // Bitmap headers carry no maximum, so asking for a third number would read into the bits.
        layout.maxValue = 1;
    } else if (!fields.Number(layout.maxValue, kMaxWordValue) || layout.maxValue < 1) {
        return false;
    }
    // A binary header ends with one whitespace byte; plain samples carry their own blanks.
    const bool plain = layout.variant == Variant::PlainBits || layout.variant == Variant::PlainGrey ||
                       layout.variant == Variant::PlainColour;
    // Number stopped in front of this byte. A comment placed directly after the last number
    // therefore fails here.
    if (!plain && !fields.EndOfHeader()) return false;
    layout.dataStart = fields.Position();
    return true;
}

bool VariantOf(Bytes file, Variant& variant) {
    if (file.size() < 2 || file[0] != 'P' || file[1] < '1' || file[1] > '7') return false;
    // The digit is the enumerator's value: "P5" gives 5, which is Variant::Grey. The order in
    // Variant must keep to the magic numbers.
    variant = static_cast<Variant>(file[1] - '0');
    return true;
}

std::string Message(const char* who, const char* text) { return std::string(who) + ": " + text; }

// ---- samples

struct Shape {
    int keep = 1;     // samples of a pixel kept (alpha dropped)
    int out = 1;      // samples of a pixel in the result (3 when grey is widened)
};

// Pixel value of a bitmap bit or a black-and-white tuple: 1 is black in PBM, white in PAM.
constexpr float kWhite = 255.0f;

// Handles Grey, Colour and PAM. Read has checked that the file holds height times rowBytes bytes
// after dataStart, so no bounds are tested here.
void DecodeBinary(Bytes file, const Layout& layout, const Shape& shape, float** samples) {
    const int bytesPerSample = layout.maxValue > kMaxByteValue ? 2 : 1;
    // Widened before the product, so the row size is not computed in int.
    const std::size_t rowBytes = static_cast<std::size_t>(layout.width) * layout.depth * bytesPerSample;
    const std::uint8_t* start = file.data() + layout.dataStart;
    // Rows are independent: spread over the library's threads.
    const int threads = ThreadsFor(static_cast<std::int64_t>(layout.height) * layout.width * shape.out);
    // A range covers rows first up to but not including last. Each row finds its own input from r
    // and writes to its own output, so the ranges share no position.
    ForRanges(layout.height, threads, [&](int first, int last) {
        for (int r = first; r < last; ++r) {
            const std::uint8_t* in = start + static_cast<std::size_t>(r) * rowBytes;
            float* out = samples[r];
            // File and result have the same samples a pixel, so the row is copied byte for byte.
            // Black-and-white tuples need mapping and take the loop below.
            if (bytesPerSample == 1 && layout.depth == shape.out && !layout.blackAndWhite) {
                for (std::size_t i = 0; i < rowBytes; ++i) out[i] = in[i];
                continue;
            }
            const std::uint8_t* p = in;
            for (int c = 0; c < layout.width; ++c, p += layout.depth * bytesPerSample, out += shape.out) {
                for (int k = 0; k < shape.out; ++k) {
                    // Samples past keep repeat the first one, which widens grey to three equal
                    // channels. Grey with alpha (depth 2, keep 1, out 3) reads sample 0 three
                    // times and skips the alpha.
                    const std::uint8_t* s = p + (k < shape.keep ? k : 0) * bytesPerSample;
                    // Two-byte samples are big-endian: bytes 1 and 2 give 1 * 256 + 2 = 258.
                    float v = bytesPerSample == 1 ? s[0] : static_cast<float>((s[0] << 8) | s[1]);
                    if (layout.blackAndWhite) v = v != 0 ? kWhite : 0.0f;
                    out[k] = v;
                }
            }
        }
    });
}

void DecodePackedBits(Bytes file, const Layout& layout, const Shape& shape, float** samples) {
    // Rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2.
    const std::size_t rowBytes = (static_cast<std::size_t>(layout.width) + 7) / 8;
    const std::uint8_t* in = file.data() + layout.dataStart;
    for (int r = 0; r < layout.height; ++r, in += rowBytes) {
        float* out = samples[r];
        for (int c = 0; c < layout.width; ++c, out += shape.out) {
            // The leftmost pixel is the highest bit. Column 10 is in byte 10 >> 3 = 1, shifted
            // down by 7 - 2 = 5.
            const bool black = (in[c >> 3] >> (7 - (c & 7))) & 1;
            for (int k = 0; k < shape.out; ++k) out[k] = black ? 0.0f : kWhite;
        }
    }
}

// Short and Bad lead to different messages in Read; both make it free the rows.
enum class Plain { Read, Short, Bad };

// Reads strictly in order, because the place of a plain sample depends on the length of those
// before it.
Plain DecodePlain(Bytes file, const Layout& layout, const Shape& shape, float** samples) {
    Fields fields(file, layout.dataStart);
    const bool bits = layout.variant == Variant::PlainBits;
    for (int r = 0; r < layout.height; ++r) {
        float* out = samples[r];
        for (int c = 0; c < layout.width; ++c, out += shape.out) {
            // Three places are enough: Read gives the plain variants a depth of 1 or 3.
            float pixel[3] = {};
            for (int k = 0; k < layout.depth; ++k) {
                int v = 0;
                if (bits ? !fields.Bit(v) : !fields.Number(v, layout.maxValue))
                    return fields.AtEnd() ? Plain::Short : Plain::Bad;
                // A set bit is black, so 1 becomes 0 and 0 becomes 255; numbers keep their value.
                pixel[k] = bits ? (v ? 0.0f : kWhite) : static_cast<float>(v);
            }
            for (int k = 0; k < shape.out; ++k) out[k] = pixel[k < shape.keep ? k : 0];
        }
    }
    return Plain::Read;
}

// Bytes the samples need at the least: exact for binary files, one a sample for plain ones.
std::uint64_t MinimalDataBytes(const Layout& layout) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height);
    switch (layout.variant) {
    // The division comes before the product, so padding counts for each row: width 10 and height 3
    // need 2 * 3 = 6 bytes.
    case Variant::Bits: return (static_cast<std::uint64_t>(layout.width) + 7) / 8 * layout.height;
    case Variant::PlainBits:
    case Variant::PlainGrey:
    // A lower bound that refuses oversized headers early. A plain file can pass it and still run
    // out, which DecodePlain reports.
    case Variant::PlainColour: return pixels * static_cast<std::uint64_t>(layout.depth);
    default: return pixels * static_cast<std::uint64_t>(layout.depth) * (layout.maxValue > kMaxByteValue ? 2 : 1);
    }
}

}  // namespace

// Names the reader that fits the magic. Bitmaps and files without a netpbm magic count as grey.
const char* ReaderName(Bytes file) {
    Variant variant = Variant::Grey;
    if (!VariantOf(file, variant)) return "read_pgm_image";
    switch (variant) {
    case Variant::PlainColour:
    case Variant::Colour: return "read_ppm_image";
    case Variant::Pam: return "read_pam_image";
    default: return "read_pgm_image";
    }
}

// On success picture receives the rows; on failure error holds a message starting with who, and
// picture is not touched.
bool Read(Bytes file, Channels channels, const char* who, Picture& picture, std::string& error) {
    Layout layout;
    if (!VariantOf(file, layout.variant)) {
        // Not a netpbm magic at all: the library's layout, whose magic line nobody reads.
        layout.variant = channels == Channels::Colour ? Variant::Colour : Variant::Grey;
    }
    bool read = false;
    // These two variants are the ones the library's layout can hold; the others go straight to the
    // field reader.
    if (layout.variant == Variant::Grey || layout.variant == Variant::Colour) {
        // A magic followed on its line by digits starts a one-line header, read field by field.
        std::size_t i = 2;
        while (i < file.size() && (file[i] == ' ' || file[i] == '\t')) ++i;
        // "P5 640 480 255" counts as one line, since a blank and then a digit follow the magic.
        // "P5" with a line end or a comment behind it does not.
        const bool oneLine = i > 2 && i < file.size() && IsDigit(file[i]);
        if (!oneLine) {
            const LineResult result = ReadLineLayout(file, layout);
            if (result == LineResult::InvalidLongLine) {
                error = Message(who, "Invalid header");
                return false;
            }
            read = result == LineResult::Ok;
        }
    }
    if (!read) {
        // Reached for one-line headers, for the other variants, and when the line layout did not
        // fit. Parsing starts again behind the magic.
        Layout fields = layout;
        if (!ReadFieldLayout(file, fields)) {
            error = Message(who, "Invalid header");
            return false;
        }
        layout = fields;
    }

    // Samples a pixel: the file's, or the caller's for the library's binary layout.
    switch (layout.variant) {
    // The caller's channels win over the magic in the binary grey and colour variants: a grey
    // magic read as Colour takes three samples a pixel.
    case Variant::Grey: layout.depth = channels == Channels::Colour ? 3 : 1; break;
    case Variant::Colour: layout.depth = channels == Channels::Grey ? 1 : 3; break;
    case Variant::PlainColour: layout.depth = 3; break;
    case Variant::Pam:
        if (layout.depth > 4) {
            error = Message(who, "Unsupported PAM depth (1 to 4 samples a pixel are read)");
            return false;
        }
        break;
    default: layout.depth = 1; break;
    }
    Shape shape;
    // Depths 1 and 2 keep one sample, depths 3 and 4 keep three; the second or fourth is alpha.
    shape.keep = layout.depth >= 3 ? 3 : 1;
    const bool libraryLayout = layout.variant == Variant::Grey || layout.variant == Variant::Colour;
    if (libraryLayout) {
        // Depth already follows the caller's wish here, so nothing is widened or dropped.
        shape.out = layout.depth;
    } else if (channels == Channels::Grey && shape.keep == 3) {
        error = Message(who, "A colour file is not a grey image");
        return false;
    } else {
        // Grey is widened to three samples for a caller who asks for colour; otherwise the file's
        // own kind is kept.
        shape.out = channels == Channels::Colour ? 3 : shape.keep;
    }

    // The file must hold every promised byte before anything is allocated.
    const std::uint64_t rowLength = static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(shape.out);
    const std::uint64_t available = file.size() - layout.dataStart;
    // The row limit is tested first. It makes the later cast to int exact and keeps the byte count
    // within 64 bits, even for four two-byte samples a pixel.
    if (rowLength > INT_MAX || MinimalDataBytes(layout) > available) {
        error = Message(who, "File is shorter than its header says");
        return false;
    }
    // Counts pixels, not samples, so colour and grey images have the same limit.
    if (static_cast<unsigned long long>(layout.width) * static_cast<unsigned long long>(layout.height) >
        GetMaxImagePixels()) {
        error = Message(who, "The image exceeds the pixel limit (PIXMILL_MAX_IMAGE_PIXELS)");
        return false;
    }
    // Binary rows are converted on the library's threads, the other variants in order.
    const bool binary = layout.variant != Variant::Bits && layout.variant != Variant::PlainBits &&
                        layout.variant != Variant::PlainGrey && layout.variant != Variant::PlainColour;
    // The same product that DecodeBinary hands to ThreadsFor.
    const int writers = binary ? ThreadsFor(static_cast<std::int64_t>(layout.height) * layout.width * shape.out) : 1;
    float** samples = MakeWrittenPlane(layout.height, static_cast<int>(rowLength), writers);
    if (!samples) {
        error = Message(who, "Can't allocate memory");
        return false;
    }
    Plain decoded = Plain::Read;
    switch (layout.variant) {
    case Variant::Bits: DecodePackedBits(file, layout, shape, samples); break;
    case Variant::PlainBits:
    case Variant::PlainGrey:
    case Variant::PlainColour: decoded = DecodePlain(file, layout, shape, samples); break;
    default: DecodeBinary(file, layout, shape, samples); break;
    }
    if (decoded != Plain::Read) {
        // The rows decoded so far are dropped; a partial image is not returned.
        free_2D_float_array(samples);
        error = Message(who, decoded == Plain::Short ? "File is shorter than its header says"
                                                     : "Bad sample in a plain file (not a number up to the maximum value)");
        return false;
    }
    // From here the rows belong to the picture.
    picture.samples = samples;
    picture.rows = layout.height;
    picture.cols = layout.width;
    picture.color = shape.out == 3 ? COLOR_RGB : COLOR_GREY;
    // Follows the file's maximum, not the values found: a maximum of 4095 gives PIXEL_INT16 even
    // if the samples are small.
    picture.type = layout.maxValue > kMaxByteValue ? PIXEL_INT16 : PIXEL_UINT8;
    return true;
}

}  // namespace pixmill::pnm
