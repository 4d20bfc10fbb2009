#include "carvexview.h"

#include "carvexdoc.h"
#include "myimage.h"
#include "resource.h"
#include "segmentation.h"
#include "windcentdlg.h"

#include "framework/message.h"
#include "gui/app.h"
#include "gui/frame.h"
#include "pixmill/dib.h"

#include <QApplication>
#include <QDir>
#include <QFile>

using gui::CScrollView;
FW_IMPLEMENT_DYNCREATE(CCarvexView, CScrollView)

namespace {

constexpr int kMaxShownSize = 500;  // pixels of view an image may fill before it scrolls
constexpr int kBorderAllowance = 4;
constexpr int kBrushReach = 3;      // the 7 x 7 brush
constexpr int kLineStep = 10;
constexpr int kEmptyViewSize = 100;
constexpr int kGraphCutWeight = 20;

// Client length along one axis for an image length `n` at zoom `z`.
int clientLength(int n, int z) {
    const int fit = std::max(kMaxShownSize / n, 1);
    return (z * n < n * fit ? z * n : n * fit) + kBorderAllowance;
}

// Shows the busy cursor for its lifetime.
class BusyCursor {
public:
    BusyCursor() {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Let the window system show it before the work blocks the loop.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

CCarvexView::CCarvexView() : windowCenterDialog(std::make_unique<WindCentDlg>(this)) {
    OnCommandRange(ID_ZOOM_X1, ID_ZOOM_X4, [this](int id) { SetZoom(id - ID_ZOOM_X1 + 1); });
    OnUpdateUIRange(ID_ZOOM_X1, ID_ZOOM_X4, [this](gui::CCmdUI& ui) {
        const int factor = ui.id() - ID_ZOOM_X1 + 1;
        ui.SetCheck(zoom == factor);
        // A document without image has nothing to zoom.
        ui.Enable(zoom != factor && GetDocument() && GetDocument()->displayDib);
    });
    OnCommand(ID_IMAGE_WINDOWCENTER, [this] { OnImageWindowCenter(); });
    OnCommand(ID_EDIT_GRAPHCUT, [this] { OnGraphCut(); });
    const auto needsImage = [this](gui::CCmdUI& ui) { ui.Enable(GetDocument() && GetDocument()->image); };
    OnUpdateUI(ID_IMAGE_WINDOWCENTER, needsImage);
    OnUpdateUI(ID_EDIT_GRAPHCUT, needsImage);
    OnCommand(gui::ID_FILE_PRINT, [this] { OnFilePrint(); });
    OnCommand(gui::ID_FILE_PRINT_PREVIEW, [this] { OnFilePrintPreview(); });
}

CCarvexView::~CCarvexView() {
    // The document's attached view must not dangle: another of its views
    // takes over, or none.
    if (CCarvexDoc* document = GetDocument(); document && document->attachedView == this) {
        document->attachedView = nullptr;
        for (gui::CView* view : document->GetViews()) {
            if (view != this) document->attachedView = dynamic_cast<CCarvexView*>(view);
        }
    }
    windowCenterDialog.reset();
}

CCarvexDoc* CCarvexView::GetDocument() const { return dynamic_cast<CCarvexDoc*>(CScrollView::GetDocument()); }

void CCarvexView::OnInitialUpdate() {
    CScrollView::OnInitialUpdate();
    CCarvexDoc* document = GetDocument();
    if (document) document->attachedView = this;
    SetWindowText(QStringLiteral("Localized GraphCut"));
    if (document && document->displayDib) {
        SetZoom(1);
    } else {
        SetScrollSizes(MM_TEXT, QSize(kEmptyViewSize, kEmptyViewSize), QSize(kEmptyViewSize, kEmptyViewSize),
                       QSize(kLineStep, kLineStep));
    }
}

void CCarvexView::SetZoom(int factor) {
    CCarvexDoc* document = GetDocument();
    if (!document || !document->displayDib || factor < 1 || factor > 4) return;
    zoom = factor;
    const int w = document->displayDib->dibWidth;
    const int h = document->displayDib->dibHeight;
    const QSize total(zoom * w, zoom * h);
    const QSize page(zoom * w / 4, zoom * h / 4);
    if (gui::CMDIChildWnd* frame = GetParentFrame()) {
        frame->ResizeClient(QSize(clientLength(w, zoom), clientLength(h, zoom)));
    }
    SetScrollSizes(MM_TEXT, total, page, QSize(kLineStep, kLineStep));
    document->UpdateAllViews(nullptr);
}

QPoint CCarvexView::MapPoint(QPoint point, bool toView) const {
    if (toView) return {point.x() * zoom, point.y() * zoom};
    return {point.x() / zoom, point.y() / zoom};
}

void CCarvexView::OnDraw(gui::CPaintDC* dc) {
    CCarvexDoc* document = GetDocument();
    if (!document || !document->image || !document->displayDib) return;
    CDib& dib = *document->displayDib;
    dib.Draw(dc, 0, 0, zoom * dib.dibWidth, zoom * dib.dibHeight);

    const Segmentation* engine = document->segmentation.get();
    if (!engine) return;
    // Only marks that can show are drawn: a long painting session holds
    // many thousands of seeds.
    const QRect visible = dc->IsPrinting() ? QRect(0, 0, zoom * dib.dibWidth + 2, zoom * dib.dibHeight + 2)
                                           : QRect(GetScrollPosition(), viewport()->size()).adjusted(-2, -2, 2, 2);
    const auto mark = [&](const PointList& seeds, const QColor& colour) {
        const QPen previous = dc->SelectPen(QPen(colour, 1, Qt::SolidLine));
        for (std::uint32_t i = 1; i <= seeds.GetCount(); ++i) {
            const Point p = seeds.Get(i);
            const QPoint q = MapPoint(QPoint(p.x, p.y), true);
            if (!visible.contains(q)) continue;
            dc->Ellipse(q.x() - 1, q.y() - 1, q.x() + 1, q.y() + 1);
        }
        dc->SelectPen(previous);
    };
    mark(engine->objectSeeds, QColor(255, 0, 0));
    mark(engine->backgroundSeeds, QColor(0, 255, 0));
}

void CCarvexView::OnLButtonDown(unsigned /*flags*/, QPoint /*point*/) {
    leftDown = true;
    if (CCarvexDoc* document = GetDocument()) {
        document->RebuildDisplay();
        document->UpdateAllViews(nullptr);
    }
}

void CCarvexView::OnRButtonDown(unsigned /*flags*/, QPoint /*point*/) {
    rightDown = true;
    if (CCarvexDoc* document = GetDocument()) {
        document->RebuildDisplay();
        document->UpdateAllViews(nullptr);
    }
}

void CCarvexView::OnLButtonUp(unsigned /*flags*/, QPoint /*point*/) { leftDown = false; }

void CCarvexView::OnRButtonUp(unsigned /*flags*/, QPoint /*point*/) { rightDown = false; }

void CCarvexView::PaintBrush(QPoint cursor, int label) {
    CCarvexDoc* document = GetDocument();
    if (!document || !document->segmentation) return;
    for (int i = -kBrushReach; i <= kBrushReach; ++i) {
        for (int j = -kBrushReach; j <= kBrushReach; ++j) {
            document->segmentation->AddSeed(Point(cursor.x() + i, cursor.y() + j), label);
        }
    }
    document->UpdateAllViews(nullptr);
}

void CCarvexView::OnMouseMove(unsigned /*flags*/, QPoint point) {
    const QPoint pixel = MapPoint(point + GetScrollPosition(), false);
    if (leftDown) PaintBrush(pixel, SEED_OBJECT);
    if (rightDown) PaintBrush(pixel, SEED_BACKGROUND);
    Invalidate(false);
}

void CCarvexView::OnGraphCut() {
    CCarvexDoc* document = GetDocument();
    if (!document || !document->segmentation) return;
    Segmentation& engine = *document->segmentation;
    const QString resultPath = QDir::current().absoluteFilePath(QFile::decodeName(engine.resultFileName.c_str()));
    QString status;
    {
        const BusyCursor busy;
        engine.smoothnessWeight = kGraphCutWeight;
        if (!engine.OpenSegmentedImage(document->segmentedImageName)) {
            status = QStringLiteral("GraphCut stopped: the pre-segmented image %1 could not be used")
                         .arg(QFile::decodeName(document->segmentedImageName.c_str()));
        } else {
            engine.ExtractRegions();
            engine.PrepareSeedMap();
            engine.RunGraphCut();
            const auto regionCount = engine.regionState.empty() ? 0 : engine.regionState.size() - 1;
            const auto objectCount = std::count(engine.regionState.begin() + (regionCount ? 1 : 0),
                                                engine.regionState.end(), REGION_OBJECT);
            status = engine.resultWritten
                         ? QStringLiteral("GraphCut: %1 of %2 regions are object; wrote %3")
                               .arg(objectCount)
                               .arg(regionCount)
                               .arg(resultPath)
                         : QStringLiteral("GraphCut: could not write %1").arg(resultPath);
            engine.ReleaseRegions();
            engine.ReleaseSeedMap();
        }
    }
    ReportStatus(status);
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
    heldCenter = document->center;
    heldWindow = document->window;
    const WindowCenterScale scale{document->GreyTableSize()};
    windowCenterDialog->center = scale.CenterToPosition(heldCenter);
    windowCenterDialog->window = scale.WindowToPosition(heldWindow);
    if (windowCenterDialog->IsWindowOpen()) return;
    gui::CWinApp* app = gui::AfxGetApp();
    windowCenterDialog->Create(IDD_WINDCENT, app ? app->m_pMainWnd : nullptr);
}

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
