#pragma once
// CHistogram: grey-level histogram of an image, with smoothing and a fit of
// the histogram by a sum of Gaussian bells f(x) = sum a^2 exp(-((x - m) / s)^2).
//
//   CHistogram histogram(&image, /*ignore_zero=*/1);
//   histogram.Smooth(5);
//   float* errors = histogram.FitGaussians(1, 5, 0.1f);   // keeps 1 to 4 bells
//   // histogram.params holds a, m, s of each bell; histogram.nparams = 3 x bells
//   free_1D_float_array(errors);

#include "framework/object.h"
#include "pixmill/export.h"

class CImage;

class PIXMILL_API CHistogram : public CObject {
    FW_DECLARE_DYNCREATE(CHistogram)

public:
    // The error of a fit that failed.
    static constexpr float kFitFailed = 1000000.0f;

    int nbins;     // largest grey value, truncated, plus 1
    int maxcount;  // largest bin count when the histogram was built
    int* counts;   // nbins counts; owned
    float* params; // a, m, s of each fitted bell; owned; null before a fit
    int nparams;   // 3 x the bells in params; 0 without a usable fit

    CHistogram();
    // Bin b counts the grey samples that truncate to b; with ignore_zero bin 0 is cleared.
    CHistogram(const CImage* image, int ignore_zero);
    // Only the pixels whose mask sample is neither zero nor NaN.
    CHistogram(const CImage* image, const CImage* mask);
    CHistogram(const CHistogram& source);
    ~CHistogram() override;
    CHistogram& operator=(const CHistogram& source);

    // Gaussian window of `width` bins (at least 1); maxcount stays.
    void Smooth(int width);
    // Fits n bells (n >= 1) by least squares; returns the fit's error, or
    // kFitFailed (nparams then 0) when the fit failed or the histogram is empty.
    float FitNGaussians(int n);
    // Fits nmin .. nmax - 1 bells and keeps the fewest whose normalised error is
    // below `threshold`. Returns a new array of nmax errors (free_1D_float_array;
    // entries below nmin unset), or null unless 1 <= nmin < nmax.
    float* FitGaussians(int nmin, int nmax, float threshold);
};
