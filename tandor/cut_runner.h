#pragma once
// Runs the cuts of one document on a worker thread and hands each result back
// on the GUI thread. The regions of the image (its cut session) are made once
// per source, a companion file or superpixels made in memory, and kept; a
// newer request supersedes a pending one and stops a running cut at its next
// pass, so that only the result for the newest seeds arrives.
//
//   CutRunner runner(image, [](CutReply reply) { show(reply.result); });
//   runner.Submit({source, seeds});          // returns at once

#include "cut_session.h"
#include "myimage.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

class QObject;

// Where the regions come from: the companion file when it exists (its
// modification time tells a changed file), superpixels otherwise.
struct RegionSource {
    std::string companionPath;
    bool companionExists = false;
    long long companionStamp = 0;
    int superpixels = 0;  // wanted regions when there is no companion
    friend bool operator==(const RegionSource&, const RegionSource&) = default;

    // The source for `companionPath` as the file system has it now.
    static RegionSource For(const std::string& companionPath, int superpixels);
};

struct CutRequest {
    RegionSource source;
    CutSeeds seeds;
    // Only the regions are wanted (to draw their boundaries).
    bool regionsOnly = false;
    // The region cut refined to the pixel.
    bool refine = false;
    // The companion image, read on the caller's thread (where a reader may
    // show its messages); null to let the worker read the file.
    std::shared_ptr<const MyImage> companion;
};

struct CutReply {
    std::uint64_t generation = 0;
    std::shared_ptr<const CutSession> session;  // null when the regions could not be made
    bool sessionMadeNow = false;
    RegionSource source;  // of the session
    bool madeWithSuperpixels = false;
    std::optional<CutResult> result;  // none for a regions-only request or a failure
    bool refined = false;             // the result's mask is the pixel-level one
    std::string error;                // why there is no session
};

class CutRunner {
public:
    using Deliver = std::function<void(CutReply)>;
    using Progress = std::function<void(const std::string& text)>;

    // `image` must outlive the runner. Replies and progress texts are
    // delivered on the thread that made the runner.
    CutRunner(const MyImage& image, Deliver deliver, Progress progress = {});
    ~CutRunner();
    CutRunner(const CutRunner&) = delete;
    CutRunner& operator=(const CutRunner&) = delete;

    // Queues `request` in place of any pending one and stops a running cut;
    // returns the generation its reply will carry.
    std::uint64_t Submit(CutRequest request);
    // Whether a request is pending or running.
    bool Busy() const;

private:
    void Work(std::stop_token stop);
    CutReply Run(const CutRequest& request, std::uint64_t generation, std::stop_token cutStop);
    void Post(std::function<void()> call);

    const MyImage& image_;
    Deliver deliver_;
    Progress progress_;
    QObject* context_;  // owned: queued calls die with it

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<CutRequest> pending_;
    std::uint64_t pendingGeneration_ = 0;
    std::uint64_t nextGeneration_ = 1;
    bool running_ = false;
    std::stop_source runningCut_;

    // Touched by the worker only.
    std::shared_ptr<const CutSession> session_;
    std::optional<RegionSource> sessionSource_;

    std::jthread worker_;  // last: stops and joins before the rest goes
};
