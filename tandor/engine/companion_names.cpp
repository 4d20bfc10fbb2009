#include "companion_names.h"

CompanionNames CompanionNames::For(const std::string& path) {
    // Cutting at the first '.' of the whole path would cut inside a folder
    // name such as "my.photos"; only the file name's dot counts.
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find('.', nameStart);

    CompanionNames names;
    if (dot == std::string::npos || dot == nameStart)
        names.baseName = "unnamed";
    else
        names.baseName = path.substr(0, dot);
    names.segmentedImageName = names.baseName + "_s.bmp";
    names.savedImageName = names.baseName + "_res.ppm";
    return names;
}
