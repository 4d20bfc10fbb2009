// What a tool costs before it does anything: `tandor-cut --help`,
// `tandor-presegment --help` and a whole cut of a 256 x 256 image, beside
// `/usr/bin/convert -version`, run in turn so that all share the same
// conditions; medians of every run.
//
//   startup_bench [RUNS]          (default 60 runs of each, after 5 warm-ups)

#include "bench_machine.h"

#include "pixmill/image.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Spawns each command as a child process, times it from spawn to exit, and prints medians and
// their ratios to the first command. main builds a table of commands, RunOnce supplies one time
// per command and round, and Median reduces each row to one figure. The ratios read entries 0 and
// 1 by position, so convert and the tandor-cut help must stay first. A failed run travels as NaN
// until Median drops it.
extern char** environ;

namespace {

struct Command {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> times;  // ms
};

// Runs the command once with its output thrown away; its wall time in ms, or
// NaN when it could not be run or failed.
double RunOnce(const std::vector<std::string>& argv, const std::string& directory) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null; the pointers before it borrow the
    // strings in argv.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Only the child changes directory, so files it writes by plain name land there.
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // args[0] is used as a path, with no search of PATH.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return NAN;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return NAN;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values) {
    // NaN must go before the sort, since it breaks the ordering std::sort relies on.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Of 1, 2, 4, 9 the median is 0.5 * (2 + 4) = 3.
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// A 256 x 256 colour picture with a disc, and seeds inside and outside it.
bool MakeSmallCase(const std::string& directory) {
    CImage picture(256, 256, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8), seeds(256, 256, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) {
            const bool inside = (r - 128) * (r - 128) + (c - 120) * (c - 120) < 70 * 70;
            for (int k = 0; k < 3; ++k) {
                // Channel 0 is 200 to 216 inside the disc and 40 to 62 outside; by channel 2 the
                // ranges, 120 to 136 and 100 to 122, overlap slightly.
                picture.data[r][3 * c + k] = inside ? 200.0f - 40 * k + (r * 7 + c * 3) % 17 : 40.0f + 30 * k + (r + c) % 23;
                seeds.data[r][3 * c + k] = 0.0f;
            }
            if (r > 120 && r < 136 && c > 110 && c < 130) seeds.data[r][3 * c] = 255.0f;            // object
            if (r < 10 || c < 10) seeds.data[r][3 * c + 1] = 255.0f;                                // background
        }
    return picture.WriteImage((directory + "/small.ppm").c_str()) &&
           seeds.WriteImage((directory + "/small_seeds.bmp").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // atoi turns text that is no number into 0, which is raised to 5 like any smaller count.
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    bench::PrintMachine();
    char pattern[] = "/tmp/startup_bench.XXXXXX";
    // mkdtemp writes the final name over the Xs, so the pattern must be a writable array.
    const char* made = mkdtemp(pattern);
    if (!made) {
        std::perror("startup_bench: temporary directory");
        return 1;
    }
    const std::string directory = made;
    const bool small = MakeSmallCase(directory);

    std::vector<Command> commands = {
        {"/usr/bin/convert -version", {"/usr/bin/convert", "-version"}, {}},
        {"tandor-cut --help", {TANDOR_CUT, "--help"}, {}},
    };
    if (std::string(TANDOR_PRESEGMENT).size() > 0)
        commands.push_back({"tandor-presegment --help", {TANDOR_PRESEGMENT, "--help"}, {}});
    if (small)
        commands.push_back({"tandor-cut, 256 x 256 cut (companion made in memory)",
                            {TANDOR_CUT, directory + "/small.ppm", directory + "/small_seeds.bmp", "-o",
                             directory + "/result.bmp"},
                            {}});
    // Warm-up times are discarded, so the cost of first loading the programs stays out of the
    // medians.
    for (int i = 0; i < 5; ++i)
        for (auto& command : commands) RunOnce(command.argv, directory);
    for (int i = 0; i < runs; ++i)
        for (auto& command : commands) command.times.push_back(RunOnce(command.argv, directory));

    std::printf("\nMedian wall time of %d runs each, interleaved:\n", runs);
    for (const auto& command : commands) std::printf("  %-58s %8.2f ms\n", command.name, Median(command.times));
    const double convert = Median(commands[0].times);
    std::printf("Goals:\n");
    // If convert never ran, this ratio is NaN and PrintGoal reports it as not measured.
    const double help = Median(commands[1].times) / convert;
    bench::PrintGoal("tandor-cut --help / convert -version", help, "<= 2.00", help <= 2.0);
    // Entry 2 may be the cut when tandor-presegment was not added; its five arguments tell it from
    // the help command's two.
    if (commands.size() > 2 && commands[2].argv.size() == 2) {
        const double preseg = Median(commands[2].times) / convert;
        bench::PrintGoal("tandor-presegment --help / convert -version", preseg, "<= 2.00", preseg <= 2.0);
    }
    std::filesystem::remove_all(directory);
    bench::PrintMachine();
    return 0;
}
