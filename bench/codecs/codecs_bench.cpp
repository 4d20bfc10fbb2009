// PNG and JPEG of a 4096 x 4096 colour picture: ReadImage and WriteImage
// against OpenCV's imread and imwrite of the same files, in the same run,
// alternating so that both see the same machine. Prints the median of each
// and the ratio beside its goal. Reading runs with the library on 1 and on 8
// threads (the decoders are serial; the sample block's fresh pages and the
// BMP and PPM row conversion are not); OpenCV's imread is serial.
//   build/rel/bench/codecs/codecs_bench [SIDE] [REPEATS]
#include "bench_machine.h"

#include "pixmill/files.h"
#include "pixmill/image.h"
#include "pixmill/settings.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A photograph's statistics: smooth shading, edges, and sensor noise.
void MakePicture(int side, CImage& image, cv::Mat& mat) {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const float shade = 110.0f + 60.0f * std::sin(static_cast<float>(c) / 180.0f) * std::cos(static_cast<float>(r) / 240.0f);
            const bool disc = (r - side / 2) * (r - side / 2) + (c - side / 3) * (c - side / 3) < side * side / 16;
            for (int k = 0; k < 3; ++k) {
                const float v = std::clamp(shade + (disc ? 50.0f * static_cast<float>(k - 1) : 0.0f) + noise(random), 0.0f, 255.0f);
                const auto byte = static_cast<unsigned char>(v);
                image.data[r][3 * c + k] = byte;
                mat.at<cv::Vec3b>(r, c)[2 - k] = byte;  // OpenCV keeps blue, green, red
            }
        }
}

struct Result {
    std::string name;
    double ours, theirs, goal;  // no goal: NaN
};

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 4096;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("codecs_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    CImage image(side, side, COLOR_RGB, FORMAT_PNG, PIXEL_UINT8);
    cv::Mat mat(side, side, CV_8UC3);
    MakePicture(side, image, mat);
    // The files both read: written by OpenCV with its defaults.
    const std::string png = (dir / "peer.png").string(), jpg = (dir / "peer.jpg").string();
    cv::imwrite(png, mat);
    cv::imwrite(jpg, mat);
    std::printf("codecs_bench: %d x %d colour, median of %d; PNG %.1f MB, JPEG %.1f MB as OpenCV writes them\n", side,
                side, repeats, static_cast<double>(std::filesystem::file_size(png)) / 1e6,
                static_cast<double>(std::filesystem::file_size(jpg)) / 1e6);

    const std::string bmp = (dir / "peer.bmp").string(), ppm = (dir / "peer.ppm").string();
    cv::imwrite(bmp, mat);
    cv::imwrite(ppm, mat);
    bench::PrintMachine();

    std::vector<Result> results;
    for (const int threads : {1, 8}) {
        SetThreadCount(bench::Threads(threads));
        const std::string suffix = ", " + std::to_string(bench::Threads(threads)) + " thread" + (threads == 1 ? "" : "s");
        for (const std::string& path : {png, jpg, bmp, ppm}) {
            std::vector<double> ours, theirs;
            for (int i = 0; i < repeats; ++i) {
                ours.push_back(Seconds([&] {
                    CImage read;
                    if (!read.ReadImage(path.c_str())) std::abort();
                }));
                theirs.push_back(Seconds([&] {
                    const cv::Mat read = cv::imread(path, cv::IMREAD_COLOR);
                    if (read.empty()) std::abort();
                }));
            }
            const std::string format = path == png ? "PNG" : path == jpg ? "JPEG" : path == bmp ? "BMP" : "PPM";
            const bool hasGoal = path == png || path == jpg;
            results.push_back({format + " read" + suffix, Median(ours), Median(theirs), hasGoal ? 1.2 : NAN});
        }
        // What the float container costs by itself: a fresh colour sample
        // array made and filled once (OpenCV's bytes are a quarter of it).
        std::vector<double> container;
        for (int i = 0; i < repeats; ++i)
            container.push_back(Seconds([&] {
                CImage fresh(side, side, COLOR_RGB, FORMAT_PNG, PIXEL_UINT8);
                for (int r = 0; r < side; ++r)
                    for (int k = 0; k < 3 * side; ++k) fresh.data[r][k] = static_cast<float>(k & 255);
            }));
        std::printf("  a fresh float sample array made, filled and freed%s: %.1f ms\n", suffix.c_str(),
                    1e3 * Median(container));
    }
    SetThreadCount(-1);
    for (const char* extension : {".png", ".jpg"}) {
        const std::string outOurs = (dir / (std::string("ours") + extension)).string();
        const std::string outTheirs = (dir / (std::string("theirs") + extension)).string();
        image.format = FormatForFileName(outOurs.c_str());
        std::vector<double> ours, theirs;
        for (int i = 0; i < repeats; ++i) {
            ours.push_back(Seconds([&] {
                if (!image.WriteImage(outOurs.c_str())) std::abort();
            }));
            theirs.push_back(Seconds([&] {
                if (!cv::imwrite(outTheirs, mat)) std::abort();
            }));
        }
        results.push_back({extension == std::string(".png") ? "PNG write" : "JPEG write", Median(ours), Median(theirs), 1.5});
        std::printf("  %s files: ours %.1f MB, OpenCV's %.1f MB\n", extension,
                    static_cast<double>(std::filesystem::file_size(outOurs)) / 1e6,
                    static_cast<double>(std::filesystem::file_size(outTheirs)) / 1e6);
    }
    for (const Result& r : results) {
        std::printf("  %-22s ours %7.1f ms  OpenCV %7.1f ms  ratio %.2fx", r.name.c_str(), 1e3 * r.ours, 1e3 * r.theirs,
                    r.ours / r.theirs);
        if (std::isnan(r.goal)) std::printf("\n");
        else std::printf("  (goal <= %.1fx) %s\n", r.goal, r.ours / r.theirs <= r.goal ? "met" : "NOT met");
    }
    bench::PrintMachine();
    std::filesystem::remove_all(dir);
    return 0;
}
