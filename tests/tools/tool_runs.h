#pragma once
// The tools as a user runs them: a command line in a folder, both streams caught.

#include "temp_dir.h"

#include <string>

namespace tool_runs {

inline const std::string CUT = std::string(TANDOR_BINARY_DIR) + "/tools/tandor-cut/tandor-cut";
inline const std::string PRESEGMENT = std::string(TANDOR_BINARY_DIR) + "/tools/tandor-presegment/tandor-presegment";

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs `command` in `dir`, capturing both streams.
inline Outcome RunIn(const testing_support::TempDir& dir, const std::string& command) {
    const std::string out = dir.file(".stdout");
    const std::string err = dir.file(".stderr");
    Outcome o;
    o.status = testing_support::Run("cd " + Quote(dir.path().string()) + " && " + command + " >" + Quote(out) + " 2>" + Quote(err));
    auto slurp = [](const std::string& path) {
        const auto bytes = testing_support::ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
}

}  // namespace tool_runs
