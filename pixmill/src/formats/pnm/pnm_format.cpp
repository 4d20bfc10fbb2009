// Netpbm in the format table, and the exported PGM and PPM functions.
#include "formats/format_table.h"
#include "formats/pnm/pnm.h"

#include "pixmill/files.h"
#include "pixmill/image.h"

namespace {

using pixmill::formats::Bytes;
namespace pnm = pixmill::pnm;

// The size test comes first, so empty and one-byte files are turned down without being indexed.
bool HasMagic(Bytes file, char digit) { return file.size() >= 2 && file[0] == 'P' && file[1] == digit; }

// The binary magics claim a file by their two characters, as they always have; the
// others need the blank that ends a netpbm magic.
bool HasNetpbmMagic(Bytes file, char digit) {
    // "P1\n" passes while "P1x" doesn't; a binary "P5x" is still claimed, through HasMagic alone.
    // The size test guards the access to the third character.
    return HasMagic(file, digit) && file.size() > 2 &&
           (file[2] == ' ' || file[2] == '\t' || file[2] == '\n' || file[2] == '\r');
}

// Claims P7 as well, which may hold colour. Such a file enters through the PGM entry and is
// relabelled by ReadPnm once its content is known.
bool ProbeGrey(Bytes file) {
    return HasMagic(file, '5') || HasNetpbmMagic(file, '1') || HasNetpbmMagic(file, '2') ||
           HasNetpbmMagic(file, '4') || HasNetpbmMagic(file, '7');
}
bool ProbeColour(Bytes file) { return HasMagic(file, '6') || HasNetpbmMagic(file, '3'); }

// Serves both table entries. The values set from the magic are provisional: they remain if the
// read fails and are replaced by what the file held if it succeeds.
bool ReadPnm(Bytes file, CImage& image, std::string& error) {
    // The members a binary file's magic fixes are set first, as for every format.
    const bool colour = HasMagic(file, '6') || HasMagic(file, '3');
    image.color = colour ? COLOR_RGB : COLOR_GREY;
    image.format = colour ? FORMAT_PPM : FORMAT_PGM;
    image.type = PIXEL_UINT8;
    pnm::Picture picture;
    if (!pnm::Read(file, pnm::Channels::Any, pnm::ReaderName(file), picture, error)) return false;
    image.rows = picture.rows;
    image.cols = picture.cols;
    image.color = picture.color;
    // Follows the decoded colour, not the magic: a colour P7 file starts as FORMAT_PGM above and
    // ends as FORMAT_PPM.
    image.format = picture.color == COLOR_RGB ? FORMAT_PPM : FORMAT_PGM;
    image.type = picture.type;
    image.data = picture.samples;
    return true;
}

bool WritePgm(const CImage& image, const char* path, std::string& error) {
    return pnm::WritePgm(image.data, path, image.rows, image.cols, image.color, error);
}
bool WritePpm(const CImage& image, const char* path, std::string& error) {
    return pnm::WritePpm(image.data, path, image.rows, image.cols, image.color, error);
}

constexpr const char* kGreyExtensions[] = {".pgm", ".pbm", ".pnm", ".pam"};
constexpr const char* kColourExtensions[] = {".ppm"};

// Shared body of the two exported readers. `rows` and `cols` are written on success alone; on
// failure the message is shown and null returned. The colour and type found aren't passed on, so
// `channels` has to settle the samples per pixel beforehand.
float** ReadFile(const char* path, pnm::Channels channels, const char* who, int* rows, int* cols) {
    const pixmill::formats::FileBytes file(path);
    if (!file.IsOpen()) {
        pixmill::formats::ShowError(std::string(who) + ": Can't open file");
        return nullptr;
    }
    pnm::Picture picture;
    std::string error;
    if (!pnm::Read(file.bytes(), channels, who, picture, error)) {
        pixmill::formats::ShowError(error);
        return nullptr;
    }
    *rows = picture.rows;
    *cols = picture.cols;
    // The array passes to the caller; Picture has no destructor that would free it here.
    return picture.samples;
}

}  // namespace

namespace pixmill::formats {
// The two entries share the reader but not the probe or the writer, so the chosen entry decides
// between grey and colour output.
const ImageFormat kPgmFormat{FORMAT_PGM, "PGM", kGreyExtensions, &ProbeGrey, &ReadPnm, &WritePgm};
const ImageFormat kPpmFormat{FORMAT_PPM, "PPM", kColourExtensions, &ProbeColour, &ReadPnm, &WritePpm};
}  // namespace pixmill::formats

// Channels::Grey fixes one sample a pixel, so a row of the result holds `cols` floats.
float** read_pgm_image(const char* path, int* rows, int* cols) {
    return ReadFile(path, pnm::Channels::Grey, "read_pgm_image", rows, cols);
}

// Channels::Colour fixes three samples a pixel, so a row holds 3 * `cols` floats even for a grey
// variant.
float** read_ppm_image(const char* path, int* rows, int* cols) {
    return ReadFile(path, pnm::Channels::Colour, "read_ppm_image", rows, cols);
}

// Turns the writer's bool and error text into the exported convention: 1 for success, 0 after the
// message has been shown.
int write_pgm_image(float** samples, const char* path, int rows, int cols, int color) {
    std::string error;
    if (pnm::WritePgm(samples, path, rows, cols, color, error)) return 1;
    pixmill::formats::ShowError(error);
    return 0;
}

int write_ppm_image(float** samples, const char* path, int rows, int cols, int color) {
    std::string error;
    if (pnm::WritePpm(samples, path, rows, cols, color, error)) return 1;
    pixmill::formats::ShowError(error);
    return 0;
}
