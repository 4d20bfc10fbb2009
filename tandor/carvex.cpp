/*
 * Starts the program and connects its questions to dialogs. The constructor installs the
 * callbacks; InitInstance then loads the settings, registers the document type, creates the main
 * frame and handles the command line, in that order. Opening a file relies on the template and the
 * frame being there already. The window is shown last, so a failed start returns false without
 * showing it.
 */
#include "carvex.h"

#include "carvex_resources.h"
#include "carvexdoc.h"
#include "carvexview.h"
#include "childfrm.h"
#include "mainfrm.h"
#include "resource.h"

#include "gui/doc.h"

using namespace gui;

namespace {
constexpr const char* kRegistryKey = "Local AppWizard-Generated Applications";
constexpr int kRecentFileCount = 4;
}  // namespace

CCarvexApp::CCarvexApp() : CWinApp(CarvexResources()) {
    EnableStandardFileCommands();
    OnCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
    promptFileName = [this] {
        return AskFileName(m_pMainWnd, {QStringLiteral("Open"), ImageOpenFilters(), false, {}});
    };
    // The lambdas read m_pMainWnd when called, not now, because InitInstance sets it later.
    askFileName = [this](const FileQuestion& question) { return AskFileName(m_pMainWnd, question); };
    askRegionCount = [this](int current, int maximum) { return AskRegionCount(m_pMainWnd, current, maximum); };
}

bool CCarvexApp::InitInstance() {
    // The common controls and the component-object support of the original
    // platform have no counterpart here: Qt needs no such initialisation.
    SetRegistryKey(QString::fromLatin1(kRegistryKey));
    LoadStdProfileSettings(kRecentFileCount);

    AddDocTemplate(new CMultiDocTemplate(IDR_CARVEXTYPE, &CCarvexDoc::classCCarvexDoc,
                                         &CChildFrame::classCChildFrame, &CCarvexView::classCCarvexView));

    auto* mainFrame = new CMainFrame;
    if (!mainFrame->LoadFrame(IDR_MAINFRAME)) {
        // The frame isn't yet stored in m_pMainWnd, so deleting it leaves no dangling pointer
        // there.
        delete mainFrame;
        return false;
    }
    mainFrame->SetDocumentMenu(IDR_CARVEXTYPE);
    m_pMainWnd = mainFrame;

    // Only a file to open is honoured; a start without one opens no window.
    CCommandLineInfo commandLine;
    ParseCommandLine(commandLine);
    if (commandLine.m_nShellCommand != CCommandLineInfo::FileOpen) {
        commandLine.m_nShellCommand = CCommandLineInfo::FileNothing;
    }
    if (!ProcessShellCommand(commandLine)) return false;

    mainFrame->RestoreWindowGeometry();
    mainFrame->show();
    mainFrame->UpdateCommandUI();
    return true;
}

void CCarvexApp::OnAppAbout() {
    CAboutDlg about;
    about.DoModal();
}

// The dialog has no parent when no application object exists.
CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX, AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr) {}
