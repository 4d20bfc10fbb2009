/*
 * Turns brush sizes and mouse moves into lists of pixels. A size is first made odd and brought
 * within range, then kept as a reach, the number of pixels on each side of the centre. A drag
 * walks a digital line, adds what each step newly uncovers and ends with a full stamp. Points
 * aren't clipped to an image, so coordinates may be negative.
 */
#include "brush.h"

#include <algorithm>
#include <cstdlib>

namespace {
int OddWithin(int size) {
    // Both limits are odd, so stepping down from an even size stays in range: 64 gives 63, 8 gives
    // 7 and 0 gives 1.
    size = std::clamp(size, Brush::kMinSize, Brush::kMaxSize);
    return size % 2 == 0 ? size - 1 : size;
}

bool Covers(Point centre, int reach, Point p) {
    return std::abs(p.x - centre.x) <= reach && std::abs(p.y - centre.y) <= reach;
}
}  // namespace

Brush::Brush(int size) : reach_(OddWithin(size) / 2) {}

int Brush::Larger(int size) { return OddWithin(OddWithin(size) + 2); }
int Brush::Smaller(int size) { return OddWithin(std::max(OddWithin(size) - 2, kMinSize)); }

std::vector<Point> Brush::Stamp(Point centre) const {
    std::vector<Point> points;
    points.reserve(static_cast<std::size_t>(Size()) * static_cast<std::size_t>(Size()));
    for (int i = -reach_; i <= reach_; ++i)
        for (int j = -reach_; j <= reach_; ++j) points.push_back({centre.x + i, centre.y + j});
    return points;
}

std::vector<Point> Brush::Segment(Point from, Point to) const {
    std::vector<Point> points;
    // Bresenham's line from `from` to `to`; the ends are not in between.
    const int dx = std::abs(to.x - from.x);
    const int dy = -std::abs(to.y - from.y);
    const int sx = from.x < to.x ? 1 : -1;
    const int sy = from.y < to.y ? 1 : -1;
    int error = dx + dy;
    Point previous = from;
    Point p = from;
    while (true) {
        if (p == to) break;
        // Taken once so that both tests see the same value; a diagonal step passes both. From (0,
        // 0) to (2, 1) the line visits (1, 1), then (2, 1).
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            p.x += sx;
        }
        if (twice <= dx) {
            error += dx;
            p.y += sy;
        }
        if (p == to) break;
        for (int i = -reach_; i <= reach_; ++i)
            for (int j = -reach_; j <= reach_; ++j) {
                const Point q{p.x + i, p.y + j};
                if (!Covers(previous, reach_, q)) points.push_back(q);
            }
        previous = p;
    }
    const std::vector<Point> stamp = Stamp(to);
    points.insert(points.end(), stamp.begin(), stamp.end());
    return points;
}
