/*
 * Builds the main frame's bars, keeps its geometry in the application's settings store and opens
 * files dropped on it. OnCreate makes the status bar that SetIndicatorText writes to, and gives
 * the window a default size that RestoreWindowGeometry can replace afterwards. Entering drags and
 * drops are both judged by LocalFiles, so they agree on what is welcome.
 */
#include "mainfrm.h"

#include "resource.h"

#include "framework/message.h"
#include "gui/app.h"
#include "gui/resource.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

using namespace gui;

namespace {
using gui::ID_INDICATOR_CAPS;
using gui::ID_INDICATOR_NUM;
using gui::ID_INDICATOR_SCRL;
// The separator is pane 0; SetIndicatorText finds the others by id, so their order here matters
// only for display.
const int kIndicators[] = {CStatusBar::ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL,
                           ID_INDICATOR_POSITION,    ID_INDICATOR_SAMPLE, ID_INDICATOR_BRUSH};

// Beside the recent-file list in the same store.
constexpr const char* kGeometryKey = "Settings/MainWindowGeometry";

QStringList LocalFiles(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        // Folders, web links and paths that no longer exist are passed over, so a mixed drop still
        // yields its files.
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) files << url.toLocalFile();
    }
    return files;
}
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
    setAcceptDrops(true);
    return 0;
}

void CMainFrame::RestoreWindowGeometry() {
    CWinApp* app = AfxGetApp();
    if (!app) return;
    const QByteArray geometry = app->OpenSettings()->value(QLatin1String(kGeometryKey)).toByteArray();
    // Without a stored value the window keeps the size it has.
    if (!geometry.isEmpty()) restoreGeometry(geometry);
}

void CMainFrame::SaveWindowGeometry() const {
    CWinApp* app = AfxGetApp();
    if (!app) return;
    const auto settings = app->OpenSettings();
    settings->setValue(QLatin1String(kGeometryKey), saveGeometry());
    settings->sync();
}

void CMainFrame::SetIndicatorText(int id, const QString& text) {
    if (!statusBar_) return;
    const int index = statusBar_->CommandToIndex(id);
    // Index 0 is the separator pane and a negative index is no pane, so neither is written. Text
    // that has not changed is not set again.
    if (index > 0 && statusBar_->GetPaneText(index) != text) statusBar_->SetPaneText(index, text);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Saved before the base class handles the event, while the window is still on screen. Closing
    // a hidden window leaves the stored geometry as it was.
    if (isVisible()) SaveWindowGeometry();
    CMDIFrameWnd::closeEvent(event);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers no drop to a widget that did not accept the drag on entry.
    if (!LocalFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    const QStringList files = LocalFiles(event->mimeData());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    for (const QString& file : files) {
        if (CWinApp* app = AfxGetApp()) app->OpenDocumentFile(file);
    }
}
