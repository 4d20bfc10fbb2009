// DICOM through GDCM: GDCM parses and decodes (uncompressed and the
// compressed transfer syntaxes it has codecs for); this file turns the
// decoded frame into samples with the modality rescale applied.
#include "formats/dicom/dicom.h"
#include "formats/dicom/dicom_decoder.h"
#include "formats/dicom/dicom_layout.h"
#include "module_loader.h"

#include "pixmill/settings.h"


#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <new>
#include <type_traits>
#include <cstdlib>
#include <cstring>

namespace pixmill::codec {

namespace {

using dicom::DecodeFunction;
using dicom::Frames;
using dicom::kDecoderEntryName;
using dicom::kDecoderModuleName;
using dicom::Outcome;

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
// writes into shared memory (an Outcome, see dicom_decoder.h) and leaves with
// _exit.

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

// The decoder's entry, from the module loaded once, for the life of the
// process; null (with the reason) when the module can't be loaded.
DecodeFunction LoadDecoder(std::string& why) {
    static std::string failure;
    static const auto function = reinterpret_cast<DecodeFunction>(
        LoadModuleEntry(kDecoderModuleName, kDecoderEntryName, "DICOM decoding", failure));
    why = failure;
    return function;
}

// The decoder's frames (in `data`) and what the file says, or an error.
bool DecodeIsolated(Bytes file, unsigned maxFrames, bool pixels, Outcome& result, SharedMemory& data,
                    std::string& error) {
    // The structure is walked here, in our process, before GDCM sees the file.
    error = dicom::CheckStructure(file);
    if (!error.empty()) return false;
    // Loaded here, before the fork, so that each child finds GDCM in place.
    const DecodeFunction decode = LoadDecoder(error);
    if (!decode) return false;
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
#ifdef PIXMILL_FUZZING
            // GDCM's assertions are refused by design: they must not count
            // as the fuzzer's crashes (a sanitizer report still does).
            std::signal(SIGABRT, SIG_DFL);
#endif
            decode(file.data(), file.size(), maxFrames, pixels, outcome, data.data(), data.size());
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
