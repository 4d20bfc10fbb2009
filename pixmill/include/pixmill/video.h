#pragma once
// CVideo: a sequence of frames of one size, stored as an AVI file or as an
// MPJ sequence (the MPJ image layout with a frame count, frames back to back).
//
// Reading:
//   CVideo video;
//   if (video.OpenVideo("clip.avi")) {           // frame 0 is loaded
//       for (int i = 1; i < video.frames; ++i) video.GetNextFrame(nullptr);
//       video.CloseVideo();
//   }
//
// Writing:
//   CVideo out("out.mpj", rows, cols, 10, VIDEO_MPJ, PIXEL_UINT8, COLOR_GREY);
//   for (...) out.WriteCurrentFrame(&image);
//   out.CloseVideo();                            // the file appears here
//
// Sequences that the editing operations make (Extract, Reduce, Superpose,
// VideoFromImages, VideoFromYUV) go to new uniquely named files "temp<time>....avi"
// in the video temporary directory (pixmill/settings.h) and are returned closed.

#include "framework/object.h"
#include "pixmill/export.h"

#include <cstdio>
#include <memory>
#include <string>

class CFile;

class CDib;
class CImage;

namespace avi {
class File;
class Stream;
class FrameReader;
struct FileInfo;
}  // namespace avi

class CVideo;

// A new MPJ sequence made of the image files "<prefix><n><suffix>", n = first ... last.
PIXMILL_API CVideo* VideoFromImages(const char* prefix, int first, int last, const char* suffix);
// A new colour AVI sequence made of a raw planar YUV file (chroma 0: 4:2:0,
// 1: 4:2:2; half: frames of half the size); null on failure.
PIXMILL_API CVideo* VideoFromYUV(const char* path, int rows, int cols, int frames, int chroma, int half);

// Container codes (`format` of a sequence).
enum VideoFormat : int {
    VIDEO_NONE = 0,
    VIDEO_MPJ = 4,
    VIDEO_AVI = 5,
};

class PIXMILL_API CVideo : public CObject {
    FW_DECLARE_DYNCREATE(CVideo)

public:
    static constexpr int kNameSize = 100;       // `name` holds at most 99 characters
    static constexpr int kGreyTableSize = 256;  // entries of a frame table by default

    int rows;
    int cols;
    int frames;
    int format;       // VideoFormat
    int type;         // pixel type of an MPJ sequence; 4 for an AVI file
    int color;        // 0 grey frames, 1 colour frames
    int frame_bytes;  // bytes of one MPJ frame
    CImage* frame_image;  // the current frame; owned
    CDib* dib;            // display bitmap of the current frame; owned
    std::FILE* file;      // the MPJ sequence file while it is open
    int current;          // current frame; writing an AVI file: the next frame's index
    char name[kNameSize];
    std::unique_ptr<avi::File> avi_file;
    avi::Stream* avi_stream;  // owned by avi_file
    std::unique_ptr<avi::FileInfo> avi_info;
    std::unique_ptr<avi::FrameReader> frame_reader;

    CVideo();
    // Creates the sequence file (format VIDEO_AVI or VIDEO_MPJ) for writing;
    // it replaces any file of that name when the sequence is closed. On
    // failure (after a message) the object stays as the default constructor
    // leaves it.
    CVideo(const char* path, int rows, int cols, int frames, int format, int type, int color);
    ~CVideo() override;  // closes the sequence if it is still open
    CVideo(const CVideo&) = delete;
    CVideo& operator=(const CVideo&) = delete;

    // Opens an AVI file or an MPJ sequence and loads frame 0; 1 or 0.
    int OpenVideo(const char* path);
    // Ends reading or writing; 1, or 0 when a written file could not be completed.
    int CloseVideo();

    // Frame operations; `table` (tableSize entries), when given, is the grey
    // table through which an MPJ frame's display bitmap is made. 1 or 0.
    int GetFrame(int index, const int* table = nullptr, int tableSize = kGreyTableSize);
    int GetNextFrame(const int* table = nullptr, int tableSize = kGreyTableSize);
    int GetPreviousFrame(const int* table = nullptr, int tableSize = kGreyTableSize);

    // Appends `image` (of the sequence's size) as the next frame; 1 or 0.
    int WriteCurrentFrame(const CImage* image);
    // One MPJ frame at the current position of `file`, from or into the image's samples.
    int read_mpj_frame(CImage* image);
    int write_mpj_frame(const CImage* image);

    // Copies the sequence into a new file of the given kind; 1 or 0.
    int WriteVideo(const char* path, int format, int color, int normalize, int type);
    // Writes every frame as the image file "<prefix><i + start><suffix>".
    void ImagesFromVideo(const char* prefix, int start, const char* suffix, int format, int type);

    // New sequences in temporary files, owned by the caller; null on failure.
    CVideo* Extract(int first, int last, int top_row, int left_col, int nrows, int ncols);
    CVideo* Reduce(int factor, int method);
    CVideo* Superpose(const char* path);

private:
    friend CVideo* VideoFromImages(const char*, int, int, const char*);
    friend CVideo* VideoFromYUV(const char*, int, int, int, int, int);

    // A new sequence in a temporary file, and its end: closed and handed to
    // the caller when everything went well, else removed.
    static std::unique_ptr<CVideo> MakeTemporary(int nrows, int ncols, int nframes, int fmt, int ptype, int pcolor);
    static CVideo* FinishTemporary(std::unique_ptr<CVideo> video, bool ok);

    bool SetName(const char* path);
    bool IsWriting() const;
    int OpenAvi(const char* path);
    int OpenMpj(const char* path);
    int LoadAviFrame(int index);
    int LoadMpjFrame(int index, const int* table, int tableSize);
    void RebuildMpjDib(const int* table, int tableSize);
    void UseFrameBits(const unsigned char* packed);
    void KeepFrameBits();
    void ReleaseFrame();
    void Discard();  // drops a file being written

    std::unique_ptr<CFile> pending_;  // MPJ writing: the file that becomes `name` on closing
    bool writeFailed_ = false;
    bool dibBorrowsFrame_ = false;  // dib->bits is the decoder's frame buffer
};

