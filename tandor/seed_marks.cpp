/*
 * Draws seed marks by stamping a small learnt pixel pattern instead of calling the ellipse once
 * per seed. The pattern is taken from a scratch image, the seeds are reduced to flags for the
 * image pixels near the visible rectangle, and the flagged pixels are stamped into a transparent
 * image that is drawn in one call. The work after collecting therefore depends on the visible
 * area, not on the length of the seed lists.
 */
#include "seed_marks.h"

#include "gui/paintdc.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// One pixel of a mark, as an offset from the seed's view point.
struct MarkPixel {
    int dx;
    int dy;
    QRgb colour;
};

// The pixels that the drawing surface's ellipse puts around a seed's view
// point, learnt from the surface itself so that a mark looks as it always did.
std::vector<MarkPixel> LearnMark(const QPen& pen, const QBrush& brush) {
    constexpr int kSize = 16;
    constexpr int kCentre = kSize / 2;
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image's pixels are read below.
        QPainter painter(&image);
        gui::CPaintDC dc(painter);
        dc.SelectPen(pen);
        dc.SelectBrush(brush);
        dc.Ellipse(kCentre - 1, kCentre - 1, kCentre + 1, kCentre + 1);
    }
    std::vector<MarkPixel> mark;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) != 0) mark.push_back({x - kCentre, y - kCentre, pixel});
        }
    return mark;
}

}  // namespace

void DrawSeedMarks(gui::CPaintDC& dc, const PointList& objectSeeds, const PointList& backgroundSeeds, QRect visible,
                   int multiply, int divide) {
    if (visible.isEmpty() || multiply < 1 || divide < 1) return;
    if (objectSeeds.IsEmpty() && backgroundSeeds.IsEmpty()) return;
    // The marks are filled with the surface's brush, which the view leaves as it starts.
    const QBrush brush = dc.SelectBrush(QBrush());
    // SelectBrush hands back the brush it replaces, so a blank one is selected just to learn the
    // current brush, which is then put back.
    dc.SelectBrush(brush);
    const std::vector<MarkPixel> objectMark = LearnMark(QPen(QColor(255, 0, 0), 1, Qt::SolidLine), brush);
    const std::vector<MarkPixel> backgroundMark = LearnMark(QPen(QColor(0, 255, 0), 1, Qt::SolidLine), brush);

    // Image pixels whose marks can reach the visible rectangle (a mark spans a
    // pixel or two around its point).
    constexpr int kMarkReach = 3;
    const QRect area = visible.adjusted(-kMarkReach, -kMarkReach, kMarkReach, kMarkReach);
    // Division drops the remainder, so one more pixel is taken on each side. At 2:1 with a visible
    // left of 100, the area starts at 97 and x0 is 47.
    const int x0 = std::max(0, area.left() * divide / multiply - 1);
    const int y0 = std::max(0, area.top() * divide / multiply - 1);
    const int x1 = area.right() * divide / multiply + 1;
    const int y1 = area.bottom() * divide / multiply + 1;
    if (x0 > x1 || y0 > y1) return;
    // Which pixels of that range hold seeds of which label.
    constexpr std::uint8_t kObject = 1;
    constexpr std::uint8_t kBackground = 2;
    const auto width = static_cast<std::size_t>(x1 - x0 + 1);
    // One byte per image pixel in range. Repeated seeds set the same bit again, and a pixel seeded
    // with both labels keeps both bits.
    std::vector<std::uint8_t> flags(width * static_cast<std::size_t>(y1 - y0 + 1), 0);
    const auto collect = [&](const PointList& seeds, std::uint8_t flag) {
        for (const Point& p : seeds) {
            if (p.x < x0 || p.x > x1 || p.y < y0 || p.y > y1) continue;
            flags[static_cast<std::size_t>(p.y - y0) * width + static_cast<std::size_t>(p.x - x0)] |= flag;
        }
    };
    collect(objectSeeds, kObject);
    collect(backgroundSeeds, kBackground);

    QImage marks(visible.size(), QImage::Format_ARGB32);
    marks.fill(Qt::transparent);
    bool any = false;
    const auto paint = [&](std::uint8_t flag, const std::vector<MarkPixel>& mark) {
        for (int y = y0; y <= y1; ++y) {
            const std::uint8_t* row = flags.data() + static_cast<std::size_t>(y - y0) * width;
            // Stamping positions are relative to the visible rectangle's corner, which is the
            // origin of the marks image.
            const int qy = y * multiply / divide - visible.top();
            for (int x = x0; x <= x1; ++x) {
                if (!(row[x - x0] & flag)) continue;
                const int qx = x * multiply / divide - visible.left();
                for (const MarkPixel& m : mark) {
                    const int px = qx + m.dx;
                    const int py = qy + m.dy;
                    // A seed just outside the view may still show part of its mark, so clipping is
                    // done for each mark pixel, not for each seed.
                    if (px < 0 || py < 0 || px >= marks.width() || py >= marks.height()) continue;
                    // The colour replaces what is there without blending, so the later paint call
                    // wins where marks overlap.
                    reinterpret_cast<QRgb*>(marks.scanLine(py))[px] = m.colour;
                    any = true;
                }
            }
        }
    };
    paint(kObject, objectMark);
    paint(kBackground, backgroundMark);
    if (any) dc.painter().drawImage(visible.topLeft(), marks);
}
