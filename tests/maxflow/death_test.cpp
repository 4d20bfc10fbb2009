// Fatal paths: violated preconditions stop the program with the condition's
// text, and the solver's error messages go to on_error before exit status 1.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include "maxflow/graph.h"

namespace {

// Each death statement here runs in a child process, and the test checks how that child ends: with
// an assertion text, or with exit status 1 and whatever reached stderr. Expected texts are written
// as plain strings and escaped into regular expressions just before matching, while solver
// messages reach stderr through a callback that adds a prefix. Since the statement runs in the
// child, a lowered memory limit or a half-built graph there doesn't reach the test program.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The listed characters have a meaning in regular expressions, so `nodes[i]` becomes
        // `nodes\[i\]` and matches literally instead of as a character class.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string AssertionPattern(const std::string& condition) {
    // Any line number matches, but the condition must agree to the last space, hence both `i >= 0`
    // and `i>=0` in the table below. The backquote directly before the condition keeps "cap >= 0"
    // from matching a failure of "rev_cap >= 0".
    return "graph:[0-9]+: Assertion `" + Escaped(condition) + "' failed";
}

void PrintMessage(const char* message) { std::fprintf(stderr, "on_error: %s\n", message); }

// Nodes 0 and 1 exist and there are no arcs, so 2 is the first invalid index and arc_begin() is
// already past the last arc.
struct TwoNodes : GraphInt {
    TwoNodes() : GraphInt(2, 1) { append_nodes(2); }
};

struct CheckCase {
    const char* condition;
    // Held back as a callable because it must run only inside EXPECT_DEATH; called directly it
    // would end the test program.
    std::function<void()> action;
};

TEST(GraphDeathTest, ViolatedPreconditionsStopWithTheirCondition) {
    const CheckCase cases[] = {
        {"num > 0", [] { GraphInt g(0, 0); g.append_nodes(0); }},
        {"_i >= 0 && _i < node_num", [] { TwoNodes().add_arc_pair(2, 0, 1, 1); }},
        {"_i >= 0 && _i < node_num", [] { TwoNodes().add_arc_pair(-1, 0, 1, 1); }},
        {"_j >= 0 && _j < node_num", [] { TwoNodes().add_arc_pair(0, 2, 1, 1); }},
        {"_i != _j", [] { GraphInt g(4, 1); g.append_nodes(4); g.add_arc_pair(3, 3, 1, 1); }},
        {"cap >= 0", [] { TwoNodes().add_arc_pair(0, 1, -1, 1); }},
        {"rev_cap >= 0", [] { TwoNodes().add_arc_pair(0, 1, 1, -1); }},
        {"cap >= 0", [] { GraphShort g(2, 1); g.append_nodes(2); g.add_arc_pair(0, 1, -5, 0); }},
        {"i >= 0 && i < node_num", [] { TwoNodes().add_terminal_caps(2, 1, 0); }},
        {"i>=0 && i<node_num", [] { TwoNodes().terminal_cap(-1); }},
        {"i>=0 && i<node_num", [] { TwoNodes().set_terminal_cap(2, 1); }},
        {"a >= arcs && a < arc_last", [] { TwoNodes g; g.residual_cap(g.arc_begin()); }},
        {"a >= arcs && a < arc_last", [] {
             TwoNodes g;
             g.add_arc_pair(0, 1, 1, 1);
             // One pair takes two arcs, so two steps from the beginning give arc_last, the first
             // handle out of range.
             g.set_residual_cap(g.arc_after(g.arc_after(g.arc_begin())), 1);
         }},
        {"a >= arcs && a < arc_last", [] {
             TwoNodes g;
             int i, j;
             g.arc_ends(g.arc_begin(), i, j);
         }},
        {"i>=0 && i<node_num && nodes[i].is_in_changed_list", [] { TwoNodes().unlist_changed(0); }},
        {"i>=0 && i<node_num && nodes[i].is_in_changed_list", [] { TwoNodes().unlist_changed(5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_DEATH(c.action(), AssertionPattern(c.condition));
    }
}

TEST(GraphDeathTest, NegativeCapacityIsRefusedBeforeAnythingIsStored) {
    GraphInt g(2, 1);
    g.append_nodes(2);
    EXPECT_DEATH(g.add_arc_pair(0, 1, -1, 0), AssertionPattern("cap >= 0"));
    EXPECT_EQ(g.arc_count(), 0);
}

TEST(GraphDeathTest, ReuseInTheFirstCallFailsBeforeTheChangedListCheck) {
    const std::string message = "reuse_trees cannot be used in the first call to maxflow()!";
    EXPECT_EXIT(
        {
            GraphInt g(2, 1, PrintMessage);
            g.append_nodes(2);
            g.maxflow(true);
        },
        ::testing::ExitedWithCode(1), "on_error: " + Escaped(message));
    // Neither the missing nodes nor the list passed along may change the message: the first-call
    // check has to win.
    EXPECT_EXIT(
        {
            IdChunkList list;
            GraphInt g(2, 1, PrintMessage);
            g.maxflow(true, &list);
        },
        ::testing::ExitedWithCode(1), "on_error: " + Escaped(message));
}

TEST(GraphDeathTest, ChangedListNeedsTreeReuse) {
    EXPECT_EXIT(
        {
            IdChunkList list;
            GraphInt g(2, 1, PrintMessage);
            g.append_nodes(2);
            g.maxflow();
            g.maxflow(false, &list);
        },
        ::testing::ExitedWithCode(1), "on_error: " + Escaped("changed_list cannot be used without reuse_trees!"));
}

TEST(GraphDeathTest, WithoutCallbackTheProcessEndsSilently) {
    // The pattern matches only an empty stderr, so the exit status is the one sign of the failure.
    EXPECT_EXIT(
        {
            GraphFloat g(2, 1, nullptr);
            g.maxflow(true);
        },
        ::testing::ExitedWithCode(1), "^$");
}

// Caps the address space a little above what the process already maps, so
// that the big allocations below fail in release and sanitized builds alike.
void LimitAddressSpace() {
    unsigned long long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The first field of statm is the total mapped size in pages. If it can't be read, the
        // limit is the 512 MiB headroom alone.
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    // Counts 4096 bytes to a page: 10,000 mapped pages give 40,960,000 + 536,870,912 = 577,830,912
    // bytes.
    const rlim_t limit = static_cast<rlim_t>(pages) * 4096u + (rlim_t{512} << 20);
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
}

TEST(GraphDeathTest, ExhaustedMemoryIsReportedAndEndsTheProcess) {
    const std::string pattern = "on_error: Not enough memory!";
    EXPECT_EXIT(
        {
            LimitAddressSpace();
            GraphInt g(INT_MAX, 16, PrintMessage);
        },
        ::testing::ExitedWithCode(1), pattern);
    // The graph is built before the limit is set, so the failure comes from growth in append_nodes
    // and not from the constructor. Even at one byte per node, INT_MAX / 2 nodes would need about
    // twice the headroom.
    EXPECT_EXIT(
        {
            GraphDouble g(16, 16, PrintMessage);
            LimitAddressSpace();
            g.append_nodes(INT_MAX / 2);
        },
        ::testing::ExitedWithCode(1), pattern);
    // The count reaches 17 + (INT_MAX - 16) = INT_MAX + 1. No address limit is set, as the count
    // itself has to be refused.
    EXPECT_EXIT(
        {
            // Indices are 32-bit: one node past the largest index cannot exist.
            GraphInt g(16, 16, PrintMessage);
            g.append_nodes(17);
            g.append_nodes(INT_MAX - 16);
        },
        ::testing::ExitedWithCode(1), pattern);
    EXPECT_EXIT(
        {
            IdChunkList list(INT_MAX, PrintMessage);
            LimitAddressSpace();
            list.reserve(1);
        },
        ::testing::ExitedWithCode(1), pattern);
}

}  // namespace
