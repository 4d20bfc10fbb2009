// libFuzzer target: CDib::Read (the bitmap as stored, whatever its bit count)
// on arbitrary bytes, then what a caller does with the bitmap it read: its
// palette, both sample conversions and a write-back.
#include "fuzz_input.h"

#include "framework/file.h"
#include "kestrel/kestrel.h"
#include "pixmill/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* path = fuzzing::Input().Write(data, size);
    CFile file;
    if (!file.Open(path, CFile::modeRead)) return 0;
    CDib dib;
    const int read = dib.Read(&file);
    file.Close();
    if (!read) return 0;
    dib.BitsPerPixel();
    dib.ColorTable();
    dib.MakePalette();
    int rows = 0, cols = 0, color = 0;
    free_2D_float_array(dib.MakeFloatImage(&rows, &cols, &color));
    // The caller sizes the array from the bitmap's own width and height.
    if (dib.dibWidth > 0 && dib.dibHeight > 0 && static_cast<long long>(dib.dibWidth) * dib.dibHeight <= (1 << 20)) {
        float** samples = make_2D_float_array(dib.dibHeight, 3 * dib.dibWidth);
        dib.MakeKnownFloatImage(samples, 0);
        dib.MakeKnownFloatImage(samples, 1);
        free_2D_float_array(samples);
    }
    CFile out;
    if (out.Open(fuzzing::Input().Scratch().c_str(), CFile::modeCreate | CFile::modeWrite)) dib.Write(&out);
    return 0;
}
