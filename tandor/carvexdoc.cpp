/*
 * Holds one opened image with all that is derived from it: the grey table, two display bitmaps,
 * the seeds and the controller that cuts. OnOpenDocument builds these in order of dependence, and
 * the handlers registered in the constructor act on them later. A seed edit goes into the history
 * and into the engine's seed lists; then, once a result exists and the live cut is on, the
 * controller is asked for a new cut. Its reply arrives in OnCutReply, which refreshes the views,
 * while RunGraphCut waits for its own reply and also writes the result file. The image has to
 * outlive the controller and the segmentation.
 */
#include "carvexdoc.h"

#include "carvex.h"
#include "companion_names.h"
#include "cut_exports.h"
#include "myimage.h"
#include "resource.h"
#include "segmentation.h"
#include "slic.h"

#include "framework/last_error.h"
#include "framework/message.h"
#include "gui/app.h"
#include "gui/frame.h"
#include "pixmill/dib.h"
#include "pixmill/files.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QObject>
#include <QTimer>
#include <QFileInfo>

#include <filesystem>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using gui::CDocument;
FW_IMPLEMENT_DYNCREATE(CCarvexDoc, CDocument)

namespace {

// The program's own text, then why the write failed where the library knows.
std::string WriteFailure(const std::string& fileName) {
    // The reason is whatever error was set last, so callers clear it with SetLastError(0) just
    // before the write. Without that, an older failure could be given as the cause.
    const std::string reason = fw::ErrorText(fw::GetLastError());
    return "Couldn't write image " + fileName + (reason.empty() ? std::string() : " \n(" + reason + ")");
}

constexpr int kByteTableSize = 256;    // 8-bit samples
constexpr int kShortTableSize = 4096;  // 16-bit samples
// A 16-bit image whose samples leave 0..4095 gets a table over its own range,
// at most this long (longer ranges share entries).
constexpr std::int64_t kWideTableLimit = 1 << 20;

// Paths kept as std::string are in the file system's encoding, and Qt's texts are Unicode. Convert
// with this pair at each crossing, or names with non-ASCII letters break.
std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString displayPath(const std::string& path) { return QFile::decodeName(path.c_str()); }

// Null when there is no application object or it is of another class, so callers test the result
// before using it.
CCarvexApp* carvexApp() { return dynamic_cast<CCarvexApp*>(gui::AfxGetApp()); }

// Shows the busy cursor for its lifetime.
class BusyCursor {
public:
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore. That is why
    // copying is deleted: a copy would restore a second time. User input is held back while events
    // are processed, so no second command can start here, but paints, timers and queued calls
    // still run.
    BusyCursor() {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Let the window system show it before the work starts.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Seconds are rounded to whole milliseconds: 0.0346 s becomes 34.6 and is shown as 35 ms.
QString cutSummary(const CutResult& result) {
    return QStringLiteral("%1 of %2 regions object, %3 ms")
        .arg(result.objectRegionCount)
        .arg(result.regionCount)
        .arg(static_cast<long long>(std::llround(result.seconds * 1000.0)));
}

}  // namespace

// The handlers look at image and cut when they run, not when they are registered, so this is done
// before any file is open. Each command is paired with an update handler that disables it while it
// has nothing to work on; the methods still check for themselves.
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

    // These two tests capture just the document pointer and are copied into the handlers, so they
    // stay valid after the constructor returns.
    const auto hasImage = [this] { return image && cut; };
    const auto hasResult = [this] { return cut && cut->Result(); };
    OnCommand(ID_VIEW_RESULT, [this] {
        showResult = !showResult;
        UpdateAllViews(nullptr);
    });
    OnUpdateUI(ID_VIEW_RESULT, [this, hasResult](gui::CCmdUI& ui) {
        ui.Enable(hasResult());
        ui.SetCheck(ShowResult());
    });
    OnCommand(ID_VIEW_BOUNDARIES, [this] {
        showBoundaries = !showBoundaries;
        // No cut may have run yet, in which case there are no regions to outline; showing the
        // boundaries therefore asks for them. Hiding needs no work.
        if (showBoundaries && cut) cut->RequestRegions();
        UpdateAllViews(nullptr);
    });
    OnUpdateUI(ID_VIEW_BOUNDARIES, [this, hasImage](gui::CCmdUI& ui) {
        ui.Enable(hasImage());
        ui.SetCheck(showBoundaries);
    });
    OnCommand(ID_EDIT_LIVEGRAPHCUT, [this] {
        liveCut = !liveCut;
        // Remembers that the user has decided, so that RunGraphCut no longer switches the live cut
        // on by itself.
        liveCutChosen = true;
        // Seeds may have changed while the live cut was off, so the shown result is brought up to
        // date at once. With no result yet, the first cut is left to the GraphCut command.
        if (liveCut && cut && cut->Result()) cut->Request(CurrentSeeds());
    });
    OnUpdateUI(ID_EDIT_LIVEGRAPHCUT, [this, hasImage](gui::CCmdUI& ui) {
        ui.Enable(hasImage());
        ui.SetCheck(liveCut);
    });
    OnCommand(ID_VIEW_REFINE, [this] {
        if (!cut) return;
        // The setting lives in the controller. An existing result is cut again to match it;
        // otherwise it waits for the next cut.
        cut->SetRefine(!cut->Refine());
        if (cut->Result()) cut->Request(CurrentSeeds());
    });
    OnUpdateUI(ID_VIEW_REFINE, [this, hasImage](gui::CCmdUI& ui) {
        ui.Enable(hasImage());
        ui.SetCheck(cut && cut->Refine());
    });
    OnCommand(ID_EDIT_REGIONS, [this] { AskRegionCount(); });
    OnUpdateUI(ID_EDIT_REGIONS, [hasImage](gui::CCmdUI& ui) { ui.Enable(hasImage()); });
    OnCommand(ID_FILE_SAVESEEDS, [this] { SaveSeeds(); });
    OnUpdateUI(ID_FILE_SAVESEEDS, [this](gui::CCmdUI& ui) { ui.Enable(HasSeeds()); });
    OnCommand(ID_FILE_OPENSEEDS, [this] { OpenSeeds(); });
    OnUpdateUI(ID_FILE_OPENSEEDS, [hasImage](gui::CCmdUI& ui) { ui.Enable(hasImage()); });
    OnCommand(ID_FILE_EXPORTMASK, [this] { ExportMask(); });
    OnCommand(ID_FILE_EXPORTCUTOUT, [this] { ExportCutout(); });
    OnCommand(gui::ID_EDIT_COPY, [this] { CopyCutout(); });
    // The ids come from two sets that may differ in type, and int{} gives the list one element
    // type, which the loop needs.
    for (int id : {int{ID_FILE_EXPORTMASK}, int{ID_FILE_EXPORTCUTOUT}, int{gui::ID_EDIT_COPY}})
        OnUpdateUI(id, [hasResult](gui::CCmdUI& ui) { ui.Enable(hasResult()); });
}

// The order is written out so that it does not hang on the order in which the members are
// declared.
CCarvexDoc::~CCarvexDoc() {
    // The worker reads the image: it stops before anything goes.
    cut.reset();
    // The delayed question from RunGraphCut uses this object as its context, so deleting it
    // cancels a question still waiting.
    lifetime.reset();
    // The mask holds pointers into highlightBytes, so it goes first.
    highlightMask.clear();
    highlightBytes.clear();
    segmentation.reset();  // refers to the image
    greyTable.clear();
    image.reset();
    displayDib.reset();
    exportDib.reset();
}

// Returns false when the base class refuses, the file can't be read or the sample type has no
// display table; the last two show one shared message. The steps after that depend on each other:
// the table's size and offset, the table, the bitmaps made with it, and last the controller.
bool CCarvexDoc::OnOpenDocument(const QString& path) {
    if (!CDocument::OnOpenDocument(path)) return false;
    const std::string fullPath = localPath(path);
    baseName = fullPath;
    image = std::make_unique<MyImage>();
    ImageFileInfo info;
    const bool typeKnown = [&] {
        // A DICOM file may carry its window, which the same reading gives.
        if (!image->Read(fullPath, info)) return false;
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

    int size = image->type == PIXEL_UINT8 ? kByteTableSize : kShortTableSize;
    tableOffset = 0;
    // Colour images keep the fixed table size, so from here on a non-zero offset or a longer table
    // means a grey image.
    if (image->type == PIXEL_INT16 && image->color == COLOR_GREY) {
        // Samples beyond 0..4095 (16-bit files, or negative after a rescale):
        // the table spans the image's own range instead.
        float low = std::numeric_limits<float>::max();
        // Both limits start inverted, so the first sample replaces them. It has to be lowest(),
        // because min() for a float is the smallest positive value and would hide a range that is
        // wholly negative.
        float high = std::numeric_limits<float>::lowest();
        for (int r = 0; r < image->rows; ++r)
            for (int c = 0; c < image->cols; ++c) {
                low = std::min(low, image->data[r][c]);
                high = std::max(high, image->data[r][c]);
            }
        if (image->rows > 0 && image->cols > 0 && (low < 0.0f || high >= static_cast<float>(kShortTableSize))) {
            // Samples from -1024 to 3071 give first = -1024 and a span of 3071 + 1024 + 1 = 4096.
            // Entry 0 then stands for -1024, and a sample's entry is its value minus tableOffset.
            const auto first = static_cast<std::int64_t>(std::floor(low));
            const auto span = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(high)) - first + 1, kWideTableLimit);
            tableOffset = static_cast<int>(first);
            size = static_cast<int>(span);
        }
    }
    greyTable.assign(static_cast<std::size_t>(size), 0);
    // Window and center count table entries, not sample values. The start covers the whole table:
    // 4096 entries give a window of 4096 and a center of 2048.
    window = size;
    center = size / 2;
    if (info.hasWindow && image->color == COLOR_GREY && info.windowWidth >= 1.0f) {
        // A DICOM file's own Window Center / Width is the first display.
        window = static_cast<int>(std::lround(info.windowWidth));
        // The file gives its center as a sample value, so the offset is taken off: 40 with an
        // offset of -1024 becomes entry 1064. The width is a distance and needs no shift. A width
        // below 1 was refused above and leaves the whole range in use.
        center = static_cast<int>(std::lround(info.windowCenter)) - tableOffset;
    }
    BuildGreyTable();

    const auto cols = static_cast<std::size_t>(image->cols);
    const auto rows = static_cast<std::size_t>(image->rows);
    // One byte per pixel, stored column by column: with 2 rows, the columns start at bytes 0, 2
    // and 4. The mask keeps pointers to those starts, so highlightBytes must not be resized
    // without setting them again.
    highlightBytes.assign(cols * rows, 0);
    highlightMask.resize(cols);
    for (std::size_t c = 0; c < cols; ++c) highlightMask[c] = highlightBytes.data() + c * rows;

    segmentation = std::make_unique<Segmentation>(image.get());
    // Two bitmaps with the same content: SaveCurrentImage writes the first, and the second is the
    // base handed to the controller for its result image.
    exportDib = MakeDisplayDib();
    displayDib = MakeDisplayDib();
    viewAttached = false;

    lifetime = std::make_unique<QObject>();
    // Widened before multiplying, so that a large image can't overflow int.
    const long long pixels = static_cast<long long>(image->cols) * image->rows;
    cut = std::make_unique<CutController>(*image, segmentedImageName, DefaultRegionCount(pixels));
    cut->RebuildResultImage(displayDib.get());
    // The callbacks hold a pointer to this document, so the controller must not outlive it; the
    // destructor drops it first.
    cut->changed = [this](const CutReply& reply) { OnCutReply(reply); };
    cut->progress = [this](const std::string& text) { ReportStatus(QString::fromStdString(text)); };
    // The test for a result keeps strokes made before the first GraphCut from starting a cut.
    seedsChanged = [this] {
        if (liveCut && cut && cut->Result()) cut->Request(CurrentSeeds());
    };
    return true;
}

// With window 400 and center 1064 the lower end is 864: entry 864 gives 0, entry 1064 gives 200 *
// 255 / 400 = 127, and entry 1264 gives 255. Entries outside the window are clamped to black or
// white. The width is held at 1 or more, as it is the divisor.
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

// Needs a finished greyTable. The CDib constructor that takes the image gets no offset, so it
// serves tables that start at sample 0 and have at most 4096 entries.
std::unique_ptr<CDib> CCarvexDoc::MakeDisplayDib() const {
    if (tableOffset == 0 && static_cast<int>(greyTable.size()) <= kShortTableSize)
        return std::make_unique<CDib>(image.get(), greyTable.data(), greyTable.size(), highlightMask.data());
    // The wide table: the same 24-bit grey bitmap, each sample looked up at
    // its distance from the range's low end. Nothing sets the highlight mask.
    auto dib = std::make_unique<CDib>(image->cols, image->rows, 24);
    if (!dib->bits) return dib;
    const auto last = static_cast<std::int64_t>(greyTable.size()) - 1;
    for (int i = 0; i < image->rows; ++i) {
        // Bitmap rows run from the bottom up: with 3 rows, bitmap row 0 takes image row 2. Just
        // grey images reach this loop, so row[c] is one sample per pixel.
        const float* row = image->data[image->rows - 1 - i];
        // Steps by rowBytes, not by 3 * cols, because bitmap rows are padded.
        std::uint8_t* out = dib->bits + static_cast<std::size_t>(dib->rowBytes) * static_cast<std::size_t>(i);
        for (int c = 0; c < image->cols; ++c, out += 3) {
            // The clamp keeps samples past a shortened table on its last entry instead of reading
            // beyond it.
            const auto index = std::clamp<std::int64_t>(static_cast<std::int64_t>(row[c]) - tableOffset, 0, last);
            out[0] = out[1] = out[2] = static_cast<std::uint8_t>(greyTable[static_cast<std::size_t>(index)]);
        }
    }
    return dib;
}

// Does nothing until a view is attached. The old bitmaps are freed before new ones are made, which
// keeps the memory peak down, and the result image is then rebuilt on the new displayDib.
void CCarvexDoc::RebuildDisplay() {
    if (!viewAttached || !image) return;
    exportDib.reset();
    displayDib.reset();
    exportDib = MakeDisplayDib();
    displayDib = MakeDisplayDib();
    if (cut) cut->RebuildResultImage(displayDib.get());
}

// Takes both values in table entries, as the members hold them. The table has to be rebuilt before
// the bitmaps, and those before the result image; the views are told last.
void CCarvexDoc::ApplyWindowCenter(int newWindow, int newCenter) {
    if (!image || greyTable.empty()) return;
    window = std::max(newWindow, 1);
    center = newCenter;
    BuildGreyTable();
    exportDib = MakeDisplayDib();
    displayDib = MakeDisplayDib();
    if (cut) cut->RebuildResultImage(displayDib.get());
    UpdateAllViews(nullptr);
}

void CCarvexDoc::SaveCurrentImage() {
    if (!image || !exportDib || !exportDib->bits) return;
    const std::string fileName = savedImageName;
    MyImage saved(image->rows, image->cols, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    const int height = exportDib->dibHeight;
    for (int r = 0; r < image->rows && r < height; ++r) {
        // Undoes the bottom-up order, so that image row 0 is read from the last bitmap row.
        const std::uint8_t* row = exportDib->bits + static_cast<std::size_t>(exportDib->rowBytes) * (height - 1 - r);
        float* out = saved.data[r];
        for (int c = 0; c < image->cols && c < exportDib->dibWidth; ++c) {
            // The bitmap stores blue, green, red and the PPM wants red, green, blue, so the outer
            // two change places.
            out[3 * c] = row[3 * c + 2];
            out[3 * c + 1] = row[3 * c + 1];
            out[3 * c + 2] = row[3 * c];
        }
    }
    fw::SetLastError(0);
    if (!saved.WriteImage(fileName.c_str())) {
        fw::MessageBox(WriteFailure(fileName), fw::Buttons::Ok, fw::Icon::Error);
        return;
    }
    ReportStatus(QStringLiteral("Saved the displayed image as %1").arg(QFile::decodeName(fileName.c_str())));
}

// Without an application or main window the text is dropped, so callers need no check of their
// own.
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
    // Recorded and applied from the same filtered list, so a later replay gives the same seeds. No
    // cut is asked for here; that waits until the stroke ends.
    seedHistory.Record(label, kept);
    ApplySeedOperation(label, kept);
}

void CCarvexDoc::EndStroke() {
    // A call with no stroke begun ends here, so it can't start a live cut.
    if (!seedHistory.StrokeOpen()) return;
    const std::size_t before = seedHistory.Done().size();
    seedHistory.EndStroke();
    // An empty stroke (a click, or a drag outside the image) changed nothing.
    if (seedHistory.Done().size() == before) NotifySeedsChanged();
}

// The history steps back first, then the engine's lists are rebuilt from what is left. Returns
// false, with nothing touched, when there is no step to undo.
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
    // Closes a stroke still open, so that the clearing becomes an undo step of its own.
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

// Starts from empty lists and repeats every operation in order. An erase can't simply be reversed,
// as its record holds the erased pixels but not which seeds were on them.
void CCarvexDoc::ReplaySeeds() {
    if (!segmentation) return;
    ApplySeedOperation(SEED_CLEAR, {});
    for (const SeedStroke& stroke : seedHistory.Done())
        for (const SeedOperation& operation : stroke) ApplySeedOperation(operation.label, operation.points);
}

// Changes the engine's lists and not the history, which lets ReplaySeeds use it too. Any label
// other than object, background or clear is taken as an erase. It uses segmentation unchecked, so
// an image must be open.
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
    // Erasing (3,5) and (6,7) gives a box 4 wide and 3 high, 12 bytes; (6,7) lands at 2 * 4 + 3 =
    // 11, the last one. Each seed then costs one lookup, however many pixels are erased.
    const auto width = static_cast<std::size_t>(high.x - low.x + 1);
    std::vector<std::uint8_t> erased(width * static_cast<std::size_t>(high.y - low.y + 1), 0);
    const auto index = [&](const Point& p) {
        return static_cast<std::size_t>(p.y - low.y) * width + static_cast<std::size_t>(p.x - low.x);
    };
    for (const Point& p : points) erased[index(p)] = 1;
    // The box is tested first, because index() is valid just for points inside it.
    const auto isErased = [&](const Point& p) {
        return p.x >= low.x && p.x <= high.x && p.y >= low.y && p.y <= high.y && erased[index(p)] != 0;
    };
    for (PointList* list : {&engine.objectSeeds, &engine.backgroundSeeds}) {
        std::vector<Point> kept;
        kept.reserve(list->GetCount());
        for (const Point& p : *list)
            if (!isErased(p)) kept.push_back(p);
        // A list that lost nothing is left alone. Otherwise it is emptied from the end and
        // refilled in its old order.
        if (kept.size() == list->GetCount()) continue;
        while (list->GetCount() > 0) list->RemoveLast();
        for (const Point& p : kept) list->Append(p);
    }
}

void CCarvexDoc::NotifySeedsChanged() {
    if (seedsChanged) seedsChanged();
}

// Returns copies, so seeds painted later don't change a cut already asked for. Without an image
// both lists are empty.
CutSeeds CCarvexDoc::CurrentSeeds() const {
    CutSeeds seeds;
    if (!segmentation) return seeds;
    seeds.object.assign(segmentation->objectSeeds.begin(), segmentation->objectSeeds.end());
    seeds.background.assign(segmentation->backgroundSeeds.begin(), segmentation->backgroundSeeds.end());
    return seeds;
}

// PaintSeeds drops points outside the image, so the lists may come straight from a file.
void CCarvexDoc::SetSeeds(const CutSeeds& seeds) {
    // One stroke: Undo brings back the seeds there were.
    seedHistory.EndStroke();
    seedHistory.Record(SEED_CLEAR, {});
    ApplySeedOperation(SEED_CLEAR, {});
    PaintSeeds(SEED_OBJECT, seeds.object);
    PaintSeeds(SEED_BACKGROUND, seeds.background);
    seedHistory.EndStroke();
    NotifySeedsChanged();
    UpdateAllViews(nullptr);
}

// ---- cutting

void CCarvexDoc::RunGraphCut() {
    if (!segmentation || !cut) return;
    // The result file name may be relative, so it is made absolute against the current directory
    // for the status text.
    const QString resultPath = QDir::current().absoluteFilePath(QFile::decodeName(segmentation->resultFileName.c_str()));
    std::optional<CutReply> reply;
    {
        // The inner block ends the busy cursor before any message box opens.
        const BusyCursor busy;
        reply = cut->RunAndWait(CurrentSeeds());
    }
    if (!reply) return;  // a newer cut took its place
    if (!reply->session) {
        // The companion exists and cannot be used: the GraphCut command's message.
        fw::MessageBox(reply->error, fw::Buttons::Ok, fw::Icon::Error);
        ReportStatus(QStringLiteral("GraphCut stopped: the pre-segmented image %1 could not be used")
                         .arg(displayPath(segmentedImageName)));
        return;
    }
    // Here there are regions but no result. The error may be empty, and then the command ends
    // without a message.
    if (!reply->result) {
        if (!reply->error.empty()) fw::MessageBox(reply->error, fw::Buttons::Ok, fw::Icon::Error);
        return;
    }
    // The first cut that succeeds switches the live cut on, unless the user has already set it
    // either way.
    if (!liveCutChosen) liveCut = true;
    std::string error;
    const bool written = WriteCutResult(*image, *reply->result, segmentation->resultFileName, error);
    segmentation->resultWritten = written;
    if (!written) fw::Trace("Can not write result!\n");
    QString status = QStringLiteral("GraphCut: ") + cutSummary(*reply->result) +
                     (reply->refined ? QStringLiteral(", refined to the pixel") : QStringLiteral(", region cut")) +
                     (written ? QStringLiteral("; wrote %1").arg(resultPath)
                              : QStringLiteral("; could not write %1").arg(resultPath));
    if (reply->madeWithSuperpixels)
        status += QStringLiteral("; no %1, so %2 regions were made with SLIC")
                      .arg(QFileInfo(displayPath(segmentedImageName)).fileName())
                      .arg(reply->session->RegionCount());
    ReportStatus(status);
    // Asked once, until AskRegionCount changes the number of regions and resets the flag. The zero
    // timer runs the question from the event loop, after this command has returned.
    if (reply->madeWithSuperpixels && !regionsOffered) {
        regionsOffered = true;
        // Asked once the result is on screen.
        QTimer::singleShot(0, lifetime.get(), [this] { OfferToSaveRegions(); });
    }
}

// A new result is shown even if the user had hidden the last one. A failure goes to the status
// line and not to a message box, which would otherwise interrupt the painting. The views are
// refreshed in either case, since the reply may have brought regions alone.
void CCarvexDoc::OnCutReply(const CutReply& reply) {
    if (reply.result) {
        showResult = true;
        ReportStatus(QStringLiteral("Live GraphCut: ") + cutSummary(*reply.result) +
                     (reply.refined ? QStringLiteral(", refined to the pixel") : QStringLiteral(", region cut")));
    } else if (!reply.session && !reply.error.empty()) {
        ReportStatus(QString::fromStdString(reply.error));
    }
    UpdateAllViews(nullptr);
}

void CCarvexDoc::OfferToSaveRegions() {
    // Runs later than the cut that led to it, so it checks again that there are regions and that
    // SLIC made them.
    if (!cut || !cut->Session() || !cut->SessionFromSuperpixels()) return;
    const std::string text = "There was no pre-segmented image " + segmentedImageName + ", so the regions were made with SLIC.\n"
                             "Save them as " + segmentedImageName + ", so that the next cut reads them?";
    if (fw::MessageBox(text, fw::Buttons::OkCancel, fw::Icon::Question) != fw::IDOK) return;
    std::string error;
    // Cleared after the question, right before the write, so nothing the message box did can show
    // up as the reason.
    fw::SetLastError(0);
    if (cut->Session()->WriteCompanion(segmentedImageName, error))
        ReportStatus(QStringLiteral("Saved the regions as %1").arg(displayPath(segmentedImageName)));
    else
        fw::MessageBox(WriteFailure(segmentedImageName), fw::Buttons::Ok, fw::Icon::Error);
}

void CCarvexDoc::AskRegionCount() {
    CCarvexApp* app = carvexApp();
    if (!cut || !app || !app->askRegionCount) return;
    const long long pixels = static_cast<long long>(image->cols) * image->rows;
    // The most regions on offer is one per pixel, up to a million: 512 x 512 allows 262144, and
    // 2000 x 1500 is held to 1000000, which also fits an int.
    const std::optional<int> count =
        app->askRegionCount(cut->Superpixels(), static_cast<int>(std::min<long long>(pixels, 1'000'000)));
    // No value means that the question was cancelled.
    if (!count || *count == cut->Superpixels()) return;
    cut->SetSuperpixels(*count);
    regionsOffered = false;
    // The companion file takes precedence over the number, which is kept in the controller all the
    // same.
    if (std::filesystem::exists(segmentedImageName)) {
        ReportStatus(QStringLiteral("%1 exists: the cut keeps using its regions").arg(displayPath(segmentedImageName)));
        return;
    }
    // Made again at once, with a cut when there is one to show.
    if (cut->Result()) cut->Request(CurrentSeeds());
    else cut->RequestRegions();
}

// ---- files

namespace {
// An empty path means that the user cancelled or that the application has no file question set;
// all callers then stop without a message.
std::string Ask(const QString& title, const QStringList& filters, bool save, const std::string& suggested) {
    CCarvexApp* app = carvexApp();
    if (!app || !app->askFileName) return {};
    return localPath(app->askFileName({title, filters, save, displayPath(suggested)}));
}
}  // namespace

// The image's size goes along because the seeds are drawn into a picture; OpenSeeds passes the
// same size when it reads one.
void CCarvexDoc::SaveSeeds() {
    if (!segmentation) return;
    const std::string path = Ask(QStringLiteral("Save Seeds"), {QStringLiteral("PNG image (*.png)"), QStringLiteral("BMP image (*.bmp)")}, true,
                                 baseName + "_seeds.png");
    if (path.empty()) return;
    std::string error;
    if (!WriteSeedImage(segmentation->objectSeeds, segmentation->backgroundSeeds, image->cols, image->rows, path, error)) {
        fw::MessageBox(error, fw::Buttons::Ok, fw::Icon::Error);
        return;
    }
    ReportStatus(QStringLiteral("Saved the seeds as %1").arg(displayPath(path)));
}

void CCarvexDoc::OpenSeeds() {
    if (!segmentation) return;
    const std::string path = Ask(QStringLiteral("Open Seeds"), {QStringLiteral("Seed images (*.png *.bmp *.ppm)")}, false, {});
    if (path.empty()) return;
    CutSeeds seeds;
    std::string error;
    // Read into a local first, so a file that can't be used leaves the present seeds as they were.
    if (!ReadSeedImage(path, image->cols, image->rows, seeds, error)) {
        fw::MessageBox(error, fw::Buttons::Ok, fw::Icon::Error);
        return;
    }
    SetSeeds(seeds);
    ReportStatus(QStringLiteral("Opened %1 object and %2 background seeds from %3")
                     .arg(seeds.object.size())
                     .arg(seeds.background.size())
                     .arg(displayPath(path)));
}

void CCarvexDoc::ExportMask() {
    if (!cut || !cut->Result()) return;
    // A live cut may still be running for the last stroke; waiting means that its result is
    // exported, not the one before.
    cut->WaitUntilIdle();
    const std::string path = Ask(QStringLiteral("Export Mask"),
                                 {QStringLiteral("PNG image (*.png)"), QStringLiteral("PGM image (*.pgm)"), QStringLiteral("BMP image (*.bmp)")},
                                 true, baseName + "_mask.png");
    if (path.empty()) return;
    std::string error;
    if (!WriteMaskFile(*cut->Result(), path, error)) {
        fw::MessageBox(error, fw::Buttons::Ok, fw::Icon::Error);
        return;
    }
    ReportStatus(QStringLiteral("Exported the mask as %1").arg(displayPath(path)));
}

void CCarvexDoc::ExportCutout() {
    if (!cut || !cut->Result()) return;
    cut->WaitUntilIdle();
    const std::string path = Ask(QStringLiteral("Export Cut-out"), {QStringLiteral("PNG image (*.png)")}, true,
                                 baseName + "_cutout.png");
    if (path.empty()) return;
    std::string error;
    // Takes the image as well as the result, since the cut-out needs the object's own pixels and
    // not just its outline.
    if (!WriteCutoutFile(*image, *cut->Result(), path, error)) {
        fw::MessageBox(error, fw::Buttons::Ok, fw::Icon::Error);
        return;
    }
    ReportStatus(QStringLiteral("Exported the cut-out as %1").arg(displayPath(path)));
}

void CCarvexDoc::CopyCutout() {
    if (!cut || !cut->Result()) return;
    cut->WaitUntilIdle();
    const QImage cutout = MakeCutoutImage(*image, *cut->Result());
    // Returns before touching the clipboard, so its old content survives when no picture could be
    // made.
    if (cutout.isNull()) return;
    QApplication::clipboard()->setImage(cutout);
    ReportStatus(QStringLiteral("Copied the cut-out to the clipboard"));
}
