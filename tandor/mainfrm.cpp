#include "mainfrm.h"

#include "resource.h"

#include "framework/message.h"
#include "gui/resource.h"

using namespace gui;

namespace {
using gui::ID_INDICATOR_CAPS;
using gui::ID_INDICATOR_NUM;
using gui::ID_INDICATOR_SCRL;
const int kIndicators[] = {CStatusBar::ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
}  // namespace

bool CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CMDIFrameWnd::PreCreateWindow(cs)) return false;
    cs.style &= ~FWS_ADDTOTITLE;
    cs.windowText = QStringLiteral("Tandor");
    return true;
}

int CMainFrame::OnCreate() {
    if (CMDIFrameWnd::OnCreate() == -1) return -1;

    toolBar_ = new CToolBar;
    if (!toolBar_->CreateEx(this) || !toolBar_->LoadToolBar(IDR_MAINFRAME)) {
        fw::Trace("Failed to create toolbar\n");
        return -1;
    }
    statusBar_ = new CStatusBar;
    if (!statusBar_->Create(this) ||
        !statusBar_->SetIndicators(kIndicators, static_cast<int>(sizeof kIndicators / sizeof kIndicators[0]))) {
        fw::Trace("Failed to create status bar\n");
        return -1;
    }
    toolBar_->EnableDocking(CBRS_ALIGN_ANY);
    EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(toolBar_);
    resize(900, 700);
    return 0;
}
