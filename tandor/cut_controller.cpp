/*
 * Passes cut requests to a CutRunner and keeps what comes back: the session, the source it was
 * made from, the latest result and its picture. A request goes through Prepare, which settles the
 * region source, then to the runner, and its reply arrives in Receive, which stores it and tells
 * the listener. RunAndWait follows the same path but holds its caller in a nested event loop until
 * Receive ends the wait.
 */
#include "cut_controller.h"

#include "result_overlay.h"
#include "segmentation.h"

#include <QCoreApplication>
#include <QEventLoop>

CutController::CutController(const MyImage& image, std::string companionPath, int superpixels)
    : image_(image), companionPath_(std::move(companionPath)), superpixels_(superpixels) {
    runner_ = std::make_unique<CutRunner>(
        image_, [this](CutReply reply) { Receive(std::move(reply)); },
        [this](const std::string& text) {
            // Tested at each call, so the listener can be set after construction.
            if (progress) progress(text);
        });
}

// The runner's callbacks use this object's members, so it is destroyed before them.
CutController::~CutController() { runner_.reset(); }

RegionSource CutController::Source() const { return RegionSource::For(companionPath_, superpixels_); }

// Reads the companion image only if it exists and the current session came from another source;
// otherwise the request goes out without one. Returns false only when the read fails, with the
// error text in failure.
bool CutController::Prepare(CutRequest& request, CutReply& failure) {
    request.source = Source();
    if (!request.source.companionExists || (sessionSource_ && *sessionSource_ == request.source)) return true;
    auto companion = std::make_shared<MyImage>();
    if (companion->Read(request.source.companionPath) == 0) {
        failure.error = OpenFailureText(request.source.companionPath);
        return false;
    }
    request.companion = std::move(companion);
    return true;
}

void CutController::Request(const CutSeeds& seeds) {
    CutRequest request;
    request.seeds = seeds;
    request.refine = refine_;
    CutReply failure;
    if (!Prepare(request, failure)) {
        // A failed preparation reaches the listener like a reply, and nothing is submitted.
        if (changed) changed(failure);
        return;
    }
    runner_->Submit(std::move(request));
}

void CutController::RequestRegions() {
    // A session made from the same source already has these regions.
    if (session_ && sessionSource_ && *sessionSource_ == Source()) return;
    CutRequest request;
    request.regionsOnly = true;
    CutReply failure;
    if (!Prepare(request, failure)) {
        if (changed) changed(failure);
        return;
    }
    runner_->Submit(std::move(request));
}

std::optional<CutReply> CutController::RunAndWait(const CutSeeds& seeds) {
    awaitedReply_.reset();
    CutRequest request;
    request.seeds = seeds;
    request.refine = refine_;
    CutReply failure;
    if (!Prepare(request, failure)) return failure;
    awaited_ = runner_->Submit(std::move(request));
    QEventLoop loop;
    bool done = false;
    quitWait_ = [&] {
        done = true;
        loop.quit();
    };
    // Repaints and timers go on; input waits, as it did while GraphCut blocked.
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The lambda refers to loop and done on this stack frame, so it must not outlive the wait.
    quitWait_ = nullptr;
    std::optional<CutReply> reply = std::move(awaitedReply_);
    awaitedReply_.reset();
    return reply;
}

void CutController::WaitUntilIdle() {
    if (!runner_->Busy()) return;
    // The reply is posted before the runner stops being busy: one more round delivers it.
    while (runner_->Busy())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Session and result are replaced independently, so a reply lacking one leaves the earlier one in
// place. Both are stored before the listener is called, which can then read the new state from
// this object.
void CutController::Receive(CutReply reply) {
    if (reply.session) {
        session_ = reply.session;
        sessionSource_ = reply.source;
        sessionFromSuperpixels_ = reply.madeWithSuperpixels;
    }
    if (reply.result) {
        result_ = *reply.result;
        resultRefined_ = reply.refined;
        resultImage_ = display_ ? MakeResultImage(*display_, result_->mask) : QImage();
    }
    if (changed) changed(reply);
    // The awaited reply, or a newer one that superseded it, ends the wait.
    if (awaited_ != 0 && reply.generation >= awaited_) {
        // While 5 is awaited, reply 4 is passed over, reply 5 is kept for the caller, and reply 6
        // ends the wait with nothing to return.
        if (reply.generation == awaited_) awaitedReply_ = std::move(reply);
        awaited_ = 0;
        if (quitWait_) quitWait_();
    }
}

// The pointer is kept for pictures of later results, so this must be called again when the bitmap
// is replaced; null drops the picture.
void CutController::RebuildResultImage(const CDib* display) {
    display_ = display;
    resultImage_ = display_ && result_ ? MakeResultImage(*display_, result_->mask) : QImage();
}
