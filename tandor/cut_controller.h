#pragma once
// The cutting side of a document: its regions (made once, on the worker),
// the latest cut and the picture of it that the views show. Live re-cuts
// arrive whenever they are done; the GraphCut command waits for its own
// while the window keeps repainting.
//
//   CutController cut(image, display, "rose_s.bmp", regions);
//   cut.changed = [&] { doc.UpdateAllViews(nullptr); };
//   cut.Request(seeds);                       // live: returns at once
//   std::optional<CutReply> reply = cut.RunAndWait(seeds);   // the command

#include "cut_runner.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class CDib;

class CutController {
public:
    CutController(const MyImage& image, std::string companionPath, int superpixels);
    ~CutController();
    CutController(const CutController&) = delete;
    CutController& operator=(const CutController&) = delete;

    // A cut of `seeds` on the worker; its result replaces the shown one.
    void Request(const CutSeeds& seeds);
    // The regions alone (to draw their boundaries), unless they are there.
    void RequestRegions();
    // A cut of `seeds`, waiting for it with the window repainting but taking
    // no input. Empty when a newer request superseded it.
    std::optional<CutReply> RunAndWait(const CutSeeds& seeds);
    // Where the regions would come from now.
    RegionSource Source() const;
    bool Busy() const { return runner_->Busy(); }
    // Lets a running cut finish and its result arrive (window repainting, no
    // input), so that what is exported is the cut of the seeds there are.
    void WaitUntilIdle();

    // Regions made in memory when there is no companion file.
    int Superpixels() const { return superpixels_; }
    // Sets the wanted count; superpixel regions are made again on the next request.
    void SetSuperpixels(int count) { superpixels_ = count; }
    const std::string& CompanionPath() const { return companionPath_; }
    // Cuts from now on are refined to the pixel (or not).
    void SetRefine(bool refine) { refine_ = refine; }
    bool Refine() const { return refine_; }
    // Whether the result shown is a refined one.
    bool ResultRefined() const { return result_ && resultRefined_; }

    const CutSession* Session() const { return session_.get(); }
    bool SessionFromSuperpixels() const { return session_ && sessionFromSuperpixels_; }
    const CutResult* Result() const { return result_ ? &*result_ : nullptr; }
    // The display bitmap with the background dimmed, for the last result.
    const QImage& ResultImage() const { return resultImage_; }
    // Builds the result picture from the display bitmap (again when it changed).
    void RebuildResultImage(const CDib* display);

    // Told after a reply changed what is shown (on the GUI thread).
    std::function<void(const CutReply& reply)> changed;
    // Progress texts from the worker, for the status bar.
    std::function<void(const std::string& text)> progress;

private:
    void Receive(CutReply reply);
    // The request for `seeds`, with the companion read here when the worker
    // has yet to make its regions; false (with the reply to give) when it cannot be read.
    bool Prepare(CutRequest& request, CutReply& failure);

    const MyImage& image_;
    std::string companionPath_;
    int superpixels_;
    std::shared_ptr<const CutSession> session_;
    std::optional<RegionSource> sessionSource_;
    bool sessionFromSuperpixels_ = false;
    std::optional<CutResult> result_;
    bool resultRefined_ = false;
    bool refine_ = false;
    QImage resultImage_;
    const CDib* display_ = nullptr;
    std::uint64_t awaited_ = 0;
    std::optional<CutReply> awaitedReply_;
    std::function<void()> quitWait_;
    std::unique_ptr<CutRunner> runner_;  // last: stopped first
};
