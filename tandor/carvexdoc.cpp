#include "carvexdoc.h"

#include "companion_names.h"
#include "myimage.h"
#include "resource.h"
#include "segmentation.h"

#include "framework/message.h"
#include "gui/app.h"
#include "gui/frame.h"
#include "pixmill/dib.h"

#include <QFile>

#include <algorithm>
#include <cstdint>

using gui::CDocument;
FW_IMPLEMENT_DYNCREATE(CCarvexDoc, CDocument)

namespace {

constexpr int kByteTableSize = 256;    // 8-bit samples
constexpr int kShortTableSize = 4096;  // 16-bit samples

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

CCarvexDoc::CCarvexDoc() {
    OnCommand(ID_FILE_SAVECURRENTIMAGE, [this] { SaveCurrentImage(); });
    // The document has no stored form of its own; Save writes the displayed
    // image beside the opened one and never touches the opened file.
    OnCommand(gui::ID_FILE_SAVE, [this] { SaveCurrentImage(); });
    const auto needsImage = [this](gui::CCmdUI& ui) { ui.Enable(exportDib != nullptr); };
    OnUpdateUI(ID_FILE_SAVECURRENTIMAGE, needsImage);
    OnUpdateUI(gui::ID_FILE_SAVE, needsImage);
}

CCarvexDoc::~CCarvexDoc() {
    highlightMask.clear();
    highlightBytes.clear();
    segmentation.reset();  // refers to the image
    greyTable.clear();
    image.reset();
    displayDib.reset();
    exportDib.reset();
}

bool CCarvexDoc::OnOpenDocument(const QString& path) {
    if (!CDocument::OnOpenDocument(path)) return false;
    const std::string fullPath = localPath(path);
    baseName = fullPath;
    image = std::make_unique<MyImage>();
    const bool typeKnown = [&] {
        if (!image->Read(fullPath)) return false;
        // Only byte and short samples have a display table.
        return image->type == PIXEL_UINT8 || image->type == PIXEL_INT16;
    }();
    if (!typeKnown) {
        const std::string text = "Can't open image " + fullPath + " \n(it might be a type problem)";
        fw::MessageBox(text, fw::Buttons::Ok, fw::Icon::Error);
        return false;
    }
    const CompanionNames names = CompanionNames::For(fullPath);
    baseName = names.baseName;
    segmentedImageName = names.segmentedImageName;
    savedImageName = names.savedImageName;

    const int size = image->type == PIXEL_UINT8 ? kByteTableSize : kShortTableSize;
    greyTable.assign(static_cast<std::size_t>(size), 0);
    window = size;
    center = size / 2;
    BuildGreyTable();

    const auto cols = static_cast<std::size_t>(image->cols);
    const auto rows = static_cast<std::size_t>(image->rows);
    highlightBytes.assign(cols * rows, 0);
    highlightMask.resize(cols);
    for (std::size_t c = 0; c < cols; ++c) highlightMask[c] = highlightBytes.data() + c * rows;

    segmentation = std::make_unique<Segmentation>(image.get());
    exportDib = MakeDisplayDib();
    displayDib = MakeDisplayDib();
    attachedView = nullptr;
    return true;
}

void CCarvexDoc::BuildGreyTable() {
    // The window's lower end maps to 0 and its upper end to 255; at the values
    // after opening (the whole range, centred) entry i is i * 255 / size.
    const std::int64_t width = std::max(window, 1);
    const std::int64_t low = center - width / 2;
    for (std::size_t i = 0; i < greyTable.size(); ++i) {
        const std::int64_t value = (static_cast<std::int64_t>(i) - low) * 255 / width;
        greyTable[i] = static_cast<int>(std::clamp<std::int64_t>(value, 0, 255));
    }
}

std::unique_ptr<CDib> CCarvexDoc::MakeDisplayDib() const {
    return std::make_unique<CDib>(image.get(), greyTable.data(), greyTable.size(), highlightMask.data());
}

void CCarvexDoc::RebuildDisplay() {
    if (!attachedView || !image) return;
    exportDib.reset();
    displayDib.reset();
    exportDib = MakeDisplayDib();
    displayDib = MakeDisplayDib();
}

void CCarvexDoc::ApplyWindowCenter(int newWindow, int newCenter) {
    if (!image || greyTable.empty()) return;
    window = std::max(newWindow, 1);
    center = newCenter;
    BuildGreyTable();
    exportDib = MakeDisplayDib();
    displayDib = MakeDisplayDib();
    UpdateAllViews(nullptr);
}

void CCarvexDoc::SaveCurrentImage() {
    if (!image || !exportDib || !exportDib->bits) return;
    const std::string fileName = savedImageName;
    MyImage saved(image->rows, image->cols, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    const int height = exportDib->dibHeight;
    for (int r = 0; r < image->rows && r < height; ++r) {
        const std::uint8_t* row = exportDib->bits + static_cast<std::size_t>(exportDib->rowBytes) * (height - 1 - r);
        float* out = saved.data[r];
        for (int c = 0; c < image->cols && c < exportDib->dibWidth; ++c) {
            out[3 * c] = row[3 * c + 2];
            out[3 * c + 1] = row[3 * c + 1];
            out[3 * c + 2] = row[3 * c];
        }
    }
    if (!saved.WriteImage(fileName.c_str())) {
        fw::MessageBox("Couldn't write image " + fileName, fw::Buttons::Ok, fw::Icon::Error);
        return;
    }
    ReportStatus(QStringLiteral("Saved the displayed image as %1").arg(QFile::decodeName(fileName.c_str())));
}

void CCarvexDoc::ReportStatus(const QString& text) const {
    if (gui::CWinApp* app = gui::AfxGetApp(); app && app->m_pMainWnd) app->m_pMainWnd->SetMessageText(text);
}
