// A photograph as PNG or JPEG goes through tandor-presegment and tandor-cut
// with the same result, byte for byte, as its PPM conversion by ImageMagick.
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::ReadBytes;
using testing_support::Run;
using testing_support::TempDir;

const std::string kCut = std::string(TANDOR_BINARY_DIR) + "/tools/tandor-cut/tandor-cut";
const std::string kPresegment = std::string(TANDOR_BINARY_DIR) + "/tools/tandor-presegment/tandor-presegment";

int RunIn(const TempDir& dir, const std::string& command) {
    return Run("cd '" + dir.path().string() + "' && " + command + " >/dev/null 2>&1");
}

TEST(Photographs, PngAndJpegCutLikeTheirPpmConversion) {
    TempDir dir;
    // The rose, three times its size: a real photograph's noise and edges.
    ASSERT_EQ(RunIn(dir, "/usr/bin/convert rose: -resize 300% photo.png"), 0);
    ASSERT_EQ(RunIn(dir, "/usr/bin/convert rose: -resize 300% -quality 90 photo.jpg"), 0);
    ASSERT_EQ(RunIn(dir, "/usr/bin/convert photo.png photo_png.ppm && /usr/bin/convert photo.jpg photo_jpg.ppm"), 0);
    testing_support::WriteText(dir.file("seeds.txt"), "100 60 1\n110 70 1\n5 5 2\n200 130 2\n");
    for (const std::string kind : {"png", "jpg"}) {
        SCOPED_TRACE(kind);
        const std::string photo = "photo." + kind, ppm = "photo_" + kind + ".ppm";
        ASSERT_EQ(RunIn(dir, kPresegment + " " + photo + " -n 300 -o " + kind + "_s.bmp"), 0);
        ASSERT_EQ(RunIn(dir, kPresegment + " " + ppm + " -n 300 -o " + kind + "_ppm_s.bmp"), 0);
        EXPECT_EQ(ReadBytes(dir.file(kind + "_s.bmp")), ReadBytes(dir.file(kind + "_ppm_s.bmp")));
        // The companion written as PNG holds the same regions as the BMP one.
        ASSERT_EQ(RunIn(dir, kPresegment + " " + photo + " -n 300 -o " + kind + "_s.png"), 0);
        ASSERT_EQ(RunIn(dir, kCut + " " + photo + " seeds.txt --presegmented " + kind + "_s.png -o " + kind + ".bmp"), 0);
        ASSERT_EQ(RunIn(dir, kCut + " " + ppm + " seeds.txt --presegmented " + kind + "_ppm_s.bmp -o " + kind + "_ppm.bmp"), 0);
        const auto result = ReadBytes(dir.file(kind + ".bmp"));
        EXPECT_GT(result.size(), 1000u);
        EXPECT_EQ(result, ReadBytes(dir.file(kind + "_ppm.bmp")));
    }
}

}  // namespace
