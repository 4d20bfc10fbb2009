/*
 * Turns Qt's events into the view's own handlers and lets one OnDraw serve the screen, the printer
 * and the preview. Painting and printing both build a CPaintDC, call OnPrepareDC and then OnDraw;
 * only painting shifts the origin by the scroll position. CScrollView adds scroll bars whose
 * ranges follow from the total size and the room in the window. A change of sizes, a resize or a
 * scroll leads back to the bars or to a repaint.
 */
#include "gui/view.h"

#include "gui/app.h"
#include "gui/doc.h"
#include "gui/frame.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScrollBar>

namespace gui {

GUI_IMPLEMENT_DYNAMIC(CView, CCmdTarget)
GUI_IMPLEMENT_DYNAMIC(CScrollView, CView)

namespace {

// buttons() is the state after the event, so on a release the flag of the button just let go is
// already clear.
unsigned keyFlags(const QMouseEvent* event) {
    unsigned flags = 0;
    if (event->buttons() & Qt::LeftButton) flags |= MK_LBUTTON;
    if (event->buttons() & Qt::RightButton) flags |= MK_RBUTTON;
    if (event->modifiers() & Qt::ShiftModifier) flags |= MK_SHIFT;
    if (event->modifiers() & Qt::ControlModifier) flags |= MK_CONTROL;
    return flags;
}

// The border of a view window: two pixels on every side.
constexpr int kClientEdge = 2;

}  // namespace

CView::CView() {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(kClientEdge);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, Qt reports moves only while a button is held.
    viewport()->setMouseTracking(true);
    // Qt fills the background before paintEvent runs, so OnDraw starts on a cleared surface.
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
}

CView::~CView() {
    // The document must drop its view before the object is gone.
    if (document_) document_->RemoveView(this);
}

CMDIChildWnd* CView::GetParentFrame() const {
    // The frame need not be the direct parent, so the walk goes up through whatever widgets lie
    // between; null when no such frame encloses the view.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* frame = dynamic_cast<CMDIChildWnd*>(w)) return frame;
    }
    return nullptr;
}

void CView::OnInitialUpdate() { OnUpdate(nullptr); }

void CView::OnUpdate(CView* /*sender*/) { Invalidate(true); }

void CView::OnPrepareDC(CPaintDC* /*dc*/, bool /*printing*/) {}

void CView::Invalidate(bool /*erase*/) { viewport()->update(); }

void CView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(viewport());
    const QPoint scroll = GetDeviceScrollPosition();
    // The shift comes before OnPrepareDC and OnDraw, so drawing code works in unscrolled
    // coordinates. Mouse handlers, by contrast, get points relative to the viewport.
    painter.translate(-scroll.x(), -scroll.y());
    CPaintDC dc(painter);
    OnPrepareDC(&dc, false);
    OnDraw(&dc);
}

void CView::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton) OnLButtonDown(keyFlags(event), point);
    else if (event->button() == Qt::RightButton) OnRButtonDown(keyFlags(event), point);
}

// Qt sends a double click in place of the second press; passing it on keeps each OnLButtonUp
// paired with an OnLButtonDown.
void CView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton) OnLButtonUp(keyFlags(event), point);
    else if (event->button() == Qt::RightButton) OnRButtonUp(keyFlags(event), point);
}

void CView::mouseMoveEvent(QMouseEvent* event) {
    // A view that does not capture the mouse hears of moves over it only;
    // Qt's implicit grab during a drag would report those outside as well.
    const QPoint point = event->position().toPoint();
    if (!viewport()->rect().contains(point)) return;
    OnMouseMove(keyFlags(event), point);
}

void CView::OnFilePrint() {
    CWinApp* app = AfxGetApp();
    if (!app) return;
    QPrinter& printer = app->GetPrinter();
    QPrintDialog dialog(&printer, app->m_pMainWnd);
    if (dialog.exec() == QDialog::Accepted) PrintTo(printer);
}

void CView::OnFilePrintPreview() {
    CWinApp* app = AfxGetApp();
    if (!app) return;
    QPrintPreviewDialog preview(&app->GetPrinter(), app->m_pMainWnd);
    // The preview asks for the pages again whenever its settings change, so the drawing must be
    // repeatable.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* printer) { PrintTo(*printer); });
    preview.exec();
}

bool CView::PrintTo(QPrinter& printer) {
    QPainter painter;
    // Fails when the printer cannot be opened; nothing has been drawn by then.
    if (!painter.begin(&printer)) return false;
    CPaintDC dc(painter, true);
    OnPrepareDC(&dc, true);
    OnDraw(&dc);
    return painter.end();
}

// ---- scroll view

CScrollView::CScrollView() {
    // Replaces the policy the CView constructor has just set, which hides both bars.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void CScrollView::SetScrollSizes(MapMode /*mode*/, QSize total, QSize page, QSize line) {
    total_ = total.expandedTo(QSize(0, 0));
    // Each axis on its own: a page of zero on one axis leaves the other's.
    page_ = QSize(page.width() > 0 ? page.width() : total_.width() / 10,
                  page.height() > 0 ? page.height() : total_.height() / 10);
    line_ = QSize(line.width() > 0 ? line.width() : page_.width() / 10,
                  line.height() > 0 ? line.height() : page_.height() / 10);
    updateBars();
    viewport()->update();
}

QPoint CScrollView::GetScrollPosition() const {
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void CScrollView::ScrollToPosition(QPoint position) {
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
}

void CScrollView::updateBars() {
    // Decide the bars from the room there is without them, so that bars once
    // shown do not keep themselves alive.
    const QSize room = maximumViewportSize();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    const int barHeight = h->sizeHint().height();
    const int barWidth = v->sizeHint().width();
    bool needH = total_.width() > room.width();
    bool needV = total_.height() > room.height();
    // A bar on one side takes room from the other. With room 200 x 100, bars 15 thick and a total
    // of 195 x 120, the height needs a vertical bar, and the 185 columns left then need a
    // horizontal one too. The ranges end at 195 - 185 = 10 and 120 - 85 = 35.
    if (needH && !needV) needV = total_.height() > room.height() - barHeight;
    if (needV && !needH) needH = total_.width() > room.width() - barWidth;
    const QSize visible(room.width() - (needV ? barWidth : 0), room.height() - (needH ? barHeight : 0));
    h->setRange(0, std::max(0, total_.width() - visible.width()));
    // Kept at one or more, since the divisions by ten in SetScrollSizes can give zero for small
    // totals.
    h->setPageStep(std::max(1, page_.width()));
    h->setSingleStep(std::max(1, line_.width()));
    v->setRange(0, std::max(0, total_.height() - visible.height()));
    v->setPageStep(std::max(1, page_.height()));
    v->setSingleStep(std::max(1, line_.height()));
}

void CScrollView::resizeEvent(QResizeEvent* event) {
    CView::resizeEvent(event);
    updateBars();
}

// The whole viewport is redrawn because paintEvent takes the scroll offset afresh each time.
void CScrollView::scrollContentsBy(int /*dx*/, int /*dy*/) { viewport()->update(); }

}  // namespace gui
