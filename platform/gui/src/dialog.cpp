/*
 * Builds a dialog's widgets from a template resource and moves values between them and the
 * dialog's members. DoModal and Create both build the controls, record whether the dialog is modal
 * and then call OnInitDialog, which fills the controls through UpdateData(false). The OK button
 * runs UpdateData(true) before the dialog ends. The widgets are found by control id in a map
 * filled while building, so the exchange functions need the controls built first.
 */
#include "gui/dialog.h"

#include "gui/app.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

namespace gui {

GUI_IMPLEMENT_DYNAMIC(CDialog, CCmdTarget)

void CSliderCtrl::SetRange(int minimum, int maximum, bool /*redraw*/) {
    if (slider_) slider_->setRange(minimum, maximum);
}
void CSliderCtrl::SetPos(int position) {
    if (slider_) slider_->setValue(position);
}
int CSliderCtrl::GetPos() const { return slider_ ? slider_->value() : 0; }
int CSliderCtrl::GetRangeMin() const { return slider_ ? slider_->minimum() : 0; }
int CSliderCtrl::GetRangeMax() const { return slider_ ? slider_->maximum() : 0; }

void DDX_Control(CDataExchange* dx, int id, CSliderCtrl& control) {
    // Attaches on the first exchange and leaves the control alone afterwards. Until a slider is
    // attached, the setters above do nothing and the getters return 0.
    if (!control.slider()) control.Attach(dynamic_cast<QSlider*>(dx->m_pDlgWnd->GetDlgItem(id)));
}

void DDX_Slider(CDataExchange* dx, int id, int& value) {
    auto* slider = dynamic_cast<QSlider*>(dx->m_pDlgWnd->GetDlgItem(id));
    if (!slider) return;
    // True copies from the widget to the member, false the other way. QSlider limits a value to
    // its range, so a wider range has to be set before the value: with the initial 0 to 100, a
    // value of 150 would end up as 100.
    if (dx->m_bSaveAndValidate) value = slider->value();
    else slider->setValue(value);
}

CDialog::CDialog(int templateId, QWidget* parent) : QDialog(parent), templateId_(templateId) {}

CDialog::~CDialog() = default;

bool CDialog::buildControls() {
    // The widgets are built once and reused when the dialog is opened again.
    if (built_) return true;
    CWinApp* app = AfxGetApp();
    const DialogTemplate* resource = app ? app->resources().FindDialog(templateId_) : nullptr;
    if (!resource) return false;
    setWindowTitle(resource->caption);
    // Dialog units: a quarter of the average character width across, an
    // eighth of the character height down.
    const QFontMetrics metrics(font());
    // With an average character width of 8 and a height of 16, both units are 2 pixels, so a
    // control at (7, 10) is placed at (14, 20).
    const double unitX = metrics.averageCharWidth() / 4.0;
    const double unitY = metrics.height() / 8.0;
    auto rect = [&](int x, int y, int w, int h) {
        return QRect(qRound(x * unitX), qRound(y * unitY), qRound(w * unitX), qRound(h * unitY));
    };
    setFixedSize(rect(0, 0, resource->width, resource->height).size());
    for (const Control& control : resource->controls) {
        QWidget* widget = nullptr;
        switch (control.kind) {
            case ControlKind::DefPushButton:
            case ControlKind::PushButton: {
                auto* button = new QPushButton(control.text, this);
                button->setDefault(control.kind == ControlKind::DefPushButton);
                button->setAutoDefault(control.kind == ControlKind::DefPushButton);
                const int id = control.id;
                connect(button, &QPushButton::clicked, this, [this, id] {
                    if (id == IDOK) OnOK();
                    else if (id == IDCANCEL) OnCancel();
                    else if (HasCommand(id)) RunCommand(id);
                });
                widget = button;
                break;
            }
            case ControlKind::Static: widget = new QLabel(control.text, this); break;
            case ControlKind::Trackbar: {
                auto* slider = new QSlider(Qt::Horizontal, this);
                slider->setTickPosition(QSlider::NoTicks);
                slider->setRange(0, 100);  // a trackbar's range until someone sets one
                widget = slider;
                break;
            }
        }
        widget->setGeometry(rect(control.x, control.y, control.width, control.height));
        // Controls with a negative id are shown but cannot be reached through GetDlgItem.
        if (control.id >= 0) controls_[control.id] = widget;
    }
    built_ = true;
    return true;
}

int CDialog::DoModal() {
    if (!buildControls()) return -1;
    // EndDialog chooses between done() and hiding by this flag, so it is set before OnInitDialog,
    // which may already end the dialog.
    modal_ = true;
    if (!OnInitDialog()) return -1;
    return exec();
}

bool CDialog::Create(int templateId, QWidget* parent) {
    templateId_ = templateId;
    // Setting a parent would otherwise turn the dialog into an embedded child widget; the Dialog
    // flag keeps it a window of its own.
    if (parent && parentWidget() != parent) setParent(parent, windowFlags() | Qt::Dialog);
    if (!buildControls()) return false;
    modal_ = false;
    if (!OnInitDialog()) return false;
    show();
    return true;
}

// The window is only hidden: the object and its controls stay alive for another Create.
void CDialog::DestroyWindow() { hide(); }

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return true;
}

QWidget* CDialog::GetDlgItem(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result) {
    // done() is used rather than reject(), which would lead back through OnCancel to this method.
    if (modal_) done(result);
    else DestroyWindow();
}

// Qt calls this for Escape and for the window's close button, so both take the same way out as the
// Cancel button.
void CDialog::reject() { OnCancel(); }

}  // namespace gui
