// Idle OpenMP threads sleep unless the user chose otherwise; the runtime takes
// its policy as it is loaded, so it is checked in a fresh process, which must
// get its arguments as they were and keep its name (the system keeps the first
// 15 characters of it), and in the tools, whose runtime says what it took.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string OutputOf(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "(no process)";
    std::string out;
    std::array<char, 128> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
    return out;
}

std::string PolicySeenBy(const std::string& assignments) {
    std::string out = OutputOf("env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT " + assignments + " '" +
                               std::string(TANDOR_BINARY_DIR) + "/tests/threads/wait_policy_probe' 'a b' ''");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The runtime's own account of the spin count it took (0: threads sleep at once).
std::string SpinCountTakenBy(const std::string& tool, const std::string& assignments) {
    const std::string out = OutputOf("env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_DISPLAY_ENV=verbose " +
                                     assignments + " '" + std::string(TANDOR_BINARY_DIR) + "/tools/" + tool + "/" +
                                     tool + "' --version 2>&1");
    const std::string key = "GOMP_SPINCOUNT = '";
    const std::size_t at = out.find(key);
    if (at == std::string::npos) return "(not shown)";
    const std::size_t from = at + key.size();
    return out.substr(from, out.find('\'', from) - from);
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

TEST(WaitPolicy, TheToolsRuntimeTakesIt) {
    struct Case {
        const char* environment;
        const char* spinCount;
    };
    const Case cases[] = {
        {"", "0"},
        {"OMP_WAIT_POLICY=active", "30000000000"},
        {"GOMP_SPINCOUNT=100000", "100000"},
    };
    for (const char* tool : {"tandor-cut", "tandor-presegment"})
        for (const Case& c : cases)
            EXPECT_EQ(SpinCountTakenBy(tool, c.environment), c.spinCount) << tool << ", environment: " << c.environment;
}

}  // namespace
