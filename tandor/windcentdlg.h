#pragma once
// The modeless Window/Center dialog: two trackbars for the window width and
// the window center of the grey display.

#include "gui/dialog.h"

#include <functional>

class WindCentDlg : public gui::CDialog {
public:
    // `notify` hears WINDCENT_APPLY when OK stores the trackbar positions.
    explicit WindCentDlg(std::function<void(int parameter)> notify);

    bool OnInitDialog() override;
    void DoDataExchange(gui::CDataExchange* dx) override;
    void OnOK() override;

    std::function<void(int parameter)> notifyOwner;
    int center = 0;
    int window = 0;
    gui::CSliderCtrl centerSlider;
    gui::CSliderCtrl windowSlider;
};

// Trackbar positions stand for fractions of the image's sample range (the
// grey table's size): the Window trackbar's 1..255 for 1/255 to the whole
// range, the Center trackbar's 0..254 for 0 to 254/256 of it. An 8-bit image
// so moves in sample values; a 16-bit one in steps of 16.
struct WindowCenterScale {
    int tableSize;

    int WindowToPosition(int window) const;
    int CenterToPosition(int center) const;
    int PositionToWindow(int position) const;
    int PositionToCenter(int position) const;
};
