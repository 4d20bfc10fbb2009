#pragma once
// Names of the files that belong to an opened image: the pre-segmented image
// read by GraphCut and the saved display image.
//
//   CompanionNames names = CompanionNames::For("/home/u/my.photos/rose.ppm");
//   names.baseName            // "/home/u/my.photos/rose"
//   names.segmentedImageName  // "/home/u/my.photos/rose_s.bmp"
//   names.savedImageName      // "/home/u/my.photos/rose_res.ppm"

#include <string>

struct CompanionNames {
    std::string baseName;
    std::string segmentedImageName;
    std::string savedImageName;

    // The base name is the path up to the first '.' of its file name, the
    // folder kept whatever dots it holds. A file name without a '.' or starting
    // with one gives "unnamed", which lands in the current directory.
    static CompanionNames For(const std::string& path);
};
