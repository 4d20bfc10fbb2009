/*
 * Checks how an image allocates, copies and changes its samples, mostly on images of a few pixels
 * with the expected values worked out by hand. The layout tag decides the row length: grey has one
 * sample per pixel, colour three side by side, and another value gets no sample array. Samples are
 * floats whatever the type tag says, so the tests write them directly and compare them exactly.
 * The constructor takes rows, columns, layout, format and type in that order, often as bare
 * numbers.
 */
#include "pixmill/image.h"

#include "kestrel/kestrel.h"
#include "recorder.h"

#include <string>

#include <gtest/gtest.h>

TEST(CImage, DefaultIsEmptyFloatMpj) {
    CImage image;
    EXPECT_EQ(image.rows, 0);
    EXPECT_EQ(image.cols, 0);
    EXPECT_EQ(image.color, 0);
    EXPECT_EQ(image.type, 6);
    EXPECT_EQ(image.format, 4);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.mag, nullptr);
    EXPECT_EQ(image.GetRuntimeClass(), &CImage::classCImage);
    EXPECT_STREQ(CImage::classCImage.m_lpszClassName, "CImage");
    // The lookup by name must give the class's own record, not an equal copy.
    EXPECT_EQ(CRuntimeClass::FromName("CImage"), &CImage::classCImage);
}

// For three columns a colour row has 3 * 3 = 9 samples and a grey one 3. New samples start at
// zero, which later tests build on.
TEST(CImage, FiveIntegerConstructorAllocatesByLayout) {
    struct Case { int color; bool hasData; int rowLength; } cases[] = {{1, true, 9}, {0, true, 3}, {5, false, 0}};
    for (const Case& c : cases) {
        CImage image(2, 3, c.color, 3, 4);
        EXPECT_EQ(image.data != nullptr, c.hasData);
        EXPECT_EQ(image.RowLength(), c.rowLength);
        if (!c.hasData) continue;
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < c.rowLength; ++i) EXPECT_EQ(image.data[r][i], 0.0f);
    }
}

// One negative size sets both to 0, so 3 x -1 becomes 0 x 0, while a plain 0 x 7 keeps its 7
// columns and raises no message.
TEST(CImage, EmptySizesOwnNoArraysAndNegativeSizesAreRefused) {
    struct Case {
        int rows, cols, color;
        bool negative;
    } cases[] = {{0, 0, COLOR_GREY, false}, {0, 0, COLOR_RGB, false}, {0, 7, COLOR_GREY, false},
                 {7, 0, COLOR_RGB, false},  {-2, 3, COLOR_GREY, true}, {3, -1, COLOR_RGB, true},
                 {-1, -1, COLOR_GREY, true}, {-5, 0, COLOR_RGB, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        // Must exist before the image, whose constructor reports the negative size.
        testing_support::MessageRecorder recorder;
        CImage image(c.rows, c.cols, c.color, FORMAT_PGM, PIXEL_UINT8);
        EXPECT_EQ(image.data, nullptr);
        EXPECT_EQ(image.rows, c.negative ? 0 : c.rows);
        EXPECT_EQ(image.cols, c.negative ? 0 : c.cols);
        EXPECT_EQ(image.color, c.color);
        if (c.negative) {
            ASSERT_EQ(recorder.messages().size(), 1u);
            EXPECT_NE(recorder.messages()[0].find("negative"), std::string::npos) << recorder.messages()[0];
        } else {
            // The streamed messages()[0] is evaluated only if the check fails, when there is a
            // message to show.
            EXPECT_TRUE(recorder.messages().empty()) << recorder.messages()[0];
        }
        const CImage copy(&image);
        EXPECT_EQ(copy.data, nullptr);
        EXPECT_EQ(copy.rows, image.rows);
        EXPECT_EQ(copy.cols, image.cols);
    }
}

// Each plane is copied into an array of its own, and one the source lacks stays null.
TEST(CImage, CopyIsDeepAndKeepsOnlyPresentPlanes) {
    CImage source(2, 2, 0, 1, 4);
    source.mag = make_2D_float_array(2, 2);
    source.mag[1][1] = 5.0f;
    source.data[0][1] = 7.0f;
    CImage copy(&source);
    ASSERT_NE(copy.mag, nullptr);
    EXPECT_NE(copy.mag, source.mag);
    EXPECT_EQ(copy.mag[1][1], 5.0f);
    EXPECT_EQ(copy.dir, nullptr);
    copy.data[0][1] = 1.0f;
    EXPECT_EQ(source.data[0][1], 7.0f);
    CImage assigned;
    assigned = source;
    EXPECT_EQ(assigned.data[0][1], 7.0f);
    // Self-assignment must not free the samples it is about to copy.
    assigned = assigned;
    EXPECT_EQ(assigned.data[0][1], 7.0f);
    // A layout other than grey or colour has no samples to copy.
    source.color = 5;
    CImage unknown(&source);
    EXPECT_EQ(unknown.data, nullptr);
    EXPECT_NE(unknown.mag, nullptr);
}

// The lowest byte goes to the first sample: 0x40 is 64, 0x80 is 128 and 0xFF is 255. The argument
// type picks the overload, so 3.5f is stored as it is.
TEST(CImage, SetPixelPackedColour) {
    CImage colour(1, 1, 1, 3, 4);
    colour.SetPixel(0, 0, 0xFF8040u);
    EXPECT_EQ(colour.data[0][0], 64.0f);
    EXPECT_EQ(colour.data[0][1], 128.0f);
    EXPECT_EQ(colour.data[0][2], 255.0f);
    CImage grey(1, 1, 0, 3, 4);
    grey.SetPixel(0, 0, 0xFF8040u);
    // A grey image takes the mean, 64 + 128 + 255 = 447 times a third. The float constant is
    // spelled out because the comparison is exact.
    EXPECT_EQ(grey.data[0][0], 447.0f * 0.33333334f);
    grey.SetPixel(0, 0, 3.5f);
    EXPECT_EQ(grey.data[0][0], 3.5f);
}

// The middle sample becomes (4 - 2) / (6 - 2) = 0.5. A constant image has a range of zero to
// divide by, so it gets the low bound instead.
TEST(CImage, NormalizeStretchesAndConstantGivesLow) {
    CImage image(1, 3, 0, 1, 6);
    image.data[0][0] = 2;
    image.data[0][1] = 4;
    image.data[0][2] = 6;
    image.Normalize(0, 1);
    EXPECT_EQ(image.data[0][0], 0.0f);
    EXPECT_EQ(image.data[0][1], 0.5f);
    EXPECT_EQ(image.data[0][2], 1.0f);
    EXPECT_EQ(image.type, 4);
    CImage flat(2, 2, 0, 1, 6);
    flat.Normalize(10, 20);
    EXPECT_EQ(flat.data[1][1], 10.0f);
    CImage empty;
    empty.Normalize(0, 1);
    // The type tag changes even when there are no samples.
    EXPECT_EQ(empty.type, 4);
}

// The reversed table shows that samples are looked up: 3.9 is cut to 3 and gives 255 - 3 = 252.
TEST(CImage, WindowCenterTruncatesIntoTable) {
    int table[256];
    for (int i = 0; i < 256; ++i) table[i] = 255 - i;
    CImage image(1, 2, 0, 1, 4);
    image.data[0][0] = 3.9f;
    image.data[0][1] = 200.0f;
    image.WindowCenter(table);
    EXPECT_EQ(image.data[0][0], 252.0f);
    EXPECT_EQ(image.data[0][1], 55.0f);
}

// The samples run from 1 to 6, so the second pixel holds 4, 5 and 6, one for each plane. The
// caller supplies planes of matching size.
TEST(CImage, ComputeRGBSplitsChannels) {
    CImage colour(1, 2, 1, 2, 4);
    for (int i = 0; i < 6; ++i) colour.data[0][i] = static_cast<float>(i + 1);
    CImage r(1, 2, 0, 1, 4), g(1, 2, 0, 1, 4), b(1, 2, 0, 1, 4);
    colour.ComputeRGB(&r, &g, &b);
    EXPECT_EQ(r.data[0][1], 4.0f);
    EXPECT_EQ(g.data[0][1], 5.0f);
    EXPECT_EQ(b.data[0][1], 6.0f);
}
