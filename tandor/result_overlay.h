#pragma once
// How a cut is shown over the image: object pixels in their own colours,
// background pixels dimmed and tinted, and thin lines where a labelling
// changes from one pixel to the next (the object's outline, the regions'
// boundaries), one screen pixel wide at every zoom.

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <span>

class CDib;
class QPainter;

// The displayed bitmap with every background pixel (mask 0) at a third of
// its brightness plus a blue tint: what the view shows in place of the bitmap.
QImage MakeResultImage(const CDib& display, std::span<const std::uint8_t> mask);

// Lines between horizontally or vertically adjacent pixels whose labels
// differ, for the pixels whose view area meets `visible`; pixel p covers the
// view area from p * multiply / divide. Zoomed out, a changing pixel is marked.
void DrawLabelEdges(QPainter& painter, std::span<const std::uint8_t> labels, int cols, int rows, QRect visible,
                    int multiply, int divide, const QColor& colour);
void DrawLabelEdges(QPainter& painter, std::span<const std::int32_t> labels, int cols, int rows, QRect visible,
                    int multiply, int divide, const QColor& colour);
