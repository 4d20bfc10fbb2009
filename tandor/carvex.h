#pragma once
// The application object of Tandor and its About box.

#include "gui/app.h"
#include "gui/dialog.h"

class CCarvexApp : public gui::CWinApp {
public:
    CCarvexApp();
    bool InitInstance() override;
    void OnAppAbout();
};

class CAboutDlg : public gui::CDialog {
public:
    CAboutDlg();
};
