/*
 * Describes the source of an image's regions and runs cuts one at a time on a worker thread.
 * Submit puts a request in a single slot and asks the running cut to stop; Work takes it out,
 * calls Run without the lock and posts the reply to the thread of `context_` unless a newer
 * request is waiting. Run keeps its session from one request to the next while the source stays
 * equal. The mutex guards the slot, the generations, the busy flag and the stop source.
 */
#include "cut_runner.h"

#include "cut_refinement.h"
#include "segmentation.h"
#include "slic.h"

#include <QMetaObject>
#include <QObject>

#include <filesystem>
#include <new>

// The error_code overloads do not throw: a path that can't be examined counts as no companion, and
// an unreadable time leaves the stamp at 0.
RegionSource RegionSource::For(const std::string& companionPath, int superpixels) {
    RegionSource source;
    source.companionPath = companionPath;
    source.superpixels = superpixels;
    std::error_code error;
    source.companionExists = std::filesystem::exists(companionPath, error);
    if (source.companionExists) {
        const auto stamp = std::filesystem::last_write_time(companionPath, error);
        if (!error) source.companionStamp = static_cast<long long>(stamp.time_since_epoch().count());
        // The count of regions matters only for superpixels.
        source.superpixels = 0;
    }
    return source;
}

// The thread starts within the initializer list; `worker_` is declared last, so the members Work
// uses are ready by then.
CutRunner::CutRunner(const MyImage& image, Deliver deliver, Progress progress)
    : image_(image),
      deliver_(std::move(deliver)),
      progress_(std::move(progress)),
      context_(new QObject),
      worker_([this](std::stop_token stop) { Work(stop); }) {}

// The worker is joined before `context_` is deleted, since it may still post to it. Deleting
// `context_` then discards queued calls, which hold a `this` about to go.
CutRunner::~CutRunner() {
    {
        const std::lock_guard lock(mutex_);
        pending_.reset();
        runningCut_.request_stop();
    }
    worker_.request_stop();
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    delete context_;
}

std::uint64_t CutRunner::Submit(CutRequest request) {
    const std::lock_guard lock(mutex_);
    pending_ = std::move(request);
    pendingGeneration_ = nextGeneration_++;
    // This reaches the older cut only: Work installs a new stop source when it takes the request
    // queued here.
    runningCut_.request_stop();
    wake_.notify_all();
    return pendingGeneration_;
}

// False means that no cut is left to run; the last reply may still wait in the receiving thread's
// event queue.
bool CutRunner::Busy() const {
    const std::lock_guard lock(mutex_);
    return pending_.has_value() || running_;
}

void CutRunner::Post(std::function<void()> call) {
    QMetaObject::invokeMethod(context_, std::move(call), Qt::QueuedConnection);
}

void CutRunner::Work(std::stop_token stop) {
    while (true) {
        CutRequest request;
        std::uint64_t generation = 0;
        std::stop_token cutStop;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [this] { return pending_.has_value(); });
            // A stop also ends the wait, possibly with an empty slot, so this test must come
            // before `pending_` is dereferenced.
            if (stop.stop_requested()) return;
            request = std::move(*pending_);
            pending_.reset();
            generation = pendingGeneration_;
            // A stop source can't be reset once stopped, so each cut gets its own.
            runningCut_ = std::stop_source();
            cutStop = runningCut_.get_token();
            running_ = true;
        }
        CutReply reply = Run(request, generation, cutStop);
        // Held over both the test and the post: a Submit either comes first and the reply is
        // dropped, or finds it already queued. In that case the older reply still arrives, told
        // apart by its generation.
        const std::lock_guard lock(mutex_);
        // A superseded reply is dropped: its seeds are no longer the document's.
        // Posted before the runner stops being busy, so that a caller who saw
        // it idle finds the reply in its queue.
        if (!pending_.has_value() && !stop.stop_requested())
            Post([this, reply = std::move(reply)]() mutable { deliver_(std::move(reply)); });
        running_ = false;
    }
}

CutReply CutRunner::Run(const CutRequest& request, std::uint64_t generation, std::stop_token cutStop) {
    CutReply reply;
    reply.generation = generation;
    reply.madeWithSuperpixels = !request.source.companionExists;
    reply.source = request.source;
    try {
        if (!session_ || !sessionSource_ || !(*sessionSource_ == request.source)) {
            // Dropped before the new one is made, so after a failure no session of another source
            // remains and the next request tries again.
            session_.reset();
            sessionSource_.reset();
            std::string error;
            std::unique_ptr<CutSession> made;
            if (request.source.companionExists && request.companion) {
                made = CutSession::FromSegmentedImage(image_, *request.companion, error);
                if (!made) {
                    // The file's own name in the message, as GraphCut always gave it.
                    std::string problem = SegmentedImageProblem(image_, *request.companion, request.source.companionPath);
                    if (!problem.empty()) error = std::move(problem);
                }
            } else if (request.source.companionExists) {
                made = CutSession::FromCompanionFile(image_, request.source.companionPath, error);
            } else {
                if (progress_) {
                    Post([this, count = request.source.superpixels] {
                        progress_("Making " + std::to_string(count) + " regions with SLIC...");
                    });
                }
                made = CutSession::FromSuperpixels(image_, request.source.superpixels, error);
            }
            if (!made) {
                reply.error = error;
                return reply;
            }
            session_ = std::move(made);
            sessionSource_ = request.source;
            reply.sessionMadeNow = true;
        }
        // Set before the cut, so the reply keeps its session when the cut is cancelled or the
        // refinement throws.
        reply.session = session_;
        if (request.regionsOnly) return reply;
        CutResult result = session_->Cut(request.seeds, cutStop);
        if (!result.cancelled && request.refine) {
            refine::RefineSettings settings;
            settings.stop = cutStop;
            // Works on `result` in place and can itself be cancelled, hence the second look at the
            // flag.
            RefineCutResult(image_, request.seeds, result, settings);
            reply.refined = !result.cancelled;
        }
        // A cancelled cut leaves both the result and the error text empty.
        if (!result.cancelled) reply.result = std::move(result);
    } catch (const std::bad_alloc&) {
        // The reply loses its session, but `session_` stays if it had been made, and a later
        // request can use it. This handler must precede the std::exception one, which would catch
        // bad_alloc too.
        reply.error = "not enough memory for this image and its regions";
        reply.session.reset();
        reply.result.reset();
    } catch (const std::exception& problem) {
        // The refinement's refusals (sizes it cannot take): the region cut stays unshown.
        reply.error = std::string("can't refine the cut: ") + problem.what();
        reply.result.reset();
    }
    return reply;
}
