#pragma once
// The image view: the document's bitmap at zoom 1/4 to 4 with the painted
// seeds marked, seed painting and erasing with the mouse, GraphCut,
// Window/Center.

#include "brush.h"
#include "point.h"

#include "gui/view.h"

#include <QPoint>

#include <memory>
#include <optional>

class CCarvexDoc;
class WindCentDlg;

// A zoom level: image pixels are shown multiply / divide screen pixels wide.
struct ZoomLevel {
    int multiply = 1;
    int divide = 1;
    friend bool operator==(const ZoomLevel&, const ZoomLevel&) = default;
};

class CCarvexView : public gui::CScrollView {
    FW_DECLARE_DYNCREATE(CCarvexView)
public:
    CCarvexView();
    ~CCarvexView() override;

    CCarvexDoc* GetDocument() const;

    void OnInitialUpdate() override;
    void OnDraw(gui::CPaintDC* dc) override;

    // Zoom 1 to 4, sizing the child frame as the original program did.
    void SetZoom(int factor);
    // Any level of ZoomLevels(); `wholeImage` sizes the frame to show all of it.
    void SetZoomLevel(ZoomLevel level, bool wholeImage = false);
    ZoomLevel GetZoomLevel() const { return {zoom, shrink}; }
    // The levels offered, smallest first.
    static const std::vector<ZoomLevel>& ZoomLevels();
    // The next level up (+1) or down (-1), keeping the image pixel under view
    // point `anchor` (viewport coordinates) where it is.
    void StepZoom(int direction, QPoint anchor);
    void FitToWindow();
    // To-view: image pixel to view point; else view point to image pixel.
    QPoint MapPoint(QPoint point, bool toView) const;

    void OnLButtonDown(unsigned flags, QPoint point) override;
    void OnLButtonUp(unsigned flags, QPoint point) override;
    void OnRButtonDown(unsigned flags, QPoint point) override;
    void OnRButtonUp(unsigned flags, QPoint point) override;
    void OnMouseMove(unsigned flags, QPoint point) override;

    void OnGraphCut();
    void OnImageWindowCenter();
    // The dialog's notification: WINDCENT_APPLY applies its values; any
    // parameter then redraws and closes the dialog's window.
    void OnWindowCenterNotify(int parameter);

    int BrushSize() const { return brushSize; }
    void SetBrushSize(int size);

    int zoom = 1;
    // Zoomed out: one screen pixel per `shrink` image pixels (zoom is then 1).
    int shrink = 1;
    std::unique_ptr<WindCentDlg> windowCenterDialog;
    int heldCenter = 0;
    int heldWindow = 0;
    bool leftDown = false;
    bool rightDown = false;
    // Both buttons erase seeds (Shift with a button does the same).
    bool eraserMode = false;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void PaintAt(Point pixel, bool erase);
    void EndStrokeIfIdle();
    void ShowCursorInfo(std::optional<Point> pixel) const;
    void ShowBrushSize() const;
    void ReportStatus(const QString& text) const;

    int brushSize = Brush::kDefaultSize;
    // The image pixel of the previous move of the current drag.
    std::optional<Point> dragPixel;
};
