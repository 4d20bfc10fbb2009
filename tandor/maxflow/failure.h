// Fatal conditions of the max-flow solver: broken preconditions stop the
// program like a failed assertion (in every build type), and resource
// exhaustion goes to the owner's error callback before the process exits.
#pragma once

#include <cstdio>
#include <cstdlib>

// Receives the text of a fatal condition just before the process exits.
using ErrorFunction = void (*)(const char* message);

namespace maxflow_detail {

[[noreturn]] inline void check_failed(const char* condition, int line) {
    std::fprintf(stderr, "graph:%d: Assertion `%s' failed.\n", line, condition);
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] inline void fatal(ErrorFunction on_error, const char* message) {
    if (on_error) on_error(message);
    std::exit(1);
}

inline constexpr const char* kNoMemory = "Not enough memory!";

}  // namespace maxflow_detail

// Kept on in release builds: a violated precondition would otherwise corrupt
// the graph silently.
#define GRAPH_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::maxflow_detail::check_failed(#condition, __LINE__))
