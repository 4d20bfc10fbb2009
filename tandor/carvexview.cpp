/*
 * Turns mouse, wheel and menu input into changes of the document, and draws its bitmap, cut result
 * and seeds at the current scale. The scale is the fraction zoom / shrink, which SetZoomLevel sets
 * for the menu, wheel and fit commands alike, and which drawing and mouse mapping both read. A
 * drag runs from a button press, which sets a flag, through moves that paint by way of PaintAt, to
 * the release of the last button, which closes the stroke. The view holds only its own input
 * state, such as brush size and held buttons; seeds, images and results stay with the document,
 * which is looked up and tested on use because it can be absent.
 */
#include "carvexview.h"

#include "carvexdoc.h"
#include "mainfrm.h"
#include "myimage.h"
#include "resource.h"
#include "result_overlay.h"
#include "seed_history.h"
#include "seed_marks.h"
#include "segmentation.h"
#include "windcentdlg.h"

#include "framework/message.h"
#include "gui/app.h"
#include "gui/frame.h"
#include "pixmill/dib.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using gui::CScrollView;
FW_IMPLEMENT_DYNCREATE(CCarvexView, CScrollView)

namespace {

constexpr int kMaxShownSize = 500;  // pixels of view an image may fill before it scrolls
// Added on both axes when the child frame is sized to the image, and set aside again by
// FitToWindow when it works out the room left.
constexpr int kBorderAllowance = 4;
constexpr int kLineStep = 10;
constexpr int kEmptyViewSize = 100;
// The object's outline and the regions' boundaries over the image.
const QColor kOutlineColour(255, 255, 0);
const QColor kBoundaryColour(255, 255, 255, 150);
constexpr int kMaxZoom = 4;

// Client length along one axis for an image length `n` at zoom `z`.
int clientLength(int n, int z) {
    // The frame grows with the zoom up to the largest whole multiple of n within kMaxShownSize,
    // and never below n itself. For n = 200 that multiple is 2: zoom 1 gives 204, zooms 2 to 4 all
    // give 404. For n = 600 it is 1, so each zoom gives 604. n divides here and must not be 0.
    const int fit = std::max(kMaxShownSize / n, 1);
    return (z * n < n * fit ? z * n : n * fit) + kBorderAllowance;
}

// Null when there is no application or its main window is of another class, so callers test it
// before writing to the status bar.
CMainFrame* mainFrame() {
    gui::CWinApp* app = gui::AfxGetApp();
    return app ? dynamic_cast<CMainFrame*>(app->m_pMainWnd) : nullptr;
}

// Whole values print without decimals and others with one: 12 gives "12", 12.5 gives "12.5". The
// size limit keeps the cast to an integer in range.
QString sampleText(float value) {
    return value == std::floor(value) && std::fabs(value) < 1e9f ? QString::number(static_cast<long long>(value))
                                                                  : QString::number(value, 'f', 1);
}

}  // namespace

// The dialog reports back through a callback into this view, and the handlers bound below capture
// the view as well.
CCarvexView::CCarvexView()
    : windowCenterDialog(std::make_unique<WindCentDlg>([this](int parameter) { OnWindowCenterNotify(parameter); })) {
    // Evaluated each time a command's state is asked for, since the view may get its document and
    // image only after construction.
    const auto hasImage = [this] { return GetDocument() && GetDocument()->displayDib; };
    // The factor comes from the distance to ID_ZOOM_X1, so the four ids must stay consecutive.
    OnCommandRange(ID_ZOOM_X1, ID_ZOOM_X4, [this](int id) { SetZoom(id - ID_ZOOM_X1 + 1); });
    OnUpdateUIRange(ID_ZOOM_X1, ID_ZOOM_X4, [this, hasImage](gui::CCmdUI& ui) {
        const ZoomLevel level{ui.id() - ID_ZOOM_X1 + 1, 1};
        ui.SetCheck(GetZoomLevel() == level);
        // A document without image has nothing to zoom.
        ui.Enable(GetZoomLevel() != level && hasImage());
    });
    const struct {
        int id;
        ZoomLevel level;
    } zoomOut[] = {{ID_ZOOM_HALF, {1, 2}}, {ID_ZOOM_QUARTER, {1, 4}}};
    for (const auto& entry : zoomOut) {
        // Copied so that the handlers can hold it by value: the zoomOut array is gone once the
        // constructor returns.
        const ZoomLevel level = entry.level;
        OnCommand(entry.id, [this, level] { SetZoomLevel(level); });
        OnUpdateUI(entry.id, [this, level, hasImage](gui::CCmdUI& ui) {
            ui.SetCheck(GetZoomLevel() == level);
            ui.Enable(GetZoomLevel() != level && hasImage());
        });
    }
    OnCommand(ID_ZOOM_FIT, [this] { FitToWindow(); });
    // A menu command has no mouse position, so the centre of the viewport is the point that stays
    // put.
    OnCommand(ID_ZOOM_IN, [this] { StepZoom(+1, viewport()->rect().center()); });
    OnCommand(ID_ZOOM_OUT, [this] { StepZoom(-1, viewport()->rect().center()); });
    OnUpdateUI(ID_ZOOM_FIT, [hasImage](gui::CCmdUI& ui) { ui.Enable(hasImage()); });
    OnUpdateUI(ID_ZOOM_IN, [this, hasImage](gui::CCmdUI& ui) {
        // Greyed at the end of the list, where StepZoom would find no further level.
        ui.Enable(hasImage() && !(GetZoomLevel() == ZoomLevels().back()));
    });
    OnUpdateUI(ID_ZOOM_OUT, [this, hasImage](gui::CCmdUI& ui) {
        ui.Enable(hasImage() && !(GetZoomLevel() == ZoomLevels().front()));
    });

    OnCommand(ID_IMAGE_WINDOWCENTER, [this] { OnImageWindowCenter(); });
    OnCommand(ID_EDIT_GRAPHCUT, [this] { OnGraphCut(); });
    const auto needsImage = [this](gui::CCmdUI& ui) { ui.Enable(GetDocument() && GetDocument()->image); };
    OnUpdateUI(ID_IMAGE_WINDOWCENTER, needsImage);
    OnUpdateUI(ID_EDIT_GRAPHCUT, needsImage);
    OnCommand(gui::ID_FILE_PRINT, [this] { OnFilePrint(); });
    OnCommand(gui::ID_FILE_PRINT_PREVIEW, [this] { OnFilePrintPreview(); });

    OnCommand(ID_EDIT_BRUSH_LARGER, [this] { SetBrushSize(Brush::Larger(brushSize)); });
    OnCommand(ID_EDIT_BRUSH_SMALLER, [this] { SetBrushSize(Brush::Smaller(brushSize)); });
    OnUpdateUI(ID_EDIT_BRUSH_LARGER, [this](gui::CCmdUI& ui) { ui.Enable(brushSize < Brush::kMaxSize); });
    OnUpdateUI(ID_EDIT_BRUSH_SMALLER, [this](gui::CCmdUI& ui) { ui.Enable(brushSize > Brush::kMinSize); });
    // OnMouseMove reads this flag on each move, so a switch in the middle of a drag takes effect
    // with the next one.
    OnCommand(ID_EDIT_ERASER, [this] { eraserMode = !eraserMode; });
    OnUpdateUI(ID_EDIT_ERASER, [this, needsImage](gui::CCmdUI& ui) {
        needsImage(ui);
        ui.SetCheck(eraserMode);
    });
}

// The dialog's callback refers to this view, so the dialog goes first, while the other members
// still exist.
CCarvexView::~CCarvexView() { windowCenterDialog.reset(); }

// Narrows the base class's document to this program's type; the result is null if there is none or
// it is of another class.
CCarvexDoc* CCarvexView::GetDocument() const { return dynamic_cast<CCarvexDoc*>(CScrollView::GetDocument()); }

// The document learns of the view first, because its RebuildDisplay depends on that. Without a
// bitmap SetZoom would return at once, so an empty view gets a small fixed scroll size instead.
void CCarvexView::OnInitialUpdate() {
    CScrollView::OnInitialUpdate();
    CCarvexDoc* document = GetDocument();
    if (document) document->AttachView();
    SetWindowText(QStringLiteral("Localized GraphCut"));
    if (document && document->displayDib) {
        SetZoom(1);
    } else {
        SetScrollSizes(MM_TEXT, QSize(kEmptyViewSize, kEmptyViewSize), QSize(kEmptyViewSize, kEmptyViewSize),
                       QSize(kLineStep, kLineStep));
    }
    ShowBrushSize();
}

// The ascending order matters: StepZoom takes the neighbour by index, FitToWindow keeps the last
// level that fits, and the menu tests the two ends.
const std::vector<ZoomLevel>& CCarvexView::ZoomLevels() {
    static const std::vector<ZoomLevel> levels = {{1, 4}, {1, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 1}};
    return levels;
}

// Factors out of range are ignored, not clamped.
void CCarvexView::SetZoom(int factor) {
    if (factor < 1 || factor > kMaxZoom) return;
    SetZoomLevel({factor, 1});
}

// Does nothing without a bitmap or for a level that ZoomLevels does not list, so the scale in use
// always comes from that list once changed here. The frame is sized and the scroll range set from
// the new scale before the views redraw.
void CCarvexView::SetZoomLevel(ZoomLevel level, bool wholeImage) {
    CCarvexDoc* document = GetDocument();
    if (!document || !document->displayDib) return;
    if (std::find(ZoomLevels().begin(), ZoomLevels().end(), level) == ZoomLevels().end()) return;
    zoom = level.multiply;
    shrink = level.divide;
    const int w = document->displayDib->dibWidth;
    const int h = document->displayDib->dibHeight;
    // Multiplying before dividing keeps precision, and the remainder is dropped: 301 pixels at 1/2
    // give 150. An image 3 pixels wide at 1/4 would come to 0, hence the minimum of 1.
    const QSize total(std::max(1, zoom * w / shrink), std::max(1, zoom * h / shrink));
    const QSize page(std::max(1, total.width() / 4), std::max(1, total.height() / 4));
    if (gui::CMDIChildWnd* frame = GetParentFrame()) {
        // Zoomed in, an image stays within 500 pixels of view and scrolls,
        // as it always did; zoomed out or fitted, it is shown whole.
        const QSize client = wholeImage || shrink > 1
                                 ? total + QSize(kBorderAllowance, kBorderAllowance)
                                 : QSize(clientLength(w, zoom), clientLength(h, zoom));
        frame->ResizeClient(client);
    }
    SetScrollSizes(MM_TEXT, total, page, QSize(kLineStep, kLineStep));
    document->UpdateAllViews(nullptr);
}

// Goes to the neighbouring level and then scrolls so that the image point under the anchor is
// under it again; at either end of the list nothing changes.
void CCarvexView::StepZoom(int direction, QPoint anchor) {
    const auto& levels = ZoomLevels();
    const auto current = std::find(levels.begin(), levels.end(), GetZoomLevel());
    if (current == levels.end()) return;
    const auto index = current - levels.begin() + (direction > 0 ? 1 : -1);
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(levels.size())) return;
    // The image point under the anchor, in image pixels (fractions kept).
    const QPointF before = QPointF(anchor + GetScrollPosition()) * shrink / zoom;
    SetZoomLevel(levels[static_cast<std::size_t>(index)]);
    // zoom and shrink now hold the new level. From 1 to 2 with no scrolling and the anchor at
    // (100, 80), the image point (100, 80) moves to (200, 160), so the view scrolls to (100, 80)
    // to bring it back.
    const QPointF after = before * zoom / shrink - QPointF(anchor);
    ScrollToPosition(after.toPoint());
}

// Picks the largest listed level at which the whole image fits the MDI area, or the smallest level
// if none does.
void CCarvexView::FitToWindow() {
    CCarvexDoc* document = GetDocument();
    gui::CMDIChildWnd* frame = GetParentFrame();
    if (!document || !document->displayDib || !frame || !frame->mdiArea()) return;
    const QSize work = frame->mdiArea()->viewport()->size();
    // The frame's borders and title take room too. An area of 1000 x 700 with a decoration of 10 x
    // 36 leaves 986 x 660; a 400 x 300 image then gets level 2, as 800 x 600 fits and 1200 x 900
    // does not.
    const QSize decoration = frame->size() - frame->GetClientSize();
    const QSize room = work - decoration - QSize(kBorderAllowance, kBorderAllowance);
    const int w = document->displayDib->dibWidth;
    const int h = document->displayDib->dibHeight;
    ZoomLevel best = ZoomLevels().front();
    for (const ZoomLevel& level : ZoomLevels()) {
        if (level.multiply * w / level.divide <= room.width() && level.multiply * h / level.divide <= room.height())
            best = level;
    }
    // Asking for the whole image lifts the limit on the frame size that normally applies when
    // zoomed in.
    SetZoomLevel(best, true);
}

// Works on points that already include the scroll position. Integer division maps a block of
// screen pixels to one image pixel: at zoom 4, view x 4 to 7 all give 1. At 1/4, view x 7 gives
// image x 28, the first of the four pixels it stands for.
QPoint CCarvexView::MapPoint(QPoint point, bool toView) const {
    if (toView) return {point.x() * zoom / shrink, point.y() * zoom / shrink};
    return {point.x() * shrink / zoom, point.y() * shrink / zoom};
}

// Paints from the bottom up: the image or cut result, the region boundaries, the object's outline,
// and the seeds last so that nothing covers them.
void CCarvexView::OnDraw(gui::CPaintDC* dc) {
    CCarvexDoc* document = GetDocument();
    if (!document || !document->image || !document->displayDib) return;
    CDib& dib = *document->displayDib;
    const QSize shown(zoom * dib.dibWidth / shrink, zoom * dib.dibHeight / shrink);
    // A printed page has no scroll position, so all of the image counts as visible; on screen only
    // the scrolled part is passed to the edge and seed drawing.
    const QRect visible = dc->IsPrinting() ? QRect(QPoint(0, 0), shown + QSize(2, 2))
                                           : QRect(GetScrollPosition(), viewport()->size());
    const CutController* cut = document->Cut();
    // ShowResult is true only if the controller and its result exist, which is why cut is used
    // here without a test. The result image can still be null when no display bitmap was given,
    // and then the plain bitmap is drawn.
    if (document->ShowResult() && !cut->ResultImage().isNull()) {
        // The result over the image: the bitmap with the background dimmed, the outline on top.
        QPainter& painter = dc->painter();
        painter.save();
        // Without smoothing, enlarged pixels keep hard edges. The save and restore around this
        // keep the setting away from the drawing that follows.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRect(QPoint(0, 0), shown), cut->ResultImage());
        painter.restore();
    } else {
        dib.Draw(dc, 0, 0, shown.width(), shown.height());
    }
    if (document->ShowBoundaries()) {
        const CutSession& session = *cut->Session();
        DrawLabelEdges(dc->painter(), session.RegionMap(), session.Cols(), session.Rows(), visible, zoom, shrink,
                       kBoundaryColour);
    }
    if (document->ShowResult()) {
        const CutResult& result = *cut->Result();
        DrawLabelEdges(dc->painter(), std::span<const std::uint8_t>(result.mask), result.cols, result.rows, visible,
                       zoom, shrink, kOutlineColour);
    }

    const Segmentation* engine = document->segmentation.get();
    if (!engine) return;
    DrawSeedMarks(*dc, engine->objectSeeds, engine->backgroundSeeds, visible, zoom, shrink);
}

// A press alone paints nothing; the first stamp comes with the next move. Clearing dragPixel also
// makes a second button pressed during a drag start with a stamp, not a line.
void CCarvexView::OnLButtonDown(unsigned /*flags*/, QPoint /*point*/) {
    leftDown = true;
    dragPixel.reset();
    if (CCarvexDoc* document = GetDocument()) {
        document->RebuildDisplay();
        document->UpdateAllViews(nullptr);
    }
}

void CCarvexView::OnRButtonDown(unsigned /*flags*/, QPoint /*point*/) {
    rightDown = true;
    dragPixel.reset();
    if (CCarvexDoc* document = GetDocument()) {
        document->RebuildDisplay();
        document->UpdateAllViews(nullptr);
    }
}

void CCarvexView::OnLButtonUp(unsigned /*flags*/, QPoint /*point*/) {
    leftDown = false;
    EndStrokeIfIdle();
}

void CCarvexView::OnRButtonUp(unsigned /*flags*/, QPoint /*point*/) {
    rightDown = false;
    EndStrokeIfIdle();
}

// The stroke closes only when both buttons are up, so a drag that used both is undone as one step.
void CCarvexView::EndStrokeIfIdle() {
    if (leftDown || rightDown) return;
    dragPixel.reset();
    if (CCarvexDoc* document = GetDocument()) document->EndStroke();
}

// Erasing takes precedence over both buttons. With both held and no erasing, the same points are
// painted first as object, then as background.
void CCarvexView::PaintAt(Point pixel, bool erase) {
    CCarvexDoc* document = GetDocument();
    if (!document || !document->segmentation) return;
    const Brush brush(brushSize);
    // The first move of a drag stamps the brush; later ones join up with the previous.
    const std::vector<Point> points = dragPixel ? brush.Segment(*dragPixel, pixel) : brush.Stamp(pixel);
    // Stored only after the points are worked out, because the segment starts from the previous
    // pixel.
    dragPixel = pixel;
    if (erase) {
        document->PaintSeeds(SEED_ERASE, points);
    } else {
        if (leftDown) document->PaintSeeds(SEED_OBJECT, points);
        if (rightDown) document->PaintSeeds(SEED_BACKGROUND, points);
    }
    document->UpdateAllViews(nullptr);
}

void CCarvexView::OnMouseMove(unsigned flags, QPoint point) {
    // Mouse points are relative to the viewport, so the scroll position is added before mapping to
    // an image pixel.
    const QPoint mapped = MapPoint(point + GetScrollPosition(), false);
    const Point pixel{mapped.x(), mapped.y()};
    // Shift is read on each move, so it can be pressed or let go during a drag.
    if (leftDown || rightDown) PaintAt(pixel, eraserMode || (flags & gui::MK_SHIFT));
    Invalidate(false);
    ShowCursorInfo(pixel);
}

void CCarvexView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        CScrollView::wheelEvent(event);
        return;
    }
    // Only the sign counts: one event moves one level, however large its delta. A delta of 0
    // changes nothing, but the event is still accepted.
    const int steps = event->angleDelta().y();
    if (steps != 0) StepZoom(steps > 0 ? +1 : -1, event->position().toPoint());
    event->accept();
}

// The main frame has one brush indicator while each view has its own brush size, so the view that
// gains focus writes its own.
void CCarvexView::focusInEvent(QFocusEvent* event) {
    CScrollView::focusInEvent(event);
    ShowBrushSize();
}

void CCarvexView::leaveEvent(QEvent* event) {
    CScrollView::leaveEvent(event);
    // A drag that comes back in elsewhere starts afresh, not with a line from where it left.
    dragPixel.reset();
    ShowCursorInfo(std::nullopt);
}

void CCarvexView::SetBrushSize(int size) {
    // Read back from a Brush, so the view stores the size Brush settles on rather than the
    // argument.
    brushSize = Brush(size).Size();
    ShowBrushSize();
}

void CCarvexView::ShowBrushSize() const {
    if (CMainFrame* frame = mainFrame()) frame->SetIndicatorText(ID_INDICATOR_BRUSH, QStringLiteral("Brush %1").arg(brushSize));
}

void CCarvexView::ShowCursorInfo(std::optional<Point> pixel) const {
    CMainFrame* frame = mainFrame();
    if (!frame) return;
    const CCarvexDoc* document = GetDocument();
    const MyImage* image = document ? document->image.get() : nullptr;
    // The bounds test also guards the sample access below; a missing pixel or image, or a point
    // outside it, blanks both indicators.
    if (!pixel || !image || !image->Contains(*pixel)) {
        frame->SetIndicatorText(ID_INDICATOR_POSITION, QString());
        frame->SetIndicatorText(ID_INDICATOR_SAMPLE, QString());
        return;
    }
    frame->SetIndicatorText(ID_INDICATOR_POSITION, QStringLiteral("x %1 y %2").arg(pixel->x).arg(pixel->y));
    // Colour rows hold three samples per pixel side by side: x = 2 reads entries 6, 7 and 8. The
    // values shown are the image's own samples, not the greys displayed.
    const float* row = image->data[pixel->y];
    const QString value = image->color == COLOR_RGB ? QStringLiteral("%1 %2 %3")
                                                          .arg(sampleText(row[3 * pixel->x]))
                                                          .arg(sampleText(row[3 * pixel->x + 1]))
                                                          .arg(sampleText(row[3 * pixel->x + 2]))
                                                    : sampleText(row[pixel->x]);
    frame->SetIndicatorText(ID_INDICATOR_SAMPLE, value);
}

void CCarvexView::OnGraphCut() {
    if (CCarvexDoc* document = GetDocument()) document->RunGraphCut();
}

void CCarvexView::OnImageWindowCenter() {
    CCarvexDoc* document = GetDocument();
    if (!document || !document->image) return;
    const MyImage& image = *document->image;
    if (image.color == COLOR_RGB) {
        fw::MessageBox("Window Center cannot be changed for color images", fw::Buttons::Ok, fw::Icon::Warning);
        return;
    }
    if (image.type != PIXEL_UINT8 && image.type != PIXEL_INT16) {
        fw::MessageBox("Window Center can only be changed for byte and short images", fw::Buttons::Ok,
                       fw::Icon::Warning);
        return;
    }
    // The document keeps sample values while the dialog works in positions; the scale converts
    // between them from the size of the grey table.
    heldCenter = document->center;
    heldWindow = document->window;
    const WindowCenterScale scale{document->GreyTableSize()};
    windowCenterDialog->center = scale.CenterToPosition(heldCenter);
    windowCenterDialog->window = scale.WindowToPosition(heldWindow);
    // With the window already open, the command updates the dialog's values but creates no second
    // window.
    if (windowCenterDialog->IsWindowOpen()) return;
    gui::CWinApp* app = gui::AfxGetApp();
    windowCenterDialog->Create(IDD_WINDCENT, app ? app->m_pMainWnd : nullptr);
}

// Converts the positions back to sample values with a scale built from the current table size.
// Only the window is destroyed at the end; the dialog object lives on and can be created again.
void CCarvexView::OnWindowCenterNotify(int parameter) {
    CCarvexDoc* document = GetDocument();
    if (parameter == WINDCENT_APPLY && document && document->image) {
        const WindowCenterScale scale{document->GreyTableSize()};
        heldCenter = scale.PositionToCenter(windowCenterDialog->center);
        heldWindow = scale.PositionToWindow(windowCenterDialog->window);
        document->ApplyWindowCenter(heldWindow, heldCenter);
    }
    if (document) document->UpdateAllViews(nullptr);
    windowCenterDialog->DestroyWindow();
}

void CCarvexView::ReportStatus(const QString& text) const {
    if (gui::CWinApp* app = gui::AfxGetApp(); app && app->m_pMainWnd) app->m_pMainWnd->SetMessageText(text);
}
