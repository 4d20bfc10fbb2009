/*
 * Keeps strokes on two stacks, done and undone, and moves whole strokes between them. Record fills
 * the stroke on top of the done stack until EndStroke closes it, and the open flag decides whether
 * the next Record extends that stroke or starts another.
 */
#include "seed_history.h"

void SeedHistory::Record(int label, const std::vector<Point>& points) {
    if (points.empty() && label != SEED_CLEAR) return;
    if (!open_) {
        done_.emplace_back();
        // A new edit makes the undone strokes unreachable.
        undone_.clear();
        open_ = true;
    }
    SeedStroke& stroke = done_.back();
    // Only the last entry is merged into, so the order of painting and erasing survives replay.
    if (stroke.empty() || stroke.back().label != label || label == SEED_CLEAR) stroke.push_back({label, {}});
    stroke.back().points.insert(stroke.back().points.end(), points.begin(), points.end());
}

void SeedHistory::EndStroke() {
    if (!open_) return;
    open_ = false;
    SeedStroke& stroke = done_.back();
    bool empty = true;
    for (const SeedOperation& operation : stroke) empty = empty && operation.points.empty() && operation.label != SEED_CLEAR;
    if (empty) done_.pop_back();
}

bool SeedHistory::Undo() {
    EndStroke();
    if (done_.empty()) return false;
    undone_.push_back(std::move(done_.back()));
    done_.pop_back();
    return true;
}

bool SeedHistory::Redo() {
    EndStroke();
    // If a stroke was open, Record has already emptied this stack, so Redo returns false.
    if (undone_.empty()) return false;
    done_.push_back(std::move(undone_.back()));
    undone_.pop_back();
    return true;
}
