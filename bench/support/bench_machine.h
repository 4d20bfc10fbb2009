#pragma once
// What every benchmark prints first and last: the machine it ran on, and each
// figure beside its goal.
//
//   bench::PrintMachine();                       // cores, load; says so below 8 cores
//   bench::PrintGoal("Median(5) / medianBlur, 1 thread", 0.43, "<= 1.00", 0.43 <= 1.0);

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace bench {

inline int Cores() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

// The thread counts the goals name, capped at the machine's cores.
inline int Threads(int wanted) { return wanted < Cores() ? wanted : Cores(); }

inline void PrintMachine() {
    double load[3] = {NAN, NAN, NAN};
    const int got = getloadavg(load, 3);
    std::printf("Machine: %d cores; load average %.2f %.2f %.2f%s\n", Cores(), got > 0 ? load[0] : NAN,
                got > 1 ? load[1] : NAN, got > 2 ? load[2] : NAN,
                load[0] > 0.5 * Cores() ? " (busy: other work shares the cores, times are high)" : "");
    if (Cores() < 8)
        std::printf("Fewer than 8 cores: the 8-thread figures run on %d threads and their goals do not apply.\n",
                    Cores());
    std::fflush(stdout);
}

// One figure, its goal and whether it is met; NaN figures say "not measured".
inline void PrintGoal(const char* figure, double value, const char* goal, bool met, const char* unit = "x") {
    if (std::isnan(value)) {
        std::printf("  %-58s %10s   goal %-10s  not measured\n", figure, "-", goal);
        return;
    }
    std::printf("  %-58s %9.2f%-2s goal %-10s  %s\n", figure, value, unit, goal, met ? "met" : "NOT MET");
}

}  // namespace bench
