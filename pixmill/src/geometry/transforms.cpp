// Geometric transforms: crop, reduce, enlarge, translate, rotate, scale.
#include "pixmill/image.h"
#include "fresh_pages.h"

#include "framework/message.h"
#include "kestrel/kestrel.h"
#include "parallel.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds each transform's result as a new image and leaves the source untouched. A method checks
// the layout and its arguments, has makeLike allocate the result, fills it, and releases it to the
// caller, who then owns it; a null return means refusal or lack of memory. Rotate and Scale work
// backwards, asking BilinearSampler for the source value behind each result pixel, while the
// others compute indices directly. Extract and Reduce also carry over the mag and dir planes.
constexpr float kSixth = 0.16666667f;
constexpr float kRadiansPerDegree = -0.017453292f;  // negative: counter-clockwise on screen

// Result rows are independent: each is computed whole by one thread.
template <class Body>
void forRows(int rows, std::int64_t samplesPerRow, Body&& body) {
    // Bodies run concurrently, so a body may write only what belongs to its own r. The product is
    // 64-bit because samplesPerRow is, and it only steers the number of threads.
    pixmill::ForRanges(rows, pixmill::ThreadsFor(rows * samplesPerRow), [&](int first, int last) {
        for (int r = first; r < last; ++r) body(r);
    });
}

// An image that fails this test makes a transform return null without a message; bad arguments do
// get one, through refuse.
bool hasLayout(const CImage& image) {
    return (image.color == COLOR_GREY || image.color == COLOR_RGB) && image.data;
}

// Colour samples are interleaved: sample k of pixel c sits at c * channels + k in its row.
int channelsOf(const CImage& image) { return image.color == COLOR_RGB ? 3 : 1; }

void refuse(const char* operation, const char* reason) { fw::MessageBox(std::string(operation) + ": " + reason); }

// The result layout of every transform: the source's codes, a new size.
std::unique_ptr<CImage> makeLike(const CImage& source, std::int64_t rows, std::int64_t cols, const char* operation) {
    // A colour row holds three samples a pixel and its length must fit an int, so 715827882
    // columns is the most accepted, for grey images too. Negative sizes are not caught here;
    // callers exclude them first.
    if (rows > INT_MAX || cols > INT_MAX || 3 * cols > INT_MAX) {
        refuse(operation, "the result is too large");
        return nullptr;
    }
    auto result = pixmill::MakeWrittenImage(static_cast<int>(rows), static_cast<int>(cols), source.color, source.format,
                                            source.type);
    if (!result->data && rows > 0 && cols > 0) return nullptr;  // an empty image has no samples
    return result;
}

// A plane the transform fills on the library's threads.
float** newPlane(int rows, int cols) {
    return pixmill::MakeWrittenPlane(rows, cols, pixmill::ThreadsFor(static_cast<std::int64_t>(rows) * cols));
}

// Bilinear sampling with strict upper limits: the last row and column are
// never the top-left corner of a sample, so they read as 0.
class BilinearSampler {
public:
    // Keeps the source's row pointers, not a copy, so the source must outlive the sampler.
    explicit BilinearSampler(const CImage& source) : s_(source.data), rows_(source.rows), cols_(source.cols),
                                            channels_(channelsOf(source)) {}

    void Sample(float y, float x, float* out) const {
        // Written as a negated range test so that a NaN coordinate also lands here and never
        // reaches the int casts. With 4 rows, y = 2.9 is sampled but y = 3.0 gives 0.
        if (!(y >= 0.0f && y < static_cast<float>(rows_ - 1) && x >= 0.0f && x < static_cast<float>(cols_ - 1))) {
            for (int k = 0; k < channels_; ++k) out[k] = 0.0f;
            return;
        }
        const int r0 = static_cast<int>(y);
        const int c0 = static_cast<int>(x);
        if (r0 >= rows_ - 1 || c0 >= cols_ - 1) {  // float limits rounded up on huge images
            for (int k = 0; k < channels_; ++k) out[k] = 0.0f;
            return;
        }
        // The fractions weight the four neighbours, and the weights sum to 1: fy = 0.25 and fx =
        // 0.5 give 0.375 to each top sample and 0.125 to each bottom one. The limits above
        // guarantee that row r0 + 1 and column c0 + 1 exist.
        const float fy = y - static_cast<float>(r0);
        const float fx = x - static_cast<float>(c0);
        const float* top = s_[r0] + c0 * channels_;
        const float* bottom = s_[r0 + 1] + c0 * channels_;
        for (int k = 0; k < channels_; ++k) {
            out[k] = (1 - fy) * (1 - fx) * top[k] + (1 - fy) * fx * top[k + channels_] +
                     fy * (1 - fx) * bottom[k] + fy * fx * bottom[k + channels_];
        }
    }

private:
    float** s_;
    int rows_;
    int cols_;
    int channels_;
};

// Samples the source at (r / a, c / b) for every result pixel.
CImage* scaleBy(const CImage& source, float a, float b, std::unique_ptr<CImage> result) {
    if (source.rows == 0 || source.cols == 0) return result.release();
    const BilinearSampler sampler(source);
    const int channels = channelsOf(source);
    // Dividing by the factor maps a result row back to the source: with a = 2, row 5 reads y =
    // 2.5, halfway between source rows 2 and 3.
    forRows(result->rows, result->cols * 4, [&](int r) {
        for (int c = 0; c < result->cols; ++c)
            sampler.Sample(static_cast<float>(r) / a, static_cast<float>(c) / b, result->data[r] + c * channels);
    });
    return result.release();
}

// Reduction of one interleaved plane by the rule of Reduce.
void reducePlane(float** s, float** d, int rows, int cols, int channels, int factor, int mode) {
    // An empty result reads nothing; a factor past the image would also overflow f * f.
    if (rows == 0 || cols == 0) return;
    const int width = channels;
    // Only this pair uses the cross-shaped kernel; mode 1 with another factor falls through to the
    // block mean.
    if (factor == 2 && mode == 1) {
        static constexpr int kernel[3][3] = {{0, 1, 0}, {1, 2, 1}, {0, 1, 0}};
        forRows(rows, static_cast<std::int64_t>(cols) * width * 9, [&](int r) {
            for (int c = 0; c < cols; ++c)
                for (int k = 0; k < width; ++k) {
                    // The kernel is centred on source pixel (2r, 2c) and its weights add up to 6,
                    // hence kSixth. At r = 0 the index -1 is mirrored to 1 by abs, so rows 1, 0, 1
                    // are read. The far side needs no such care: r < rows / 2 in the source keeps
                    // 2r + 1 inside.
                    float sum = 0.0f;
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j)
                            sum += kernel[i][j] * s[std::abs(2 * r - 1 + i)][std::abs(2 * c - 1 + j) * width + k] * kSixth;
                    d[r][c * width + k] = sum;
                }
        });
        return;
    }
    const int area = factor * factor;
    // Each result sample is the mean of its own factor x factor block, one channel at a time; a
    // factor of 1 is a plain copy.
    forRows(rows, static_cast<std::int64_t>(cols) * width * area, [&](int r) {
        for (int c = 0; c < cols; ++c)
            for (int k = 0; k < width; ++k) {
                float sum = 0.0f;
                for (int i = 0; i < factor; ++i)
                    for (int j = 0; j < factor; ++j) sum += s[factor * r + i][(factor * c + j) * width + k];
                d[r][c * width + k] = sum / area;
            }
    });
}

// Stretches a plane to 0..1; a constant plane becomes 0.
void stretchToUnit(float** plane, int rows, int cols) {
    // The extremes must be taken before any row is overwritten, as the plane is changed in place.
    // A plane running from 2 to 6 turns 3 into 0.25; the range test keeps a constant plane from
    // dividing by zero.
    const pixmill::Extremes extremes = pixmill::FindExtremes(plane, rows, cols);
    const float minimum = extremes.minimum;
    const float range = extremes.maximum - minimum;
    forRows(rows, cols, [&](int r) {
        for (int c = 0; c < cols; ++c) plane[r][c] = range > 0.0f ? (plane[r][c] - minimum) / range : 0.0f;
    });
}

}  // namespace

CImage* CImage::Extract(int firstRow, int firstCol, int nrows, int ncols) const {
    if (!hasLayout(*this)) return nullptr;
    // The sums are 64-bit so that a large start plus a large size cannot wrap round and pass the
    // test. A window of zero rows or columns is accepted.
    if (nrows < 0 || ncols < 0 || firstRow < 0 || firstCol < 0 ||
        static_cast<std::int64_t>(firstRow) + nrows > rows || static_cast<std::int64_t>(firstCol) + ncols > cols) {
        refuse("Extract", "the window lies outside the image");
        return nullptr;
    }
    auto result = makeLike(*this, nrows, ncols, "Extract");
    if (!result) return nullptr;
    const int channels = channelsOf(*this);
    for (int i = 0; i < nrows; ++i)
        for (int j = 0; j < ncols * channels; ++j) result->data[i][j] = data[firstRow + i][firstCol * channels + j];
    // These planes hold one sample a pixel even for a colour image, so their columns are not
    // multiplied by channels. `to` points at the result's own member, which therefore holds the
    // new plane from the moment it is made.
    for (auto [from, to] : {std::pair{mag, &result->mag}, std::pair{dir, &result->dir}}) {
        if (!from) continue;
        *to = newPlane(nrows, ncols);
        if (!*to) return nullptr;
        for (int i = 0; i < nrows; ++i)
            for (int j = 0; j < ncols; ++j) (*to)[i][j] = from[firstRow + i][firstCol + j];
    }
    return result.release();
}

CImage* CImage::Reduce(int factor, int mode) const {
    if (!hasLayout(*this)) return nullptr;
    if (factor < 1) {
        refuse("Reduce", "the factor must be at least 1");
        return nullptr;
    }
    // The division drops leftover rows and columns: 10 rows at factor 3 give 3, and source row 9
    // is never read. It relies on the factor test above to exclude zero.
    const int newRows = rows / factor;
    const int newCols = cols / factor;
    auto result = makeLike(*this, newRows, newCols, "Reduce");
    if (!result) return nullptr;
    reducePlane(data, result->data, newRows, newCols, channelsOf(*this), factor, mode);
    if (mag) {
        result->mag = newPlane(newRows, newCols);
        if (!result->mag) return nullptr;
        reducePlane(mag, result->mag, newRows, newCols, 1, factor, mode);
        // Averaging narrows the range of mag, so it is stretched again; dir below keeps its
        // averaged values.
        stretchToUnit(result->mag, newRows, newCols);
    }
    if (dir) {
        result->dir = newPlane(newRows, newCols);
        if (!result->dir) return nullptr;
        reducePlane(dir, result->dir, newRows, newCols, 1, factor, mode);
    }
    return result.release();
}

CImage* CImage::Enlarge(int factor, int mode) const {
    if (!hasLayout(*this)) return nullptr;
    if (factor < 1) {
        refuse("Enlarge", "the factor must be at least 1");
        return nullptr;
    }
    // Multiplied in 64 bits so that makeLike sees the true size: 50000 rows at factor 50000 would
    // already overflow an int.
    auto result = makeLike(*this, static_cast<std::int64_t>(factor) * rows, static_cast<std::int64_t>(factor) * cols,
                           "Enlarge");
    if (!result) return nullptr;
    const int channels = channelsOf(*this);
    // The loops below run over source rows, and each one fills factor result rows of its own, so
    // the work grows with factor squared and threads never share a result row.
    const std::int64_t outputsPerRow = static_cast<std::int64_t>(factor) * factor * cols * channels;
    if (mode != 1) {
        forRows(rows, outputsPerRow, [&](int r) {
            for (int c = 0; c < cols; ++c)
                for (int i = 0; i < factor; ++i)
                    for (int j = 0; j < factor; ++j)
                        for (int k = 0; k < channels; ++k)
                            result->data[factor * r + i][(factor * c + j) * channels + k] = data[r][c * channels + k];
        });
        return result.release();
    }
    // Integer weight tables, made once: w00 = (f-i)(f-j), w01 = j(f-i), w10 = i(f-j), w11 = ij.
    const std::size_t cells = static_cast<std::size_t>(factor) * static_cast<std::size_t>(factor);
    // The four weights of a cell add up to factor * factor. For factor 4, i = 1, j = 2 they are 6,
    // 6, 2 and 2, which is 16.
    std::vector<int> w00(cells), w01(cells), w10(cells), w11(cells);
    for (int i = 0; i < factor; ++i)
        for (int j = 0; j < factor; ++j) {
            const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(factor) + static_cast<std::size_t>(j);
            w00[at] = (factor - i) * (factor - j);
            w01[at] = j * (factor - i);
            w10[at] = i * (factor - j);
            w11[at] = i * j;
        }
    const int area = factor * factor;
    forRows(rows, outputsPerRow, [&](int r) {
        const bool lastRow = r == rows - 1;
        for (int c = 0; c < cols; ++c) {
            const bool lastCol = c == cols - 1;
            for (int k = 0; k < channels; ++k) {
                const float p00 = data[r][c * channels + k];
                // Neighbours past the edge repeat the nearest pixel, so borders stay flat instead
                // of fading to 0. p11 borrows p01 or p10 and must come after both.
                const float p01 = lastCol ? p00 : data[r][(c + 1) * channels + k];
                const float p10 = lastRow ? p00 : data[r + 1][c * channels + k];
                const float p11 = lastRow ? p01 : lastCol ? p10 : data[r + 1][(c + 1) * channels + k];
                for (int i = 0; i < factor; ++i)
                    for (int j = 0; j < factor; ++j) {
                        const std::size_t at =
                            static_cast<std::size_t>(i) * static_cast<std::size_t>(factor) + static_cast<std::size_t>(j);
                        // With factor 4, p00 = 0 and p01 = 8, the cells of line i = 0 become 0, 2,
                        // 4 and 6.
                        result->data[factor * r + i][(factor * c + j) * channels + k] =
                            (p00 * w00[at] + p01 * w01[at] + p10 * w10[at] + p11 * w11[at]) / area;
                    }
            }
        }
    });
    return result.release();
}

CImage* CImage::Translate(int rowShift, int colShift) const {
    if (!hasLayout(*this)) return nullptr;
    auto result = makeLike(*this, rows, cols, "Translate");
    if (!result) return nullptr;
    const int channels = channelsOf(*this);
    for (int r = 0; r < rows; ++r) {
        // Looks up where each result pixel came from: with rowShift 2, row 5 takes source row 3,
        // while rows 0 and 1 have no source and keep the zeros of the new image. The 64-bit
        // difference holds for extreme shifts too.
        const std::int64_t sr = static_cast<std::int64_t>(r) - rowShift;
        if (sr < 0 || sr >= rows) continue;
        for (int c = 0; c < cols; ++c) {
            const std::int64_t sc = static_cast<std::int64_t>(c) - colShift;
            if (sc < 0 || sc >= cols) continue;
            for (int k = 0; k < channels; ++k) result->data[r][c * channels + k] = data[sr][sc * channels + k];
        }
    }
    return result.release();
}

CImage* CImage::Rotate(int degrees) const {
    if (!hasLayout(*this)) return nullptr;
    auto result = makeLike(*this, rows, cols, "Rotate");
    if (!result) return nullptr;
    if (rows == 0 || cols == 0) return result.release();
    const float theta = static_cast<float>(degrees) * kRadiansPerDegree;
    const double cosine = std::cos(static_cast<double>(theta));
    const double sine = std::sin(static_cast<double>(theta));
    // The pivot is a whole pixel, so 4 and 5 rows both turn about row 2.
    const int centreRow = rows / 2;
    const int centreCol = cols / 2;
    const BilinearSampler sampler(*this);
    const int channels = channelsOf(*this);
    forRows(rows, static_cast<std::int64_t>(cols) * 4, [&](int r) {
        for (int c = 0; c < cols; ++c) {
            const int dr = r - centreRow;
            const int dc = c - centreCol;
            // The result pixel is turned back into the source. At 90 degrees the sine is about -1,
            // so the pixel right of the centre reads the one below it. The size stays the same:
            // corners turned outside are lost, and places without a source become 0. Even at 0
            // degrees the last row and column come out as 0, by the sampler's limits.
            const float y = static_cast<float>(dr * cosine - dc * sine + centreRow);
            const float x = static_cast<float>(dr * sine + dc * cosine + centreCol);
            sampler.Sample(y, x, result->data[r] + c * channels);
        }
    });
    return result.release();
}

CImage* CImage::Scale(float rowFactor, float colFactor) const {
    if (!hasLayout(*this)) return nullptr;
    // A column factor of 0 means the same factor both ways, so it must be replaced before the test
    // for positive factors.
    if (colFactor == 0.0f) colFactor = rowFactor;
    if (!(rowFactor > 0.0f && colFactor > 0.0f) || !std::isfinite(rowFactor) || !std::isfinite(colFactor)) {
        refuse("Scale", "the factors must be positive");
        return nullptr;
    }
    const float newRows = static_cast<float>(rows) * rowFactor;
    const float newCols = static_cast<float>(cols) * colFactor;
    // Checked while still float, since converting an out-of-range float to an integer is
    // undefined.
    if (newRows >= 2147483648.0f || newCols >= 2147483648.0f) {
        refuse("Scale", "the result is too large");
        return nullptr;
    }
    // The casts truncate: 5 rows at 0.5 give 2, and 3 rows at 0.25 give an empty image. Sampling
    // still uses the factors as given, so those 2 rows read source rows 0 and 2.
    auto result = makeLike(*this, static_cast<std::int64_t>(newRows), static_cast<std::int64_t>(newCols), "Scale");
    if (!result) return nullptr;
    return scaleBy(*this, rowFactor, colFactor, std::move(result));
}

CImage* CImage::Scale(int nrows, int ncols) const {
    if (!hasLayout(*this)) return nullptr;
    if (nrows < 0 || ncols < 0) {
        refuse("Scale", "the size must not be negative");
        return nullptr;
    }
    auto result = makeLike(*this, nrows, ncols, "Scale");
    if (!result) return nullptr;
    // Keeps the divisions below from dividing by zero; the result has the requested size and stays
    // zeroed.
    if (rows == 0 || cols == 0) return result.release();
    // Here the factors follow from the sizes: 5 rows to 2 gives 0.4, so result row 1 reads y =
    // 2.5. A requested size of 0 gives a factor of 0, but then there is no pixel to divide by it.
    const float a = static_cast<float>(nrows) / static_cast<float>(rows);
    const float b = static_cast<float>(ncols) / static_cast<float>(cols);
    return scaleBy(*this, a, b, std::move(result));
}
