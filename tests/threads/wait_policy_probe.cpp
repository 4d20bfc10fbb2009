// Prints the OpenMP wait policy this process was started with, as its
// runtime saw it when it was loaded, and its arguments.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("%s", policy ? policy : "(unset)");
    for (int i = 1; i < argc; ++i) std::printf("|%s", argv[i]);
    std::printf("\n");
    return 0;
}
