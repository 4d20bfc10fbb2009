// OpenMP team threads that spin while they wait for the next parallel region
// take cores from the one thread that goes on working (the max-flow, the file
// writers) and from every other program; on a busy machine 8 threads then run
// slower than 1. Sleeping costs a wake-up of some microseconds per region.
//
// GCC's OpenMP runtime reads its wait policy once, as it is loaded, and the C
// library sets up the environment afresh after the executable's pre-init
// functions: a setenv() anywhere in this process comes too late. So the
// program starts itself again, at once, with the policy in its environment,
// before any library has been initialised. A policy the user chose
// (OMP_WAIT_POLICY, or GOMP_SPINCOUNT) is kept; if the new start fails, the
// program goes on as it is.

#include <cstring>
#include <unistd.h>

namespace {

bool Chosen(const char* entry) {
    return std::strncmp(entry, "OMP_WAIT_POLICY=", 16) == 0 || std::strncmp(entry, "GOMP_SPINCOUNT=", 15) == 0;
}

void PreferSleepingThreads(int argc, char** argv, char** envp) {
    if (argc < 1 || !argv || !envp) return;
    constexpr int MAX_ENTRIES = 4096;  // no allocation this early: a larger environment goes unchanged
    char* environment[MAX_ENTRIES + 2];
    int count = 0;
    for (char** entry = envp; *entry; ++entry) {
        if (Chosen(*entry) || count == MAX_ENTRIES) return;
        environment[count++] = *entry;
    }
    static char policy[] = "OMP_WAIT_POLICY=PASSIVE";
    environment[count++] = policy;
    environment[count] = nullptr;
    // The program's own path, so that the new process keeps its name (ps,
    // killall, top); /proc/self/exe itself would name it "exe".
    static char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof path - 1) {
        path[length] = '\0';
        execve(path, argv, environment);  // fails when the file was replaced or removed meanwhile
    }
    execve("/proc/self/exe", argv, environment);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const preferSleepingThreads)(int, char**, char**) =
    PreferSleepingThreads;

}  // namespace
