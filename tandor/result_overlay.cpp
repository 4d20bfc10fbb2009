/*
 * Shows a mask or labelling over an image in two independent ways. One builds a new image from the
 * bitmap and a mask, keeping object pixels and darkening the rest; the other strokes the borders
 * between unequal labels straight onto a painter. Both first check that the number of labels is
 * exactly columns times rows, and otherwise give a null image or draw nothing. Labels and masks
 * run row by row from the top, without padding.
 */
#include "result_overlay.h"

#include "pixmill/dib.h"

#include <QLine>
#include <QPainter>
#include <QVector>

#include <algorithm>

namespace {

constexpr int kTintBlue = 60;  // added to a dimmed background pixel's blue

// Compares each pixel only with its right and lower neighbours, so a border is found once, by the
// pixel to its left or above it. The last row and column have no such neighbour, so the image's
// outer rim gets no line.
template <typename Label>
void DrawEdges(QPainter& painter, std::span<const Label> labels, int cols, int rows, QRect visible, int multiply,
               int divide, const QColor& colour) {
    if (cols <= 0 || rows <= 0 || labels.size() != static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows))
        return;
    // The range starts one pixel early because a line belongs to the pixel before it: at 3:1 with
    // a visible left of 15, x0 is 4, whose right side lies at view x 15.
    const int x0 = std::max(0, visible.left() * divide / multiply - 1);
    const int y0 = std::max(0, visible.top() * divide / multiply - 1);
    const int x1 = std::min(cols - 1, visible.right() * divide / multiply + 1);
    const int y1 = std::min(rows - 1, visible.bottom() * divide / multiply + 1);
    if (x0 > x1 || y0 > y1) return;
    const auto at = [&](int x, int y) {
        return labels[static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(x)];
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (multiply > divide) {
        // Zoomed in: a line along the shared side of two pixels.
        QVector<QLine> lines;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const Label here = at(x, y);
                if (x + 1 < cols && at(x + 1, y) != here) {
                    // At 3:1, a change between pixels 4 and 5 in row 2 gives a line at x 15 from y
                    // 6 to y 8; the -1 stops it short of the next row.
                    const int vx = (x + 1) * multiply / divide;
                    lines.append(QLine(vx, y * multiply / divide, vx, (y + 1) * multiply / divide - 1));
                }
                if (y + 1 < rows && at(x, y + 1) != here) {
                    const int vy = (y + 1) * multiply / divide;
                    lines.append(QLine(x * multiply / divide, vy, (x + 1) * multiply / divide - 1, vy));
                }
            }
        }
        painter.setPen(QPen(colour, 0));
        painter.drawLines(lines);
    } else {
        // At or below one screen pixel per image pixel: the pixels where the label changes.
        QVector<QPoint> points;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const Label here = at(x, y);
                // One point serves both directions here. At 1:2, pixels 4 and 5 both land on view
                // x 2, so neighbouring changes can share a point.
                if ((x + 1 < cols && at(x + 1, y) != here) || (y + 1 < rows && at(x, y + 1) != here))
                    points.append(QPoint(x * multiply / divide, y * multiply / divide));
            }
        }
        painter.setPen(QPen(colour, 0));
        painter.drawPoints(points.constData(), static_cast<int>(points.size()));
    }
    painter.restore();
}

}  // namespace

QImage MakeResultImage(const CDib& display, std::span<const std::uint8_t> mask) {
    const int width = display.dibWidth;
    const int height = display.dibHeight;
    if (!display.bits || width <= 0 || height <= 0 ||
        mask.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return {};
    const bool colour = display.bytesPerPixel == 3;
    for (int y = 0; y < height; ++y) {
        // The bitmap is stored bottom-up, blue, green, red (or one grey index).
        const std::uint8_t* in = display.bits + static_cast<std::size_t>(display.rowBytes) * (height - 1 - y);
        // The mask is stored top-down, so it takes y as it is while the bitmap row is counted from
        // the end.
        const std::uint8_t* object = mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int r, g, b;
            if (colour) {
                b = in[3 * x];
                g = in[3 * x + 1];
                r = in[3 * x + 2];
            } else {
                r = g = b = in[x];
            }
            // A white pixel (255, 255, 255) becomes (85, 85, 145). With this tint blue cannot pass
            // 145; the limit matters only if kTintBlue is raised above 170.
            if (!object[x]) {
                r /= 3;
                g /= 3;
                b = std::min(255, b / 3 + kTintBlue);
            }
            out[x] = qRgb(r, g, b);
        }
    }
    return image;
}

void DrawLabelEdges(QPainter& painter, std::span<const std::uint8_t> labels, int cols, int rows, QRect visible,
                    int multiply, int divide, const QColor& colour) {
    DrawEdges(painter, labels, cols, rows, visible, multiply, divide, colour);
}

void DrawLabelEdges(QPainter& painter, std::span<const std::int32_t> labels, int cols, int rows, QRect visible,
                    int multiply, int divide, const QColor& colour) {
    DrawEdges(painter, labels, cols, rows, visible, multiply, divide, colour);
}
