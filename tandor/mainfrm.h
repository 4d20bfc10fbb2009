#pragma once
// The main window: "Tandor" whatever document is active, with toolbar and
// status bar. Image files dropped on it open; its geometry is kept in the
// settings store between runs.

#include "gui/frame.h"

class CMainFrame : public gui::CMDIFrameWnd {
public:
    CMainFrame() = default;
    bool PreCreateWindow(gui::CREATESTRUCT& cs) override;
    int OnCreate() override;

    // The geometry of the last run, if the settings store has one.
    void RestoreWindowGeometry();
    void SaveWindowGeometry() const;
    // Sets the text of the status pane of indicator `id`.
    void SetIndicatorText(int id, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    gui::CToolBar* toolBar_ = nullptr;
    gui::CStatusBar* statusBar_ = nullptr;
};
