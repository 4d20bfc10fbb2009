#pragma once
// The painted seeds of a document as strokes, so that a stroke can be taken
// back and brought again. A stroke is what one drag of the mouse did: a run of
// operations, each adding seeds of one label or erasing the seeds under the
// brush. The seed lists are what replaying the done strokes in order gives.
//
//   SeedHistory history;
//   history.Record(SEED_OBJECT, points);   // while the button is held
//   history.EndStroke();                   // button up
//   history.Undo();                        // the stroke moves to the redo side

#include "point.h"

#include <cstddef>
#include <vector>

// Operation labels beside SEED_OBJECT and SEED_BACKGROUND.
constexpr int SEED_ERASE = -1;  // removes every seed on the points given
constexpr int SEED_CLEAR = -2;  // removes every seed (Clear Seeds)

struct SeedOperation {
    int label = 0;
    std::vector<Point> points;
};

using SeedStroke = std::vector<SeedOperation>;

class SeedHistory {
public:
    // Appends to the open stroke, opening one when none is; consecutive
    // operations of the same label share one entry.
    void Record(int label, const std::vector<Point>& points);
    // Closes the open stroke; an empty one is dropped.
    void EndStroke();
    bool StrokeOpen() const { return open_; }

    bool CanUndo() const { return !done_.empty(); }
    bool CanRedo() const { return !undone_.empty(); }
    // Both close an open stroke first; false when there was nothing to move.
    bool Undo();
    bool Redo();

    const std::vector<SeedStroke>& Done() const { return done_; }
    std::size_t UndoneCount() const { return undone_.size(); }

private:
    std::vector<SeedStroke> done_;
    std::vector<SeedStroke> undone_;
    bool open_ = false;
};
