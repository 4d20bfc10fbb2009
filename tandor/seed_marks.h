#pragma once
// The drawing of the seed marks. Every seed is marked by the small ellipse of
// the view's drawing, in pure red (object) or pure green (background),
// background marks over object marks. A seed listed twice looks the same as
// one listed once, so the marks are drawn once per seeded pixel and only where
// they can show: a long painting session holds hundreds of thousands of seeds.

#include "mylist.h"

#include <QRect>


namespace gui {
class CPaintDC;
}

// Marks the seeds whose marks reach `visible` (view coordinates), an image
// pixel p lying at view point p * multiply / divide.
void DrawSeedMarks(gui::CPaintDC& dc, const PointList& objectSeeds, const PointList& backgroundSeeds, QRect visible,
                   int multiply, int divide);
