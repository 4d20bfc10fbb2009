// Drawing in place: lines, circles, crosses and fills. Drawing addresses the
// first `cols` samples of a row (grey addressing); points outside the image
// are skipped.
#include "pixmill/image.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

constexpr float kRadiansPerDegree = 0.017453292f;
// Lines with more points than this (and more than any line inside the image)
// are refused rather than given point arrays of unbounded size.
constexpr std::int64_t kLongestLine = std::int64_t{1} << 24;

bool canDraw(const CImage& image) {
    return (image.color == COLOR_GREY || image.color == COLOR_RGB) && image.data && image.rows > 0 && image.cols > 0;
}

bool inside(const CImage& image, std::int64_t r, std::int64_t c) {
    return r >= 0 && r < image.rows && c >= 0 && c < image.cols;
}

}  // namespace

void CImage::DrawLine(int row1, int col1, int row2, int col2, float value) {
    if (!canDraw(*this)) return;
    // Room for any digital line between the ends, 4- or 8-connected.
    const std::int64_t points = std::llabs(static_cast<std::int64_t>(row2) - row1) +
                                std::llabs(static_cast<std::int64_t>(col2) - col1) + 1;
    // A line inside the image never has more than rows + cols points.
    const std::int64_t insideLimit = static_cast<std::int64_t>(rows) + cols;
    if (points > insideLimit && points > kLongestLine) {
        fw::MessageBox("DrawLine: the line is too long");
        return;
    }
    // No digital line between the ends has more points than this, so the
    // arrays need not span the whole image.
    const std::size_t room = static_cast<std::size_t>(points);
    std::vector<int> lineRows, lineCols;
    try {
        lineRows.resize(room);
        lineCols.resize(room);
    } catch (const std::bad_alloc&) {
        fw::MessageBox("DrawLine: not enough memory for the line");
        return;
    }
    int count = 0;
    digiline(row1, col1, row2, col2, lineRows.data(), lineCols.data(), &count);
    if (count < 0 || static_cast<std::size_t>(count) > room) count = 0;
    for (int i = 0; i < count; ++i)
        if (inside(*this, lineRows[static_cast<std::size_t>(i)], lineCols[static_cast<std::size_t>(i)]))
            data[lineRows[static_cast<std::size_t>(i)]][lineCols[static_cast<std::size_t>(i)]] = value;
}

void CImage::DrawCircle(int centreRow, int centreCol, float radius, float value) {
    if (!canDraw(*this)) return;
    for (int k = 0; k < 360; ++k) {
        const float phi = static_cast<float>(k) * kRadiansPerDegree;
        const double row = std::round(std::cos(static_cast<double>(phi)) * radius + centreRow);
        const double col = std::round(std::sin(static_cast<double>(phi)) * radius + centreCol);
        if (row >= 0.0 && row < rows && col >= 0.0 && col < cols)
            data[static_cast<int>(row)][static_cast<int>(col)] = value;
    }
}

void CImage::DrawCross(int centreRow, int centreCol, float value, int halfLength) {
    const auto clampInt = [](std::int64_t v) {
        return static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    };
    const std::int64_t r = centreRow, c = centreCol, h = halfLength;
    DrawLine(clampInt(r - h), centreCol, clampInt(r + h), centreCol, value);
    DrawLine(centreRow, clampInt(c - h), centreRow, clampInt(c + h), value);
}

void CImage::FillObject(int seedRow, int seedCol, float value, float boundary) {
    if (!canDraw(*this) || !inside(*this, seedRow, seedCol)) return;
    const auto fillable = [&](int r, int c) {
        const float s = data[r][c];
        return s != value && s != boundary;
    };
    // An explicit stack, so that the depth of the fill never meets the call
    // stack; `queued` keeps every pixel from entering twice (even for a NaN value).
    const std::size_t width = static_cast<std::size_t>(cols);
    std::vector<std::uint8_t> queued(static_cast<std::size_t>(rows) * width, 0);
    std::vector<std::uint32_t> pending;
    const auto push = [&](int r, int c) {
        if (!inside(*this, r, c)) return;
        const std::size_t at = static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c);
        if (queued[at] || !fillable(r, c)) return;
        queued[at] = 1;
        pending.push_back(static_cast<std::uint32_t>(r));
        pending.push_back(static_cast<std::uint32_t>(c));
    };
    push(seedRow, seedCol);
    while (!pending.empty()) {
        const int c = static_cast<int>(pending.back());
        pending.pop_back();
        const int r = static_cast<int>(pending.back());
        pending.pop_back();
        data[r][c] = value;
        push(r, c + 1);
        push(r - 1, c);
        push(r + 1, c);
        push(r, c - 1);
    }
}

void CImage::FillConvexObject(float value) {
    if (!canDraw(*this)) return;
    for (int r = 0; r < rows; ++r) {
        float* row = data[r];
        int first = cols;
        int last = -1;
        for (int c = 0; c < cols; ++c)
            if (row[c] == value) {
                if (first == cols) first = c;
                last = c;
            }
        for (int c = first + 1; c < last; ++c) row[c] = value;
    }
}
