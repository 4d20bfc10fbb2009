// GDCM is loaded with the DICOM decoding module, when a DICOM file is first
// read: linking the library, or reading another format, must not load it
// (loading GDCM builds its whole data dictionary).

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

}  // namespace
