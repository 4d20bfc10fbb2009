#pragma once
// The document: one opened image with its grey display table, highlight
// mask, display bitmaps and segmentation engine.

#include "gui/doc.h"

#include <memory>
#include <string>
#include <vector>

class CCarvexView;
class CDib;
class MyImage;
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
    CCarvexView* attachedView = nullptr;

private:
    void BuildGreyTable();
    std::unique_ptr<CDib> MakeDisplayDib() const;
    void ReportStatus(const QString& text) const;

    std::vector<unsigned char> highlightBytes;
    std::string savedImageName;
};
