#include "pixmill/histogram.h"

#include "pixmill/image.h"

#include "kestrel/kestrel.h"
#include "quorra/quorra.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

FW_IMPLEMENT_DYNCREATE(CHistogram, CObject)

namespace {

static_assert(CHistogram::kFitFailed == kQuorraFitFailed);

// The model handed to the fit: bells (a, m, s) at a[k], a[k+1], a[k+2].
void sum_of_gaussians(float x, float* a, float* y, float* dyda, int na) {
    *y = 0.0f;
    for (int k = 0; k + 2 < na; k += 3) {
        const float t = (x - a[k + 1]) / a[k + 2];
        const float e = static_cast<float>(std::exp(static_cast<double>(-t * t)));
        const float height = a[k] * a[k];
        *y += height * e;
        dyda[k] = 2.0f * a[k] * e;
        dyda[k + 1] = 2.0f * height * e * t / a[k + 2];
        dyda[k + 2] = 2.0f * height * e * t * t / a[k + 2];
    }
}

// A sample's bin: its truncation toward zero, or -1 when that is negative,
// beyond `limit` or not a number.
int BinOf(float sample, int limit) {
    if (!(sample > -1.0f) || !(sample < static_cast<float>(limit))) return -1;
    return static_cast<int>(sample);
}

struct ImageDeleter {
    void operator()(CImage* image) const { delete image; }
};

// The grey image to count: the image itself, or its grey version held in `owned`.
const CImage* GreyVersion(const CImage* image, std::unique_ptr<CImage, ImageDeleter>& owned) {
    if (image->color != COLOR_RGB) return image;
    owned.reset(image->MakeGray());
    return owned.get();
}

// Largest sample truncated (the running maximum starts at -1000000), with
// `use(r, c)` selecting the pixels. Samples too large for a count array are capped.
template <typename Use>
int LargestValue(const CImage& grey, Use use) {
    constexpr float kLargestBin = 1073741824.0f;  // 2^30 bins would already be 4 GB
    int m = -1000000;
    for (int r = 0; r < grey.rows; ++r)
        for (int c = 0; c < grey.cols; ++c) {
            const float sample = grey.data[r][c];
            if (use(r, c) && static_cast<float>(m) < sample)
                m = sample < kLargestBin ? static_cast<int>(sample) : static_cast<int>(kLargestBin) - 1;
        }
    return m;
}

float* CopyOf(const float* values, int count) {
    float* copy = make_1D_float_array(count);
    if (copy && count > 0) std::memcpy(copy, values, sizeof(float) * static_cast<std::size_t>(count));
    return copy;
}

}  // namespace

CHistogram::CHistogram() : nbins(0), maxcount(0), counts(nullptr), params(nullptr), nparams(0) {}

namespace {

template <typename Use>
void Count(const CImage* image, CHistogram& h, Use use, bool ignore_zero) {
    if (!image || !image->data) return;
    std::unique_ptr<CImage, ImageDeleter> owned;
    const CImage* grey = GreyVersion(image, owned);
    if (!grey || !grey->data) return;
    const int m = LargestValue(*grey, use);
    if (m < 0) return;  // no non-negative sample: nothing to count
    h.counts = make_1D_int_array(m + 1);
    if (!h.counts) return;
    h.nbins = m + 1;
    for (int r = 0; r < grey->rows; ++r)
        for (int c = 0; c < grey->cols; ++c) {
            const int bin = BinOf(grey->data[r][c], h.nbins);
            if (bin >= 0 && use(r, c)) ++h.counts[bin];
        }
    if (ignore_zero) h.counts[0] = 0;
    h.maxcount = std::max(0, *std::max_element(h.counts, h.counts + h.nbins));
}

}  // namespace

CHistogram::CHistogram(const CImage* image, int ignore_zero) : CHistogram() {
    Count(image, *this, [](int, int) { return true; }, ignore_zero != 0);
}

CHistogram::CHistogram(const CImage* image, const CImage* mask) : CHistogram() {
    if (!mask || !mask->data) return;
    float** m = mask->data;
    // A NaN mask sample is not zero but counts as zero.
    Count(image, *this, [m](int r, int c) { return m[r][c] != 0.0f && !std::isnan(m[r][c]); }, false);
}

CHistogram::CHistogram(const CHistogram& source) : CHistogram() { *this = source; }

CHistogram::~CHistogram() {
    free_1D_int_array(counts);
    free_1D_float_array(params);
}

CHistogram& CHistogram::operator=(const CHistogram& source) {
    if (&source == this) return *this;
    int* new_counts = nullptr;
    if (source.counts && source.nbins > 0) {
        new_counts = make_1D_int_array(source.nbins);
        if (new_counts) std::memcpy(new_counts, source.counts, sizeof(int) * static_cast<std::size_t>(source.nbins));
    }
    free_1D_int_array(counts);
    counts = new_counts;
    nbins = counts ? source.nbins : 0;
    maxcount = source.maxcount;
    if (source.nparams != 0) {
        free_1D_float_array(params);
        params = CopyOf(source.params, source.nparams);
        nparams = params ? source.nparams : 0;
    } else {
        nparams = 0;  // the target's own array stays as it is
    }
    return *this;
}

void CHistogram::Smooth(int width) {
    if (!counts || width < 1) return;
    const int centre = width / 2;
    const float spread = static_cast<float>(width * width) * 0.055555556f;
    std::unique_ptr<float[]> weights(new float[static_cast<std::size_t>(width)]);
    for (int k = 0; k < width; ++k) {
        const int d = k - centre;
        weights[k] = static_cast<float>(std::exp(static_cast<double>(-static_cast<float>(d * d) / spread)));
    }
    std::unique_ptr<int[]> original(new int[static_cast<std::size_t>(nbins)]);
    std::memcpy(original.get(), counts, sizeof(int) * static_cast<std::size_t>(nbins));
    for (int b = 0; b < nbins; ++b) {
        float acc = 0.0f;
        float norm = 0.0f;
        const int k_first = std::max(0, centre - b);
        const int k_last = std::min(width - 1, nbins - 1 - b + centre);
        for (int k = k_first; k <= k_last; ++k) {
            acc += static_cast<float>(original[b + k - centre]) * weights[k];
            norm += weights[k];
        }
        // The half is added exactly: in float, 0.49999997 or an odd count past 2^23 would round up.
        const double result = acc / norm;
        counts[b] = result >= 0.0 ? static_cast<int>(result + 0.5) : static_cast<int>(result - 0.5);
    }
}

namespace {

struct FloatArrayDeleter {
    void operator()(float* a) const { free_1D_float_array(a); }
};
using FloatArray = std::unique_ptr<float, FloatArrayDeleter>;

// Initial bell of the bins lo .. hi - 1: the part's total, mean and variance.
// False when the part holds no samples.
bool GuessBell(const int* counts, int lo, int hi, float* bell) {
    int total = 0;
    float weighted = 0.0f;
    for (int b = lo; b < hi; ++b) {
        total += counts[b];
        // The exact product, rounded once, as an int product would be where it does not overflow.
        weighted += static_cast<float>(static_cast<double>(b) * counts[b]);
    }
    if (total == 0) return false;
    const float mean = weighted / static_cast<float>(total);
    double spread = 0.0;
    for (int b = lo; b < hi; ++b) {
        const double d = b - static_cast<double>(mean);
        spread += d * d * counts[b];
    }
    const auto var = static_cast<float>(spread / total);
    double area = 0.0;
    for (int b = lo; b < hi; ++b) {
        const double d = b - static_cast<double>(mean);
        area += std::exp(-0.5 * d * d / var);
    }
    bell[0] = static_cast<float>(std::sqrt(total / area));
    bell[1] = mean;
    bell[2] = static_cast<float>(std::sqrt(2.0 * var));
    return true;
}

}  // namespace

float CHistogram::FitNGaussians(int n) {
    if (n < 1) {
        nparams = 0;
        return kFitFailed;
    }
    free_1D_float_array(params);
    params = make_1D_float_array(3 * n);
    nparams = params ? 3 * n : 0;
    if (!params || !counts) {
        nparams = 0;
        return kFitFailed;
    }

    const int first = static_cast<int>(std::find_if(counts, counts + nbins, [](int c) { return c != 0; }) - counts);
    bool guessed = first < nbins;
    for (int k = 0; guessed && k < n; ++k) {
        const int lo = first + (nbins - first) * k / n;
        const int hi = first + (nbins - first) * (k + 1) / n;
        guessed = GuessBell(counts, lo, hi, params + 3 * k);
    }
    // An empty histogram, or a part without samples, has no starting point.
    if (!guessed) {
        nparams = 0;
        return kFitFailed;
    }

    FloatArray x(make_1D_float_array(nbins));
    FloatArray y(make_1D_float_array(nbins));
    FloatArray sig(make_1D_float_array(nbins));
    if (!x || !y || !sig) {
        nparams = 0;
        return kFitFailed;
    }
    for (int b = 0; b < nbins; ++b) {
        x.get()[b] = static_cast<float>(b);
        y.get()[b] = static_cast<float>(counts[b]);
        sig.get()[b] = 1.0f;
    }
    const float err = LevenbergMarquardt(x.get(), y.get(), sig.get(), nbins, params, nparams, sum_of_gaussians);
    if (err == kFitFailed) nparams = 0;
    return err;
}

float* CHistogram::FitGaussians(int nmin, int nmax, float threshold) {
    if (nmin < 1 || nmax <= nmin) return nullptr;
    float** table = make_2D_float_array(nmax, 3 * nmax);
    float* result = make_1D_float_array(nmax);
    if (!table || !result) {
        free_2D_float_array(table);
        free_1D_float_array(result);
        return nullptr;
    }
    float best = kFitFailed;
    float worst = -kFitFailed;
    for (int n = nmin; n < nmax; ++n) {
        const float err = FitNGaussians(n);
        result[n] = err;
        if (err < best) best = err;
        if (err < kFitFailed && err > worst) worst = err;
        if (params) std::memcpy(table[n], params, sizeof(float) * 3 * static_cast<std::size_t>(n));
    }
    int chosen = nmax - 1;
    for (int n = nmin; n < nmax; ++n) {
        // With a single usable error the range is empty: that fit is the best one.
        const float normalised = worst == best ? (result[n] == best ? 0.0f : 1.0f) : (result[n] - best) / (worst - best);
        if (normalised < threshold) {
            chosen = n;
            break;
        }
    }
    free_1D_float_array(params);
    params = CopyOf(table[chosen], 3 * chosen);
    nparams = params ? 3 * chosen : 0;
    free_2D_float_array(table);
    return result;
}
