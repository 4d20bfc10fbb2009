// CVolume: the two descriptions and what they refuse, the three-axis
// smoothing against the one-line pass, and the Hessian eigenvalue planes.

#include "pixmill/filters.h"
#include "pixmill/image.h"
#include "pixmill/volume.h"
#include "pixmill/settings.h"

#include "kestrel/kestrel.h"
#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::MessageRecorder;
using testing_support::TempDir;
using testing_support::WriteBytes;
using testing_support::WriteText;
using Bytes = std::vector<unsigned char>;

std::string RawDescription(const std::string& file, int nbf, int row, int col, int size) {
    return "V2\nfile=" + file + "\nnbf=" + std::to_string(nbf) + "\nrow=" + std::to_string(row) +
           "\ncol=" + std::to_string(col) + "\nsize=" + std::to_string(size) + "\n";
}

std::string SeriesDescription(const std::string& directory, const std::string& prefix, long long start,
                              long long end, const std::string& suffix) {
    return "V1\ndirectory=" + directory + "\nprefix=" + prefix + "\nstart slice=" + std::to_string(start) +
           "\nend slice=" + std::to_string(end) + "\nsuffix=" + suffix + "\n";
}

void WriteSlice(const std::string& path, int rows, int cols, float value) {
    CImage slice(rows, cols, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) slice.data[r][c] = value + c;
    ASSERT_EQ(slice.WriteImage(path.c_str()), 1);
}

TEST(VolumeRead, SeriesDescriptionReadsTheNumberedFiles) {
    TempDir dir;
    MessageRecorder messages;
    for (int n : {4, 5, 6, 7, 8}) WriteSlice(dir.file(std::string("s").append(std::to_string(n)).append(".pgm")), 2, 3, 10.0f * n);
    WriteText(dir.file("series.vol"), SeriesDescription(dir.path().string(), "s", 5, 7, ".pgm"));
    CVolume volume;
    ASSERT_EQ(volume.ReadVolume(dir.file("series.vol").c_str()), 1);
    EXPECT_EQ(volume.format, VOLUME_SERIES);
    EXPECT_EQ(volume.nslices, 3);
    EXPECT_EQ(volume.rows, 2);
    EXPECT_EQ(volume.cols, 3);
    EXPECT_EQ(volume.type, PIXEL_UINT8);
    for (int z = 0; z < 3; ++z) EXPECT_EQ(volume.slices[z].data[1][2], 10.0f * (z + 5) + 2) << z;
    EXPECT_TRUE(messages.messages().empty());
}

TEST(VolumeRead, RawDescriptionBySampleCode) {
    TempDir dir;
    MessageRecorder messages;
    struct Case {
        int size, type;
        Bytes data;
        float first, last;
    } cases[] = {
        {2, PIXEL_INT16, {0xFF, 0xFF, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 0x2C, 0x01}, -1.0f, 300.0f},
        {1, PIXEL_UINT8, {255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 255.0f, 11.0f},
        {4, PIXEL_INT32, Bytes(48, 0xFF), -1.0f, -1.0f},
        {40, PIXEL_FLOAT, Bytes(48, 0), 0.0f, 0.0f},
    };
    // Floats: 0.5 first, -2.25 last.
    const float half = 0.5f, last = -2.25f;
    std::memcpy(cases[3].data.data(), &half, 4);
    std::memcpy(cases[3].data.data() + 44, &last, 4);
    cases[3].first = 0.5f;
    cases[3].last = -2.25f;
    for (const Case& test : cases) {
        WriteBytes(dir.file("data.raw"), test.data);
        WriteText(dir.file("raw.vol"), RawDescription(dir.file("data.raw"), 2, 2, 3, test.size));
        CVolume volume;
        ASSERT_EQ(volume.ReadVolume(dir.file("raw.vol").c_str()), 1) << test.size;
        EXPECT_EQ(volume.format, VOLUME_RAW);
        EXPECT_EQ(volume.type, test.type);
        ASSERT_EQ(volume.nslices, 2);
        EXPECT_EQ(volume.slices[0].format, FORMAT_RAW);
        EXPECT_EQ(volume.slices[0].type, test.type);
        EXPECT_EQ(volume.slices[0].data[0][0], test.first) << test.size;
        EXPECT_EQ(volume.slices[1].data[1][2], test.last) << test.size;
    }
    EXPECT_TRUE(messages.messages().empty());
}

TEST(VolumeRead, RefusesWhatItCannotRead) {
    TempDir dir;
    WriteBytes(dir.file("data.raw"), Bytes(24, 0));
    WriteSlice(dir.file("s1.pgm"), 2, 2, 0.0f);
    WriteSlice(dir.file("s2.pgm"), 3, 2, 0.0f);
    const std::string d = dir.path().string();
    const std::string longWord(100, 'w');
    struct Case {
        const char* name;
        std::string description;
        bool message;
    } cases[] = {
        {"neither kind", "V3\n", false},
        {"huge slice count", RawDescription(dir.file("data.raw"), 1000000000, 2, 3, 2), true},
        {"more slices than a volume holds", RawDescription(dir.file("data.raw"), 100001, 1, 1, 1), true},
        {"product past 64 bits", RawDescription(dir.file("data.raw"), 2000000000, 2000000000, 2000000000, 4), true},
        {"negative rows", RawDescription(dir.file("data.raw"), 2, -2, 3, 2), true},
        {"missing data file", RawDescription(dir.file("none.raw"), 2, 2, 3, 2), true},
        {"data shorter than said", RawDescription(dir.file("data.raw"), 3, 2, 3, 2), true},
        {"value of 100 characters", RawDescription(dir.file(longWord), 2, 2, 3, 2), true},
        {"number out of range", "V2\nfile=x\nnbf=99999999999\nrow=2\ncol=3\nsize=2\n", true},
        {"line out of order", "V2\nnbf=2\nfile=x\nrow=2\ncol=3\nsize=2\n", true},
        {"huge series", SeriesDescription(d, "s", -2000000000, 2000000000, ".pgm"), true},
        {"series backwards", SeriesDescription(d, "s", 5, 4, ".pgm"), true},
        {"missing slice file", SeriesDescription(d, "s", 1, 3, ".pgm"), true},
        {"slices of two sizes", SeriesDescription(d, "s", 1, 2, ".pgm"), true},
        {"slice name past 99 characters", SeriesDescription(d, std::string(99 - d.size(), 'p'), 1, 1, ".pgm"), true},
        {"directory of 100 characters", SeriesDescription(std::string(1, '/').append(99, 'd'), "s", 1, 1, ".pgm"), true},
        {"empty suffix", "V1\ndirectory=" + d + "\nprefix=s\nstart slice=1\nend slice=1\nsuffix=\n", true},
    };
    for (const Case& test : cases) {
        MessageRecorder messages;
        WriteText(dir.file("bad.vol"), test.description);
        CVolume volume;
        EXPECT_EQ(volume.ReadVolume(dir.file("bad.vol").c_str()), 0) << test.name;
        EXPECT_EQ(volume.nslices, 0) << test.name;
        EXPECT_EQ(volume.slices, nullptr) << test.name;
        EXPECT_EQ(!messages.messages().empty(), test.message) << test.name;
    }
    MessageRecorder messages;
    CVolume volume;
    EXPECT_EQ(volume.ReadVolume(dir.file("none.vol").c_str()), 0);
    EXPECT_EQ(volume.ReadV1Volume(dir.file("none.vol").c_str()), 0);  // silent when called directly
    EXPECT_EQ(messages.messages(), std::vector<std::string>{"Can't open file"});
}

TEST(VolumeRead, SlicesOverTheLibraryLimitsAreRefusedNamingTheLimit) {
    TempDir dir;
    MessageRecorder messages;
    for (int n : {1, 2}) WriteSlice(dir.file(std::string("s").append(std::to_string(n)).append(".pgm")), 4, 5, 1.0f);
    WriteText(dir.file("series.vol"), SeriesDescription(dir.path().string(), "s", 1, 2, ".pgm"));
    WriteBytes(dir.file("data.raw"), Bytes(2 * 4 * 5, 7));
    WriteText(dir.file("raw.vol"), RawDescription(dir.file("data.raw"), 2, 4, 5, 1));
    struct Limit {
        void (*set)(unsigned long long);
        unsigned long long value;
        const char* named;
    } limits[] = {{&SetMaxFramePixels, 19, "PIXMILL_MAX_FRAME_PIXELS"},
                  {&SetMaxAllocationBytes, 4 * 5 * sizeof(float) - 1, "PIXMILL_MAX_ALLOCATION_BYTES"}};
    for (const Limit& limit : limits) {
        for (const char* description : {"series.vol", "raw.vol"}) {
            SCOPED_TRACE(std::string(limit.named) + " " + description);
            limit.set(limit.value);
            messages.clear();
            CVolume volume;
            EXPECT_EQ(volume.ReadVolume(dir.file(description).c_str()), 0);
            ASSERT_FALSE(messages.messages().empty());
            EXPECT_NE(messages.messages().back().find(limit.named), std::string::npos) << messages.messages().back();
            EXPECT_EQ(volume.nslices, 0);
            limit.set(0);
            EXPECT_EQ(volume.ReadVolume(dir.file(description).c_str()), 1);
            EXPECT_EQ(volume.nslices, 2);
        }
    }
}

TEST(VolumeClass, ConstructionAndRuntimeClass) {
    const CVolume empty;
    EXPECT_EQ(empty.nslices, 0);
    EXPECT_EQ(empty.type, PIXEL_FLOAT);
    EXPECT_EQ(empty.format, FORMAT_MPJ);
    EXPECT_EQ(empty.slices, nullptr);
    const CVolume sized(3, 2, 4, COLOR_RGB, VOLUME_RAW, PIXEL_INT16);
    ASSERT_NE(sized.slices, nullptr);
    EXPECT_EQ(sized.slices[2].type, PIXEL_INT16);
    EXPECT_EQ(sized.slices[2].format, FORMAT_MPJ);
    EXPECT_EQ(sized.slices[2].data[1][11], 0.0f);  // colour rows hold 3 * cols samples
    std::unique_ptr<CObject> object(CVolume::classCVolume.CreateObject());
    EXPECT_STREQ(object->GetRuntimeClass()->m_lpszClassName, "CVolume");
}

TEST(VolumeSmooth, ImpulseThroughTheSliceAxisPass) {
    float** table = make_2D_float_array(5, 5);
    ga(1.0f, table);
    std::vector<float> line(41, 0.0f);
    line[20] = 1.0f;
    apply_IIR4_filter_z(table, line.data(), 41);
    EXPECT_NEAR(line[20], 0.4635f, 1e-4f);
    EXPECT_NEAR(line[19], 0.2813f, 1e-4f);
    EXPECT_EQ(line[19], line[21]);
    // Short lines follow the same border rules.
    for (int n : {1, 2, 3}) {
        std::vector<float> shortLine(n, 1.0f);
        apply_IIR4_filter_z(table, shortLine.data(), n);
        for (float v : shortLine) EXPECT_TRUE(std::isfinite(v));
    }
    free_2D_float_array(table);
}

CVolume* PatternVolume(int n, int rows, int cols) {
    auto* volume = new CVolume(n, rows, cols, COLOR_GREY, VOLUME_RAW, PIXEL_FLOAT);
    for (int z = 0; z < n; ++z)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                volume->slices[z].data[r][c] = static_cast<float>((z * 7 + r * 3 + c * c) % 23) - 5.5f;
    return volume;
}

TEST(VolumeSmooth, EqualsRowColumnAndSlicePassesOneByOne) {
    for (int n : {1, 3, 9}) {  // short stacks use the border rules as written
        const std::unique_ptr<CVolume> volume(PatternVolume(n, 7, 21));
        const std::unique_ptr<CVolume> smooth(volume->smooth_volume(1.5f));
        ASSERT_NE(smooth, nullptr);
        EXPECT_EQ(smooth->nslices, n);
        float** table = make_2D_float_array(5, 5);
        ga(1.5f, table);
        std::vector<std::unique_ptr<CImage>> planes;
        for (int z = 0; z < n; ++z) {
            const std::unique_ptr<CImage> x(volume->slices[z].apply_IIR4_filter_x(table));
            planes.emplace_back(x->apply_IIR4_filter_y(table));
        }
        std::vector<float> line(n);
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 21; ++c) {
                for (int z = 0; z < n; ++z) line[z] = planes[z]->data[r][c];
                apply_IIR4_filter_z(table, line.data(), n);
                for (int z = 0; z < n; ++z) ASSERT_EQ(smooth->slices[z].data[r][c], line[z]) << n << z << r << c;
            }
        free_2D_float_array(table);
    }
}

TEST(VolumeRidges, FlatPlanesWhereThereIsNoInnerVoxel) {
    CVolume volume(4, 2, 5, COLOR_GREY, VOLUME_RAW, PIXEL_FLOAT);
    volume.slices[1].data[1][2] = 100.0f;
    volume.ridges(1.0f, 0.0f, 0, 0, 0);
    for (int z = 0; z < 4; ++z) {
        for (float** plane : {volume.slices[z].mag, volume.slices[z].dir, volume.slices[z].sigma}) {
            ASSERT_NE(plane, nullptr);
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 5; ++c) EXPECT_EQ(plane[r][c], 0.0f);
        }
    }
    volume.ridges(1.0f, 0.0f, 0, 0, 0);  // again: new planes replace the old ones
}

TEST(VolumeRidges, LinearVolumeHasNoCurvature) {
    const int n = 24;
    CVolume volume(n, n, n, COLOR_GREY, VOLUME_RAW, PIXEL_FLOAT);
    for (int z = 0; z < n; ++z)
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) volume.slices[z].data[r][c] = 2.0f * z - 3.0f * r + 0.5f * c;
    volume.ridges(1.0f, 0.0f, 0, 0, 0);
    for (int z = 9; z < 15; ++z)
        for (int r = 9; r < 15; ++r)
            for (int c = 9; c < 15; ++c) {
                EXPECT_NEAR(volume.slices[z].sigma[r][c], 0.0f, 1e-3f);
                EXPECT_LE(volume.slices[z].mag[r][c], volume.slices[z].dir[r][c]);
                EXPECT_LE(volume.slices[z].dir[r][c], volume.slices[z].sigma[r][c]);
            }
    EXPECT_EQ(volume.slices[0].mag[5][5], 0.0f);  // border slices keep 0
}

TEST(VolumeRidges, NotANumberGivesNoEigenvalues) {
    // Smoothing spreads the NaN through the volume: no inner voxel has a finite Hessian.
    CVolume volume(5, 5, 5, COLOR_GREY, VOLUME_RAW, PIXEL_FLOAT);
    volume.slices[2].data[2][2] = std::nanf("");
    volume.ridges(1.0f, 0.0f, 0, 0, 0);
    for (int z = 1; z < 4; ++z)
        for (int r = 1; r < 4; ++r)
            for (int c = 1; c < 4; ++c)
                for (float** plane : {volume.slices[z].mag, volume.slices[z].dir, volume.slices[z].sigma})
                    EXPECT_TRUE(std::isnan(plane[r][c])) << z << r << c;
    EXPECT_EQ(volume.slices[0].mag[2][2], 0.0f);
}

TEST(VolumeRidges, BrightVoxelIsCurvedAlikeInEveryDirection) {
    const int n = 21;
    CVolume volume(n, n, n, COLOR_GREY, VOLUME_RAW, PIXEL_FLOAT);
    volume.slices[10].data[10][10] = 1000.0f;
    volume.ridges(2.0f, 0.0f, 0, 0, 0);
    const CImage& centre = volume.slices[10];
    EXPECT_GT(centre.mag[10][10], 1.0f);
    EXPECT_NEAR(centre.dir[10][10], centre.mag[10][10], 1e-3f * centre.sigma[10][10]);
    EXPECT_NEAR(centre.sigma[10][10], centre.mag[10][10], 1e-3f * centre.sigma[10][10]);
}

}  // namespace
