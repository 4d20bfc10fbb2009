#pragma once
// The drawing surface on QPainter: bitmaps through StretchDIBits (8-bit
// paletted and 24-bit, rows bottom-up), plus the pen, brush and ellipse that
// the views draw their marks with. A true-colour device: no palette.

#include "framework/dc.h"

#include <QBrush>
#include <QColor>
#include <QPen>

class QPainter;

namespace gui {

class CPaintDC : public CDC {
public:
    // Draws on `painter`, which the caller keeps alive and positioned (scroll
    // offset, printer page). The brush starts white and the pen black, 1 pixel.
    explicit CPaintDC(QPainter& painter, bool printing = false);
    bool IsPrinting() const { return printing_; }

    int StretchDIBits(int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                      const void* bits, const std::uint8_t* info, DibColorUse usage, RasterOp rop) override;

    // Returns the pen it replaces.
    QPen SelectPen(const QPen& pen);
    QBrush SelectBrush(const QBrush& brush);
    // The ellipse inside the rectangle from (left, top) up to, not including,
    // (right, bottom), outlined with the pen and filled with the brush.
    void Ellipse(int left, int top, int right, int bottom);

    QPainter& painter() { return painter_; }

private:
    QPainter& painter_;
    bool printing_;
    QPen pen_;
    QBrush brush_;
};

}  // namespace gui
