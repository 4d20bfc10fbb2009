#pragma once
// The multi-document main frame (a QMainWindow around a QMdiArea) with its
// menus, accelerators, toolbar and status bar, and the child frames that
// hold one view each. Commands go along the route active view, its
// document, the active child frame, the main frame, the application.

#include "gui/cmdtarget.h"

#include <QLabel>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QToolBar>

#include <map>
#include <vector>

class QMdiArea;
class QMenu;

namespace gui {

class CDocument;
class CMDIFrameWnd;
class CView;

// Window styles that matter here.
enum WindowStyle : unsigned {
    WS_OVERLAPPEDWINDOW = 0x00CF0000u,
    FWS_ADDTOTITLE = 0x00008000u,
};

struct CREATESTRUCT {
    unsigned style = 0;
    QString windowText;
};

// Docking sides.
enum DockSide : unsigned {
    CBRS_ALIGN_TOP = 0x1000u,
    CBRS_ALIGN_BOTTOM = 0x2000u,
    CBRS_ALIGN_LEFT = 0x4000u,
    CBRS_ALIGN_RIGHT = 0x8000u,
    CBRS_ALIGN_ANY = 0xF000u,
};

class CToolBar : public QToolBar {
public:
    CToolBar() = default;
    // Flat buttons, tooltips and fly-by prompts, movable with a gripper.
    bool CreateEx(CMDIFrameWnd* parent);
    bool LoadToolBar(int resourceId);
    void EnableDocking(unsigned sides);

private:
    CMDIFrameWnd* frame_ = nullptr;
};

class CStatusBar : public QStatusBar {
public:
    static constexpr int ID_SEPARATOR = 0;

    bool Create(CMDIFrameWnd* parent);
    // ID_SEPARATOR is the message pane; the others are indicator panes with
    // the widths of their strings.
    bool SetIndicators(const int* ids, int count);
    int GetPaneCount() const { return static_cast<int>(panes_.size()) + 1; }
    QString GetPaneText(int index) const;
    void SetPaneText(int index, const QString& text);
    // The pane of indicator `id`, or -1.
    int CommandToIndex(int id) const;
    // The CAP, NUM and SCRL panes show their texts while their keys are on.
    void UpdateLockKeys();

private:
    CMDIFrameWnd* frame_ = nullptr;
    std::vector<QLabel*> panes_;
    std::vector<int> paneIds_;
};

class CMDIChildWnd : public QMdiSubWindow, public CCmdTarget {
    GUI_DECLARE_DYNAMIC(CMDIChildWnd)
public:
    CMDIChildWnd();
    ~CMDIChildWnd() override;

    CView* GetActiveView() const;
    CDocument* GetActiveDocument() const;
    CMDIFrameWnd* GetMDIFrame() const;

    // The client area is the view.
    QSize GetClientSize() const;
    // Resizes the frame so that its client area gets `client`, keeping the
    // frame where it is. A frame not yet on screen gets the size when shown.
    void ResizeClient(const QSize& client);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyClientSize(const QSize& client);
    QSize pendingClient_;
};

class CMDIFrameWnd : public QMainWindow, public CCmdTarget {
    GUI_DECLARE_DYNAMIC(CMDIFrameWnd)
public:
    CMDIFrameWnd();
    ~CMDIFrameWnd() override;

    // Menu, accelerators, icon and title from resource `resourceId`, then
    // PreCreateWindow and OnCreate. False when any step fails.
    bool LoadFrame(int resourceId, unsigned style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE);
    virtual bool PreCreateWindow(CREATESTRUCT& cs);
    // 0 on success, -1 on failure.
    virtual int OnCreate();

    QMdiArea* mdiArea() const { return mdiArea_; }
    CMDIChildWnd* MDIGetActive() const;
    std::vector<CMDIChildWnd*> GetChildFrames() const;
    void AddChildFrame(CMDIChildWnd* frame);

    // Shows the documents' menu while a child frame exists, else the frame's own.
    void SetDocumentMenu(int menuId);
    void UpdateMenu();
    int GetCurrentMenuId() const { return currentMenu_; }

    // The action of a command (null when no resource uses it).
    QAction* FindAction(int id) const;
    bool RouteCommand(int id);
    CCmdUI GetCommandState(int id);
    // Refreshes the enabled and checked state of every command.
    void UpdateCommandUI();

    void EnableDocking(unsigned sides);
    void DockControlBar(CToolBar* bar);
    CToolBar* GetToolBar() const { return toolBar_; }
    CStatusBar* GetStatusBar() const { return statusBar_; }
    void SetMessageText(const QString& text);
    QString GetMessageText() const;

    void OnWindowNew();
    void OnWindowArrange();
    // Brings `child` to the front, restoring it when minimised.
    void ActivateChild(CMDIChildWnd* child);

    // The Window menu lists at most this many child frames; the rest are
    // reached through "More Windows...".
    static constexpr int kWindowListSize = 9;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Command states are brought up to date before a key reaches the
    // accelerators, so that a shortcut works the moment its command can.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class CToolBar;
    friend class CStatusBar;
    QAction* ensureAction(int id, const QString& text);
    QMenu* buildPopup(int menuId, std::size_t index);
    void updateRecentFiles(QMenu* menu);
    void updateWindowList(QMenu* menu);
    void onMoreWindows();
    std::vector<CCmdTarget*> commandRoute() const;
    void updateTitle();

    QMdiArea* mdiArea_ = nullptr;
    CToolBar* toolBar_ = nullptr;
    CStatusBar* statusBar_ = nullptr;
    std::map<int, QAction*> actions_;
    std::map<int, std::vector<QMenu*>> menus_;
    // The separator and entries last appended to each Window menu.
    std::map<QMenu*, std::vector<QAction*>> windowListActions_;
    int frameMenu_ = 0;
    int documentMenu_ = 0;
    int currentMenu_ = 0;
    unsigned frameStyle_ = 0;
    QString fixedTitle_;
    bool settingTitle_ = false;
};

}  // namespace gui
