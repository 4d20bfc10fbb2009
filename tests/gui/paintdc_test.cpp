// The QPainter drawing surface: bitmaps through StretchDIBits.

#include "gui/paintdc.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

// Builds a 40-byte BITMAPINFOHEADER followed by a colour table of 4 zero bytes per entry, which a
// test may fill in.
std::vector<std::uint8_t> InfoHeader(int width, int height, int bitCount, int colours) {
    std::vector<std::uint8_t> info(40 + 4 * static_cast<std::size_t>(colours), 0);
    auto put32 = [&](std::size_t at, std::int32_t v) {
        // Least significant byte first. The unsigned cast keeps the bit pattern of a negative
        // value: -2 becomes FE FF FF FF.
        for (int i = 0; i < 4; ++i) info[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
    };
    put32(0, 40);
    put32(4, width);
    put32(8, height);
    // One plane, then the bit count. Both are 16-bit fields whose high bytes stay zero.
    info[12] = 1;
    info[14] = static_cast<std::uint8_t>(bitCount);
    put32(32, colours);
    return info;
}

QImage Canvas() {
    QImage canvas(8, 8, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    return canvas;
}

}  // namespace

TEST(PaintDCTest, DrawsBottomUpTwentyFourBitRowsStretched) {
    // 2 x 2: stored rows bottom-up, blue-green-red, padded to 8 bytes.
    const std::uint8_t bits[] = {
        255, 0, 0,   0, 255, 0,   0, 0,  // image row 1: blue, green
        0, 0, 255,   255, 255, 255, 0, 0,  // image row 0: red, white
    };
    const auto info = InfoHeader(2, 2, 24, 0);
    QImage canvas = Canvas();
    {
        // The inner scope ends the painter before the canvas is read.
        QPainter painter(&canvas);
        gui::CPaintDC dc(painter);
        // Returns the number of rows drawn. Each source pixel covers 2 x 2 canvas pixels from (2,
        // 2) to (5, 5), so image row 0 fills canvas rows 2 and 3.
        EXPECT_EQ(dc.StretchDIBits(2, 2, 4, 4, 0, 0, 2, 2, bits, info.data(), DibColorUse::RgbColors, RasterOp::SrcCopy), 2);
    }
    EXPECT_EQ(canvas.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(4, 2), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.pixel(2, 4), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(5, 5), qRgb(0, 255, 0));
    // This pixel and (6, 6) lie just outside the target and must stay black.
    EXPECT_EQ(canvas.pixel(1, 1), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(6, 6), qRgb(0, 0, 0));
}

TEST(PaintDCTest, DrawsEightBitPixelsThroughTheColourTable) {
    auto info = InfoHeader(3, 1, 8, 256);
    // Table entries are stored blue, green, red, so red is at offset 2 and blue at offset 0.
    info[40 + 4 * 7 + 2] = 200;  // entry 7: red 200
    info[40 + 4 * 9 + 0] = 50;   // entry 9: blue 50
    // Three one-byte pixels, padded to a row of four.
    const std::uint8_t bits[] = {7, 9, 0, 0};
    QImage canvas = Canvas();
    {
        QPainter painter(&canvas);
        gui::CPaintDC dc(painter);
        EXPECT_EQ(dc.StretchDIBits(0, 0, 3, 1, 0, 0, 3, 1, bits, info.data(), DibColorUse::RgbColors, RasterOp::SrcCopy), 1);
    }
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(200, 0, 0));
    EXPECT_EQ(canvas.pixel(1, 0), qRgb(0, 0, 50));
}

TEST(PaintDCTest, RefusesWhatItCannotDraw) {
    const std::uint8_t bits[16] = {};
    // Zero width, negative height, 16-bit pixels and 4-bit pixels: each must draw no row and
    // return 0.
    const std::array<std::vector<std::uint8_t>, 4> headers = {
        InfoHeader(0, 2, 24, 0), InfoHeader(2, -2, 24, 0), InfoHeader(2, 2, 16, 0), InfoHeader(2, 2, 4, 16)};
    QImage canvas = Canvas();
    QPainter painter(&canvas);
    gui::CPaintDC dc(painter);
    for (const auto& info : headers)
        EXPECT_EQ(dc.StretchDIBits(0, 0, 2, 2, 0, 0, 2, 2, bits, info.data(), DibColorUse::RgbColors, RasterOp::SrcCopy), 0);
    EXPECT_EQ(dc.StretchDIBits(0, 0, 2, 2, 0, 0, 2, 2, nullptr, headers[0].data(), DibColorUse::RgbColors, RasterOp::SrcCopy), 0);
}

TEST(PaintDCTest, EllipseCoversTheRectangleWithoutItsRightAndBottomEdges) {
    QImage canvas = Canvas();
    {
        QPainter painter(&canvas);
        gui::CPaintDC dc(painter);
        dc.SelectPen(QPen(QColor(255, 0, 0), 1));
        dc.Ellipse(3, 3, 5, 5);
    }
    // Compares in both directions: the four pixels at x and y 3 to 4 must be red, and no other
    // pixel may be.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(canvas.pixel(x, y) == qRgb(255, 0, 0), x >= 3 && x < 5 && y >= 3 && y < 5) << x << "," << y;
}
