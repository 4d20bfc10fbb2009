// DICOM through GDCM: GDCM parses and decodes (uncompressed and the
// compressed transfer syntaxes it has codecs for); this file turns the
// decoded frame into samples with the modality rescale applied.
#include "formats/dicom/dicom.h"
#include "formats/dicom/dicom_layout.h"

#include "pixmill/settings.h"

#include <gdcmDataSet.h>
#include <gdcmImage.h>
#include <gdcmImageApplyLookupTable.h>
#include <gdcmImageReader.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmPixelFormat.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>
#include <type_traits>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <streambuf>

namespace pixmill::codec {

namespace {

constexpr std::size_t kPreamble = 128;
constexpr std::uint16_t kIdentifyingGroup = 0x0008;

// Explicit files carry "DICM" after the preamble. Implicit little-endian
// files without it are recognised by their first two elements: group 0008,
// tags increasing, lengths that fit the file.
bool ProbeDicom(Bytes head) {
    if (head.size() >= kPreamble + 4 && std::memcmp(head.data() + kPreamble, "DICM", 4) == 0) return true;
    auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(head[at] | head[at + 1] << 8); };
    auto length = [&](std::size_t at) {
        return static_cast<std::uint32_t>(head[at] | head[at + 1] << 8 | head[at + 2] << 16 |
                                          static_cast<std::uint32_t>(head[at + 3]) << 24);
    };
    if (head.size() < 16 || word(0) != kIdentifyingGroup) return false;
    const std::uint32_t first = length(4);
    if (first > head.size() - 16) return false;  // the second element lies in the probed bytes
    const std::size_t next = 8 + first;
    return word(next) == kIdentifyingGroup && word(next + 2) > word(2) && length(next + 4) < (1u << 24);
}

// The file's bytes as a seekable stream, without a copy.
class SpanBuffer : public std::streambuf {
public:
    explicit SpanBuffer(Bytes bytes) {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        setg(begin, begin, begin + bytes.size());
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
        off_type base = direction == std::ios_base::beg ? 0 : direction == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
        const off_type target = base + offset;
        if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
        return seekoff(off_type(position), std::ios_base::beg, mode);
    }
};

bool Parse(Bytes file, gdcm::ImageReader& reader, std::string& error) {
    SpanBuffer buffer(file);
    std::istream stream(&buffer);
    reader.SetStream(stream);
    bool read = false;
    try {
        read = reader.Read();
    } catch (const std::exception& e) {
        error = std::string("DICOM file can't be parsed: ") + e.what();
        return false;
    } catch (...) {
        error = "DICOM file can't be parsed";
        return false;
    }
    if (!read) error = "not a DICOM image (no readable pixel data)";
    return read;
}

// The first number of a multi-valued decimal string element, if present.
bool FirstNumber(const gdcm::DataSet& dataSet, std::uint16_t group, std::uint16_t element, double& value) {
    const gdcm::Tag tag(group, element);
    if (!dataSet.FindDataElement(tag)) return false;
    const gdcm::ByteValue* bytes = dataSet.GetDataElement(tag).GetByteValue();
    if (!bytes || bytes->GetLength() == 0) return false;
    std::string text(bytes->GetPointer(), bytes->GetLength());
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(value);
}

struct Frames {
    unsigned rows = 0, cols = 0, count = 1;
    int channels = 1;
    int bitsAllocated = 0, bitsStored = 0;
    bool isSigned = false, planar = false, monochrome1 = false;
    double slope = 1.0, intercept = 0.0;
    int type = PIXEL_UINT8;
    const char* data = nullptr;  // the decoded frames, back to back
};

bool Decode(const gdcm::ImageReader& reader, Frames& frames, unsigned maxFrames, char* destination,
            std::size_t capacity, std::string& error) {
    const gdcm::Image* decodedImage = &reader.GetImage();
    gdcm::ImageApplyLookupTable palette;
    const gdcm::PhotometricInterpretation::PIType kind = decodedImage->GetPhotometricInterpretation().GetType();
    using PI = gdcm::PhotometricInterpretation;
    if (kind == PI::PALETTE_COLOR) {
        palette.SetInput(*decodedImage);
        bool applied = false;
        try {
            applied = palette.Apply();
        } catch (...) {
        }
        if (!applied) {
            error = "DICOM palette colour image can't be converted";
            return false;
        }
        decodedImage = &palette.GetOutput();
    }
    const gdcm::Image& image = *decodedImage;
    const unsigned* dims = image.GetDimensions();
    if (!dims) {
        error = "DICOM image without dimensions";
        return false;
    }
    frames.cols = dims[0];
    frames.rows = dims[1];
    frames.count = image.GetNumberOfDimensions() >= 3 ? std::max(1u, dims[2]) : 1u;
    const gdcm::PixelFormat& format = image.GetPixelFormat();
    frames.channels = format.GetSamplesPerPixel();
    frames.bitsAllocated = format.GetBitsAllocated();
    frames.bitsStored = format.GetBitsStored();
    frames.isSigned = format.GetPixelRepresentation() == 1;
    frames.planar = image.GetPlanarConfiguration() == 1;
    const PI::PIType photometric = image.GetPhotometricInterpretation().GetType();
    frames.monochrome1 = photometric == PI::MONOCHROME1;
    if (frames.channels != 1 && frames.channels != 3) {
        error = "DICOM images of " + std::to_string(frames.channels) + " samples a pixel are not supported";
        return false;
    }
    if (frames.channels == 3 && photometric != PI::RGB && !image.GetTransferSyntax().IsEncapsulated()) {
        error = "DICOM colour images other than RGB are not supported uncompressed";
        return false;
    }
    if (frames.bitsAllocated != 8 && frames.bitsAllocated != 16 && frames.bitsAllocated != 32) {
        error = "DICOM samples of " + std::to_string(frames.bitsAllocated) + " bits are not supported";
        return false;
    }
    frames.slope = image.GetSlope();
    frames.intercept = image.GetIntercept();
    if (!std::isfinite(frames.slope) || !std::isfinite(frames.intercept) || frames.slope == 0.0) {
        frames.slope = 1.0;
        frames.intercept = 0.0;
    }
    const bool identity = frames.slope == 1.0 && frames.intercept == 0.0;
    const bool integral = frames.slope == std::floor(frames.slope) && frames.intercept == std::floor(frames.intercept);
    if (frames.bitsAllocated == 8 && identity && !frames.isSigned) frames.type = PIXEL_UINT8;
    else if (integral && frames.bitsAllocated <= 16) frames.type = PIXEL_INT16;
    else if (integral) frames.type = PIXEL_INT32;
    else frames.type = PIXEL_FLOAT;

    error = CheckImageSize(frames.rows, frames.cols, frames.channels);
    if (!error.empty()) return false;
    const unsigned long long frameBytes = static_cast<unsigned long long>(frames.rows) * frames.cols *
                                          frames.channels * (frames.bitsAllocated / 8);
    if (frames.count > maxFrames) frames.count = maxFrames;
    // GDCM decodes every frame at once: the whole buffer must fit the limits.
    const unsigned long long all = frameBytes * std::max(1u, dims[2]);
    const unsigned long long allPixels = static_cast<unsigned long long>(frames.rows) * frames.cols * std::max(1u, dims[2]);
    if (allPixels > GetMaxImagePixels()) {
        error = "DICOM frames of " + std::to_string(allPixels) + " pixels in all exceed the pixel limit of " +
                std::to_string(GetMaxImagePixels()) + " (PIXMILL_MAX_IMAGE_PIXELS)";
        return false;
    }
    if (all > GetMaxAllocationBytes()) {
        error = "DICOM pixel data exceeds the allocation limit (PIXMILL_MAX_ALLOCATION_BYTES)";
        return false;
    }
    const unsigned long long length = image.GetBufferLength();
    if (length < frameBytes * frames.count || length > all + 64) {
        error = "DICOM pixel data does not match the image size";
        return false;
    }
    if (length > capacity) {
        error = "DICOM pixel data exceeds the allocation limit (PIXMILL_MAX_ALLOCATION_BYTES)";
        return false;
    }
    bool decoded = false;
    try {
        decoded = image.GetBuffer(destination);
    } catch (...) {
    }
    frames.data = destination;
    if (!decoded) {
        error = "DICOM pixel data can't be decoded (truncated, or a compression GDCM does not read)";
        return false;
    }
    return true;
}

double StoredValue(const Frames& frames, const char* frame, std::size_t index) {
    switch (frames.bitsAllocated) {
    case 8:
        return frames.isSigned ? static_cast<double>(static_cast<std::int8_t>(frame[index]))
                               : static_cast<double>(static_cast<std::uint8_t>(frame[index]));
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, frame + 2 * index, 2);
        if (!frames.isSigned) return v;
        return static_cast<std::int16_t>(v);
    }
    default: {
        std::uint32_t v;
        std::memcpy(&v, frame + 4 * index, 4);
        return frames.isSigned ? static_cast<double>(static_cast<std::int32_t>(v)) : static_cast<double>(v);
    }
    }
}

// MONOCHROME1 shows low values bright: mirror them within the rescaled range
// of the stored bits, so that our display (high is bright) shows the same.
void RescaledRange(const Frames& frames, double& low, double& high) {
    const int bits = frames.bitsStored > 0 && frames.bitsStored <= frames.bitsAllocated ? frames.bitsStored : frames.bitsAllocated;
    const double span = std::ldexp(1.0, bits);
    const double storedLow = frames.isSigned ? -span / 2 : 0.0;
    const double storedHigh = frames.isSigned ? span / 2 - 1 : span - 1;
    low = storedLow * frames.slope + frames.intercept;
    high = storedHigh * frames.slope + frames.intercept;
    if (low > high) std::swap(low, high);
}

bool MakeFrame(const Frames& frames, unsigned index, CImage& image, std::string& error) {
    const int rows = static_cast<int>(frames.rows), cols = static_cast<int>(frames.cols);
    SampleArray samples = MakeSamples(rows, cols, frames.channels, error);
    if (!samples) return false;
    const std::size_t pixels = static_cast<std::size_t>(rows) * cols;
    const std::size_t frameBytes = pixels * frames.channels * (frames.bitsAllocated / 8);
    const char* frame = frames.data + index * frameBytes;
    double low = 0, high = 0;
    RescaledRange(frames, low, high);
    for (int r = 0; r < rows; ++r) {
        float* out = samples.get()[r];
        for (int c = 0; c < cols; ++c)
            for (int k = 0; k < frames.channels; ++k) {
                const std::size_t pixel = static_cast<std::size_t>(r) * cols + c;
                const std::size_t at = frames.planar ? k * pixels + pixel : pixel * frames.channels + k;
                double v = StoredValue(frames, frame, at) * frames.slope + frames.intercept;
                if (frames.monochrome1) v = low + high - v;
                out[c * frames.channels + k] = static_cast<float>(v);
            }
    }
    Adopt(image, std::move(samples), rows, cols, frames.channels == 3 ? COLOR_RGB : COLOR_GREY, frames.type,
          FORMAT_DICOM);
    return true;
}

// GDCM's build stops the process (assertions) on some malformed files that no
// check beforehand catches, so it parses and decodes in a child process: a
// file that stops GDCM is refused, and the caller's process goes on. The child
// writes into shared memory and leaves with _exit.
struct Outcome {
    bool ok = false;
    char error[256] = {};
    Frames frames;
    bool hasWindow = false;
    double centre = 0, width = 0;
    bool hasInstance = false;
    long long instance = 0;
};

class SharedMemory {
public:
    explicit SharedMemory(std::size_t bytes) : bytes_(bytes) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~SharedMemory() {
        if (data_) ::munmap(data_, bytes_);
    }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    char* data() const { return data_; }
    std::size_t size() const { return bytes_; }

private:
    std::size_t bytes_;
    char* data_;
};

void DecodeInChild(Bytes file, unsigned maxFrames, bool pixels, Outcome& outcome, char* destination, std::size_t capacity) {
    std::string error;
    gdcm::ImageReader reader;
    if (!Parse(file, reader, error)) {
        std::snprintf(outcome.error, sizeof outcome.error, "%s", error.c_str());
        return;
    }
    const gdcm::DataSet& dataSet = reader.GetFile().GetDataSet();
    double value = 0;
    if (FirstNumber(dataSet, 0x0020, 0x0013, value)) {
        outcome.hasInstance = true;
        outcome.instance = static_cast<long long>(value);
    }
    if (!pixels) {
        outcome.ok = true;
        return;
    }
    if (!Decode(reader, outcome.frames, maxFrames, destination, capacity, error)) {
        std::snprintf(outcome.error, sizeof outcome.error, "%s", error.c_str());
        return;
    }
    outcome.hasWindow = FirstNumber(dataSet, 0x0028, 0x1050, outcome.centre) &&
                        FirstNumber(dataSet, 0x0028, 0x1051, outcome.width) && outcome.width > 0;
    outcome.ok = true;
}

// The decoder's frames (in `data`) and what the file says, or an error.
bool DecodeIsolated(Bytes file, unsigned maxFrames, bool pixels, Outcome& result, SharedMemory& data,
                    std::string& error) {
    // The structure is walked here, in our process, before GDCM sees the file.
    error = dicom::CheckStructure(file);
    if (!error.empty()) return false;
    Outcome* outcome = nullptr;
    {
        SharedMemory shared(sizeof(Outcome));
        if (!shared.data() || (pixels && !data.data())) {
            error = "no memory for the DICOM decoder";
            return false;
        }
        outcome = new (shared.data()) Outcome();
        const pid_t child = ::fork();
        if (child < 0) {
            error = "can't start the DICOM decoder";
            return false;
        }
        if (child == 0) {
            // GDCM and its codecs talk on stderr; our refusal says what matters.
            const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
            DecodeInChild(file, maxFrames, pixels, *outcome, data.data(), data.size());
            ::_exit(0);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) {
            error = "the DICOM library stopped on this file (signal " + std::to_string(WTERMSIG(status)) + ")";
            return false;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error = "the DICOM decoder failed";
            return false;
        }
        result = *outcome;
    }
    if (!result.ok) {
        error = result.error;
        return false;
    }
    if (pixels) result.frames.data = data.data();
    return true;
}

std::size_t DecoderCapacity(Bytes) {
    // Room for what the limits allow; only the pages the decoder writes are taken.
    return static_cast<std::size_t>(std::min<unsigned long long>(GetMaxAllocationBytes(), 1ull << 40));
}

bool ReadDicom(Bytes file, CImage& image, const ReadRequest& request, std::string& error) {
    SharedMemory data(DecoderCapacity(file));
    Outcome outcome;
    if (!DecodeIsolated(file, 1, true, outcome, data, error)) return false;
    const Frames& frames = outcome.frames;
    if (!MakeFrame(frames, 0, image, error)) return false;
    if (request.info) {
        request.info->bitsPerSample = frames.bitsStored;
        if (outcome.hasWindow) {
            double centre = outcome.centre;
            if (frames.monochrome1) {
                double low = 0, high = 0;
                RescaledRange(frames, low, high);
                centre = low + high - centre;
            }
            request.info->hasWindow = true;
            request.info->windowCenter = static_cast<float>(centre);
            request.info->windowWidth = static_cast<float>(outcome.width);
        }
    }
    return true;
}

}  // namespace

bool ReadDicomFrames(Bytes file, std::deque<CImage>& frames, std::string& error) {
    SharedMemory data(DecoderCapacity(file));
    Outcome outcome;
    if (!DecodeIsolated(file, 100000, true, outcome, data, error)) return false;
    frames.clear();
    for (unsigned i = 0; i < outcome.frames.count; ++i) {
        frames.emplace_back();
        if (!MakeFrame(outcome.frames, i, frames.back(), error)) return false;
    }
    return true;
}

bool DicomInstanceNumber(Bytes file, long long& number) {
    SharedMemory none(0);
    Outcome outcome;
    std::string error;
    if (!DecodeIsolated(file, 1, false, outcome, none, error) || !outcome.hasInstance) return false;
    number = outcome.instance;
    return true;
}

const Entry kDicomEntry{FORMAT_DICOM, "DICOM", ".dcm", &ProbeDicom, &ReadDicom, nullptr};

}  // namespace pixmill::codec
