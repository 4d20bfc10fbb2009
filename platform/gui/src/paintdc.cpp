/*
 * Draws bitmaps and ellipses through a QPainter that the device context borrows. A bitmap passes
 * from raw header and pixel bytes through toImage, which turns it into a top-down QImage, and
 * StretchDIBits then scales the chosen part onto the painter. The pen and brush are kept in the
 * context and reach the painter only while an ellipse is drawn. Both drawing calls save and
 * restore the painter, so their settings do not leak into later drawing.
 */
#include "gui/paintdc.h"

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstring>
#include <limits>

namespace gui {

namespace {

constexpr int kInfoHeaderSize = 40;
constexpr int kMaxColours = 256;

std::int32_t readInt32(const std::uint8_t* p) {
    // Little-endian whatever the host, and without any alignment demand on p. The shifts are done
    // unsigned because a top byte of 128 or more would not fit a signed int.
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}

std::uint16_t readUint16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The bitmap as a top-down QImage, or a null image for what we do not draw
// (compressed, top-down, other bit counts, absurd sizes).
QImage toImage(const void* bits, const std::uint8_t* info) {
    // The header starts with its own size, which is checked before the fields at the later offsets
    // are read.
    if (!bits || !info || readInt32(info) < kInfoHeaderSize) return {};
    const std::int32_t width = readInt32(info + 4);
    const std::int32_t height = readInt32(info + 8);
    const int bitCount = readUint16(info + 14);
    const std::int32_t compression = readInt32(info + 16);
    if (width <= 0 || height <= 0 || compression != 0 || (bitCount != 8 && bitCount != 24)) return {};
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 * 4 = 16 bytes, one of them padding.
    const std::int64_t rowBytes = (static_cast<std::int64_t>(width) * bitCount + 31) / 32 * 4;
    if (rowBytes * height > std::numeric_limits<int>::max()) return {};

    const auto* source = static_cast<const std::uint8_t*>(bits);
    if (bitCount == 24) {
        QImage image(width, height, QImage::Format_RGB888);
        if (image.isNull()) return {};
        for (int row = 0; row < height; ++row) {
            // The bottom row is stored first, so image row 0 comes from the last row of the
            // source.
            const std::uint8_t* in = source + rowBytes * (height - 1 - row);
            std::uint8_t* out = image.scanLine(row);
            for (int x = 0; x < width; ++x) {
                // The source holds blue, green, red; Format_RGB888 wants red first.
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        }
        return image;
    }

    int colours = readInt32(info + 32);
    // A count of zero stands for the full 256 colours. The table has 256 entries in either case,
    // so a pixel index past a shorter palette draws black.
    if (colours <= 0 || colours > kMaxColours) colours = kMaxColours;
    QList<QRgb> table(kMaxColours, qRgb(0, 0, 0));
    if (readInt32(info) != kInfoHeaderSize) return {};
    const std::uint8_t* entry = info + kInfoHeaderSize;
    for (int i = 0; i < colours; ++i, entry += 4) table[i] = qRgb(entry[2], entry[1], entry[0]);
    QImage image(width, height, QImage::Format_Indexed8);
    if (image.isNull()) return {};
    image.setColorTable(table);
    for (int row = 0; row < height; ++row) {
        std::memcpy(image.scanLine(row), source + rowBytes * (height - 1 - row), static_cast<std::size_t>(width));
    }
    return image;
}

}  // namespace

CPaintDC::CPaintDC(QPainter& painter, bool printing) : painter_(painter), printing_(printing), pen_(Qt::black, 1), brush_(Qt::white) {}

int CPaintDC::StretchDIBits(int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                            const void* bits, const std::uint8_t* info, DibColorUse /*usage*/, RasterOp /*rop*/) {
    const QImage image = toImage(bits, info);
    if (image.isNull() || srcWidth <= 0 || srcHeight <= 0 || width <= 0 || height <= 0) return 0;
    // The source rectangle counts rows from the bottom of the bitmap.
    const QRect source(srcX, image.height() - srcY - srcHeight, srcWidth, srcHeight);
    painter_.save();
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter_.drawImage(QRect(x, y, width, height), image, source);
    painter_.restore();
    return srcHeight;
}

QPen CPaintDC::SelectPen(const QPen& pen) {
    // The old pen goes back to the caller, who can select it again when done.
    QPen previous = pen_;
    pen_ = pen;
    return previous;
}

QBrush CPaintDC::SelectBrush(const QBrush& brush) {
    QBrush previous = brush_;
    brush_ = brush;
    return previous;
}

void CPaintDC::Ellipse(int left, int top, int right, int bottom) {
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setPen(pen_);
    painter_.setBrush(brush_);
    // Qt's outline covers one pixel past the rectangle's right and bottom edges.
    painter_.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    painter_.restore();
}

}  // namespace gui
