// Runs one library operation the way a C++ program does and stores the result
// as raw floats (three int32 for rows, columns and channels, then the samples
// row by row), so that the Python tests compare bit for bit.
//
//   pixmill_reference OP IN OUT [NUMBERS...]

#include "pixmill/filters.h"
#include "pixmill/image.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Returns the process's exit status: 0 when the whole file was written, 1 otherwise. A null image
// or plane, as a failed operation leaves, counts as a failure.
int Store(const CImage* image, float** plane, const char* path) {
    if (!image || !plane) return 1;
    // Only the image's own samples can be interleaved colour. The magnitude and direction planes
    // have one value per pixel even when the image is RGB.
    const int channels = plane == image->data && image->color == COLOR_RGB ? 3 : 1;
    const int header[3] = {image->rows, image->cols, channels};
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return 1;
    bool ok = std::fwrite(header, sizeof header, 1, file) == 1;
    for (int r = 0; r < image->rows && ok; ++r)
        ok = std::fwrite(plane[r], sizeof(float), static_cast<std::size_t>(image->cols) * channels, file) ==
             static_cast<std::size_t>(image->cols) * channels;
    // fclose comes first in the test so that the file is closed after a failed write too, and so
    // that an error in flushing the last bytes is noticed.
    return std::fclose(file) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: pixmill_reference OP IN OUT [NUMBERS...]\n", stderr);
        return 2;
    }
    const std::string op = argv[1];
    // Number 0 is argv[4]. A missing one reads as 0: with five arguments in argc, number(0) is
    // given and number(1) is 0.
    auto number = [&](int i) { return i + 4 < argc ? static_cast<float>(std::atof(argv[i + 4])) : 0.0f; };
    CImage image;
    if (!image.ReadImage(argv[2])) return 1;
    std::unique_ptr<CImage> result;
    // The operations return a new image by raw pointer, and `result` takes ownership.
    if (op == "smooth") result.reset(image.smooth_image(number(0)));
    else if (op == "derivative_x") result.reset(image.first_derivative_x(number(0)));
    else if (op == "derivative_y") result.reset(image.first_derivative_y(number(0)));
    else if (op == "median") result.reset(image.Median(static_cast<int>(number(0))));
    else if (op == "chamfer") result.reset(image.Chamfer());
    else if (op == "rgb_to_luv") result.reset(image.RGB_to_LUV());
    else if (op == "edge_magnitude" || op == "edge_direction") {
        // This fills planes of `image` itself and returns no new image, so the plane is stored
        // directly.
        image.edges_mag_dir(number(0));
        return Store(&image, op == "edge_magnitude" ? image.mag : image.dir, argv[3]);
    } else if (op == "edge_map") {
        image.edges_mag_dir(number(0));
        // Thinning uses the magnitude and direction just computed. If it gives null, `result`
        // stays empty and the program exits with 1.
        std::unique_ptr<CImage> thin(image.non_maximum_suppression());
        if (thin) result.reset(thin->hysteresis_thresholding(number(1), number(2)));
    } else if (op == "ridges") {
        image.ridges(number(0), number(1), static_cast<int>(number(2)), 1, 1, nullptr);
        return Store(&image, image.mag, argv[3]);
    } else if (op == "copy") {
        return Store(&image, image.data, argv[3]);
    } else {
        std::fprintf(stderr, "unknown operation %s\n", op.c_str());
        return 2;
    }
    // Status 1 means that reading, computing or storing failed; 2 is kept for wrong usage and
    // unknown operations.
    return result ? Store(result.get(), result->data, argv[3]) : 1;
}
