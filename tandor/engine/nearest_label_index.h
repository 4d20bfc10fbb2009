#pragma once
// Smallest mean-colour distance from a region to the regions that carry a given
// label, the labels changing as the graph-cut passes decide regions.
//
// A k-d tree over every region's mean colour, built once, with a count of
// labelled points per subtree; a query prunes subtrees without points of the
// label and those whose box is already farther than the best distance found.
// The distance is the engine's own: the sum, in double, of the absolute float
// differences of the three means, so the minimum found is exactly the minimum
// of a search over every labelled region.
//
//   NearestLabelIndex index(meanRed, meanGreen, meanBlue);
//   index.SetLabel(3, NearestLabelIndex::OBJECT);
//   double d = index.Nearest(7, NearestLabelIndex::OBJECT, 768.0);  // < 768 or 768

#include <cstdint>
#include <vector>

class NearestLabelIndex {
public:
    enum Label : std::int8_t { NONE = -1, OBJECT = 0, BACKGROUND = 1 };

    // Point i is region i + 1; all three arrays have one mean per region.
    NearestLabelIndex(const std::vector<float>& red, const std::vector<float>& green, const std::vector<float>& blue);

    void SetLabel(int region, Label label);

    // The least distance from `region` to a region labelled `label`, when it is
    // below `limit`; otherwise `limit`.
    double Nearest(int region, Label label, double limit) const;

private:
    struct Node {
        float low[3];
        float high[3];
        std::int32_t begin;  // range of `order_`
        std::int32_t end;
        std::int32_t count[2];  // labelled points below, by label
    };

    void Build(int node, int begin, int end);
    void Search(int node, const float* query, int label, double& best) const;
    static double Distance(const float* a, const float* b);
    static double BoxDistance(const Node& node, const float* query);

    std::vector<float> coords_;         // 3 per region
    std::vector<std::int32_t> order_;   // regions (0-based) by tree position
    std::vector<std::int32_t> leafOf_;  // leaf node of every region, -1 if not indexed
    std::vector<Label> label_;
    std::vector<Node> nodes_;           // implicit binary tree, children 2i+1 and 2i+2
};
