#pragma once
// The main window: "Tandor" whatever document is active, with toolbar and
// status bar.

#include "gui/frame.h"

class CMainFrame : public gui::CMDIFrameWnd {
public:
    CMainFrame() = default;
    bool PreCreateWindow(gui::CREATESTRUCT& cs) override;
    int OnCreate() override;

private:
    gui::CToolBar* toolBar_ = nullptr;
    gui::CStatusBar* statusBar_ = nullptr;
};
