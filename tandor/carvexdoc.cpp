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

    OnCommand(gui::ID_EDIT_UNDO, [this] { Undo(); });
    OnCommand(gui::ID_EDIT_REDO, [this] { Redo(); });
    OnCommand(ID_EDIT_CLEARSEEDS, [this] { ClearSeeds(); });
    OnUpdateUI(gui::ID_EDIT_UNDO, [this](gui::CCmdUI& ui) { ui.Enable(CanUndo()); });
    OnUpdateUI(gui::ID_EDIT_REDO, [this](gui::CCmdUI& ui) { ui.Enable(CanRedo()); });
    OnUpdateUI(ID_EDIT_CLEARSEEDS, [this](gui::CCmdUI& ui) { ui.Enable(HasSeeds()); });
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
    viewAttached = false;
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
    if (!viewAttached || !image) return;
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

// ---- seeds

void CCarvexDoc::PaintSeeds(int label, const std::vector<Point>& points) {
    if (!segmentation || points.empty()) return;
    std::vector<Point> kept;
    kept.reserve(points.size());
    // Only points inside the image do anything; the engine refuses the others.
    for (const Point& p : points)
        if (image->Contains(p)) kept.push_back(p);
    seedHistory.Record(label, kept);
    ApplySeedOperation(label, kept);
}

void CCarvexDoc::EndStroke() {
    if (!seedHistory.StrokeOpen()) return;
    const std::size_t before = seedHistory.Done().size();
    seedHistory.EndStroke();
    // An empty stroke (a click, or a drag outside the image) changed nothing.
    if (seedHistory.Done().size() == before) NotifySeedsChanged();
}

bool CCarvexDoc::Undo() {
    if (!seedHistory.Undo()) return false;
    ReplaySeeds();
    NotifySeedsChanged();
    UpdateAllViews(nullptr);
    return true;
}

bool CCarvexDoc::Redo() {
    if (!seedHistory.Redo()) return false;
    ReplaySeeds();
    NotifySeedsChanged();
    UpdateAllViews(nullptr);
    return true;
}

void CCarvexDoc::ClearSeeds() {
    if (!segmentation || !HasSeeds()) return;
    seedHistory.EndStroke();
    seedHistory.Record(SEED_CLEAR, {});
    seedHistory.EndStroke();
    ApplySeedOperation(SEED_CLEAR, {});
    NotifySeedsChanged();
    UpdateAllViews(nullptr);
}

bool CCarvexDoc::HasSeeds() const {
    return segmentation && (segmentation->objectSeeds.GetCount() > 0 || segmentation->backgroundSeeds.GetCount() > 0);
}

void CCarvexDoc::ReplaySeeds() {
    if (!segmentation) return;
    ApplySeedOperation(SEED_CLEAR, {});
    for (const SeedStroke& stroke : seedHistory.Done())
        for (const SeedOperation& operation : stroke) ApplySeedOperation(operation.label, operation.points);
}

void CCarvexDoc::ApplySeedOperation(int label, const std::vector<Point>& points) {
    Segmentation& engine = *segmentation;
    if (label == SEED_OBJECT || label == SEED_BACKGROUND) {
        for (const Point& p : points) engine.AddSeed(p, label);
        return;
    }
    if (label == SEED_CLEAR) {
        while (engine.objectSeeds.GetCount() > 0) engine.objectSeeds.RemoveLast();
        while (engine.backgroundSeeds.GetCount() > 0) engine.backgroundSeeds.RemoveLast();
        return;
    }
    if (points.empty()) return;
    // Erase: every listed seed on an erased pixel goes, the others keep their
    // order. The erased pixels are marked in a bitmap over their bounding box.
    Point low = points.front();
    Point high = points.front();
    for (const Point& p : points) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y)};
    }
    const auto width = static_cast<std::size_t>(high.x - low.x + 1);
    std::vector<std::uint8_t> erased(width * static_cast<std::size_t>(high.y - low.y + 1), 0);
    const auto index = [&](const Point& p) {
        return static_cast<std::size_t>(p.y - low.y) * width + static_cast<std::size_t>(p.x - low.x);
    };
    for (const Point& p : points) erased[index(p)] = 1;
    const auto isErased = [&](const Point& p) {
        return p.x >= low.x && p.x <= high.x && p.y >= low.y && p.y <= high.y && erased[index(p)] != 0;
    };
    for (PointList* list : {&engine.objectSeeds, &engine.backgroundSeeds}) {
        std::vector<Point> kept;
        kept.reserve(list->GetCount());
        for (const Point& p : *list)
            if (!isErased(p)) kept.push_back(p);
        if (kept.size() == list->GetCount()) continue;
        while (list->GetCount() > 0) list->RemoveLast();
        for (const Point& p : kept) list->Append(p);
    }
}

void CCarvexDoc::NotifySeedsChanged() {
    if (seedsChanged) seedsChanged();
}
