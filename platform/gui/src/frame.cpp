/*
 * Implements the MDI main window, its child frames, its toolbar and its status bar on top of Qt.
 * LoadFrame sets up title, accelerators, bars and menus from resources. Menus, toolbar buttons and
 * accelerators share one QAction per command id, and triggering it sends the id along a route from
 * the active view through document and child frame to the main window and application. The same
 * route supplies the enabled and checked states, refreshed on a timer, when a menu opens, after a
 * command and before a shortcut is matched. The menu bar follows whether documents are open.
 */
#include "gui/frame.h"

#include "framework/message.h"
#include "gui/app.h"
#include "gui/doc.h"
#include "gui/lock_keys.h"
#include "gui/view.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace gui {

GUI_IMPLEMENT_DYNAMIC(CMDIChildWnd, CCmdTarget)
GUI_IMPLEMENT_DYNAMIC(CMDIFrameWnd, CCmdTarget)

namespace {

// Interval of the idle-time refresh of the toolbar's command states.
constexpr int kIdleUpdateMs = 250;

// A popup holding any of the window commands is the Window menu, whatever
// its title says.
constexpr int kFirstWindowCommand = ID_WINDOW_NEW;
constexpr int kLastWindowCommand = ID_WINDOW_NEW + 15;

bool IsWindowMenu(const Popup& popup) {
    return std::any_of(popup.items.begin(), popup.items.end(), [](const MenuItem& item) {
        return item.id >= kFirstWindowCommand && item.id <= kLastWindowCommand;
    });
}

// The "Select Window" dialog of "More Windows...": the row chosen, or -1.
int SelectWindowRow(QWidget* parent, const QStringList& titles, int current) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Select Window"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(QStringLiteral("&Select Window:"), &dialog);
    auto* list = new QListWidget(&dialog);
    label->setBuddy(list);
    list->addItems(titles);
    list->setCurrentRow(current);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Double-clicking a row, or pressing Enter on it where the platform does so, accepts the
    // dialog like the OK button.
    QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    layout->addWidget(label);
    layout->addWidget(list);
    layout->addWidget(buttons);
    // The result is also -1 when OK is pressed with no row current, so callers need a single
    // check.
    return dialog.exec() == QDialog::Accepted ? list->currentRow() : -1;
}

}  // namespace

// ---- toolbar and status bar

bool CToolBar::CreateEx(CMDIFrameWnd* parent) {
    if (!parent) return false;
    // LoadToolBar needs this pointer to get its actions from the frame, so CreateEx has to come
    // first.
    frame_ = parent;
    setParent(parent);
    parent->toolBar_ = this;
    setObjectName(QStringLiteral("toolbar"));
    setWindowTitle(QStringLiteral("Standard"));
    setMovable(true);
    setFloatable(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    return true;
}

bool CToolBar::LoadToolBar(int resourceId) {
    CWinApp* app = AfxGetApp();
    const Toolbar* resource = app ? app->resources().FindToolbar(resourceId) : nullptr;
    if (!frame_ || !resource) return false;
    setIconSize(QSize(resource->buttonWidth, resource->buttonHeight));
    for (int id : resource->buttons) {
        if (id == 0) {
            addSeparator();
            continue;
        }
        // The button uses the same action as the menu item of that id, so one state update serves
        // both. The text is left empty here and is filled in when a menu containing the command is
        // built.
        QAction* action = frame_->ensureAction(id, QString());
        if (const auto icon = app->resources().FindCommandIcon(id)) action->setIcon(MakeIcon(*icon, style()));
        addAction(action);
    }
    return true;
}

void CToolBar::EnableDocking(unsigned sides) {
    // Starts with no area allowed, so a side whose bit is missing is refused.
    Qt::ToolBarAreas areas;
    if (sides & CBRS_ALIGN_TOP) areas |= Qt::TopToolBarArea;
    if (sides & CBRS_ALIGN_BOTTOM) areas |= Qt::BottomToolBarArea;
    if (sides & CBRS_ALIGN_LEFT) areas |= Qt::LeftToolBarArea;
    if (sides & CBRS_ALIGN_RIGHT) areas |= Qt::RightToolBarArea;
    setAllowedAreas(areas);
}

bool CStatusBar::Create(CMDIFrameWnd* parent) {
    if (!parent) return false;
    frame_ = parent;
    parent->setStatusBar(this);
    parent->statusBar_ = this;
    return true;
}

bool CStatusBar::SetIndicators(const int* ids, int count) {
    CWinApp* app = AfxGetApp();
    if (!app || !ids) return false;
    for (int i = 0; i < count; ++i) {
        // The separator stands for the message area, which is index 0 and has no label of its own.
        // For the ids separator, caps, num, the num pane is index 2 and lies in panes_[1].
        if (ids[i] == ID_SEPARATOR) continue;
        const QString text = app->LoadString(ids[i]);
        // A missing string stops the setup; panes added before it stay in place.
        if (text.isEmpty()) return false;
        // The panes keep the width of their text; a lock-key pane shows it
        // while its key is on, where the window system says (UpdateLockKeys).
        auto* pane = new QLabel(this);
        pane->setObjectName(text);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(text) + 8);
        pane->setAlignment(Qt::AlignCenter);
        addPermanentWidget(pane);
        panes_.push_back(pane);
        paneIds_.push_back(ids[i]);
    }
    const QString idle = app->LoadString(AFX_IDS_IDLEMESSAGE);
    // Qt clears the message when, for example, a menu's status tip ends, and the idle text then
    // comes back. Showing it emits the signal again, but with a text that is not empty, so the
    // handler does not repeat itself.
    connect(this, &QStatusBar::messageChanged, this, [this, idle](const QString& message) {
        if (message.isEmpty()) showMessage(idle);
    });
    showMessage(idle);
    return true;
}

QString CStatusBar::GetPaneText(int index) const {
    if (index == 0) return currentMessage();
    return index > 0 && index <= static_cast<int>(panes_.size()) ? panes_[static_cast<std::size_t>(index - 1)]->text()
                                                                 : QString();
}

void CStatusBar::SetPaneText(int index, const QString& text) {
    if (index == 0) showMessage(text);
    else if (index > 0 && index <= static_cast<int>(panes_.size())) panes_[static_cast<std::size_t>(index - 1)]->setText(text);
}

void CStatusBar::UpdateLockKeys() {
    const std::optional<LockKeys> keys = QueryLockKeys();
    // Where the lock state cannot be queried, the panes keep whatever text they have.
    if (!keys) return;
    CWinApp* app = AfxGetApp();
    const std::pair<int, bool> panes[] = {
        {ID_INDICATOR_CAPS, keys->caps}, {ID_INDICATOR_NUM, keys->num}, {ID_INDICATOR_SCRL, keys->scroll}};
    for (const auto& [id, on] : panes) {
        const int index = CommandToIndex(id);
        if (index <= 0) continue;
        const QString text = on && app ? app->LoadString(id) : QString();
        // This runs on each tick of the idle timer, so a pane is written only when its text
        // changes.
        if (GetPaneText(index) != text) SetPaneText(index, text);
    }
}

int CStatusBar::CommandToIndex(int id) const {
    if (id == ID_SEPARATOR) return 0;
    for (std::size_t i = 0; i < paneIds_.size(); ++i)
        if (paneIds_[i] == id) return static_cast<int>(i) + 1;
    // Zero already means the message area, so an unknown id gets -1, which the pane accessors
    // ignore.
    return -1;
}

// ---- child frame

CMDIChildWnd::CMDIChildWnd() { setAttribute(Qt::WA_DeleteOnClose); }

// Once QWidget's own destructor deletes the children, the CMDIChildWnd part no longer exists, so
// the view is deleted here. If it was the document's last view, the document is deleted as well;
// closing the last frame of a document therefore closes the document.
CMDIChildWnd::~CMDIChildWnd() {
    // The view goes first, while it can still reach its frame and document.
    delete widget();
}

CView* CMDIChildWnd::GetActiveView() const { return dynamic_cast<CView*>(widget()); }

CDocument* CMDIChildWnd::GetActiveDocument() const {
    CView* view = GetActiveView();
    return view ? view->GetDocument() : nullptr;
}

CMDIFrameWnd* CMDIChildWnd::GetMDIFrame() const {
    CWinApp* app = AfxGetApp();
    return app ? app->m_pMainWnd : nullptr;
}

QSize CMDIChildWnd::GetClientSize() const { return widget() ? widget()->size() : QSize(); }

void CMDIChildWnd::ResizeClient(const QSize& client) {
    if (!isVisible()) {
        // The decoration is only known once the frame is laid out on screen.
        pendingClient_ = client;
        return;
    }
    // Drops an older size still waiting, so that a later show event does not undo this one.
    pendingClient_ = QSize();
    applyClientSize(client);
}

void CMDIChildWnd::showEvent(QShowEvent* event) {
    QMdiSubWindow::showEvent(event);
    if (pendingClient_.isValid()) {
        // The size is taken out and cleared before use, because applying it can change the window
        // state and lead to another show event.
        const QSize client = pendingClient_;
        pendingClient_ = QSize();
        applyClientSize(client);
    }
}

// Sizes the frame so that the view inside gets the wanted client size. With a frame of 208x130
// around a view of 200x100, the decoration is 8x30, so a client of 300x200 needs a frame of
// 308x230. In a work area of 600x400, a frame at x 400 is then moved left to 292 so that it stays
// inside.
void CMDIChildWnd::applyClientSize(const QSize& client) {
    QPoint corner = pos();
    if (isMaximized() || isMinimized()) showNormal();
    // No frame larger than the work area: what does not fit scrolls.
    const QMdiArea* area = mdiArea();
    const QSize work = area ? area->viewport()->size() : QSize();
    // The caption and borders are whatever the style makes of them: measure
    // them on the frame as laid out and correct until the client fits.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Forces any pending layout now, since the sizes read next would otherwise be those from
        // before the last change.
        if (layout()) layout()->activate();
        const QSize decoration = widget() ? size() - widget()->size() : QSize();
        QSize wanted = client + decoration;
        if (work.isValid() && !work.isEmpty()) {
            wanted = wanted.boundedTo(work);
            corner.setX(std::clamp(corner.x(), 0, std::max(0, work.width() - wanted.width())));
            corner.setY(std::clamp(corner.y(), 0, std::max(0, work.height() - wanted.height())));
        }
        setGeometry(QRect(corner, wanted));
        if (layout()) layout()->activate();
        // Stops when the client fits, or when the work area cut the frame down and another attempt
        // would give the same result. Otherwise the decoration changed with the new size and is
        // measured again, at most three times in all.
        if (!widget() || widget()->size() == client || wanted != client + decoration) break;
    }
    update();
}

// ---- main frame

CMDIFrameWnd::CMDIFrameWnd() {
    mdiArea_ = new QMdiArea(this);
    mdiArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdiArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdiArea_);
    // The active child decides the front of the command route, so the states are recomputed as
    // soon as it changes.
    connect(mdiArea_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow*) {
        UpdateMenu();
        UpdateCommandUI();
    });

    OnCommand(ID_FILE_CLOSE, [this] {
        if (CMDIChildWnd* child = MDIGetActive()) {
            // This deletes the child frame together with the document, so child must not be used
            // after the call.
            if (CDocument* document = child->GetActiveDocument()) document->OnCloseDocument();
        }
    });
    OnUpdateUI(ID_FILE_CLOSE, [this](CCmdUI& ui) { ui.Enable(MDIGetActive() && MDIGetActive()->GetActiveDocument()); });
    OnCommand(ID_VIEW_TOOLBAR, [this] {
        if (toolBar_) toolBar_->setVisible(!toolBar_->isVisible());
    });
    OnUpdateUI(ID_VIEW_TOOLBAR, [this](CCmdUI& ui) {
        ui.Enable(toolBar_ != nullptr);
        // isHidden reports an explicit hide only, whereas isVisible is also false while the main
        // window itself is not shown; the check mark thus follows the user's choice.
        ui.SetCheck(toolBar_ && !toolBar_->isHidden());
    });
    OnCommand(ID_VIEW_STATUS_BAR, [this] {
        if (statusBar_) statusBar_->setVisible(!statusBar_->isVisible());
    });
    OnUpdateUI(ID_VIEW_STATUS_BAR, [this](CCmdUI& ui) {
        ui.Enable(statusBar_ != nullptr);
        ui.SetCheck(statusBar_ && !statusBar_->isHidden());
    });
    OnCommand(ID_WINDOW_NEW, [this] { OnWindowNew(); });
    OnUpdateUI(ID_WINDOW_NEW, [this](CCmdUI& ui) { ui.Enable(MDIGetActive() && MDIGetActive()->GetActiveDocument()); });
    OnCommand(ID_WINDOW_CASCADE, [this] { mdiArea_->cascadeSubWindows(); });
    OnCommand(ID_WINDOW_TILE_HORZ, [this] { mdiArea_->tileSubWindows(); });
    OnCommand(ID_WINDOW_TILE_VERT, [this] { mdiArea_->tileSubWindows(); });
    OnCommand(ID_WINDOW_ARRANGE, [this] { OnWindowArrange(); });

    // Installed on the application because a key press goes to whichever widget has the focus, and
    // eventFilter needs to see it before shortcuts are matched.
    qApp->installEventFilter(this);
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, [this] {
        // Nothing on screen needs refreshing while the window is hidden, so the tick is skipped.
        if (!isVisible()) return;
        UpdateCommandUI();
        if (statusBar_) statusBar_->UpdateLockKeys();
    });
    idle->start(kIdleUpdateMs);
}

CMDIFrameWnd::~CMDIFrameWnd() {
    // Documents, frames and views go before the widgets they live in.
    if (CWinApp* app = AfxGetApp()) {
        // Closing documents calls back into UpdateMenu through m_pMainWnd, so it must happen while
        // this object's members still exist and the pointer is still set.
        app->CloseAllDocuments();
        // Cleared only if it still points here, as another main window may have taken its place.
        if (app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
    }
}

bool CMDIFrameWnd::PreCreateWindow(CREATESTRUCT& /*cs*/) { return true; }

int CMDIFrameWnd::OnCreate() { return 0; }

// One resource id selects the menu, title, icon and accelerators, and without a menu the load
// fails. PreCreateWindow may change the style and title or refuse the window, so its results are
// read back from cs. OnCreate runs after that and can still cancel by returning -1.
bool CMDIFrameWnd::LoadFrame(int resourceId, unsigned style) {
    CWinApp* app = AfxGetApp();
    if (!app) return false;
    const ResourceTable& resources = app->resources();
    const Menu* menu = resources.FindMenu(resourceId);
    if (!menu) return false;

    CREATESTRUCT cs;
    cs.style = style;
    cs.windowText = resources.LoadString(resourceId);
    if (!PreCreateWindow(cs)) return false;
    frameStyle_ = cs.style;
    fixedTitle_ = cs.windowText;
    frameMenu_ = resourceId;
    // The parameter named style hides the member function, hence the qualified call.
    if (const auto icon = resources.FindIcon(resourceId)) setWindowIcon(MakeIcon(*icon, QMainWindow::style()));

    if (const auto* table = resources.FindAccelerators(resourceId)) {
        std::map<int, QList<QKeySequence>> keys;
        // Keys are grouped by command first because setShortcuts replaces the whole list: with two
        // accelerators for one command, setting them one by one would leave just the second.
        for (const Accelerator& entry : *table) keys[entry.command].push_back(entry.key);
        for (const auto& [command, sequences] : keys) ensureAction(command, QString())->setShortcuts(sequences);
    }
    updateTitle();
    if (OnCreate() == -1) return false;
    UpdateMenu();
    UpdateCommandUI();
    return true;
}

// Returns the single action for a command id, creating it on first use. Accelerators, toolbar and
// menus all come here, in any order, so an action may exist before its text is known.
QAction* CMDIFrameWnd::ensureAction(int id, const QString& text) {
    auto it = actions_.find(id);
    if (it == actions_.end()) {
        auto* action = new QAction(this);
        action->setData(id);
        if (CWinApp* app = AfxGetApp()) {
            const QString prompt = app->LoadString(id);
            if (!prompt.isEmpty()) {
                // The prompt string holds the status bar text in field 0 and, if present, the
                // tooltip in field 1.
                action->setStatusTip(SubString(prompt, 0));
                const QString tip = SubString(prompt, 1);
                if (!tip.isEmpty()) action->setToolTip(tip);
            }
        }
        // The route is worked out when the action fires, not when it is created, so the command
        // goes to the view active at that moment. Qt toggles a checkable action by itself when
        // triggered, and the update afterwards puts back the state the handlers report.
        connect(action, &QAction::triggered, this, [this, id] {
            RouteCommand(id);
            UpdateCommandUI();
        });
        addAction(action);  // accelerators work whichever menu is shown
        it = actions_.emplace(id, action).first;
    }
    // The first text that is not empty stays, so a command that appears in two menus shows the
    // same caption in both.
    if (!text.isEmpty() && it->second->text().isEmpty()) it->second->setText(text);
    return it->second;
}

QMenu* CMDIFrameWnd::buildPopup(int menuId, std::size_t index) {
    CWinApp* app = AfxGetApp();
    const Menu* menu = app ? app->resources().FindMenu(menuId) : nullptr;
    if (!menu || index >= menu->popups.size()) return nullptr;
    const Popup& popup = menu->popups[index];
    auto* qmenu = new QMenu(popup.title, this);
    bool hasRecentFiles = false;
    for (const MenuItem& item : popup.items) {
        if (item.id == 0) {
            qmenu->addSeparator();
            continue;
        }
        QAction* action = ensureAction(item.id, item.text);
        if (item.checked) action->setCheckable(true);
        qmenu->addAction(action);
        if (item.id == ID_FILE_MRU_FILE1) {
            hasRecentFiles = true;
            const int size = app->GetRecentFileList() ? app->GetRecentFileList()->GetSize() : 1;
            // The resource has one item for recent files and the other slots are added here with
            // consecutive ids. For a list of size 4 that makes offsets 0 to 3, and the blank text
            // is replaced once a slot has a file.
            for (int i = 1; i < size; ++i) qmenu->addAction(ensureAction(ID_FILE_MRU_FILE1 + i, QStringLiteral(" ")));
        }
    }
    const bool windowMenu = IsWindowMenu(popup);
    // The lists are rebuilt just before the popup appears, followed by the command states. The
    // window entries are not in actions_, so the state update leaves their check marks alone.
    connect(qmenu, &QMenu::aboutToShow, this, [this, qmenu, hasRecentFiles, windowMenu] {
        if (hasRecentFiles) updateRecentFiles(qmenu);
        if (windowMenu) updateWindowList(qmenu);
        UpdateCommandUI();
    });
    return qmenu;
}

void CMDIFrameWnd::updateRecentFiles(QMenu* /*menu*/) {
    CWinApp* app = AfxGetApp();
    CRecentFileList* list = app ? app->GetRecentFileList() : nullptr;
    const int size = list ? list->GetSize() : 1;
    // With four slots and two files, slots 0 and 1 show the files while 2 and 3 are hidden. Slot 0
    // remains visible with a placeholder text when there are no files at all. The actions are
    // shared between menus, so one pass updates every menu that shows them.
    for (int i = 0; i < std::max(size, 1); ++i) {
        const auto it = actions_.find(ID_FILE_MRU_FILE1 + i);
        if (it == actions_.end()) continue;
        QAction* action = it->second;
        if (list && i < list->GetCount()) {
            action->setText(list->GetMenuText(i));
            action->setVisible(true);
        } else if (i == 0) {
            action->setText(QStringLiteral("Recent File"));
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
}

void CMDIFrameWnd::updateWindowList(QMenu* menu) {
    auto& entries = windowListActions_[menu];
    // Deleting an action also removes it from the menu, so entries from the previous opening do
    // not pile up.
    for (QAction* entry : entries) delete entry;
    entries.clear();
    const std::vector<CMDIChildWnd*> frames = GetChildFrames();
    if (frames.empty()) return;

    CMDIChildWnd* active = MDIGetActive();
    const std::size_t shown = std::min(frames.size(), std::size_t{kWindowListSize});
    std::vector<CMDIChildWnd*> listed(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(shown));
    // The active frame is always listed, in the last place when it lies beyond.
    if (active && std::find(listed.begin(), listed.end(), active) == listed.end()) listed.back() = active;

    entries.push_back(menu->addSeparator());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        CMDIChildWnd* child = listed[i];
        QString title = child->windowTitle();
        // A single ampersand would be taken as a mnemonic mark; doubled, R&D is shown as written.
        title.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* entry = menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(title));
        entry->setCheckable(true);
        entry->setChecked(child == active);
        // The guarded pointer becomes null if the frame is destroyed before the entry is chosen,
        // and the click then does nothing.
        connect(entry, &QAction::triggered, this, [this, target = QPointer<CMDIChildWnd>(child)] {
            if (target) ActivateChild(target);
        });
        entries.push_back(entry);
    }
    if (frames.size() > listed.size()) {
        QAction* more = menu->addAction(QStringLiteral("&More Windows..."));
        connect(more, &QAction::triggered, this, [this] { onMoreWindows(); });
        entries.push_back(more);
    }
}

void CMDIFrameWnd::onMoreWindows() {
    const std::vector<CMDIChildWnd*> frames = GetChildFrames();
    CMDIChildWnd* active = MDIGetActive();
    // Row numbers in the dialog, titles, frames and guarded all share one order, so the row chosen
    // indexes this list directly.
    std::vector<QPointer<CMDIChildWnd>> guarded(frames.begin(), frames.end());
    QStringList titles;
    for (CMDIChildWnd* child : frames) titles << child->windowTitle();
    const auto current = std::find(frames.begin(), frames.end(), active);
    const int row =
        SelectWindowRow(this, titles, current == frames.end() ? 0 : static_cast<int>(current - frames.begin()));
    if (row < 0 || row >= static_cast<int>(frames.size())) return;
    // The dialog runs its own event loop: the frame chosen may be gone by now.
    if (CMDIChildWnd* chosen = guarded[static_cast<std::size_t>(row)]) ActivateChild(chosen);
}

// Takes effect at the next UpdateMenu; with 0, the frame's own menu stays even while documents are
// open.
void CMDIFrameWnd::SetDocumentMenu(int menuId) { documentMenu_ = menuId; }

void CMDIFrameWnd::UpdateMenu() {
    CWinApp* app = AfxGetApp();
    CMultiDocTemplate* docTemplate = app ? app->GetDocTemplate() : nullptr;
    const bool documentsOpen = docTemplate && !docTemplate->GetDocuments().empty();
    int wanted = documentsOpen && documentMenu_ ? documentMenu_ : frameMenu_;
    // No menu has been chosen until LoadFrame has run, and signals from the MDI area may arrive
    // earlier.
    if (wanted == 0) return;
    // The same menu is not put up again; only its recent file entries are refreshed.
    if (wanted == currentMenu_) {
        for (QMenu* popup : menus_[wanted]) updateRecentFiles(popup);
        return;
    }
    auto& popups = menus_[wanted];
    // Popups are built once for each menu id and kept, so switching between the two menus reuses
    // them along with their connections.
    if (popups.empty()) {
        const Menu* menu = app ? app->resources().FindMenu(wanted) : nullptr;
        for (std::size_t i = 0; menu && i < menu->popups.size(); ++i) popups.push_back(buildPopup(wanted, i));
    }
    // This takes the popups off the bar without deleting them, since the frame is their parent.
    menuBar()->clear();
    for (QMenu* popup : popups) {
        updateRecentFiles(popup);
        menuBar()->addMenu(popup);
    }
    currentMenu_ = wanted;
}

QAction* CMDIFrameWnd::FindAction(int id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// Lists the targets from the most specific to the most general: view, document, child frame, main
// window, application. A view can thus take over a command the main window also handles. Without
// an active child, the route starts at the main window.
std::vector<CCmdTarget*> CMDIFrameWnd::commandRoute() const {
    std::vector<CCmdTarget*> route;
    if (CMDIChildWnd* child = MDIGetActive()) {
        if (CView* view = child->GetActiveView()) {
            route.push_back(view);
            if (CDocument* document = view->GetDocument()) route.push_back(document);
        }
        route.push_back(child);
    }
    // The route holds targets that can be modified, while this method is const so that queries can
    // use it.
    route.push_back(const_cast<CMDIFrameWnd*>(this));
    route.push_back(AfxGetApp());
    return route;
}

// The member function hides the free function of the same name, so the namespace is needed;
// without it the call would not reach the free function.
bool CMDIFrameWnd::RouteCommand(int id) { return gui::RouteCommand(id, commandRoute()); }

CCmdUI CMDIFrameWnd::GetCommandState(int id) { return RouteUpdate(id, commandRoute()); }

void CMDIFrameWnd::UpdateCommandUI() {
    // The route is built once for the whole pass, since it is the same for all the actions.
    const auto route = commandRoute();
    for (const auto& [id, action] : actions_) {
        const CCmdUI ui = RouteUpdate(id, route);
        action->setEnabled(ui.enabled());
        // An action becomes checkable the first time a handler sets its check state and stays so;
        // later passes clear the mark when the handler reports none.
        if (ui.checkSet()) action->setCheckable(true);
        if (action->isCheckable()) action->setChecked(ui.checked());
    }
}

CMDIChildWnd* CMDIFrameWnd::MDIGetActive() const {
    if (auto* active = dynamic_cast<CMDIChildWnd*>(mdiArea_->activeSubWindow())) return active;
    // Without focus (offscreen, or another window active) the area reports no
    // active window; the topmost child is the one commands go to.
    const auto list = mdiArea_->subWindowList(QMdiArea::StackingOrder);
    // Stacking order lists the topmost window last, so the list is read backwards. Subwindows that
    // are not child frames are passed over.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (auto* child = dynamic_cast<CMDIChildWnd*>(*it)) return child;
    }
    return nullptr;
}

std::vector<CMDIChildWnd*> CMDIFrameWnd::GetChildFrames() const {
    std::vector<CMDIChildWnd*> frames;
    // Creation order keeps the numbers in the Window menu steady while the user switches between
    // frames.
    for (QMdiSubWindow* window : mdiArea_->subWindowList(QMdiArea::CreationOrder)) {
        if (auto* child = dynamic_cast<CMDIChildWnd*>(window)) frames.push_back(child);
    }
    return frames;
}

void CMDIFrameWnd::AddChildFrame(CMDIChildWnd* frame) {
    mdiArea_->addSubWindow(frame);
    // The first document's frame brings in the document menu at this point.
    UpdateMenu();
}

void CMDIFrameWnd::EnableDocking(unsigned /*sides*/) {
    // Toolbars may go to every side of a QMainWindow; each bar says which it accepts.
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
}

void CMDIFrameWnd::DockControlBar(CToolBar* bar) {
    // The toolbar commands act on this pointer, so the bar docked last is the one they show and
    // hide.
    toolBar_ = bar;
    addToolBar(Qt::TopToolBarArea, bar);
}

void CMDIFrameWnd::SetMessageText(const QString& text) {
    if (statusBar_) statusBar_->showMessage(text);
}

QString CMDIFrameWnd::GetMessageText() const { return statusBar_ ? statusBar_->currentMessage() : QString(); }

void CMDIFrameWnd::OnWindowNew() {
    CMDIChildWnd* active = MDIGetActive();
    CDocument* document = active ? active->GetActiveDocument() : nullptr;
    // A second window needs the template, which knows the frame and view classes; without a
    // document or a template, nothing happens.
    if (!document || !document->GetDocTemplate()) return;
    if (CMDIChildWnd* frame = document->GetDocTemplate()->CreateNewFrame(document)) {
        document->GetDocTemplate()->InitialUpdateFrame(frame);
    }
}

void CMDIFrameWnd::ActivateChild(CMDIChildWnd* child) {
    if (!child) return;
    // A minimised child is restored first, since activating it alone would leave it as an icon.
    if (child->isMinimized()) child->showNormal();
    mdiArea_->setActiveSubWindow(child);
    UpdateCommandUI();
}

void CMDIFrameWnd::OnWindowArrange() {
    // Minimised children in a row along the bottom of the area.
    int x = 0;
    const int bottom = mdiArea_->viewport()->height();
    for (CMDIChildWnd* child : GetChildFrames()) {
        if (!child->isMinimized()) continue;
        // With a viewport 400 high, two minimised children of 160x30 go to (0, 370) and (160,
        // 370). The row does not wrap at the right edge.
        child->move(x, bottom - child->height());
        x += child->width();
    }
}

void CMDIFrameWnd::closeEvent(QCloseEvent* event) {
    if (CWinApp* app = AfxGetApp()) {
        app->CloseAllDocuments();
        // Saved after the documents have closed, so changes to the settings made while closing are
        // included.
        app->SaveStdProfileSettings();
    }
    event->accept();
}

void CMDIFrameWnd::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Qt itself rewrites the main window's title when a child is maximised, and this puts the
    // frame's own title back. The flag keeps the change made by updateTitle from starting another
    // round.
    if (event->type() == QEvent::WindowTitleChange && !settingTitle_) updateTitle();
}

bool CMDIFrameWnd::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends this event before it matches a key to a shortcut, and a disabled action ignores its
    // shortcut. Refreshing here makes the decision rest on the current state and not on one up to
    // a timer interval old.
    if (event->type() == QEvent::ShortcutOverride && isVisible()) UpdateCommandUI();
    return QMainWindow::eventFilter(watched, event);
}

void CMDIFrameWnd::updateTitle() {
    QString title = fixedTitle_;
    if (frameStyle_ & FWS_ADDTOTITLE) {
        CMDIChildWnd* child = MDIGetActive();
        CDocument* document = child ? child->GetActiveDocument() : nullptr;
        // A document plan.txt in a frame titled Editor gives "plan.txt - Editor". Without the
        // style bit, or with no document active, the fixed title stands alone.
        if (document) title = document->GetTitle() + QStringLiteral(" - ") + fixedTitle_;
    }
    // Leaving early when nothing changes avoids a needless title change event.
    if (windowTitle() == title) return;
    settingTitle_ = true;
    setWindowTitle(title);
    settingTitle_ = false;
}

}  // namespace gui
