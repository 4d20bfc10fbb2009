// Idle OpenMP threads sleep unless the user chose otherwise; the choice must be
// in the environment before the runtime is loaded, so it is checked in a
// fresh process, which must get its arguments as they were and keep its name
// (the system keeps the first 15 characters of it).

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string PolicySeenBy(const std::string& assignments) {
    const std::string command = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT " + assignments + " '" +
                                std::string(TANDOR_BINARY_DIR) + "/tests/threads/wait_policy_probe' 'a b' ''";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "(no process)";
    std::string out;
    std::array<char, 128> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(WaitPolicy, IdleThreadsSleepUnlessTheUserChose) {
    struct Case {
        const char* environment;
        const char* seen;
    };
    const Case cases[] = {
        {"", "PASSIVE|wait_policy_pro|a b|"},
        {"OMP_WAIT_POLICY=active", "active|wait_policy_pro|a b|"},
        {"OMP_WAIT_POLICY=", "|wait_policy_pro|a b|"},
        {"GOMP_SPINCOUNT=100000", "(unset)|wait_policy_pro|a b|"},
    };
    for (const Case& c : cases) EXPECT_EQ(PolicySeenBy(c.environment), c.seen) << "environment: " << c.environment;
}

}  // namespace
