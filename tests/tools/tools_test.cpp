// tandor-cut and tandor-presegment run as a user runs them, on generated images.

#include "pixmill/image.h"
#include "recorder.h"
#include "segmentation.h"
#include "temp_dir.h"
#include "tool_runs.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;
using Rgb = std::array<float, 3>;

using tool_runs::CUT;
using tool_runs::Outcome;
using tool_runs::PRESEGMENT;
using tool_runs::Quote;
using tool_runs::RunIn;

// Fills an image by asking colour for each pixel, row by row, and saves it in the given format. An
// ASSERT that fails here leaves only this function, so the calling test runs on without the file.
void WriteColour(const std::string& path, int width, int height, int format, const std::function<Rgb(int, int)>& colour) {
    testing_support::MessageRecorder quiet;
    // CImage takes rows before columns, the reverse of this function's width and height.
    CImage image(height, width, COLOR_RGB, format, PIXEL_UINT8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            // A row holds its pixels as three neighbouring values: pixel x = 2 takes the places 6,
            // 7 and 8.
            for (int k = 0; k < 3; ++k) image.data[y][3 * x + k] = c[static_cast<std::size_t>(k)];
        }
    ASSERT_EQ(image.WriteImage(path.c_str()), 1) << path;
}

// A grey image gives its one value three times, so grey and colour images compare alike. The
// coordinates are not checked; callers must stay inside the image.
Rgb PixelOf(const CImage& image, int x, int y) {
    if (image.color == COLOR_GREY) return {image.data[y][x], image.data[y][x], image.data[y][x]};
    const float* p = image.data[y] + 3 * x;
    return {p[0], p[1], p[2]};
}

// The tests below have this size written into their seeds and expected messages, such as "40 x 30"
// and the outside seed "40 0 1"; change them together.
constexpr int W = 40;
constexpr int H = 30;
const Rgb LEFT{200, 40, 30};
const Rgb RIGHT{30, 60, 220};
const Rgb WHITE{255, 255, 255};

// doc.ppm: two halves of different colour; doc_s.bmp: the same two regions,
// plus a one-pixel region in the top-left corner that touches nothing.
void WriteTwoHalves(const TempDir& dir) {
    // The small steps in red (by row) and blue (by column) make neighbouring pixels differ, so a
    // shifted result shows up. Red stays within 200 to 202 on the left and 30 to 32 on the right,
    // so no pixel is white and none can pass for background.
    WriteColour(dir.file("doc.ppm"), W, H, FORMAT_PPM, [](int x, int y) {
        const Rgb base = x < W / 2 ? LEFT : RIGHT;
        return Rgb{base[0] + static_cast<float>(y % 3), base[1], base[2] + static_cast<float>(x % 2)};
    });
    // A region is told by its colour alone, so the three colours here make the "3 regions" that
    // KnownAnswers looks for in the summary.
    WriteColour(dir.file("doc_s.bmp"), W, H, FORMAT_BMP, [](int x, int y) {
        if (x == 0 && y == 0) return Rgb{1, 2, 3};
        return x < W / 2 ? Rgb{10, 10, 10} : Rgb{20, 20, 20};
    });
}

// A line of the list is "x y label", with label 1 for object and 2 for background; lines starting
// with # and blank lines are let through.
void WriteSeedList(const std::string& path, const std::string& text) { testing_support::WriteText(path, text); }

// Checks every pixel of the result against the document image: object pixels
// keep their colour, all others are white.
void ExpectResult(const std::string& resultPath, const std::string& documentPath, const std::function<bool(int, int)>& object) {
    testing_support::MessageRecorder quiet;
    CImage result, document;
    ASSERT_EQ(result.ReadImage(resultPath.c_str()), 1) << resultPath;
    ASSERT_EQ(document.ReadImage(documentPath.c_str()), 1);
    // The sizes are settled first, because the loops index both images by the result's rows and
    // columns.
    ASSERT_EQ(result.rows, document.rows);
    ASSERT_EQ(result.cols, document.cols);
    // The ASSERT stops at the first wrong pixel, which spares the log up to 1200 failures from one
    // bad result.
    for (int y = 0; y < result.rows; ++y)
        for (int x = 0; x < result.cols; ++x)
            ASSERT_EQ(PixelOf(result, x, y), object(x, y) ? PixelOf(document, x, y) : WHITE) << x << ", " << y;
}

}  // namespace

TEST(TandorCut, HelpAndUsageErrors) {
    TempDir dir;
    const Outcome help = RunIn(dir, CUT + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tandor-cut IMAGE SEEDS"), std::string::npos);
    EXPECT_NE(help.out.find("--presegmented"), std::string::npos);
    // In order: no operand, one too few, one too many, an unknown option, and an option without
    // its value.
    for (const std::string args : {"", "only-one.ppm", "a b c", "a b --bogus", "a b -o"}) {
        const Outcome o = RunIn(dir, CUT + " " + args);
        EXPECT_EQ(o.status, 2) << args;
        EXPECT_NE(o.err.find("tandor-cut: "), std::string::npos) << args;
        // A usage error is exactly one line; a help text printed along with it would fail here.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

// The regions are so simple that the right answer can be written down as a function of x and y. In
// the last case pixel 30, 20 carries both labels and counts as background, so the right half turns
// white while the seed at 5, 5 keeps the left. The corner pixel is its own region without a seed
// or neighbour and comes out white.
TEST(TandorCut, KnownAnswers) {
    struct Case {
        const char* name;
        std::string seeds;  // a seed list, or "" for the scribble image
        std::function<bool(int, int)> object;
    } cases[] = {
        {"scribble: one seed region each", "", [](int x, int y) { return x < W / 2 && !(x == 0 && y == 0); }},
        {"object seeds only: reached regions keep their colours", "# object only\n30 20 1\n\n",
         [](int x, int y) { return !(x == 0 && y == 0); }},
        {"no seeds: all white", "# nothing\n", [](int, int) { return false; }},
        {"a pixel seeded both ways is background", "5 5 1\n30 20 1\n30 20 2\n",
         [](int x, int y) { return x < W / 2 && !(x == 0 && y == 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a Tandor.bmp left by an earlier case can't be taken for
        // this one's result.
        TempDir dir;
        WriteTwoHalves(dir);
        std::string seeds = "seeds.bmp";
        if (c.seeds.empty()) {
            WriteColour(dir.file(seeds), W, H, FORMAT_BMP, [](int x, int y) {
                // Red marks object pixels 5 to 11 of row 15, in the left half; the pure green
                // below marks background pixels 25 to 34 of row 10, in the right half.
                if (y == 15 && x >= 5 && x < 12) return Rgb{255, 0, 0};
                if (y == 10 && x >= 25 && x < 35) return Rgb{0, 255, 0};
                if (y == 11 && x >= 25 && x < 35) return Rgb{0, 254, 0};  // not pure: no seed
                return Rgb{0, 0, 0};
            });
        } else {
            seeds = "seeds.txt";
            WriteSeedList(dir.file(seeds), c.seeds);
        }
        const Outcome o = RunIn(dir, CUT + " doc.ppm " + seeds);
        ASSERT_EQ(o.status, 0) << o.err;
        // The command names no output, so the result is expected under the default name
        // Tandor.bmp.
        ExpectResult(dir.file("Tandor.bmp"), dir.file("doc.ppm"), c.object);
        EXPECT_NE(o.out.find("3 regions"), std::string::npos) << o.out;
    }
}

// Also shows that -o and --output are the same option and that a named output leaves the default
// file unwritten.
TEST(TandorCut, SecondRunWritesTheSameBytes) {
    TempDir dir;
    WriteTwoHalves(dir);
    WriteSeedList(dir.file("seeds.txt"), "3 3 1\n35 25 2\n");
    ASSERT_EQ(RunIn(dir, CUT + " doc.ppm seeds.txt -o first.bmp").status, 0);
    ASSERT_EQ(RunIn(dir, CUT + " doc.ppm seeds.txt --output second.bmp").status, 0);
    const auto first = ReadBytes(dir.file("first.bmp"));
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, ReadBytes(dir.file("second.bmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("Tandor.bmp")));
}

// The reference passes (a fresh graph per pass) and the default incremental
// ones write the same bytes, on a real photograph and its superpixels.
TEST(TandorCut, LiteralPassesWriteTheSameBytes) {
    TempDir dir;
    ASSERT_EQ(testing_support::Run("/usr/bin/convert rose: -resize 200% -depth 8 PPM:" + Quote(dir.file("rose.ppm"))), 0);
    ASSERT_EQ(RunIn(dir, PRESEGMENT + " rose.ppm -n 400").status, 0);
    std::string seeds;
    // The rose is 140 x 92 here. The loop sets object seeds at x = 67 to 73 in row 46, the middle
    // of the picture, and background seeds at x = 3 to 9 in row 4, near the top left corner.
    for (int d = -3; d <= 3; ++d) seeds += std::to_string(70 + d) + " 46 1\n" + std::to_string(3 + d + 3) + " 4 2\n";
    seeds += "130 85 2\n40 50 1\n";
    WriteSeedList(dir.file("seeds.txt"), seeds);
    const Outcome incremental = RunIn(dir, CUT + " rose.ppm seeds.txt -o incremental.bmp");
    ASSERT_EQ(incremental.status, 0) << incremental.err;
    const Outcome literal = RunIn(dir, CUT + " rose.ppm seeds.txt --literal -o literal.bmp");
    ASSERT_EQ(literal.status, 0) << literal.err;
    // The two runs write to different names, so the summaries are compared only from the first
    // colon on.
    EXPECT_EQ(incremental.out.substr(incremental.out.find(':')), literal.out.substr(literal.out.find(':')));
    const auto bytes = ReadBytes(dir.file("incremental.bmp"));
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, ReadBytes(dir.file("literal.bmp")));
}

// These command lines are well formed but can't be carried out, hence status 1 and not the 2 of a
// usage error. The message must name the file at fault.
TEST(TandorCut, FailuresExitNonZeroAndWriteNothing) {
    TempDir dir;
    WriteTwoHalves(dir);
    WriteSeedList(dir.file("seeds.txt"), "3 3 1\n");
    // Serves as seed image and as pre-segmented image, both of the wrong size for the 40 x 30
    // document.
    WriteColour(dir.file("small.bmp"), 10, 10, FORMAT_BMP, [](int, int) { return Rgb{255, 0, 0}; });
    // A companion asked for with --presegmented must exist. Only the one looked for by default may
    // be replaced by regions made in memory, as a later test shows.
    std::filesystem::copy_file(dir.file("doc.ppm"), dir.file("alone.ppm"));
    struct Case {
        const char* name;
        std::string args;
        std::vector<std::string> mustMention;
    } cases[] = {
        {"missing pre-segmented file named", "alone.ppm seeds.txt --presegmented alone_s.bmp",
         {"Can't open image alone_s.bmp", "(it might be a type problem)"}},
        {"missing image", "none.ppm seeds.txt", {"Can't open image none.ppm"}},
        {"seed image of another size", "doc.ppm small.bmp", {"small.bmp", "10 x 10", "40 x 30"}},
        {"pre-segmented image of another size", "doc.ppm seeds.txt --presegmented small.bmp", {"small.bmp", "10 x 10", "40 x 30"}},
        {"seed list with a bad line", "doc.ppm bad.txt", {"bad.txt, line 2"}},
        {"seed list with a bad label", "doc.ppm label.txt", {"label.txt, line 1", "label"}},
        {"seed outside the image", "doc.ppm outside.txt", {"outside.txt, line 1", "outside"}},
        {"missing seed list", "doc.ppm none.txt", {"none.txt"}},
        {"unwritable result", "doc.ppm seeds.txt -o /nonexistent/folder/out.bmp", {"/nonexistent/folder/out.bmp"}},
    };
    // The fault stands on the second line, after a good one, so the message proves that lines are
    // counted from 1.
    WriteSeedList(dir.file("bad.txt"), "1 1 1\n1 one 2\n");
    WriteSeedList(dir.file("label.txt"), "1 1 3\n");
    // Columns run from 0 to 39, so x = 40 is the first one outside.
    WriteSeedList(dir.file("outside.txt"), "40 0 1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = RunIn(dir, CUT + " " + c.args);
        EXPECT_EQ(o.status, 1) << o.err;
        // The parts are looked for one by one, so the wording between them may change without
        // breaking the test.
        for (const std::string& part : c.mustMention) EXPECT_NE(o.err.find(part), std::string::npos) << o.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("Tandor.bmp")));
    }
}

// rose.ppm: ImageMagick's rose at twice its size, a real photograph.
void WriteRose(const TempDir& dir) {
    // The rose becomes 140 x 92; seed positions and scribble sizes in the tests that use it must
    // fit that.
    ASSERT_EQ(testing_support::Run("/usr/bin/convert rose: -resize 200% " + Quote(dir.file("rose.ppm"))), 0);
}

// A scribble as a user paints it: drags of the 7 x 7 brush in pure red and
// pure green over black, plus colours near them that are no seeds.
void WriteScribble(const std::string& path, int width, int height, unsigned seed) {
    // The same seed repeats the same scribble on one machine, but the distributions may give other
    // numbers with another standard library. So no test may rely on a stored picture; they compare
    // two results made from one scribble.
    std::mt19937 random(seed);
    std::vector<Rgb> pixels(static_cast<std::size_t>(width) * height, Rgb{0, 0, 0});
    const Rgb inks[] = {{255, 0, 0}, {0, 255, 0}, {254, 0, 0}, {0, 255, 1}};
    for (int stroke = 0; stroke < 10; ++stroke) {
        // Strokes 0 to 7 alternate between red and green; 8 and 9 take inks 2 and 3, the near
        // colours. Coming last, these can paint over real seeds.
        const Rgb ink = inks[stroke < 8 ? stroke % 2 : stroke - 6];
        int x = std::uniform_int_distribution<int>(0, width - 1)(random);
        int y = std::uniform_int_distribution<int>(0, height - 1)(random);
        for (int step = 0; step < 15; ++step) {
            // Stamps the brush round x, y and clips it at the borders, which is needed because the
            // walk below may carry the centre out of the image.
            for (int i = -3; i <= 3; ++i)
                for (int j = -3; j <= 3; ++j)
                    if (x + i >= 0 && x + i < width && y + j >= 0 && y + j < height)
                        pixels[static_cast<std::size_t>(y + j) * width + x + i] = ink;
            // A step is at most 4 pixels each way, less than the brush's 7, so neighbouring stamps
            // overlap and the stroke has no gaps.
            x += std::uniform_int_distribution<int>(-4, 4)(random);
            y += std::uniform_int_distribution<int>(-4, 4)(random);
        }
    }
    // The lambda holds pixels by reference, which works because WriteColour has finished with it
    // before this function returns.
    WriteColour(path, width, height, FORMAT_BMP, [&](int px, int py) { return pixels[static_cast<std::size_t>(py) * width + px]; });
}

// Does by hand with the Segmentation class what tandor-cut does from its command line, and expects
// the same bytes for three different scribbles. A change to the tool's defaults or to its order of
// stages shows up here.
TEST(TandorCut, ScribbleReplayWritesTheGraphCutPipelinesBytes) {
    TempDir dir;
    WriteRose(dir);
    ASSERT_EQ(RunIn(dir, PRESEGMENT + " rose.ppm -n 400").status, 0);
    testing_support::MessageRecorder quiet;
    MyImage image;
    ASSERT_EQ(image.Read(dir.file("rose.ppm")), 1);
    for (unsigned seed : {1u, 2u, 3u}) {
        WriteScribble(dir.file("seeds.bmp"), image.width, image.height, seed);
        const Outcome o = RunIn(dir, CUT + " rose.ppm seeds.bmp");
        ASSERT_EQ(o.status, 0) << o.err;

        // The GraphCut command's stages, with the scribble's seeds in row order.
        CImage scribble;
        ASSERT_EQ(scribble.ReadImage(dir.file("seeds.bmp").c_str()), 1);
        // A new engine for each scribble, so no seed of the one before remains. It is given the
        // address of image, which therefore stands outside the loop and outlives it.
        Segmentation engine(&image);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const Rgb c = PixelOf(scribble, x, y);
                // Only the exact ink counts: 254, 0, 0 and 0, 255, 1 from the scribble add no
                // seed, just as the tool must ignore them.
                if (c == Rgb{255, 0, 0}) engine.AddSeed(Point{x, y}, SEED_OBJECT);
                if (c == Rgb{0, 255, 0}) engine.AddSeed(Point{x, y}, SEED_BACKGROUND);
            }
        // The tool gets no weight on its command line, so this value has to agree with its default
        // for the files to match.
        engine.smoothnessWeight = 20;
        engine.resultFileName = dir.file("GraphCut.bmp");
        // The stages build on one another: the companion is opened, its regions are extracted, the
        // seeds are mapped onto them, and only then is the graph cut. The tables are released
        // last.
        ASSERT_TRUE(engine.OpenSegmentedImage(dir.file("rose_s.bmp")));
        engine.ExtractRegions();
        engine.PrepareSeedMap();
        engine.RunGraphCut();
        engine.ReleaseRegions();
        engine.ReleaseSeedMap();
        EXPECT_EQ(ReadBytes(dir.file("Tandor.bmp")), ReadBytes(dir.file("GraphCut.bmp"))) << "scribble " << seed;
    }
}

// Cuts the same scribble without a companion and then with the file tandor-presegment writes, and
// expects equal results. Neither command is given a region count, so both tools must share one
// default.
TEST(TandorCut, MissingCompanionIsMadeInMemoryAsTandorPresegmentMakesIt) {
    TempDir dir;
    WriteRose(dir);
    testing_support::MessageRecorder quiet;
    CImage rose;
    ASSERT_EQ(rose.ReadImage(dir.file("rose.ppm").c_str()), 1);
    WriteScribble(dir.file("seeds.bmp"), rose.cols, rose.rows, 7);

    const Outcome inMemory = RunIn(dir, CUT + " rose.ppm seeds.bmp -o memory.bmp");
    ASSERT_EQ(inMemory.status, 0) << inMemory.err;
    // The fallback is announced in one line, so that a user learns the regions were not read from
    // a file.
    EXPECT_EQ(std::count(inMemory.err.begin(), inMemory.err.end(), '\n'), 1) << inMemory.err;
    EXPECT_NE(inMemory.err.find("rose_s.bmp"), std::string::npos) << inMemory.err;
    EXPECT_NE(inMemory.err.find("SLIC in memory"), std::string::npos) << inMemory.err;
    // The regions must stay in memory; a companion saved here would be picked up by later runs.
    EXPECT_FALSE(std::filesystem::exists(dir.file("rose_s.bmp")));

    ASSERT_EQ(RunIn(dir, PRESEGMENT + " rose.ppm").status, 0);
    const Outcome fromFile = RunIn(dir, CUT + " rose.ppm seeds.bmp -o file.bmp");
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.err, "");
    EXPECT_EQ(ReadBytes(dir.file("memory.bmp")), ReadBytes(dir.file("file.bmp")));

    // A companion that exists wins, whatever --regions asks for.
    const Outcome regions = RunIn(dir, CUT + " rose.ppm seeds.bmp -o regions.bmp --regions 30");
    ASSERT_EQ(regions.status, 0) << regions.err;
    EXPECT_EQ(ReadBytes(dir.file("regions.bmp")), ReadBytes(dir.file("file.bmp")));
}

// Three runs cover the formats PPM, BMP and PNG for the result, and PGM, BMP and PNG for the mask.
// The same object function then judges them all.
TEST(TandorCut, MaskAndResultFormatsFollowTheNames) {
    TempDir dir;
    WriteTwoHalves(dir);
    WriteSeedList(dir.file("seeds.txt"), "3 3 1\n30 20 2\n");
    const Outcome o = RunIn(dir, CUT + " doc.ppm seeds.txt -o out.ppm --mask mask.pgm");
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(RunIn(dir, CUT + " doc.ppm seeds.txt --mask mask.bmp").status, 0);
    ASSERT_EQ(RunIn(dir, CUT + " doc.ppm seeds.txt -o out.png --mask mask.png --cutout cut.png").status, 0);
    auto object = [](int x, int y) { return x < W / 2 && !(x == 0 && y == 0); };
    for (const char* name : {"out.ppm", "Tandor.bmp", "out.png"}) ExpectResult(dir.file(name), dir.file("doc.ppm"), object);
    testing_support::MessageRecorder quiet;

    // The cut-out, read by another program: the object's colours, alpha 255;
    // elsewhere 0 with alpha 0.
    const std::string dump = dir.file("cut.txt");
    // The dump has one text line for each pixel; depth 8 brings the values into the range 0 to 255
    // that is read below.
    ASSERT_EQ(testing_support::Run("/usr/bin/convert " + Quote(dir.file("cut.png")) + " -depth 8 txt:- > " + Quote(dump)), 0);
    CImage document;
    ASSERT_EQ(document.ReadImage(dir.file("doc.ppm").c_str()), 1);
    const std::vector<unsigned char> dumped = ReadBytes(dump);
    std::istringstream lines(std::string(dumped.begin(), dumped.end()));
    std::string line;
    int pixelsSeen = 0;
    while (std::getline(lines, line)) {
        int x = 0, y = 0, r = 0, g = 0, b = 0, a = 0;
        // Skips the heading and lines that don't give all six numbers, position, colour and alpha.
        // The count after the loop keeps this from hiding pixels: 40 x 30 = 1200 must be read.
        if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d,%d)", &x, &y, &r, &g, &b, &a) != 6) continue;
        ++pixelsSeen;
        const Rgb expected = object(x, y) ? PixelOf(document, x, y) : Rgb{0, 0, 0};
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        ASSERT_EQ((Rgb{static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)}), expected) << x << ", " << y;
        ASSERT_EQ(a, object(x, y) ? 255 : 0) << x << ", " << y;
    }
    EXPECT_EQ(pixelsSeen, W * H);

    for (const char* name : {"mask.pgm", "mask.bmp", "mask.png"}) {
        CImage mask;
        ASSERT_EQ(mask.ReadImage(dir.file(name).c_str()), 1) << name;
        ASSERT_EQ(mask.color, COLOR_GREY) << name;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(mask.data[y][x], x < W / 2 && !(x == 0 && y == 0) ? 255.0f : 0.0f) << name << " " << x << ", " << y;
    }

    // Names that no writer takes are usage errors, and nothing is written.
    for (const char* args : {"-o out.gif", "-o out", "--mask mask.ppm", "--cutout cut.bmp", "--regions 0", "--regions x"}) {
        // The mask.bmp run above wrote this file under its default name; it must go, or the check
        // that nothing was written would find the old one.
        std::filesystem::remove(dir.file("Tandor.bmp"));
        const Outcome bad = RunIn(dir, CUT + " doc.ppm seeds.txt " + args);
        EXPECT_EQ(bad.status, 2) << args << ": " << bad.err;
        EXPECT_NE(bad.err.find("tandor-cut: "), std::string::npos) << args;
        EXPECT_FALSE(std::filesystem::exists(dir.file("Tandor.bmp"))) << args;
    }
}


// Outputs that are not regular files are written through, not replaced, as
// BMP files when their names have no extension: everything here sits in the
// test's own folder, never the machine's /dev.
TEST(TandorCut, OutputThroughLinksFifosAndDevices) {
    TempDir dir;
    WriteTwoHalves(dir);
    WriteSeedList(dir.file("seeds.txt"), "3 3 1\n35 20 2\n");
    ASSERT_EQ(RunIn(dir, CUT + " doc.ppm seeds.txt -o plain.bmp").status, 0);
    const auto expected = ReadBytes(dir.file("plain.bmp"));
    // A BMP file's two headers take 14 + 40 = 54 bytes, so more than that means there are pixels
    // to compare.
    ASSERT_GT(expected.size(), 54u);
    // symlink_status looks at the link itself; a status that follows it would describe the target
    // and miss a link replaced by a plain file.
    auto isLink = [&](const char* name) {
        return std::filesystem::is_symlink(std::filesystem::symlink_status(dir.file(name)));
    };

    std::filesystem::create_symlink("/dev/null", dir.path() / "null");
    EXPECT_EQ(RunIn(dir, CUT + " doc.ppm seeds.txt -o null").status, 0);
    EXPECT_TRUE(isLink("null"));

    // /proc/self is resolved by the process that opens it, so this link leads to the tool's own
    // standard output, which RunIn catches in a file. The summary has to move to stderr, or it
    // would mix with the image's bytes.
    std::filesystem::create_symlink("/proc/self/fd/1", dir.path() / "stdout");
    const Outcome toStdout = RunIn(dir, CUT + " doc.ppm seeds.txt -o stdout");
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(std::vector<unsigned char>(toStdout.out.begin(), toStdout.out.end()), expected);
    EXPECT_NE(toStdout.err.find("object regions"), std::string::npos) << "the summary goes to stderr";
    EXPECT_TRUE(isLink("stdout"));

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening without blocking returns at once though nobody writes yet, and with a reader in
    // place the tool's own open for writing needn't wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> done{false};
    std::vector<unsigned char> received;
    std::thread collect([&] {
        unsigned char buffer[4096];
        // A read of nothing isn't the end, for the tool may not have opened the FIFO yet. Only
        // empty reads after done is set count, and fifty of them end the loop.
        for (int idle = 0; idle < 50;) {
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0) received.insert(received.end(), buffer, buffer + n);
            else if (done) ++idle;
            else usleep(1000);
        }
    });
    const Outcome toFifo = RunIn(dir, CUT + " doc.ppm seeds.txt -o fifo");
    // Set once the tool has exited, when all its bytes are in the FIFO. The thread must be joined
    // before received is compared, since it fills that list until then.
    done = true;
    collect.join();
    ::close(reader);
    EXPECT_EQ(toFifo.status, 0) << toFifo.err;
    EXPECT_EQ(received, expected);
    struct stat info{};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // /dev/full refuses writes as a full disk would, so the failure can be tested without filling
    // one. The link must survive the failure too.
    std::filesystem::create_symlink("/dev/full", dir.path() / "full.bmp");
    const Outcome full = RunIn(dir, CUT + " doc.ppm seeds.txt -o full.bmp");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("can't write full.bmp: disk full"), std::string::npos) << full.err;
    EXPECT_TRUE(isLink("full.bmp"));

    // Confirms that the machine's devices are still character devices and weren't replaced by
    // image files through the links.
    for (const char* device : {"/dev/null", "/dev/full"}) {
        ASSERT_EQ(lstat(device, &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << device;
    }
}

// The mask is saved while the result is: outputs that share a file, or a
// stream, still come out as when saved one after the other (mask first).
TEST(TandorCut, OutputsSavedTogetherKeepTheirOrder) {
    TempDir dir;
    WriteTwoHalves(dir);
    WriteSeedList(dir.file("seeds.txt"), "3 3 1\n35 20 2\n");
    ASSERT_EQ(RunIn(dir, CUT + " doc.ppm seeds.txt -o plain.bmp --mask plain_mask.bmp").status, 0);
    const auto result = ReadBytes(dir.file("plain.bmp"));
    const auto mask = ReadBytes(dir.file("plain_mask.bmp"));
    // If result and mask were equal, the cases below couldn't tell which of the two was written
    // last.
    ASSERT_NE(result, mask);
    // On a shared stream the mask comes first and the result after it; in a shared file the
    // result, written last, is what remains.
    auto joined = mask;
    joined.insert(joined.end(), result.begin(), result.end());
    std::filesystem::create_symlink("/proc/self/fd/1", dir.path() / "stdout");
    // The link points to a file that doesn't exist until the first case writes it. Its relative
    // target is taken from the link's own folder.
    std::filesystem::create_symlink("same.bmp", dir.path() / "link.bmp");

    struct Case {
        const char* outputs;
        const char* file;  // where the bytes are looked for; "" for standard output, a pipe
        // A reference to result, mask or joined above, which must live as long as the table.
        const std::vector<unsigned char>& bytes;
    };
    const Case cases[] = {
        {"-o same.bmp --mask same.bmp", "same.bmp", result},
        {"-o link.bmp --mask same.bmp", "same.bmp", result},
        {"-o same.bmp --mask link.bmp", "same.bmp", result},
        {"-o stdout --mask stdout | cat", "", joined},
        {"-o apart.bmp --mask apart_mask.bmp", "apart.bmp", result},
        {"-o apart.bmp --mask apart_mask.bmp", "apart_mask.bmp", mask},
    };
    for (const Case& c : cases) {
        const Outcome o = RunIn(dir, CUT + " doc.ppm seeds.txt " + c.outputs);
        ASSERT_EQ(o.status, 0) << c.outputs << ": " << o.err;
        // In the piped case the status checked above is that of cat, so these bytes are what shows
        // that the tool did its work.
        const auto written = *c.file ? ReadBytes(dir.file(c.file)) : std::vector<unsigned char>(o.out.begin(), o.out.end());
        EXPECT_EQ(written, c.bytes) << c.outputs;
    }

    // A mask that can't be saved fails the run with its reason.
    const Outcome lost = RunIn(dir, CUT + " doc.ppm seeds.txt -o kept.bmp --mask missing/mask.bmp");
    EXPECT_EQ(lost.status, 1);
    EXPECT_NE(lost.err.find("can't write missing/mask.bmp"), std::string::npos) << lost.err;
}

// The folder is open to everyone and only the file is read-only. A tool that replaced the file by
// renaming a new one over it would succeed, so the test demands that the file's own mode is
// respected.
TEST(TandorCut, WriteProtectedResultIsRefusedWithTheReason) {
    TempDir dir;
    WriteTwoHalves(dir);
    WriteSeedList(dir.file("seeds.txt"), "3 3 1\n");
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    testing_support::WriteText(dir.file("locked.bmp"), "keep");
    ASSERT_EQ(chmod(dir.file("locked.bmp").c_str(), 0444), 0);
    // Root may write anything: the cut then runs as nobody.
    const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The prefix is empty unless the test runs as root; then a trial with true shows whether
    // setpriv exists and may change the user.
    if (!as.empty() && testing_support::Run(as + "true") != 0) GTEST_SKIP() << "cannot run as nobody here";
    const Outcome o = RunIn(dir, as + CUT + " doc.ppm seeds.txt -o locked.bmp");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("can't write locked.bmp: permission denied"), std::string::npos) << o.err;
    const auto kept = ReadBytes(dir.file("locked.bmp"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
}

TEST(TandorPresegment, HelpAndUsageErrors) {
    TempDir dir;
    const Outcome help = RunIn(dir, PRESEGMENT + " -h");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tandor-presegment IMAGE"), std::string::npos);
    // Covers missing and extra operands, -n without a value, with zero and with a value that isn't
    // a number. A well-formed command with a missing image gives status 1 instead.
    for (const std::string args : {"", "a b", "a -n", "a -n 0", "a -n x12", "a --bogus"})
        EXPECT_EQ(RunIn(dir, PRESEGMENT + " " + args).status, 2) << args;
    EXPECT_EQ(RunIn(dir, PRESEGMENT + " missing.ppm").status, 1);
}

// Every colour of the companion file is one 4-connected region.
TEST(TandorPresegment, DistinctColouredConnectedRegions) {
    TempDir dir;
    const std::filesystem::path folder = dir.path() / "my.photos";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(testing_support::Run("/usr/bin/convert rose: -resize 300% -depth 8 PPM:" + Quote((folder / "rose.ppm").string())), 0);
    const Outcome o = RunIn(dir, PRESEGMENT + " my.photos/rose.ppm -n 150");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string companion = (folder / "rose_s.bmp").string();  // the folder's dot is not the cut
    testing_support::MessageRecorder quiet;
    CImage regions;
    ASSERT_EQ(regions.ReadImage(companion.c_str()), 1);
    ASSERT_EQ(regions.color, COLOR_RGB);
    // Three times the rose's 70 x 46 is 210 x 138, so the companion must have the image's size.
    ASSERT_EQ(regions.cols, 210);
    ASSERT_EQ(regions.rows, 138);
    std::vector<int> seen(static_cast<std::size_t>(regions.rows * regions.cols), 0);
    std::set<Rgb> colours;
    int components = 0;
    for (int y = 0; y < regions.rows; ++y)
        for (int x = 0; x < regions.cols; ++x) {
            if (seen[static_cast<std::size_t>(y * regions.cols + x)]) continue;
            const Rgb colour = PixelOf(regions, x, y);
            // The scan starts a new region at a pixel no fill has reached. If its colour is
            // already in the set, that colour lies in two separate places and the insert fails.
            EXPECT_TRUE(colours.insert(colour).second) << "colour used by two regions, at " << x << ", " << y;
            ++components;
            // The fill keeps its own stack instead of calling itself, as a region may hold
            // thousands of pixels.
            std::vector<std::pair<int, int>> stack{{x, y}};
            seen[static_cast<std::size_t>(y * regions.cols + x)] = 1;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                // Left, right, up and down only: pixels of one colour that touch just at a corner
                // count as two regions.
                const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
                for (int k = 0; k < 4; ++k) {
                    const int nx = px + dx[k], ny = py + dy[k];
                    if (nx < 0 || ny < 0 || nx >= regions.cols || ny >= regions.rows) continue;
                    auto& mark = seen[static_cast<std::size_t>(ny * regions.cols + nx)];
                    if (mark || PixelOf(regions, nx, ny) != colour) continue;
                    // Marked when pushed, not when popped, so a pixel reached from several sides
                    // enters the stack once. mark refers into seen, so this sets the flag there.
                    mark = 1;
                    stack.emplace_back(nx, ny);
                }
            }
        }
    // The 150 asked for is a target, not a promise; anything above half and below twice that
    // number passes.
    EXPECT_GT(components, 75);
    EXPECT_LT(components, 300);
    // The number the tool prints must be the number of regions found in its file, not the number
    // asked for.
    EXPECT_NE(o.out.find(std::to_string(components) + " regions"), std::string::npos) << o.out;

    // The companion file drives a cut right away.
    WriteSeedList((folder / "seeds.txt").string(), "100 70 1\n5 5 2\n");
    // The tool finds rose_s.bmp beside the image in the subfolder, while the result goes to the
    // folder it was started in.
    const Outcome cut = RunIn(dir, CUT + " my.photos/rose.ppm my.photos/seeds.txt");
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("Tandor.bmp")));
}

// Runs the script with the built tandor-presegment, then cuts the demo with no further options, so
// the three files must fit together as they are.
TEST(MakeDemo, MakesTheImageItsCompanionAndSeeds) {
    TempDir dir;
    const Outcome o = RunIn(dir, std::string(TANDOR_SOURCE_DIR) + "/scripts/make-demo demo " + Quote(PRESEGMENT));
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* name : {"demo/demo.ppm", "demo/demo_s.bmp", "demo/demo_seeds.bmp"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    const Outcome cut = RunIn(dir, CUT + " demo/demo.ppm demo/demo_seeds.bmp");
    ASSERT_EQ(cut.status, 0) << cut.err;
    // The rose's centre is object, the corners background.
    testing_support::MessageRecorder quiet;
    CImage result;
    ASSERT_EQ(result.ReadImage(dir.file("Tandor.bmp").c_str()), 1);
    // Any colour but white shows that this pixel was kept; the two points after it lie near
    // opposite corners and must have been cleared.
    EXPECT_NE(PixelOf(result, 300, 200), WHITE);
    EXPECT_EQ(PixelOf(result, 5, 5), WHITE);
    EXPECT_EQ(PixelOf(result, 554, 362), WHITE);
}
