#include "batch.h"

#include "companion_names.h"
#include "cut_refinement.h"
#include "cut_session.h"
#include "framework/message.h"
#include "myimage.h"
#include "seed_input.h"
#include "slic.h"

#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <vector>

namespace {

constexpr const char* PROGRAM = "tandor-cut";
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

struct Case {
    int line = 0;  // line number in the list, for the messages
    std::string image;
    std::string seeds;
    std::string output;
    std::string presegmented;  // empty: the companion rule
    std::string problem;       // a malformed line: the case fails with this
};

struct Outcome {
    bool ok = false;
    std::string text;  // the case's line on stdout
};

// Messages raised while a case runs belong to that case: every thread keeps
// its own, so that concurrent cases never mix their texts.
thread_local std::string caseMessages;

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    std::string squeezed;
    for (char c : text)
        if (!(c == ' ' && (squeezed.empty() || squeezed.back() == ' '))) squeezed += c;
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    return squeezed;
}

void Collect(const std::string& text) {
    if (!caseMessages.empty()) caseMessages += "; ";
    caseMessages += OneLine(text);
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::vector<Case> ReadCases(std::istream& in) {
    std::vector<Case> cases;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        Case c;
        c.line = number;
        const std::vector<std::string> fields = SplitTabs(line);
        c.image = fields[0];
        if (fields.size() < 3 || fields.size() > 4) {
            c.problem = "expected IMAGE, SEEDS, OUT and an optional pre-segmented FILE separated by tabs";
        } else {
            c.seeds = fields[1];
            c.output = fields[2];
            if (fields.size() == 4) c.presegmented = fields[3];
            if (c.image.empty() || c.seeds.empty() || c.output.empty()) c.problem = "an empty field";
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

Outcome Failure(const std::string& text) {
    std::string all = text;
    if (!caseMessages.empty()) all = caseMessages + (text.empty() ? "" : "; " + text);
    return {false, all};
}

std::string WithMessages(const std::string& text) {
    if (caseMessages.empty()) return text;
    return caseMessages + (text.empty() ? "" : "; " + text);
}

// What depends only on a case's image and companion: read and built once for
// every case that names the same two, and released after the last of them.
struct SharedRegions {
    std::once_flag made;
    std::unique_ptr<MyImage> image;
    std::string imageError;
    std::unique_ptr<CutSession> session;
    std::string sessionError;
    std::string note;  // regions made in memory
    std::atomic<int> casesLeft{0};
};

std::string RegionsKey(const Case& c) { return c.image + '\0' + c.presegmented; }

void MakeRegions(SharedRegions& shared, const Case& c, const BatchOptions& options) {
    caseMessages.clear();
    auto image = std::make_unique<MyImage>();
    if (image->Read(c.image) == 0) {
        shared.imageError = WithMessages(OneLine("Can't open image " + c.image + " \n(it might be a type problem)"));
        return;
    }
    if (image->width <= 0 || image->height <= 0) {
        shared.imageError = WithMessages("the image " + c.image + " has no pixels");
        return;
    }
    caseMessages.clear();
    std::string error;
    const std::string presegmented =
        c.presegmented.empty() ? CompanionNames::For(c.image).segmentedImageName : c.presegmented;
    if (!c.presegmented.empty() || std::filesystem::exists(presegmented)) {
        shared.session = CutSession::FromCompanionFile(*image, presegmented, error);
    } else {
        const long long pixels = static_cast<long long>(image->width) * image->height;
        shared.session = CutSession::FromSuperpixels(
            *image, options.regions > 0 ? options.regions : DefaultRegionCount(pixels), error);
        if (shared.session)
            shared.note = "; no pre-segmented image " + presegmented + "; made " +
                          std::to_string(shared.session->RegionCount()) + " regions with SLIC in memory";
    }
    if (!shared.session) shared.sessionError = WithMessages(OneLine(error));
    shared.image = std::move(image);
}

// Why a case fails before its image is read; empty when it goes on.
std::string EarlyRefusal(const Case& c) {
    if (!c.problem.empty()) return c.problem;
    if (!IsResultFormat(OutputFormatFor(c.output))) return ResultFormatRefusal(c.output);
    return {};
}

// The pipeline of a single run, for one case, in the same order of checks.
Outcome RunCase(const Case& c, SharedRegions& shared, const BatchOptions& options) {
    caseMessages.clear();
    if (const std::string refusal = EarlyRefusal(c); !refusal.empty()) return Failure(refusal);
    std::call_once(shared.made, [&] { MakeRegions(shared, c, options); });
    caseMessages.clear();
    if (!shared.imageError.empty()) return {false, shared.imageError};
    const MyImage& image = *shared.image;

    CutSeeds seeds;
    if (const std::string problem = AddSeedsFromFile(c.seeds, image, seeds); !problem.empty()) return Failure(problem);
    std::string notes;
    if (seeds.object.empty() && seeds.background.empty())
        notes += "; warning: " + c.seeds + " holds no seed; the whole result is white";
    if (!shared.session) return {false, shared.sessionError};
    notes += shared.note;

    CutOptions cutOptions;
    cutOptions.smoothnessWeight = 20;
    cutOptions.strategy = options.literal ? PassStrategy::Literal : PassStrategy::Incremental;
    CutResult result = shared.session->Cut(seeds, {}, cutOptions);
    if (options.refine) {
        try {
            RefineCutResult(image, seeds, result);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& problem) {
            return Failure(std::string("can't refine the cut: ") + problem.what());
        }
    }
    std::string error;
    if (!WriteCutResult(image, result, c.output, error)) return Failure(OneLine(error));
    return {true, c.output + ": " + std::to_string(result.regionCount) + " regions, " +
                      std::to_string(result.objectRegionCount) + " object regions" + notes};
}

Outcome RunCaseSafely(const Case& c, SharedRegions& shared, const BatchOptions& options) {
    Outcome outcome;
    try {
        outcome = RunCase(c, shared, options);
    } catch (const std::bad_alloc&) {
        outcome = Failure("not enough memory for this image and its regions");
    }
    if (--shared.casesLeft == 0) {
        shared.session.reset();
        shared.image.reset();
    }
    return outcome;
}

// The cases of each image and companion, in the list's order.
std::vector<std::vector<std::size_t>> GroupCases(const std::vector<Case>& cases,
                                                 std::vector<std::shared_ptr<SharedRegions>>& sharedOf) {
    std::map<std::string, std::size_t> groupOf;
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::shared_ptr<SharedRegions>> groupShared;
    sharedOf.resize(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto [it, fresh] = groupOf.try_emplace(RegionsKey(cases[i]), groups.size());
        if (fresh) {
            groups.emplace_back();
            groupShared.push_back(std::make_shared<SharedRegions>());
        }
        groups[it->second].push_back(i);
        sharedOf[i] = groupShared[it->second];
        ++sharedOf[i]->casesLeft;
    }
    return groups;
}

// Prints the finished cases in the list's order as soon as every earlier one
// is done, and keeps a progress line on a terminal.
class Reporter {
public:
    Reporter(const std::vector<Case>& cases, std::vector<Outcome>& outcomes)
        : cases_(cases), outcomes_(outcomes), done_(cases.size(), false), progress_(isatty(STDERR_FILENO) == 1) {}

    void Finished(std::size_t index) {
        const std::lock_guard lock(mutex_);
        done_[index] = true;
        ++finished_;
        if (!outcomes_[index].ok) ++failed_;
        if (progress_) std::fputs("\r\033[K", stderr);
        for (; next_ < done_.size() && done_[next_]; ++next_) {
            const Outcome& o = outcomes_[next_];
            if (o.ok)
                std::printf("%s\n", o.text.c_str());
            else
                std::printf("%s: failed (line %d, %s): %s\n", Name(cases_[next_]).c_str(), cases_[next_].line,
                            cases_[next_].image.c_str(), o.text.c_str());
        }
        std::fflush(stdout);
        if (progress_) {
            std::fprintf(stderr, "%s: %zu of %zu cases done, %zu failed", PROGRAM, finished_, done_.size(), failed_);
            if (finished_ == done_.size()) std::fputc('\n', stderr);
            std::fflush(stderr);
        }
    }

    std::size_t Failed() const { return failed_; }

    static std::string Name(const Case& c) { return c.output.empty() ? "line " + std::to_string(c.line) : c.output; }

private:
    const std::vector<Case>& cases_;
    std::vector<Outcome>& outcomes_;
    std::vector<bool> done_;
    bool progress_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    std::size_t finished_ = 0;
    std::size_t failed_ = 0;
};

}  // namespace

int RunBatch(const BatchOptions& options) {
    std::vector<Case> cases;
    if (options.list == "-") {
        cases = ReadCases(std::cin);
    } else {
        std::ifstream in(options.list);
        if (!in) {
            std::fprintf(stderr, "%s: can't open the case list %s\n", PROGRAM, options.list.c_str());
            return EXIT_FAILED;
        }
        cases = ReadCases(in);
        if (in.bad()) {
            std::fprintf(stderr, "%s: can't read the case list %s\n", PROGRAM, options.list.c_str());
            return EXIT_FAILED;
        }
    }
    if (cases.empty()) {
        std::fprintf(stderr, "%s: the case list %s holds no case\n", PROGRAM, options.list.c_str());
        return EXIT_USAGE;
    }

    fw::SetMessageHook([](const std::string& text, fw::Buttons, fw::Icon) {
        Collect(text);
        return fw::IDOK;
    });
    fw::SetTraceHook([](const std::string&) {});

    std::vector<std::shared_ptr<SharedRegions>> sharedOf;
    const std::vector<std::vector<std::size_t>> groups = GroupCases(cases, sharedOf);
    std::vector<Outcome> outcomes(cases.size());
    Reporter reporter(cases, outcomes);
    const int jobs = options.jobs > 0 ? options.jobs : omp_get_num_procs();
    auto run = [&](std::size_t index) {
        outcomes[index] = RunCaseSafely(cases[index], *sharedOf[index], options);
        reporter.Finished(index);
    };
    // One task per image and companion reads the image and builds its regions;
    // its cases then become tasks of their own, for any idle thread. Groups
    // start in the list's order, so the regions held at once stay few.
#pragma omp parallel num_threads(jobs)
#pragma omp single
    for (const std::vector<std::size_t>& group : groups) {
#pragma omp task firstprivate(group)
        {
            SharedRegions& shared = *sharedOf[group.front()];
            // A refused first case reads nothing: the group's first case that
            // goes on builds the regions, as every case would.
            if (EarlyRefusal(cases[group.front()]).empty()) {
                try {
                    std::call_once(shared.made, [&] { MakeRegions(shared, cases[group.front()], options); });
                } catch (const std::bad_alloc&) {
                    // each case tries again and reports it
                }
            }
            for (std::size_t k = 1; k < group.size(); ++k) {
                const std::size_t index = group[k];
#pragma omp task firstprivate(index)
                run(index);
            }
            run(group.front());
        }
    }

    if (reporter.Failed() == 0) return 0;
    std::string names;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (!outcomes[i].ok) names += (names.empty() ? "" : ", ") + ("line " + std::to_string(cases[i].line) + " (" + cases[i].image + ")");
    std::fprintf(stderr, "%s: %zu of %zu cases failed: %s\n", PROGRAM, reporter.Failed(), cases.size(), names.c_str());
    return EXIT_FAILED;
}
