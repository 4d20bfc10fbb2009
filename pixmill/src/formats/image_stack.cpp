// CVolume::ReadImageStack: the pages of a TIFF, the frames of a DICOM file or
// the files of a DICOM series folder, as the slices of a volume.
#include "formats/dicom/dicom.h"
#include "formats/common/file_bytes.h"
#include "formats/tiff/tiff.h"

#include "pixmill/image.h"
#include "pixmill/settings.h"
#include "pixmill/volume.h"

#include "framework/message.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

using pixmill::formats::FileBytes;

constexpr const char* kCaller = "ReadImageStack: ";

// The probe gets at most kProbeBytes; the min is needed because first() must not be asked for more
// than the file holds.
bool IsDicom(const FileBytes& file) {
    const auto bytes = file.bytes();
    return pixmill::codec::kDicomEntry.probe(bytes.first(std::min(bytes.size(), pixmill::codec::kProbeBytes)));
}

// Picks the decoder by content, not by the file's name. `file` owns the bytes that the decoders
// read, so it has to stay open until they return.
bool ReadFile(const char* path, std::deque<CImage>& slices, std::string& error) {
    FileBytes file(path);
    if (!file.IsOpen()) {
        error = file.Error();
        return false;
    }
    const auto head = file.bytes().first(std::min(file.bytes().size(), pixmill::codec::kProbeBytes));
    if (pixmill::codec::kTiffEntry.probe(head)) return pixmill::codec::ReadTiffPages(file.bytes(), slices, error);
    if (pixmill::codec::kDicomEntry.probe(head)) return pixmill::codec::ReadDicomFrames(file.bytes(), slices, error);
    error = "not a TIFF or DICOM file";
    return false;
}

// Works in two rounds: the first keeps just the path and instance number of each DICOM file, the
// second opens the files again in sorted order and decodes them. Decoded frames thus pile up in
// slice order. Subfolders are not entered.
bool ReadSeries(const std::filesystem::path& folder, std::deque<CImage>& slices, std::string& error) {
    struct Member {
        std::string path;
        std::optional<long long> instance;
    };
    std::vector<Member> members;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failure)) {
        // DICOMDIR is a DICOM medium's index, itself in DICOM format but without a picture to
        // read.
        if (!entry.is_regular_file(failure) || entry.path().filename() == "DICOMDIR") continue;
        FileBytes file(entry.path().c_str());
        if (!file.IsOpen() || !IsDicom(file)) continue;
        long long number = 0;
        Member member{entry.path().string(), std::nullopt};
        if (pixmill::codec::DicomInstanceNumber(file.bytes(), number)) member.instance = number;
        members.push_back(std::move(member));
        // Tested while listing, so a huge folder is given up at the first file over the limit,
        // before any pixels are decoded.
        if (members.size() > static_cast<std::size_t>(CVolume::kMaxSlices)) {
            error = "the folder holds more than " + std::to_string(CVolume::kMaxSlices) + " DICOM files";
            return false;
        }
    }
    // A folder that can't be opened yields no entries, so this test has to come before the one for
    // an empty list.
    if (failure) {
        error = "can't list the folder: " + failure.message();
        return false;
    }
    if (members.empty()) {
        error = "the folder holds no DICOM files";
        return false;
    }
    // Numbers are used only if every file has one. Mixing the two keys could go in a circle: with
    // a = 3, b unnumbered and c = 1, a precedes b and b precedes c by path, yet c precedes a by
    // number, and std::sort needs a consistent order.
    const bool numbered = std::all_of(members.begin(), members.end(), [](const Member& m) { return m.instance.has_value(); });
    std::sort(members.begin(), members.end(), [numbered](const Member& a, const Member& b) {
        // Equal numbers fall through to the path, so the result doesn't depend on the order in
        // which the folder was listed.
        if (numbered && *a.instance != *b.instance) return *a.instance < *b.instance;
        return a.path < b.path;
    });
    unsigned long long bytes = 0;
    for (const Member& member : members) {
        std::deque<CImage> frames;
        if (!ReadFile(member.path.c_str(), frames, error)) {
            error = member.path + ": " + error;
            return false;
        }
        for (CImage& frame : frames) {
            // The cast comes first so the product is formed in 64 bits. A frame of 512 rows of 512
            // samples adds 1048576 bytes, and the total runs over the whole series.
            bytes += static_cast<unsigned long long>(frame.rows) * frame.RowLength() * sizeof(float);
            if (bytes > GetMaxAllocationBytes()) {
                error = "the series exceeds the allocation limit (PIXMILL_MAX_ALLOCATION_BYTES)";
                return false;
            }
            slices.emplace_back();
            // Swapping the pointers moves the samples without copying them and leaves each array
            // with one owner.
            std::swap(slices.back().data, frame.data);
            slices.back().rows = frame.rows;
            slices.back().cols = frame.cols;
            slices.back().color = frame.color;
            slices.back().type = frame.type;
            slices.back().format = frame.format;
        }
    }
    return true;
}

}  // namespace

// Everything is read and checked in `read` first, so a failure returns 0 with the volume's old
// slices still in place.
int CVolume::ReadImageStack(const char* path) {
    std::deque<CImage> read;
    std::string error;
    std::error_code failure;
    // A path that doesn't exist is not a directory, so it goes to ReadFile, which reports that it
    // can't be opened.
    const bool folder = path && std::filesystem::is_directory(path, failure);
    const bool ok = !path ? (error = "no path", false)
                    : folder ? ReadSeries(path, read, error)
                             : ReadFile(path, read, error);
    // The limit in ReadSeries counts files, but one file can hold many frames, so the slices are
    // counted again here.
    if (ok && read.size() > static_cast<std::size_t>(kMaxSlices)) error = "more than " + std::to_string(kMaxSlices) + " slices";
    // Each slice is compared with the first, whose size and colour the volume takes over below.
    if (ok && error.empty())
        for (const CImage& slice : read)
            if (slice.rows != read.front().rows || slice.cols != read.front().cols || slice.color != read.front().color) {
                error = "the slices differ in size or colour";
                break;
            }
    if (!ok || !error.empty() || read.empty()) {
        fw::MessageBox(std::string(kCaller) + (error.empty() ? "no slices" : error));
        return 0;
    }
    const int count = static_cast<int>(read.size());
    auto made = std::make_unique<CImage[]>(static_cast<std::size_t>(count));
    for (int z = 0; z < count; ++z) {
        CImage& slice = made[static_cast<std::size_t>(z)];
        std::swap(slice.data, read[static_cast<std::size_t>(z)].data);
        slice.rows = read[z].rows;
        slice.cols = read[z].cols;
        slice.color = read[z].color;
        slice.type = read[z].type;
        slice.format = read[z].format;
    }
    // release() gives up the array, so this must follow the loop that fills it. There is at least
    // one slice by now, which makes slices[0] valid below.
    ReplaceSlices(made.release(), count);
    rows = slices[0].rows;
    cols = slices[0].cols;
    color = slices[0].color;
    type = slices[0].type;
    // The volume is marked as a stack, while each slice keeps the format of the file it came from.
    format = VOLUME_STACK;
    return 1;
}
