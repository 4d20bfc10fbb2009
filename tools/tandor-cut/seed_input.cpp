/*
 * Turns a file of user marks into labelled points and hands each to a callback, so one reader can
 * fill a CutSeeds or feed a Segmentation. Both AddSeedsFromFile overloads supply that callback to
 * ReadSeedsFromFile, which picks the list or the scribble reader by the file's name. A list is
 * passed on line by line, so seeds before a bad line have already been added when its error
 * returns.
 */
#include "seed_input.h"

#include "scribble_seeds.h"

#include <fstream>
#include <sstream>

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The size test comes first, as the subtraction would wrap round for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

std::string AddSeedList(const std::string& path, const MyImage& image, const std::function<void(Point, int)>& add) {
    std::ifstream in(path);
    if (!in) return "can't open the seed list " + path;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream fields(line);
        long long x = 0;
        long long y = 0;
        long long label = 0;
        std::string extra;
        const std::string where = path + ", line " + std::to_string(lineNumber);
        // The second read has to fail: "3 4 1 7" is refused for its extra field, "3 4" for its
        // missing label.
        if (!(fields >> x >> y >> label) || (fields >> extra))
            return where + ": expected \"x y label\"";
        if (label != SEED_OBJECT && label != SEED_BACKGROUND)
            return where + ": the label must be 1 (object) or 2 (background)";
        // Compared as long long, before the casts to int, so a huge coordinate can't wrap into
        // range.
        if (x < 0 || y < 0 || x >= image.width || y >= image.height)
            return where + ": the point (" + std::to_string(x) + ", " + std::to_string(y) +
                   ") lies outside the " + SizeText(image.width, image.height) + " image";
        add(Point{static_cast<int>(x), static_cast<int>(y)}, static_cast<int>(label));
    }
    // The loop ends both at the end of the file and on a read error; bad() tells the second apart.
    if (in.bad()) return "can't read the seed list " + path;
    return {};
}

std::string AddScribbleSeeds(const std::string& path, const MyImage& image, const std::function<void(Point, int)>& add) {
    MyImage scribble;
    if (scribble.Read(path) == 0) return "can't read the seed image " + path;
    if (scribble.width != image.width || scribble.height != image.height)
        return "the seed image " + path + " is " + SizeText(scribble.width, scribble.height) +
               " pixels, the image is " + SizeText(image.width, image.height);
    for (const ScribbleSeed& seed : ScribbleSeeds(scribble)) add(seed.point, seed.label);
    return {};
}

}  // namespace

std::string ReadSeedsFromFile(const std::string& path, const MyImage& image,
                              const std::function<void(Point, int)>& add) {
    // The match is case-sensitive, so "a.TXT" is read as a scribble image.
    if (EndsWith(path, ".txt")) return AddSeedList(path, image, add);
    return AddScribbleSeeds(path, image, add);
}

std::string AddSeedsFromFile(const std::string& path, const MyImage& image, CutSeeds& seeds) {
    return ReadSeedsFromFile(path, image, [&seeds](Point p, int label) {
        if (label == SEED_OBJECT) seeds.object.push_back(p);
        if (label == SEED_BACKGROUND) seeds.background.push_back(p);
    });
}

std::string AddSeedsFromFile(const std::string& path, Segmentation& engine) {
    // engine.image must be set before the call, as it is dereferenced here for the size checks.
    return ReadSeedsFromFile(path, *engine.image, [&engine](Point p, int label) { engine.AddSeed(p, label); });
}
