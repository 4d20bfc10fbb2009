/*
 * Checks that an image's extent follows its size, whether the image is default-made, read from a
 * file, left by a failed read or built from numbers. The bounds are inclusive: right is width - 1
 * and bottom is height - 1, so an empty image has -1 there and contains not even (0, 0).
 */
#include "myimage.h"
#include "recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

TEST(MyImage, DefaultHasAnEmptyExtent) {
    MyImage image;
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.bottom, -1);
    EXPECT_EQ(image.right, -1);
    EXPECT_FALSE(image.Contains(Point(0, 0)));
    EXPECT_EQ(image.GetRuntimeClass(), &CImage::classCImage);
}

TEST(MyImage, ReadSetsTheExtent) {
    testing_support::TempDir dir;
    const std::string path = dir.file("five_by_three.pgm");
    // The header gives the width first, and 5 x 3 one-byte samples need the 15 bytes after it.
    std::string bytes = "P5\n5 3\n255\n" + std::string(15, '\x10');
    testing_support::WriteText(path, bytes);
    MyImage image;
    ASSERT_EQ(image.Read(path), 1);
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.right, 4);
    EXPECT_EQ(image.bottom, 2);
    EXPECT_EQ(image.left, 0);
    EXPECT_EQ(image.top, 0);
    EXPECT_TRUE(image.Contains(Point(4, 2)));
    EXPECT_TRUE(image.Contains(Point(0, 0)));
    EXPECT_FALSE(image.Contains(Point(5, 0)));
    EXPECT_FALSE(image.Contains(Point(0, 3)));
    EXPECT_FALSE(image.Contains(Point(-1, 0)));
}

TEST(MyImage, FailedReadLeavesAnEmptyExtent) {
    testing_support::MessageRecorder recorder;
    MyImage image;
    EXPECT_EQ(image.Read("/nonexistent/folder/none.pgm"), 0);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.bottom, -1);
    EXPECT_FALSE(recorder.messages().empty());
}

TEST(MyImage, FiveIntegerConstructorSetsTheExtent) {
    MyImage image(3, 5, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.right, 4);
    EXPECT_EQ(image.bottom, 2);
    ASSERT_NE(image.data, nullptr);
    // The last sample of the last row: 5 pixels of 3 samples fill columns 0 to 14.
    EXPECT_EQ(image.data[2][14], 0.0f);
}
