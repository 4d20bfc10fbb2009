// tandor-cut --batch: many cases in one process give the bytes of single runs.

#include "temp_dir.h"
#include "tool_runs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;

using tool_runs::CUT;
using tool_runs::Outcome;
using tool_runs::PRESEGMENT;
using tool_runs::Quote;
using tool_runs::RunIn;

// Splits at newlines; a closing newline adds no empty element, so "a\nb\n" gives two lines and an
// empty text none. The tests rely on that when they compare the line count with the number of
// cases.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Three photographs of different sizes, each with its superpixels and a seed list.
class Batch : public testing::Test {
protected:
    // GoogleTest runs this before each test of the fixture, in a fresh folder, and skips the
    // test's body when an ASSERT fails here.
    void SetUp() override {
        // The "!" makes convert take 230x130 as it stands; without it the picture would keep its
        // proportions and miss that size.
        const char* sizes[] = {"100%", "150%", "230x130!"};
        for (int i = 0; i < 3; ++i) {
            const std::string name = std::string("p").append(1, static_cast<char>('0' + i));
            ASSERT_EQ(testing_support::Run("/usr/bin/convert rose: -resize " + std::string(sizes[i]) + " -depth 8 PPM:" +
                                           Quote(dir.file(name + ".ppm"))), 0);
            ASSERT_EQ(RunIn(dir, PRESEGMENT + " " + name + ".ppm -n " + std::to_string(60 + 40 * i)).status, 0);
            // The tests pair images with each other's seed lists, so these points must lie in the
            // smallest image too: the rose is 70 x 46 at 100%, and 60 40 still fits.
            testing_support::WriteText(dir.file(name + ".txt"), "30 20 1\n33 22 1\n2 2 2\n60 40 2\n");
        }
        // A companion under another name, given in the fourth column.
        ASSERT_EQ(RunIn(dir, PRESEGMENT + " p1.ppm -n 200 -o other_s.bmp").status, 0);
    }
    TempDir dir;
};

}  // namespace

// Runs the good cases singly first, then the whole list in two batches, and holds each batch line
// and file against its single run. Failing cases sit between good ones, to show that they don't
// stop or shift those after them.
TEST_F(Batch, ResultsEqualSingleRunsAndFailuresAreNamed) {
    struct Case {
        std::string line;     // the list's line
        std::string single;   // the single run's arguments, "" for a failing case
        // The suffix that pairs the files: "3" stands for b3.bmp from the batch and s3.bmp from
        // the single run.
        std::string output;
    } cases[] = {
        {"p0.ppm\tp0.txt\tb0.bmp", "p0.ppm p0.txt -o s0.bmp", "0"},
        {"p1.ppm\tp1.txt\tb1.bmp", "p1.ppm p1.txt -o s1.bmp", "1"},
        {"missing.ppm\tp1.txt\tbm.bmp", "", ""},
        {"p2.ppm\tp2.txt\tb2.bmp", "p2.ppm p2.txt -o s2.bmp", "2"},
        {"p1.ppm\tp1.txt\tb3.bmp\tother_s.bmp", "p1.ppm p1.txt --presegmented other_s.bmp -o s3.bmp", "3"},
        {"p0.ppm\tp0.txt", "", ""},  // too few fields
        {"p2.ppm\tp0.txt\tb4.bmp", "p2.ppm p0.txt -o s4.bmp", "4"},
        {"alone.ppm\tp0.txt\tb5.bmp", "alone.ppm p0.txt -o s5.bmp", "5"},  // regions made in memory
        {"p0.ppm\tp0.txt\tbn.bmp\tnone_s.bmp", "", ""},  // a missing companion, named twice
        {"p2.ppm\tp1.txt\tb6.bmp", "p2.ppm p1.txt -o s6.bmp", "6"},  // the regions of b2 again
        {"p0.ppm\tp2.txt\tbo.bmp\tnone_s.bmp", "", ""},
    };
    // Only the image is copied, so alone.ppm has no alone_s.bmp beside it and its regions must be
    // computed.
    std::filesystem::copy_file(dir.file("p0.ppm"), dir.file("alone.ppm"));
    std::string list = "# image\tseeds\tout\n\n";
    for (const Case& c : cases) list += c.line + "\n";
    testing_support::WriteText(dir.file("list.tsv"), list);
    std::vector<std::string> singleOut;
    for (const Case& c : cases)
        if (!c.single.empty()) {
            const Outcome o = RunIn(dir, CUT + " " + c.single);
            ASSERT_EQ(o.status, 0) << o.err;
            // Keeps the summary from its first colon on, because the output name before it differs
            // between s and b files. Failing cases add nothing here, so this list is shorter than
            // cases.
            singleOut.push_back(Lines(o.out).at(0).substr(o.out.find(':')));
        }

    // The list comes once from a file with three jobs and once from standard input with one, so
    // neither the source nor the number of jobs may change lines, order or bytes.
    for (const std::string& command : {CUT + " --batch list.tsv --jobs 3", CUT + " --jobs 1 --batch - <list.tsv"}) {
        SCOPED_TRACE(command);
        const Outcome batch = RunIn(dir, command);
        EXPECT_EQ(batch.status, 1);
        const std::vector<std::string> lines = Lines(batch.out);
        // A failing case has its line too, in the list's order. This must be an ASSERT, as the
        // loop below indexes lines by case.
        ASSERT_EQ(lines.size(), std::size(cases)) << batch.out;
        std::size_t good = 0;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            if (c.single.empty()) {
                EXPECT_NE(lines[i].find("failed"), std::string::npos) << lines[i];
                continue;
            }
            // The counter good moves on for good cases only: cases[3] follows one failure and so
            // takes singleOut[2]. Only this beginning is compared; the batch line may go on after
            // it.
            const std::string expected = "b" + c.output + ".bmp" + singleOut[good++];
            EXPECT_EQ(lines[i].substr(0, expected.size()), expected);
            const auto bytes = ReadBytes(dir.file("b" + c.output + ".bmp"));
            // Two empty byte lists would compare equal, so the file must first prove to have
            // content.
            EXPECT_FALSE(bytes.empty());
            EXPECT_EQ(bytes, ReadBytes(dir.file("s" + c.output + ".bmp"))) << c.line;
        }
        EXPECT_NE(lines[2].find("Can't open image missing.ppm"), std::string::npos) << lines[2];
        EXPECT_NE(lines[7].find("with SLIC in memory"), std::string::npos) << lines[7];
        EXPECT_NE(lines[8].find("none_s.bmp"), std::string::npos) << lines[8];
        // Both cases name the same missing companion but different seed lists; the reason after
        // "): " must read the same, whichever of them met it first.
        EXPECT_EQ(lines[8].substr(lines[8].find("): ")), lines[10].substr(lines[10].find("): "))) << lines[10];
        EXPECT_NE(batch.err.find("4 of 11 cases failed: line 5 (missing.ppm), line 8 (p0.ppm), line 11 (p0.ppm), line 13 (p0.ppm)"), std::string::npos)
            << batch.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("bm.bmp")));
        // Tandor.bmp is where a single run without -o writes; a batch must not fall back on it.
        EXPECT_FALSE(std::filesystem::exists(dir.file("Tandor.bmp")));
    }
}

// --refine is given once for the whole batch and must reach the case, which therefore has to match
// a single run with the same option.
TEST_F(Batch, RefinedCasesEqualRefinedSingleRuns) {
    ASSERT_EQ(RunIn(dir, CUT + " p1.ppm p1.txt --refine -o single.bmp").status, 0);
    testing_support::WriteText(dir.file("list.tsv"), "p1.ppm\tp1.txt\tbatch.bmp\n");
    const Outcome o = RunIn(dir, CUT + " --refine --batch list.tsv");
    ASSERT_EQ(o.status, 0) << o.err;
    const auto bytes = ReadBytes(dir.file("batch.bmp"));
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, ReadBytes(dir.file("single.bmp")));
}

// Every result format a single run writes, a batch case writes too, with its bytes.
TEST_F(Batch, ResultFormatsAreThoseOfSingleRuns) {
    std::string list;
    for (const std::string extension : {"png", "tif", "ppm"}) {
        ASSERT_EQ(RunIn(dir, CUT + " p1.ppm p1.txt -o single." + extension).status, 0) << extension;
        list += "p1.ppm\tp1.txt\tbatch." + extension + "\n";
    }
    testing_support::WriteText(dir.file("list.tsv"), list);
    const Outcome o = RunIn(dir, CUT + " --batch list.tsv");
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    for (const std::string extension : {"png", "tif", "ppm"}) {
        const auto bytes = ReadBytes(dir.file("batch." + extension));
        EXPECT_FALSE(bytes.empty()) << extension;
        EXPECT_EQ(bytes, ReadBytes(dir.file("single." + extension))) << extension;
    }
}

TEST_F(Batch, EveryCaseGoodExitsZero) {
    testing_support::WriteText(dir.file("list.tsv"), "p0.ppm\tp0.txt\ta.bmp\np2.ppm\tp2.txt\tb.bmp\n");
    const Outcome o = RunIn(dir, CUT + " --batch list.tsv");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Lines(o.out).size(), 2u);
    EXPECT_EQ(o.err, "");  // no progress line when stderr is not a terminal
}

// On a terminal (script(1) gives one) stderr carries a progress line.
TEST_F(Batch, ProgressOnATerminal) {
    // With -e, script returns the status of the command it ran, so this trial fails where script
    // is missing or can't get a terminal.
    if (testing_support::Run("script -qec true /dev/null >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pseudo-terminal here";
    testing_support::WriteText(dir.file("list.tsv"), "p0.ppm\tp0.txt\ta.bmp\np2.ppm\tp2.txt\tb.bmp\n");
    const Outcome o = RunIn(dir, "script -qec " + Quote(CUT + " --batch list.tsv") + " /dev/null");
    EXPECT_EQ(o.status, 0) << o.out;
    // The progress line is looked for in o.out: script passes on what the command writes to its
    // terminal, stderr included, to its own standard output.
    EXPECT_NE(o.out.find("tandor-cut: 2 of 2 cases done, 0 failed"), std::string::npos) << o.out;
}

TEST_F(Batch, UsageErrors) {
    testing_support::WriteText(dir.file("empty.tsv"), "# nothing\n");
    // Status 2 stands for a wrong command line or a list without cases, 1 for a list that can't be
    // opened. This test writes no list.tsv, so the second case must be refused for its extra
    // operands before the list is opened.
    const struct {
        std::string args;
        int status;
        std::string mention;
    } cases[] = {
        {"--batch", 2, "needs a value"},
        {"--batch list.tsv p0.ppm p0.txt", 2, "--batch"},
        {"--batch empty.tsv", 2, "holds no case"},
        {"--batch none.tsv", 1, "can't open the case list none.tsv"},
        {"--batch empty.tsv --jobs 0", 2, "--jobs"},
        {"--batch empty.tsv --jobs many", 2, "--jobs"},
        {"p0.ppm p0.txt --jobs 2", 2, "--jobs goes with --batch"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunIn(dir, CUT + " " + c.args);
        EXPECT_EQ(o.status, c.status) << c.args;
        EXPECT_NE(o.err.find(c.mention), std::string::npos) << c.args << ": " << o.err;
    }
    const Outcome help = RunIn(dir, CUT + " --help");
    EXPECT_NE(help.out.find("--batch LIST"), std::string::npos);
    const Outcome version = RunIn(dir, CUT + " --version");
    // TANDOR_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time. The whole output is compared, so an extra line would fail.
    EXPECT_EQ(version.out, "tandor-cut " TANDOR_VERSION "\n");
}
