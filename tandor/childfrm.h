#pragma once
// The child frame of one image view; the view sizes it to the image.

#include "gui/frame.h"

class CChildFrame : public gui::CMDIChildWnd {
    FW_DECLARE_DYNCREATE(CChildFrame)
public:
    CChildFrame() = default;
};
