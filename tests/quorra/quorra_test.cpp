// Levenberg-Marquardt fits and symmetric eigen decomposition.
#include "quorra/quorra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Sums one Gaussian per three parameters: the root of the height, the centre and the width. With
// na = 6 the loop runs for k = 0 and 3; a trailing incomplete triple is skipped. The root is
// squared and the width enters y only through t * t, so flipping the sign of either leaves y
// unchanged.
void Bells(float x, float* a, float* y, float* dyda, int na) {
    *y = 0.0f;
    for (int k = 0; k + 2 < na; k += 3) {
        const float t = (x - a[k + 1]) / a[k + 2];
        const float e = std::exp(-t * t);
        *y += a[k] * a[k] * e;
        dyda[k] = 2.0f * a[k] * e;
        // Chain rule through t: its derivative by the centre is -1 / width, which cancels the
        // minus sign from exp(-t * t). The width's derivative picks up one more factor t.
        dyda[k + 1] = 2.0f * a[k] * a[k] * e * t / a[k + 2];
        dyda[k + 2] = 2.0f * a[k] * a[k] * e * t * t / a[k + 2];
    }
}

// Linear in its parameters, so the derivatives don't depend on a. The count is ignored: a and dyda
// must hold at least two entries.
void Line(float x, float* a, float* y, float* dyda, int) {
    *y = a[0] + a[1] * x;
    dyda[0] = 1.0f;
    dyda[1] = x;
}

struct Data {
    std::vector<float> x, y, sig;
};

// Evaluates the model without noise at x = 0 to n - 1. Every sigma is 1, so weighted and plain
// residuals agree. The truth is taken by value because the model wants a non-const pointer.
Data Sample(int n, QuorraModel model, std::vector<float> truth) {
    Data d;
    std::vector<float> dyda(truth.size());
    for (int i = 0; i < n; ++i) {
        float y = 0.0f;
        model(static_cast<float>(i), truth.data(), &y, dyda.data(), static_cast<int>(truth.size()));
        d.x.push_back(static_cast<float>(i));
        d.y.push_back(y);
        d.sig.push_back(1.0f);
    }
    return d;
}

}  // namespace

TEST(LevenbergMarquardt, RecoversTheBellsOfATwoGaussianHistogram) {
    const std::vector<float> truth{30.0f, 60.0f, 14.0f, 20.0f, 170.0f, 25.0f};  // heights 900 and 400
    Data d = Sample(256, Bells, truth);
    std::vector<float> a{25.0f, 50.0f, 20.0f, 25.0f, 150.0f, 35.0f};
    const float err = LevenbergMarquardt(d.x.data(), d.y.data(), d.sig.data(), 256, a.data(), 6, Bells);
    EXPECT_LT(err, 0.05f);
    // fabs, because a fit may settle on a negative root or width with the same curve. The
    // tolerance is relative: 0.03 for 30, 0.17 for 170.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(std::fabs(a[k]), truth[k], 1e-3f * truth[k]) << "parameter " << k;
}

TEST(LevenbergMarquardt, FitsALineAndReportsTheRootMeanSquareResidual) {
    Data d = Sample(10, Line, {2.0f, 0.5f});
    // Lifts the point at x = 0 from 2 to 3, which moves the best line to a slope of about 0.4455
    // and an intercept of about 2.3455.
    d.y[0] += 1.0f;  // no line passes through every point now
    std::vector<float> a{0.0f, 0.0f};
    const float err = LevenbergMarquardt(d.x.data(), d.y.data(), d.sig.data(), 10, a.data(), 2, Line);
    // The closed-form least-squares line.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < 10; ++i) {
        sx += d.x[i], sy += d.y[i], sxx += d.x[i] * d.x[i], sxy += d.x[i] * d.y[i];
    }
    const double slope = (10 * sxy - sx * sy) / (10 * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / 10;
    EXPECT_NEAR(a[0], intercept, 1e-4);
    EXPECT_NEAR(a[1], slope, 1e-5);
    double chi2 = 0;
    for (int i = 0; i < 10; ++i) chi2 += std::pow(d.y[i] - (intercept + slope * d.x[i]), 2);
    // The mean divides by the 10 points, not by the 8 degrees of freedom.
    EXPECT_NEAR(err, std::sqrt(chi2 / 10), 1e-4);
}

TEST(LevenbergMarquardt, ImpossibleFitsReturnExactlyTheFailureValue) {
    Data d = Sample(5, Line, {1.0f, 1.0f});
    std::vector<float> a{0.0f, 0.0f};
    EXPECT_EQ(LevenbergMarquardt(d.x.data(), d.y.data(), d.sig.data(), 0, a.data(), 2, Line), 1000000.0f);
    EXPECT_EQ(LevenbergMarquardt(d.x.data(), d.y.data(), d.sig.data(), 5, a.data(), 0, Line), 1000000.0f);
    d.sig[2] = 0.0f;
    EXPECT_EQ(LevenbergMarquardt(d.x.data(), d.y.data(), d.sig.data(), 5, a.data(), 2, Line), 1000000.0f);
    // Restored so that the next cases fail for their own reason.
    d.sig[2] = 1.0f;
    // At x = 0, t is 0 / 0.
    std::vector<float> flat{1.0f, 0.0f, 0.0f};  // zero width: the model is not finite
    EXPECT_EQ(LevenbergMarquardt(d.x.data(), d.y.data(), d.sig.data(), 5, flat.data(), 3, Bells), 1000000.0f);
    // A failed fit must leave the caller's parameters as they were.
    EXPECT_EQ(flat, (std::vector<float>{1.0f, 0.0f, 0.0f}));
    a[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(LevenbergMarquardt(d.x.data(), d.y.data(), d.sig.data(), 5, a.data(), 2, Line), 1000000.0f);
}

TEST(VNeumannEigens, SatisfiesTheEigenEquationOnRandomSymmetricMatrices) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-10.0f, 10.0f);
    for (int n = 1; n <= 8; ++n)
        for (int trial = 0; trial < 20; ++trial) {
            // The -7 filler makes an eigenvector entry left unwritten show up in the checks below.
            std::vector<std::vector<float>> a(n, std::vector<float>(n)), v(n, std::vector<float>(n, -7.0f));
            for (int r = 0; r < n; ++r)
                for (int c = 0; c <= r; ++c) a[r][c] = a[c][r] = value(random);
            std::vector<float*> rows(n), vrows(n);
            // These pointers alias a, which the checks read after the call, so the matrix must
            // come back intact.
            for (int r = 0; r < n; ++r) rows[r] = a[r].data(), vrows[r] = v[r].data();
            std::vector<float> lambda(n);
            ASSERT_EQ(VNeumannEigens(rows.data(), n, lambda.data(), vrows.data()), 1);
            double trace = 0, sum = 0;
            for (int k = 0; k < n; ++k) {
                trace += a[k][k];
                sum += lambda[k];
                if (k > 0) {
                    EXPECT_LE(lambda[k - 1], lambda[k]);
                }
                double norm = 0;
                for (int i = 0; i < n; ++i) {
                    double av = 0;
                    // Eigenvectors are the columns of v: the second index picks the vector.
                    for (int j = 0; j < n; ++j) av += double(a[i][j]) * v[j][k];
                    EXPECT_NEAR(av, double(lambda[k]) * v[i][k], 1e-4 * 10 * n) << "n " << n << " vector " << k;
                    norm += double(v[i][k]) * v[i][k];
                }
                EXPECT_NEAR(norm, 1.0, 1e-5);
                for (int l = 0; l < k; ++l) {
                    double dot = 0;
                    for (int i = 0; i < n; ++i) dot += double(v[i][k]) * v[i][l];
                    EXPECT_NEAR(dot, 0.0, 1e-5);
                }
            }
            // The eigenvalues of a matrix add up to its trace.
            EXPECT_NEAR(sum, trace, 1e-3 * n);
        }
}

TEST(VNeumannEigens, RefusesBadArguments) {
    float row[1] = {std::numeric_limits<float>::infinity()};
    float* m[1] = {row};
    float out[1] = {5.0f};
    float vrow[1] = {5.0f};
    float* v[1] = {vrow};
    EXPECT_EQ(VNeumannEigens(m, 1, out, v), 0);
    EXPECT_EQ(VNeumannEigens(m, 0, out, v), 0);
    EXPECT_EQ(VNeumannEigens(nullptr, 1, out, v), 0);
    // Refused calls must not write the eigenvalues.
    EXPECT_EQ(out[0], 5.0f);
}
