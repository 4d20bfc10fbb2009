/*
 * Runs a dialog with two sliders and converts between slider positions and window or center values
 * on a scale of tableSize entries. The conversions multiply in 64 bits before dividing by
 * tableSize or a fixed step count, and tableSize must not be zero.
 */
#include "windcentdlg.h"

#include "resource.h"

#include <algorithm>
#include <cstdint>

using namespace gui;

namespace {
constexpr int kWindowPositions = 255;  // trackbar 1..255
constexpr int kCenterSteps = 256;      // trackbar 0..254
}  // namespace

WindCentDlg::WindCentDlg(std::function<void(int parameter)> notify)
    : CDialog(IDD_WINDCENT), notifyOwner(std::move(notify)) {}

bool WindCentDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    centerSlider.SetRange(0, 254);
    centerSlider.SetPos(center);
    windowSlider.SetRange(1, 255);
    windowSlider.SetPos(window);
    return true;
}

void WindCentDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SLIDER_CENTER, centerSlider);
    DDX_Control(dx, IDC_SLIDER_WINDOW, windowSlider);
    DDX_Slider(dx, IDC_SLIDER_CENTER, center);
    DDX_Slider(dx, IDC_SLIDER_WINDOW, window);
}

// With a callback the dialog does not close itself; without one it destroys itself.
void WindCentDlg::OnOK() {
    if (!UpdateData(true)) return;
    if (notifyOwner) notifyOwner(WINDCENT_APPLY);
    else DestroyWindow();
}

int WindowCenterScale::WindowToPosition(int window) const {
    // Adding half of tableSize rounds to the nearest position. With tableSize 4096, window 400
    // gives 25, and position 25 converts back to 401, so a round trip is only approximate.
    const std::int64_t position = (static_cast<std::int64_t>(window) * kWindowPositions + tableSize / 2) / tableSize;
    return static_cast<int>(std::clamp<std::int64_t>(position, 1, kWindowPositions));
}

int WindowCenterScale::CenterToPosition(int center) const {
    const std::int64_t position = static_cast<std::int64_t>(center) * kCenterSteps / tableSize;
    return static_cast<int>(std::clamp<std::int64_t>(position, 0, kCenterSteps - 2));
}

int WindowCenterScale::PositionToWindow(int position) const {
    // With a tableSize of 100, position 1 would give 0; the lower limit keeps the window at least
    // 1.
    return std::max(1, static_cast<int>(static_cast<std::int64_t>(position) * tableSize / kWindowPositions));
}

int WindowCenterScale::PositionToCenter(int position) const {
    return static_cast<int>(static_cast<std::int64_t>(position) * tableSize / kCenterSteps);
}
