// Prints the OpenMP wait policy this process was started with, as its
// runtime saw it when it was loaded, its name as the system shows it, and
// its arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("%s", policy ? policy : "(unset)");
    char name[64] = "";
    if (FILE* comm = std::fopen("/proc/self/comm", "r")) {
        if (!std::fgets(name, sizeof name, comm)) name[0] = '\0';
        std::fclose(comm);
    }
    name[std::strcspn(name, "\n")] = '\0';
    std::printf("|%s", name);
    for (int i = 1; i < argc; ++i) std::printf("|%s", argv[i]);
    std::printf("\n");
    return 0;
}
