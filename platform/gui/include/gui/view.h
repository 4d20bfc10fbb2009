#pragma once
// Views: a window on a document, drawn through the CDC drawing surface, with
// mouse handlers and printing; the scrolling view adds scroll sizes in
// pixels.

#include "gui/cmdtarget.h"
#include "gui/paintdc.h"

#include <QAbstractScrollArea>

class QPrinter;

namespace gui {

class CDocument;
class CMDIChildWnd;

// Mouse key flags of the mouse handlers.
enum MouseFlags : unsigned { MK_LBUTTON = 0x1u, MK_RBUTTON = 0x2u, MK_SHIFT = 0x4u, MK_CONTROL = 0x8u };

class CView : public QAbstractScrollArea, public CCmdTarget {
    GUI_DECLARE_DYNAMIC(CView)
public:
    CView();
    ~CView() override;

    CDocument* GetDocument() const { return document_; }
    CMDIChildWnd* GetParentFrame() const;

    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* sender);
    virtual void OnDraw(CPaintDC* dc) = 0;
    virtual void OnPrepareDC(CPaintDC* dc, bool printing);

    virtual void OnLButtonDown(unsigned flags, QPoint point) {}
    virtual void OnLButtonUp(unsigned flags, QPoint point) {}
    virtual void OnRButtonDown(unsigned flags, QPoint point) {}
    virtual void OnRButtonUp(unsigned flags, QPoint point) {}
    virtual void OnMouseMove(unsigned flags, QPoint point) {}

    // Schedules a repaint of the whole client area.
    void Invalidate(bool erase = true);
    // The view window's own text; the frame's caption stays the document's.
    void SetWindowText(const QString& text) { windowText_ = text; }
    const QString& GetWindowText() const { return windowText_; }

    // The standard printing commands, with the print dialog or the preview.
    void OnFilePrint();
    void OnFilePrintPreview();
    // Prints the drawing, one printer pixel per screen pixel.
    bool PrintTo(QPrinter& printer);

    // The scroll position that the drawing is offset by.
    virtual QPoint GetDeviceScrollPosition() const { return {}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    friend class CDocument;
    CDocument* document_ = nullptr;
    QString windowText_;
};

class CScrollView : public CView {
    GUI_DECLARE_DYNAMIC(CScrollView)
public:
    enum MapMode { MM_TEXT = 1 };

    CScrollView();
    // A page or line of zero means a tenth of the total and a tenth of a page.
    void SetScrollSizes(MapMode mode, QSize total, QSize page = {}, QSize line = {});
    QSize GetTotalSize() const { return total_; }
    QPoint GetScrollPosition() const;
    QPoint GetDeviceScrollPosition() const override { return GetScrollPosition(); }
    void ScrollToPosition(QPoint position);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateBars();

    QSize total_{0, 0};
    QSize page_{0, 0};
    QSize line_{0, 0};
};

}  // namespace gui
