#pragma once
// tandor-cut --batch: many cuts in one process, spread over threads.

#include <string>

struct BatchOptions {
    std::string list;  // tab-separated case list, or "-" for standard input
    int jobs = 0;      // cuts at once; 0 means every core
    bool literal = false;
    bool refine = false;
    int regions = 0;   // superpixels made for a case without a companion; 0: the default
};

// Runs every case of the list, printing one line per case on stdout in the
// list's order; returns the exit status (0 only when every case succeeded).
// Cases that name the same image and companion share one cut session: the
// image is read and its regions are built once for all of them.
int RunBatch(const BatchOptions& options);
