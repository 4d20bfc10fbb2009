// Canny-style edges, the Sobel magnitude and multi-scale ridges and valleys.
#include "pixmill/edges.h"

#include "pixmill/filters.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr float kPi = 3.14159265f;
// Exact in binary, so the == tests on it are reliable, and no atan2 result or angle folded below
// pi can equal it.
constexpr float kNoDirection = 3.5f;  // greater than pi: no direction found
constexpr const char* kSizeMessage = "The two images should have the same size";

// Sector limits k * pi / 8, rounded to single precision.
constexpr float kPi1_8 = 0.39269909f, kPi3_8 = 1.17809728f, kPi5_8 = 1.96349546f, kPi7_8 = 2.74889365f;
constexpr float kPi9_8 = 3.53429183f, kPi11_8 = 4.31969002f, kPi13_8 = 5.10508820f, kPi15_8 = 5.89048639f;

struct PlaneDeleter {
    void operator()(float** plane) const { free_2D_float_array(plane); }
};
using Plane = std::unique_ptr<float*, PlaneDeleter>;

// Allocates a rows x cols plane when absent; false when memory ran out.
bool EnsurePlane(float**& plane, int rows, int cols) {
    // An existing plane is kept with its old contents and its size is not looked at: it must have
    // been made for the same rows and cols.
    if (!plane) plane = make_2D_float_array(rows, cols);
    return plane != nullptr;
}

// Halves away from zero.
int RoundHalfAway(double v) { return static_cast<int>(std::round(v)); }

struct Gradient {
    std::unique_ptr<CImage> dx, dy;
    bool ok() const { return dx && dy && dx->data && dy->data; }
};

Gradient GradientOf(const CImage& grey, float sigma) {
    return {std::unique_ptr<CImage>(grey.first_derivative_x(sigma)),
            std::unique_ptr<CImage>(grey.first_derivative_y(sigma))};
}

float MagnitudeOf(float dx, float dy) {
    return static_cast<float>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
}

// The angle of (dx, dy) from the column axis toward the row axis, plus pi.
float DirectionOf(float dx, float dy) {
    double angle;
    if (dx != 0.0f)
        angle = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
    else
        angle = dy > 0.0f ? kPi / 2 : -kPi / 2;
    return static_cast<float>(angle + kPi);
}

// The neighbour offsets (row, col) compared across direction a.
std::pair<int, int> NeighbourStep(float a) {
    // Sectors are pi/4 wide and centred on multiples of pi/4. Opposite directions share a step
    // because both neighbours along it are compared. A slope (dx, dy) = (1, 1) gives pi/4 + pi =
    // 3.93, between 9 pi/8 and 11 pi/8, hence the step {1, 1}.
    if (a < kPi1_8 || (a >= kPi7_8 && a < kPi9_8) || a >= kPi15_8) return {0, 1};
    if ((a >= kPi1_8 && a < kPi3_8) || (a >= kPi9_8 && a < kPi11_8)) return {1, 1};
    if ((a >= kPi3_8 && a < kPi5_8) || (a >= kPi11_8 && a < kPi13_8)) return {1, 0};
    if ((a >= kPi5_8 && a < kPi7_8) || (a >= kPi13_8 && a < kPi15_8)) return {1, -1};
    return {0, 1};  // not a number: compare along the row
}

std::unique_ptr<CImage> GreyView(const CImage& image) {
    // A grey copy of a colour image; null for a grey one (use it as it is).
    if (image.color != COLOR_RGB) return nullptr;
    return std::unique_ptr<CImage>(image.MakeGray());
}

}  // namespace

// Projects the gradient on direction theta, measured from the row axis, at distance d from (r, c).
// No bounds are checked: the caller must leave trunc(|d|) + 1 pixels on each side, since the outer
// neighbours are read even at weight 0.
float bilinear_int(float** Gr, float** Gc, int r, int c, float d, float theta) {
    const double ct = std::cos(static_cast<double>(theta));
    const double st = std::sin(static_cast<double>(theta));
    const float yd = static_cast<float>(d * ct);
    const float xd = static_cast<float>(d * st);
    const float ty = std::trunc(yd), tx = std::trunc(xd);
    const int r0 = r + static_cast<int>(ty), c0 = c + static_cast<int>(tx);
    // The second neighbour lies farther out in the direction of travel. With theta 0 and d = -2.5,
    // r0 is r - 2, r1 is r - 3 and fy is 0.5, so both rows weigh the same.
    const int r1 = yd >= 0.0f ? r0 + 1 : r0 - 1;
    const int c1 = xd >= 0.0f ? c0 + 1 : c0 - 1;
    const float fy = std::fabs(yd - ty), fx = std::fabs(xd - tx);
    auto p = [&](int row, int col) { return ct * Gr[row][col] + st * Gc[row][col]; };
    return static_cast<float>((1.0f - fx) * ((1.0f - fy) * p(r0, c0) + fy * p(r1, c0)) +
                              fx * ((1.0f - fy) * p(r0, c1) + fy * p(r1, c1)));
}

void CImage::edges_mag_dir(float sigma_) {
    if (!data || rows <= 0 || cols <= 0) return;
    if (!EnsurePlane(mag, rows, cols) || !EnsurePlane(dir, rows, cols)) return;

    if (color == COLOR_RGB) {
        std::unique_ptr<CImage> channel[3];
        for (auto& ch : channel) {
            ch = std::make_unique<CImage>(rows, cols, COLOR_GREY, format, type);
            if (!ch->data && rows > 0 && cols > 0) return;
        }
        ComputeRGB(channel[0].get(), channel[1].get(), channel[2].get());
        Gradient g[3];
        for (int i = 0; i < 3; ++i) {
            g[i] = GradientOf(*channel[i], sigma_);
            if (!g[i].ok()) return;
        }
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                float m[3];
                for (int i = 0; i < 3; ++i) m[i] = MagnitudeOf(g[i].dx->data[r][c], g[i].dy->data[r][c]);
                // The strongest channel supplies both magnitude and direction, so the two planes
                // describe one gradient. Ties go to the lower index: magnitudes 3, 5, 5 choose
                // channel 1.
                const int best = (m[0] >= m[1] && m[0] >= m[2]) ? 0 : (m[1] >= m[0] && m[1] >= m[2]) ? 1 : 2;
                mag[r][c] = m[best];
                dir[r][c] = DirectionOf(g[best].dx->data[r][c], g[best].dy->data[r][c]);
            }
    } else {
        const Gradient g = GradientOf(*this, sigma_);
        if (!g.ok()) return;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const float dx = g.dx->data[r][c], dy = g.dy->data[r][c];
                mag[r][c] = MagnitudeOf(dx, dy);
                dir[r][c] = DirectionOf(dx, dy);
            }
    }

    // Scale by the largest magnitude inside a margin of 2 sigma; the margin,
    // where the recursions start from zero, becomes 0.
    const float margin = 2 * sigma_;
    // With 100 rows and sigma 1.25 the margin is 2.5: lo becomes 3 and rowLimit 98, so rows 3..97
    // count. A sigma too large for the image leaves the window empty and largest at 0.
    const int lo = RoundHalfAway(margin);
    const int rowLimit = RoundHalfAway(static_cast<float>(rows) - margin);
    const int colLimit = RoundHalfAway(static_cast<float>(cols) - margin);
    auto inside = [&](int r, int c) { return r >= lo && r < rowLimit && c >= lo && c < colLimit; };
    float largest = 0.0f;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (inside(r, c) && mag[r][c] > largest) largest = mag[r][c];
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            // Without a window or a gradient there is nothing to scale: 0.
            mag[r][c] = inside(r, c) && largest > 0.0f ? mag[r][c] / largest : 0.0f;
}

// Keeps a magnitude only where it is no smaller than both neighbours across the edge. dir must
// come from edges_mag_dir: ridges also fills it, but measures from the row axis. The caller owns
// the returned image.
CImage* CImage::non_maximum_suppression() const {
    if (!mag || !dir) {
        fw::MessageBox("non_maximum_suppression: no gradient; run edges_mag_dir first");
        return nullptr;
    }
    auto result = std::make_unique<CImage>(rows, cols, COLOR_GREY, format, PIXEL_FLOAT);
    if (!result->data && rows > 0 && cols > 0) return nullptr;
    for (int r = 1; r <= rows - 2; ++r)
        for (int c = 1; c <= cols - 2; ++c) {
            const float m = mag[r][c];
            const auto [dr, dc] = NeighbourStep(dir[r][c]);
            // Equal neighbours both pass: across an edge of 0.2, 0.8, 0.8, 0.2 the two 0.8 stay,
            // so a tie does not erase the edge but can leave it two pixels wide.
            if (m >= mag[r - dr][c - dc] && m >= mag[r + dr][c + dc]) result->data[r][c] = m;
        }
    return result.release();
}

// Thresholds data, not mag, so it has to be called on the image non_maximum_suppression returned.
// With high 0.6 and low 0.3, a lone row of 0.7, 0.4, 0.2, 0.4 marks the first two; the 0.2 cuts
// off the last.
CImage* CImage::hysteresis_thresholding(float high, float low) const {
    auto result = std::make_unique<CImage>(rows, cols, COLOR_GREY, format, PIXEL_UINT8);
    if (!result->data || !data) return nullptr;
    for (int r = 1; r <= rows - 2; ++r)
        for (int c = 1; c <= cols - 2; ++c)
            if (data[r][c] >= high) {
                result->data[r][c] = 255.0f;
                follow_edge(result.get(), r, c, low);
            }
    return result.release();
}

void CImage::follow_edge(CImage* target, int row, int col, float low) const {
    if (!target || !target->data || !data) return;
    if (target->rows != rows || target->cols != cols) {
        fw::MessageBox(kSizeMessage);
        return;
    }
    // An explicit stack: an edge may be as long as the image is large.
    std::vector<std::pair<int, int>> pending{{row, col}};
    while (!pending.empty()) {
        const auto [r, c] = pending.back();
        pending.pop_back();
        for (int nr = r - 1; nr <= r + 1; ++nr) {
            if (nr < 0 || nr >= rows) continue;
            for (int nc = c - 1; nc <= c + 1; ++nc) {
                if (nc < 0 || nc >= cols) continue;
                // A non-zero target doubles as the visited mark. Setting it before the push keeps
                // a pixel from being queued again, so the loop ends even when edges form rings.
                if (data[nr][nc] >= low && target->data[nr][nc] == 0.0f) {
                    target->data[nr][nc] = 255.0f;
                    pending.emplace_back(nr, nc);
                }
            }
        }
    }
}

// Writes mag only: dir keeps what it held, the outermost pixels are not written, and nothing is
// scaled to 0..1.
void CImage::SobelFilter() {
    if (!data || rows <= 0 || cols <= 0) return;
    const std::unique_ptr<CImage> grey = GreyView(*this);
    if (color == COLOR_RGB && (!grey || !grey->data)) return;
    float** a = grey ? grey->data : data;
    if (!EnsurePlane(mag, rows, cols)) return;
    for (int r = 1; r <= rows - 2; ++r)
        for (int c = 1; c <= cols - 2; ++c) {
            // Right column minus left, weighted 1, 2, 1: a vertical step from 0 to 100 gives 400.
            // gy is upper minus lower, whose sign vanishes in the square.
            const float gx = (a[r - 1][c + 1] + 2 * a[r][c + 1] + a[r + 1][c + 1]) -
                             (a[r - 1][c - 1] + 2 * a[r][c - 1] + a[r + 1][c - 1]);
            const float gy = (a[r - 1][c - 1] + 2 * a[r - 1][c] + a[r - 1][c + 1]) -
                             (a[r + 1][c - 1] + 2 * a[r + 1][c] + a[r + 1][c + 1]);
            mag[r][c] = std::sqrt(gx * gx + gy * gy);
        }
}

namespace {

constexpr float kHalfPi = 1.57079637f;
constexpr float kThreeHalfPi = 4.712389f;
constexpr float kThirdPi = 1.0471976f;
constexpr float kStrengthScale = 2.8989599f;
constexpr float kMinGradient = 0.0001f;
constexpr float kMinCurvature = 0.005f;
constexpr float kMinStrength = 0.0001f;

// The direction across a ridge at (r, c) of the smoothed image S, from the
// Hessian's principal curvature and the gradient directions on both sides.
float RidgeNormal(float** S, float** GD, int r, int c, float scale) {
    const float Hrr = (S[r - 1][c] - 2 * S[r][c] + S[r + 1][c]) * 0.25f;
    const float Hcc = (S[r][c - 1] - 2 * S[r][c] + S[r][c + 1]) * 0.25f;
    const float Hrc = (S[r - 1][c - 1] + S[r + 1][c + 1] - S[r - 1][c + 1] - S[r + 1][c - 1]) * 0.25f;
    float theta0 = 0.0f, theta1 = kHalfPi;
    // The division needs unequal diagonal terms. tan(2 theta) = 2 Hrc / (Hrr - Hcc) gives one
    // principal axis, folded into 0..pi, and the other is a quarter turn away.
    if (Hrr != Hcc) {
        const double half = std::atan(static_cast<double>(2 * Hrc / (Hrr - Hcc))) * 0.5;
        theta0 = static_cast<float>(std::fmod(half + kPi, static_cast<double>(kPi)));
        theta1 = std::fmod(theta0 + kHalfPi, kPi);
    }
    auto curvature = [&](float theta) {
        const double ct = std::cos(static_cast<double>(theta)), st = std::sin(static_cast<double>(theta));
        return static_cast<float>(std::fabs(ct * ct * Hrr + 2 * ct * st * Hrc + st * st * Hcc));
    };
    const float D0 = curvature(theta0), D1 = curvature(theta1);
    // The axis of greater absolute curvature crosses the ridge. For a ridge along a row, Hrr = -1
    // with Hcc and Hrc 0 gives D0 = 1 and D1 = 0, so theta is 0, the row axis.
    const float theta = D0 <= D1 ? theta1 : theta0;
    const float D = D0 <= D1 ? D1 : D0;
    if (D < kMinCurvature) return kNoDirection;
    const int dr = RoundHalfAway(std::cos(static_cast<double>(theta)) * scale);
    const int dc = RoundHalfAway(std::sin(static_cast<double>(theta)) * scale);
    // Both offsets stay inside GD because ridges calls this only where at least w + 1 pixels
    // remain on each side. A missing direction needs its own test below: 3.5 against 0.5 differs
    // by 3, near enough to pi to pass as opposed.
    const float a = GD[r + dr][c + dc], b = GD[r - dr][c - dc];
    // The gradients on both sides must point roughly against each other.
    if (a == kNoDirection || b == kNoDirection || std::fabs(kPi - std::fabs(a - b)) >= kThirdPi) return kNoDirection;
    // The mean of two opposed angles lies across them; 3 pi/2 turns it back onto their line and
    // keeps the sum positive for fmod. For a = 1 and b = -2.14 the mean is -0.57, the sum 4.14 and
    // the result 1.
    return std::fmod((a + b) * 0.5f + kThreeHalfPi, kPi);
}

// P and Q are both positive when the slopes on either side rise toward the pixel, as on a bright
// ridge, and both negative on a dark one. The smaller counts, so a plain step, rising on both
// sides, gives 0. P = 3 and Q = 2 give 2 * kStrengthScale.
float RidgeStrength(float** Gr, float** Gc, int r, int c, float scale, float normal, int bright, int dark) {
    const float P = bilinear_int(Gr, Gc, r, c, -scale, normal);
    const float Q = -bilinear_int(Gr, Gc, r, c, scale, normal);
    float strength = 0.0f;
    if (bright) strength += std::fmin(std::fmax(P, 0.0f), std::fmax(Q, 0.0f)) * kStrengthScale;
    if (dark) strength += std::fmin(std::fmax(-P, 0.0f), std::fmax(-Q, 0.0f)) * kStrengthScale;
    return strength < kMinStrength ? 0.0f : strength;
}

}  // namespace

// Each pixel keeps its strongest response over the scales in mag, with the matching direction in
// dir and scale in sigma. A pixel without a response has kNoDirection.
void CImage::ridges(float firstSigma, float lastSigma, int scales, int bright, int dark, CImage* maskImage) {
    if (!data || rows <= 0 || cols <= 0) return;
    if (maskImage && (maskImage->rows != rows || maskImage->cols != cols || !maskImage->data)) {
        fw::MessageBox(kSizeMessage);
        return;
    }
    // A scale at or below zero would reach outside the image.
    if (!(firstSigma > 0.0f) || !(lastSigma > 0.0f) || !std::isfinite(firstSigma) || !std::isfinite(lastSigma)) {
        fw::MessageBox("ridges: the scales must be positive");
        return;
    }
    const std::unique_ptr<CImage> grey = GreyView(*this);
    if (color == COLOR_RGB && (!grey || !grey->data)) return;
    const CImage& source = grey ? *grey : *this;

    // The new planes are had before the old ones are freed, so running out of memory leaves the
    // previous mag, dir and sigma in place.
    Plane newMag(make_2D_float_array(rows, cols)), newDir(make_2D_float_array(rows, cols)),
        newSigma(make_2D_float_array(rows, cols));
    Plane Gr(make_2D_float_array(rows, cols)), Gc(make_2D_float_array(rows, cols)),
        GD(make_2D_float_array(rows, cols)), RD(make_2D_float_array(rows, cols));
    if (!newMag || !newDir || !newSigma || !Gr || !Gc || !GD || !RD) return;
    std::unique_ptr<CImage> ownMask;
    if (!maskImage) {
        ownMask = std::make_unique<CImage>(rows, cols, COLOR_GREY, format, type);
        if (!ownMask->data && rows > 0 && cols > 0) return;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) ownMask->data[r][c] = 1.0f;
        maskImage = ownMask.get();
    }
    for (float*** plane : {&mag, &dir, &sigma}) free_2D_float_array(*plane);
    mag = newMag.release();
    dir = newDir.release();
    sigma = newSigma.release();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) dir[r][c] = kNoDirection;

    float** mask = maskImage->data;
    float** gr = Gr.get();
    float** gc = Gc.get();
    float** gd = GD.get();
    float** rd = RD.get();
    // From 1 to 3 in 5 scales the step is 0.5; a single scale would divide by zero. With scales at
    // 0 or less the loop never runs.
    const float step = scales == 1 ? 1.0f : (lastSigma - firstSigma) / static_cast<float>(scales - 1);
    for (int k = 0; k < scales; ++k) {
        const float scale = static_cast<float>(k) * step + firstSigma;
        std::printf("Current scale: k=%d sigma=%f\n", k, static_cast<double>(scale));
        std::fflush(stdout);
        const std::unique_ptr<CImage> smoothed(source.smooth_image(scale));
        // Strengths from the scales already done are kept and still stretched below.
        if (!smoothed || !smoothed->data) break;
        float** S = smoothed->data;

        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                if (mask[r][c] == 0.0f) continue;
                if (r < 1 || r > rows - 2 || c < 1 || c > cols - 2) {
                    gd[r][c] = kNoDirection;
                    continue;
                }
                gr[r][c] = (S[r + 1][c] - S[r - 1][c]) * 0.5f;
                gc[r][c] = (S[r][c + 1] - S[r][c - 1]) * 0.5f;
                const float g = std::sqrt(gr[r][c] * gr[r][c] + gc[r][c] * gc[r][c]);
                // The angle runs from the row axis toward the column axis, the convention
                // RidgeNormal and bilinear_int share and the reverse of DirectionOf.
                gd[r][c] = g >= kMinGradient
                               ? static_cast<float>(std::atan2(static_cast<double>(gc[r][c]), static_cast<double>(gr[r][c])))
                               : kNoDirection;
            }

        // Past the image size every window is empty; the clamp keeps w an int.
        const int w = static_cast<int>(std::fmin(scale, static_cast<float>(rows > cols ? rows : cols)));
        // A separate sweep, since RidgeNormal reads gd up to w + 1 pixels away and needs it
        // finished there. Rounding 2.7 gives 3 where w is 2, hence the extra pixel in the window.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                if (mask[r][c] == 0.0f) continue;
                const bool inside = r >= w + 1 && r < rows - w - 1 && c >= w + 1 && c < cols - w - 1;
                rd[r][c] = inside ? RidgeNormal(S, gd, r, c, scale) : kNoDirection;
            }

        // Interpolation reaches w + 1 pixels out; one more keeps it off the border, where gr and
        // gc are not computed.
        for (int r = w + 2; r < rows - w - 2; ++r)
            for (int c = w + 2; c < cols - w - 2; ++c) {
                if (mask[r][c] == 0.0f || rd[r][c] == kNoDirection) continue;
                const float strength = RidgeStrength(gr, gc, r, c, scale, rd[r][c], bright, dark);
                // A tie keeps the scale tried first. The comparison relies on mag starting at 0.
                if (strength > mag[r][c]) {
                    mag[r][c] = strength;
                    dir[r][c] = rd[r][c];
                    sigma[r][c] = scale;
                }
            }
    }

    // Stretches the strengths so that the weakest becomes 0 and the strongest 1; dir and sigma
    // stay as found.
    float lowest = 1000000.0f, highest = 0.0f;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (mag[r][c] < lowest) lowest = mag[r][c];
            if (mag[r][c] > highest) highest = mag[r][c];
        }
    // No response at all leaves every strength 0 rather than 0 / 0.
    const float range = highest - lowest;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) mag[r][c] = range > 0.0f ? (mag[r][c] - lowest) / range : 0.0f;
}
