#pragma once
// The application object of Tandor and its About box.

#include "file_dialogs.h"

#include "gui/app.h"
#include "gui/dialog.h"

#include <functional>
#include <optional>

class CCarvexApp : public gui::CWinApp {
public:
    CCarvexApp();
    bool InitInstance() override;
    void OnAppAbout();

    // The questions the program asks; replaceable (tests).
    std::function<QString(const FileQuestion& question)> askFileName;
    std::function<std::optional<int>(int current, int maximum)> askRegionCount;
};

class CAboutDlg : public gui::CDialog {
public:
    CAboutDlg();
};
