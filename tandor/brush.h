#pragma once
// The square seed brush and the pixels a drag covers with it.
//
//   Brush brush(7);                          // offsets -3..3 on both axes
//   brush.Stamp({10, 20});                   // 49 points, x offset outer, y inner
//   brush.Segment({10, 20}, {30, 20});       // the gap between two mouse positions
//                                            // filled, then the stamp at {30, 20}

#include "point.h"

#include <vector>

class Brush {
public:
    static constexpr int kMinSize = 1;
    static constexpr int kMaxSize = 63;
    static constexpr int kDefaultSize = 7;

    // Sizes are odd; an even or out-of-range size is taken to the odd one below, within range.
    explicit Brush(int size = kDefaultSize);
    int Size() const { return 2 * reach_ + 1; }
    // The next odd size up or down, within range.
    static int Larger(int size);
    static int Smaller(int size);

    // Every pixel of the brush centred on `centre`, x offset outer, y offset inner.
    std::vector<Point> Stamp(Point centre) const;
    // The pixels that a drag from `from` to `to` adds: along the digital line
    // between them, at each position strictly between, the brush pixels the
    // previous position did not cover; then the whole stamp at `to`. So a fast
    // drag leaves no gap, and a move to the same place stamps it again.
    std::vector<Point> Segment(Point from, Point to) const;

private:
    int reach_;
};
