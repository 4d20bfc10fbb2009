#pragma once
// The document: one opened image with its grey display table, highlight
// mask, display bitmaps and segmentation engine, and the painted seeds as
// strokes that can be undone and redone. It knows nothing of its views: they
// ask it to change, and it tells whoever listens that its seeds changed.

#include "brush.h"
#include "cut_controller.h"
#include "seed_history.h"

#include "gui/doc.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDib;
class MyImage;
class QObject;
class Segmentation;

class CCarvexDoc : public gui::CDocument {
    FW_DECLARE_DYNCREATE(CCarvexDoc)
public:
    CCarvexDoc();
    ~CCarvexDoc() override;

    bool OnOpenDocument(const QString& path) override;

    // Builds both bitmaps anew from the image, the table and the mask, once a
    // view has attached.
    void RebuildDisplay();
    // "Save Current Image": the displayed bitmap as a PPM file beside the image.
    void SaveCurrentImage();
    // Rebuilds the grey table for window width `newWindow` around `newCenter`
    // (in sample values), then the bitmaps, and redraws the views.
    void ApplyWindowCenter(int newWindow, int newCenter);
    // Number of grey-table entries: the sample values the table covers.
    int GreyTableSize() const { return static_cast<int>(greyTable.size()); }
    // A view ran its initial update: from now on RebuildDisplay rebuilds.
    void AttachView() { viewAttached = true; }

    // Seeds. `label` is SEED_OBJECT or SEED_BACKGROUND (the points go to the
    // engine's lists, those outside the image refused) or SEED_ERASE (every
    // seed on the points goes). All of it belongs to the open stroke.
    void PaintSeeds(int label, const std::vector<Point>& points);
    // The open stroke is complete (the mouse button went up).
    void EndStroke();
    bool Undo();
    bool Redo();
    bool CanUndo() const { return seedHistory.CanUndo(); }
    bool CanRedo() const { return seedHistory.CanRedo(); }
    // Removes every seed, as one stroke that Undo takes back.
    void ClearSeeds();
    bool HasSeeds() const;
    const SeedHistory& History() const { return seedHistory; }
    // Called after every completed change of the seeds (a stroke, undo, redo, clear).
    std::function<void()> seedsChanged;
    // The seeds as the cut takes them.
    CutSeeds CurrentSeeds() const;

    // Cutting. GraphCut: the command, waiting for its cut, writing "Tandor.bmp".
    void RunGraphCut();
    CutController* Cut() const { return cut.get(); }
    bool ShowResult() const { return showResult && cut && cut->Result(); }
    bool ShowBoundaries() const { return showBoundaries && cut && cut->Session(); }
    bool LiveCut() const { return liveCut; }
    // Grey samples are looked up at sample - tableOffset (0 but for a 16-bit
    // image beyond 0..4095).
    int TableOffset() const { return tableOffset; }

    // Column pointers into highlightBytes, indexed [column][row].
    std::vector<unsigned char*> highlightMask;
    std::unique_ptr<Segmentation> segmentation;
    std::unique_ptr<CDib> displayDib;
    std::unique_ptr<CDib> exportDib;
    std::unique_ptr<MyImage> image;
    std::string baseName;
    std::string segmentedImageName;
    int window = 0;
    int center = 0;
    std::vector<int> greyTable;
    bool viewAttached = false;

private:
    void OnCutReply(const CutReply& reply);
    void OfferToSaveRegions();
    void SetSeeds(const CutSeeds& seeds);
    void SaveSeeds();
    void OpenSeeds();
    void ExportMask();
    void ExportCutout();
    void CopyCutout();
    void AskRegionCount();
    void ReplaySeeds();
    void ApplySeedOperation(int label, const std::vector<Point>& points);
    void NotifySeedsChanged();

    void BuildGreyTable();
    std::unique_ptr<CDib> MakeDisplayDib() const;
    void ReportStatus(const QString& text) const;

    std::vector<unsigned char> highlightBytes;
    SeedHistory seedHistory;
    std::string savedImageName;
    int tableOffset = 0;
    bool showResult = false;
    bool showBoundaries = false;
    bool liveCut = false;
    bool liveCutChosen = false;   // the user set Live GraphCut: a first GraphCut leaves it
    bool regionsOffered = false;  // the offer to save regions made in memory was made
    std::unique_ptr<QObject> lifetime;  // queued work for the document dies with it
    std::unique_ptr<CutController> cut;
};
