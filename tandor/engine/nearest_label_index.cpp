/*
 * Answers nearest-distance queries with a tree of bounding boxes laid out in one array. The
 * constructor copies the means, indexes the finite ones and lets Build partition order_ in place,
 * after which boxes and ranges stay fixed. SetLabel then changes only label_ and the counts from a
 * leaf up to the root. Nearest gives Search a bound that shrinks as closer points turn up, so a
 * query reflects the labels set before it.
 */
#include "nearest_label_index.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int LEAF_SIZE = 8;

// The absolute difference as the engine computes it: float subtraction, then
// widened for the double sum.
inline double AxisGap(float a, float b) { return static_cast<double>(std::fabs(a - b)); }

}  // namespace

NearestLabelIndex::NearestLabelIndex(const std::vector<float>& red, const std::vector<float>& green,
                                     const std::vector<float>& blue) {
    const auto count = red.size();
    coords_.resize(count * 3);
    leafOf_.assign(count, -1);
    label_.assign(count, NONE);
    for (std::size_t i = 0; i < count; ++i) {
        const float c[3] = {red[i], green[i], blue[i]};
        coords_[3 * i] = c[0];
        coords_[3 * i + 1] = c[1];
        coords_[3 * i + 2] = c[2];
        // A mean that is not finite is never nearer than the start distance,
        // so such a region can be left out.
        if (std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]))
            order_.push_back(static_cast<std::int32_t>(i));
    }
    if (order_.empty()) return;
    // Doubling keeps the leaf count a power of two, so every leaf sits at the same depth: 20
    // points get 4 leaves of 5 in an array of 7 nodes.
    int leaves = 1;
    while (leaves * LEAF_SIZE < static_cast<int>(order_.size())) leaves *= 2;
    nodes_.resize(static_cast<std::size_t>(2 * leaves - 1));
    Build(0, 0, static_cast<int>(order_.size()));
}

// Reorders only order_[begin, end), so a node's range stays contiguous and covers both children's.
void NearestLabelIndex::Build(int node, int begin, int end) {
    Node& n = nodes_[static_cast<std::size_t>(node)];
    n.begin = begin;
    n.end = end;
    n.count[0] = n.count[1] = 0;
    for (int axis = 0; axis < 3; ++axis) {
        n.low[axis] = INFINITY;
        n.high[axis] = -INFINITY;
    }
    for (int k = begin; k < end; ++k) {
        const float* c = &coords_[3 * static_cast<std::size_t>(order_[static_cast<std::size_t>(k)])];
        for (int axis = 0; axis < 3; ++axis) {
            n.low[axis] = std::min(n.low[axis], c[axis]);
            n.high[axis] = std::max(n.high[axis], c[axis]);
        }
    }
    const std::size_t left = 2 * static_cast<std::size_t>(node) + 1;
    if (left >= nodes_.size()) {
        for (int k = begin; k < end; ++k) leafOf_[static_cast<std::size_t>(order_[static_cast<std::size_t>(k)])] = node;
        return;
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (n.high[a] - n.low[a] > n.high[axis] - n.low[axis]) axis = a;
    const int middle = begin + (end - begin) / 2;
    // Points equal to the median may land on either side; Search prunes by the boxes, not by a
    // splitting plane, so it still finds them. The comparison is a valid ordering because NaN
    // means were left out.
    std::nth_element(order_.begin() + begin, order_.begin() + middle, order_.begin() + end,
                     [this, axis](std::int32_t a, std::int32_t b) {
                         return coords_[3 * static_cast<std::size_t>(a) + axis] <
                                coords_[3 * static_cast<std::size_t>(b) + axis];
                     });
    Build(static_cast<int>(left), begin, middle);
    Build(static_cast<int>(left + 1), middle, end);
}

void NearestLabelIndex::SetLabel(int region, Label label) {
    const auto index = static_cast<std::size_t>(region - 1);
    const Label old = label_[index];
    if (old == label) return;
    label_[index] = label;
    // A region left out of the tree starts at -1: its label is stored, but no count changes.
    int node = leafOf_[index];
    while (node >= 0) {
        Node& n = nodes_[static_cast<std::size_t>(node)];
        if (old != NONE) --n.count[old];
        if (label != NONE) ++n.count[label];
        // From node 5 the walk goes to 2, then 0, then ends.
        node = node == 0 ? -1 : (node - 1) / 2;
    }
}

double NearestLabelIndex::Distance(const float* a, const float* b) {
    return AxisGap(a[0], b[0]) + AxisGap(a[1], b[1]) + AxisGap(a[2], b[2]);
}

double NearestLabelIndex::BoxDistance(const Node& node, const float* query) {
    // Rounding is monotone, so the gap to the box, computed the same way, is
    // never more than the distance to any point inside it.
    double sum = 0.0;
    // With low 10 and high 20 on an axis, a query at 25 adds 5 and one at 15 adds 0.
    for (int axis = 0; axis < 3; ++axis) {
        double gap = 0.0;
        if (query[axis] < node.low[axis])
            gap = AxisGap(node.low[axis], query[axis]);
        else if (query[axis] > node.high[axis])
            gap = AxisGap(query[axis], node.high[axis]);
        sum = sum + gap;
    }
    return sum;
}

// The label must be OBJECT or BACKGROUND, since it indexes count. A region carrying that label
// finds itself, at distance 0, if its mean is finite and limit is positive.
double NearestLabelIndex::Nearest(int region, Label label, double limit) const {
    double best = limit;
    if (nodes_.empty() || nodes_[0].count[label] == 0) return best;
    Search(0, &coords_[3 * static_cast<std::size_t>(region - 1)], label, best);
    return best;
}

void NearestLabelIndex::Search(int node, const float* query, int label, double& best) const {
    const Node& n = nodes_[static_cast<std::size_t>(node)];
    const std::size_t left = 2 * static_cast<std::size_t>(node) + 1;
    if (left >= nodes_.size()) {
        for (int k = n.begin; k < n.end; ++k) {
            const auto point = static_cast<std::size_t>(order_[static_cast<std::size_t>(k)]);
            if (label_[point] != label) continue;
            const double d = Distance(&coords_[3 * point], query);
            if (d < best) best = d;
        }
        return;
    }
    const Node& a = nodes_[left];
    const Node& b = nodes_[left + 1];
    // Infinity rules out a child without the label, as it is never below best.
    double da = a.count[label] > 0 ? BoxDistance(a, query) : INFINITY;
    double db = b.count[label] > 0 ? BoxDistance(b, query) : INFINITY;
    int first = static_cast<int>(left);
    int second = static_cast<int>(left + 1);
    if (db < da) {
        std::swap(da, db);
        std::swap(first, second);
    }
    // The nearer box goes first, so that best may already be lower when the second is tested.
    if (da < best) Search(first, query, label, best);
    if (db < best) Search(second, query, label, best);
}
