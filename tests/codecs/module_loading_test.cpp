// GDCM is loaded with the DICOM decoding module, when a DICOM file is first
// read, and libtiff with the TIFF module, when a TIFF file is first read or
// written: linking the library, or reading another format, must load neither
// (loading GDCM builds its whole data dictionary; libtiff brings seven more
// libraries to every program's start).

#include "dump.h"

#include "pixmill/image.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(DicomDecoderModule, GdcmLoadsOnlyWhenADicomFileIsRead) {
    testing_support::TempDir dir;
    ASSERT_EQ(testing_support::Run(codecs_test::kPython + " " + codecs_test::kPeers + " case dicom-u8 " + dir.path().string()), 0);
    std::string dicom;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().extension() == ".f") dicom = entry.path().string();
    ASSERT_FALSE(dicom.empty()) << "the peer wrote no DICOM file";

    CImage picture(3, 4, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    ASSERT_TRUE(picture.WriteImage(dir.file("other.ppm").c_str()));
    CImage other;
    ASSERT_TRUE(other.ReadImage(dir.file("other.ppm").c_str()));
    EXPECT_FALSE(testing_support::LibraryMapped("libgdcm")) << "GDCM loaded without a DICOM file";
    EXPECT_FALSE(testing_support::LibraryMapped("libpixmill-dicom-decode"));

    CImage image;
    ASSERT_TRUE(image.ReadImage(dicom.c_str()));
    EXPECT_EQ(image.format, FORMAT_DICOM);
    EXPECT_TRUE(testing_support::LibraryMapped("libpixmill-dicom-decode"));
    EXPECT_TRUE(testing_support::LibraryMapped("libgdcmMSFF"));
}

TEST(TiffModule, LibtiffLoadsOnlyWhenATiffFileIsWrittenOrRead) {
    testing_support::TempDir dir;
    CImage picture(5, 3, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    for (int r = 0; r < picture.rows; ++r)
        for (int i = 0; i < picture.RowLength(); ++i) picture.data[r][i] = static_cast<float>((r * 31 + i * 7) % 256);
    ASSERT_TRUE(picture.WriteImage(dir.file("other.ppm").c_str()));
    CImage other;
    ASSERT_TRUE(other.ReadImage(dir.file("other.ppm").c_str()));
    EXPECT_FALSE(testing_support::LibraryMapped("libtiff")) << "libtiff loaded without a TIFF file";
    EXPECT_FALSE(testing_support::LibraryMapped("libpixmill-tiff"));

    picture.format = FORMAT_TIFF;
    ASSERT_TRUE(picture.WriteImage(dir.file("picture.tif").c_str()));
    EXPECT_TRUE(testing_support::LibraryMapped("libpixmill-tiff"));
    EXPECT_TRUE(testing_support::LibraryMapped("libtiff"));
    CImage image;
    ASSERT_TRUE(image.ReadImage(dir.file("picture.tif").c_str()));
    EXPECT_EQ(image.format, FORMAT_TIFF);
    ASSERT_EQ(image.rows, picture.rows);
    ASSERT_EQ(image.cols, picture.cols);
    for (int r = 0; r < picture.rows; ++r)
        for (int i = 0; i < picture.RowLength(); ++i) ASSERT_EQ(image.data[r][i], picture.data[r][i]) << r << " " << i;
}

}  // namespace
