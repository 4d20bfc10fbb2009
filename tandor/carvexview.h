#pragma once
// The image view: the document's bitmap at zoom 1 to 4 with the painted
// seeds marked, seed painting with the mouse, GraphCut, Window/Center.

#include "gui/view.h"

#include <QPoint>

#include <memory>

class CCarvexDoc;
class WindCentDlg;

class CCarvexView : public gui::CScrollView {
    FW_DECLARE_DYNCREATE(CCarvexView)
public:
    CCarvexView();
    ~CCarvexView() override;

    CCarvexDoc* GetDocument() const;

    void OnInitialUpdate() override;
    void OnDraw(gui::CPaintDC* dc) override;

    void SetZoom(int factor);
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

    int zoom = 1;
    std::unique_ptr<WindCentDlg> windowCenterDialog;
    int heldCenter = 0;
    int heldWindow = 0;
    bool leftDown = false;
    bool rightDown = false;

private:
    void PaintBrush(QPoint cursor, int label);
    void ReportStatus(const QString& text) const;
};
