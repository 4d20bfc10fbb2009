#pragma once
// Dialogs built from a dialog template, modal or modeless, with data
// exchange between members and controls.

#include "gui/cmdtarget.h"

#include <QDialog>

#include <map>

class QSlider;

namespace gui {

class CDialog;

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, bool saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    const bool m_bSaveAndValidate;
    CDialog* const m_pDlgWnd;
};

// A trackbar: a horizontal slider that clamps positions to its range.
class CSliderCtrl {
public:
    void SetRange(int minimum, int maximum, bool redraw = false);
    void SetPos(int position);
    int GetPos() const;
    int GetRangeMin() const;
    int GetRangeMax() const;
    QSlider* slider() const { return slider_; }
    void Attach(QSlider* slider) { slider_ = slider; }

private:
    QSlider* slider_ = nullptr;
};

void DDX_Control(CDataExchange* dx, int id, CSliderCtrl& control);
void DDX_Slider(CDataExchange* dx, int id, int& value);

class CDialog : public QDialog, public CCmdTarget {
    GUI_DECLARE_DYNAMIC(CDialog)
public:
    explicit CDialog(int templateId, QWidget* parent = nullptr);
    ~CDialog() override;

    // Builds the window, runs OnInitDialog and the dialog modally; returns
    // the identifier of the button that ended it.
    int DoModal();
    // Builds and shows the window without waiting, owned by `parent`.
    bool Create(int templateId, QWidget* parent);
    bool IsWindowOpen() const { return isVisible(); }
    void DestroyWindow();

    bool UpdateData(bool saveAndValidate = true);
    QWidget* GetDlgItem(int id) const;

    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange* dx) {}
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result);

protected:
    void reject() override;

private:
    bool buildControls();

    int templateId_;
    bool built_ = false;
    bool modal_ = false;
    std::map<int, QWidget*> controls_;
};

}  // namespace gui
