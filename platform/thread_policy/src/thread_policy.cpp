// OpenMP team threads that spin while they wait for the next parallel region
// take cores from the one thread that goes on working (the max-flow, the file
// writers) and from every other program; on a busy machine 8 threads then run
// slower than 1. Sleeping costs a wake-up of some microseconds per region.
//
// GCC's OpenMP runtime reads its wait policy once, in its own initialiser,
// with getenv(). No setenv() can come before that: the C library sets up the
// environment afresh in its initialiser, after the program's pre-init
// functions, and no order between the two libraries' initialisers is given.
// So the program answers that question itself: a getenv() defined in the
// executable is the one every library calls. It is the C library's lookup,
// except that OMP_WAIT_POLICY reads PASSIVE while the user has chosen no
// policy (neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT is set). Starting the
// program again with the policy in its environment would do as well, at the
// cost of a second start (some milliseconds a run).

#include <cstring>
#include <unistd.h>

namespace {

const char* ValueOf(const char* name, std::size_t length) {
    if (!environ) return nullptr;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
    return nullptr;
}

constexpr char WAIT_POLICY[] = "OMP_WAIT_POLICY";
constexpr char SPIN_COUNT[] = "GOMP_SPINCOUNT";

}  // namespace

extern "C" char* getenv(const char* name) noexcept {
    if (!name || !*name) return nullptr;
    const std::size_t length = std::strlen(name);
    if (const char* value = ValueOf(name, length)) return const_cast<char*>(value);
    if (std::strcmp(name, WAIT_POLICY) != 0 || ValueOf(SPIN_COUNT, sizeof SPIN_COUNT - 1)) return nullptr;
    static char passive[] = "PASSIVE";
    return passive;
}
