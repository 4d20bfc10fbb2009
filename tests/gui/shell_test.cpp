// The program's shell: start-up, command line, menus, zoom states and frame
// sizes, recent files, File > New, the Window menu's list of frames.

#include "gui_fixture.h"

#include "myimage.h"
#include "pixmill/dib.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

using gui::CCmdUI;

namespace {
// The titles are compared with their mnemonic marks and in order, so these lists tell which of the
// two menu bars is showing.
const QStringList kFrameMenu = {"&File", "&View", "&Help"};
const QStringList kDocumentMenu = {"&File", "&Edit", "&View", "&Window", "&Help", "Zoom"};
}  // namespace

TEST_F(GuiTest, StartWithoutArgumentsShowsEmptyMainWindow) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(frame()->windowTitle(), "Tandor");
    EXPECT_EQ(frame()->GetCurrentMenuId(), IDR_MAINFRAME);
    EXPECT_EQ(MenuTitles(), kFrameMenu);
    EXPECT_TRUE(children().empty());
    EXPECT_TRUE(frame()->isVisible());
    EXPECT_EQ(frame()->GetMessageText(), "Ready");
    // The message pane and the three lock keys, then cursor position, sample value and brush size.
    EXPECT_EQ(frame()->GetStatusBar()->GetPaneCount(), 7);
    // The message pane has index 0 and the lock keys 1 to 3, which leaves 4 to 6 for position,
    // sample and brush.
    EXPECT_EQ(frame()->GetStatusBar()->CommandToIndex(gui::ID_INDICATOR_CAPS), 1);
    EXPECT_EQ(frame()->GetStatusBar()->CommandToIndex(gui::ID_INDICATOR_SCRL), 3);
    EXPECT_EQ(frame()->GetStatusBar()->CommandToIndex(ID_INDICATOR_BRUSH), 6);
    EXPECT_EQ(frame()->FindAction(gui::ID_FILE_OPEN)->statusTip(), "Open an existing document");
    // Commands without a handler are disabled; the application's are not.
    EXPECT_TRUE(State(gui::ID_FILE_NEW).enabled());
    EXPECT_TRUE(State(gui::ID_FILE_OPEN).enabled());
    EXPECT_FALSE(State(gui::ID_FILE_CLOSE).enabled());
    // The settings store is new for this test, so there is no recent file to offer.
    EXPECT_FALSE(State(gui::ID_FILE_MRU_FILE1).enabled());
    EXPECT_TRUE(State(gui::ID_VIEW_TOOLBAR).checked());
}

TEST_F(GuiTest, StartWithFileOpensItUnderDocumentMenu) {
    const std::string path = WriteGrey("grey.pgm", 100, 80);
    ASSERT_TRUE(Start({QString::fromStdString(path)}));
    ASSERT_EQ(children().size(), 1u);
    EXPECT_EQ(frame()->windowTitle(), "Tandor");
    EXPECT_EQ(MenuTitles(), kDocumentMenu);
    EXPECT_EQ(children()[0]->windowTitle(), "grey.pgm");
    EXPECT_EQ(activeView()->GetWindowText(), "Localized GraphCut");
    CCarvexDoc* doc = activeDocument();
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->viewAttached);
    // The segmented image's name comes from the opened path: the extension gives way to "_s.bmp"
    // in the same folder.
    EXPECT_EQ(doc->segmentedImageName, dir.file("grey_s.bmp"));
    // Undo, Cut, Copy and Paste have no handler.
    for (int id : {gui::ID_EDIT_UNDO, gui::ID_EDIT_CUT, gui::ID_EDIT_COPY, gui::ID_EDIT_PASTE}) {
        EXPECT_FALSE(State(id).enabled()) << id;
    }
    EXPECT_TRUE(State(ID_EDIT_GRAPHCUT).enabled());

    // A second document keeps the title; closing both brings menu 128 back.
    ASSERT_NE(app->OpenDocumentFile(QString::fromStdString(WriteGrey("other.pgm", 10, 10))), nullptr);
    EXPECT_EQ(frame()->windowTitle(), "Tandor");
    EXPECT_EQ(children().size(), 2u);
    // Qt can add the title of a maximised child to the main window's title; here the main title
    // has to stay as it was.
    children()[1]->showMaximized();
    EXPECT_EQ(frame()->windowTitle(), "Tandor");
    children()[1]->showNormal();
    // Each close acts on the active document, so two of them empty the work area and bring the
    // short menu back.
    Command(gui::ID_FILE_CLOSE);
    Command(gui::ID_FILE_CLOSE);
    EXPECT_TRUE(children().empty());
    EXPECT_EQ(MenuTitles(), kFrameMenu);
}

TEST_F(GuiTest, SwitchesOtherThanAFileOpenNothing) {
    const QString path = QString::fromStdString(WriteGrey("grey.pgm", 10, 10));
    // Several of these lines carry a path that could be opened, so an empty work area shows that
    // the switch decided and not a lack of files.
    const QList<QStringList> commandLines = {
        {"/p", path}, {"/pt", path, "printer", "driver", "port"}, {"-dde"}, {"/Register"},
        {"/unregserver"}, {"-Embedding", path},
    };
    for (const QStringList& arguments : commandLines) {
        // Start ends the previous run and makes a new recorder, so each command line is judged by
        // itself.
        ASSERT_TRUE(Start(arguments)) << arguments.join(' ').toStdString();
        EXPECT_TRUE(children().empty()) << arguments.join(' ').toStdString();
        EXPECT_EQ(MenuTitles(), kFrameMenu);
        EXPECT_TRUE(recorder->messages().empty());
    }
}

TEST_F(GuiTest, UnopenableFileOnCommandLineEndsStartUp) {
    const std::string text = dir.file("notes.pgm");
    // The name has an image extension but the content is text, so the failure must come from
    // reading the file.
    testing_support::WriteText(text, "not an image");
    EXPECT_FALSE(Start({QString::fromStdString(text)}));
    // The failed run is kept until the next Start, which is why its messages can still be read
    // here.
    ASSERT_FALSE(recorder->messages().empty());
    EXPECT_EQ(recorder->messages().back(), "Can't open image " + text + " \n(it might be a type problem)");
    // A name relative to the current directory is reported by its full path.
    EXPECT_FALSE(Start({QStringLiteral("notes.pgm")}));
    ASSERT_FALSE(recorder->messages().empty());
    // The current directory is the scratch folder set by SetUp, so the bare name is expected to
    // resolve there.
    EXPECT_EQ(recorder->messages().back(), "Can't open image " + (std::filesystem::current_path() / "notes.pgm").string() +
                                               " \n(it might be a type problem)");

    EXPECT_FALSE(Start({QString::fromStdString(dir.file("missing.pgm"))}));
    // The recorder is new for this run: a missing file must give exactly one message.
    ASSERT_EQ(recorder->messages().size(), 1u);
    EXPECT_NE(recorder->messages()[0].find("missing.pgm"), std::string::npos);
}

TEST_F(GuiTest, ZoomItemsShowCurrentFactorCheckedAndGreyed) {
    ASSERT_TRUE(Start({QString::fromStdString(WriteGrey("grey.pgm", 100, 80))}));
    for (int factor = 1; factor <= 4; ++factor) {
        // Factor 1 needs no command, so the first pass checks the states left by start-up.
        if (factor > 1) Command(ID_ZOOM_X1 + factor - 1);
        EXPECT_EQ(activeView()->zoom, factor);
        for (int k = 1; k <= 4; ++k) {
            const CCmdUI ui = State(ID_ZOOM_X1 + k - 1);
            EXPECT_EQ(ui.checked(), k == factor) << factor << " " << k;
            EXPECT_EQ(ui.enabled(), k != factor) << factor << " " << k;
            // State asks the program, while the action holds what the menu shows. Both are checked
            // because the action changes only when the command states are refreshed.
            QAction* action = frame()->FindAction(ID_ZOOM_X1 + k - 1);
            EXPECT_EQ(action->isChecked(), k == factor);
            EXPECT_EQ(action->isEnabled(), k != factor);
        }
    }
}

TEST_F(GuiTest, ChildFrameClientAreaFitsImageAndZoom) {
    // In these cases the client width is 4 plus the smaller of the scaled width and the larger of
    // 400 and the image's own width. For 200 columns at zoom 3 that is min(600, 400) + 4 = 404.
    // The height is the scaled height plus 4.
    const struct {
        int cols, rows, zoom;
        QSize client;
        int totalWidth;
    } cases[] = {
        {100, 80, 1, {104, 84}, 100},  {100, 80, 4, {404, 324}, 400}, {200, 50, 3, {404, 154}, 600},
        {600, 40, 1, {604, 44}, 600},  {600, 40, 2, {604, 84}, 1200}, {600, 40, 4, {604, 164}, 2400},
    };
    for (const auto& c : cases) {
        const std::string name = "img" + std::to_string(c.cols) + "x" + std::to_string(c.rows) + ".pgm";
        ASSERT_TRUE(Start({QString::fromStdString(WriteGrey(name, c.cols, c.rows))}));
        if (c.zoom != 1) Command(ID_ZOOM_X1 + c.zoom - 1);
        CCarvexView* view = activeView();
        EXPECT_EQ(children()[0]->GetClientSize(), c.client) << name << " x" << c.zoom;
        EXPECT_EQ(view->GetTotalSize().width(), c.totalWidth) << name;
        // A horizontal bar is due just when the scaled width plus 4 exceeds the client width: 604
        // > 404 scrolls, 404 > 404 does not.
        EXPECT_EQ(view->horizontalScrollBar()->maximum() > 0, c.totalWidth + 4 > c.client.width()) << name;
        // The 100-column cases need no horizontal bar, so nothing takes height away and a vertical
        // one is not due either.
        if (c.cols == 100) {
            EXPECT_FALSE(view->verticalScrollBar()->maximum() > 0);
        }
    }
}

TEST_F(GuiTest, RecentFilesHoldFourAndSurviveRestart) {
    ASSERT_TRUE(Start());
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 1, 'r').append(".pgm");
        paths.push_back(WriteGrey(name, 8, 8));
        // Stands in for the file dialog. It reads paths.back() when called, so it gives the file
        // written in this round.
        app->promptFileName = [&] { return QString::fromStdString(paths.back()); };
        Command(gui::ID_FILE_OPEN);
    }
    ASSERT_EQ(children().size(), 5u);
    Exit();

    ASSERT_TRUE(Start());
    gui::CRecentFileList* list = app->GetRecentFileList();
    ASSERT_EQ(list->GetCount(), 4);
    // The newest file comes first: r4, r3, r2, r1. The fifth, r0, has dropped out.
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*list)[i].toStdString(), paths[static_cast<std::size_t>(4 - i)]);
    // The File menu lists them in place of the placeholder, and they open.
    QMenu* file = frame()->menuBar()->actions().at(0)->menu();
    // Sent by hand so that the recent files are filled in without showing the menu.
    emit file->aboutToShow();
    EXPECT_EQ(frame()->FindAction(gui::ID_FILE_MRU_FILE1)->text(), "&1 " + QString::fromStdString(paths[4]));
    EXPECT_TRUE(State(gui::ID_FILE_MRU_FILE1 + 3).enabled());
    // The fourth entry is paths[1]. Opening it again must move it to the front of the list.
    Command(gui::ID_FILE_MRU_FILE1 + 3);
    ASSERT_EQ(children().size(), 1u);
    EXPECT_EQ(activeDocument()->GetPathName().toStdString(), paths[1]);
    EXPECT_EQ((*list)[0].toStdString(), paths[1]);
}

TEST_F(GuiTest, FileNewGivesEmptyViewThatDoesNothing) {
    ASSERT_TRUE(Start());
    Command(gui::ID_FILE_NEW);
    ASSERT_EQ(children().size(), 1u);
    EXPECT_EQ(MenuTitles(), kDocumentMenu);
    CCarvexView* view = activeView();
    // A view without an image still has a size of its own, 100 x 100.
    EXPECT_EQ(view->GetTotalSize(), QSize(100, 100));
    EXPECT_EQ(activeDocument()->image, nullptr);
    for (int id : {int{ID_ZOOM_X2}, int{ID_EDIT_GRAPHCUT}, int{ID_IMAGE_WINDOWCENTER}, int{ID_FILE_SAVECURRENTIMAGE},
                   int{gui::ID_FILE_SAVE}})
        EXPECT_FALSE(State(id).enabled()) << id;
    EXPECT_TRUE(State(gui::ID_FILE_NEW).enabled());
    // The handlers are called directly, past the greyed commands, so they themselves must cope
    // with a document that has no image.
    view->OnLButtonDown(gui::MK_LBUTTON, {5, 5});
    view->OnMouseMove(gui::MK_LBUTTON, {9, 9});
    view->OnGraphCut();
    EXPECT_TRUE(recorder->messages().empty());
    // The current directory is the scratch folder, so a file written under a bare name would turn
    // up here.
    EXPECT_FALSE(std::filesystem::exists(dir.file("Tandor.bmp")));
    (void)view->grab();  // draws nothing, and does not fail
}

TEST_F(GuiTest, NewWindowAddsSecondViewWithItsOwnZoomAndDialog) {
    ASSERT_TRUE(Start({QString::fromStdString(WriteGrey("grey.pgm", 50, 40))}));
    CCarvexView* first = activeView();
    Command(gui::ID_WINDOW_NEW);
    ASSERT_EQ(children().size(), 2u);
    CCarvexView* second = activeView();
    ASSERT_NE(first, second);
    // Both views share one document, while zoom and the window-centre dialog belong to each view.
    EXPECT_EQ(first->GetDocument(), second->GetDocument());
    EXPECT_TRUE(activeDocument()->viewAttached);
    EXPECT_EQ(children()[0]->windowTitle(), "grey.pgm:1");
    Command(ID_ZOOM_X3);
    EXPECT_EQ(second->zoom, 3);
    EXPECT_EQ(first->zoom, 1);
    EXPECT_NE(first->windowCenterDialog.get(), second->windowCenterDialog.get());
    for (int id : {gui::ID_WINDOW_CASCADE, gui::ID_WINDOW_TILE_HORZ, gui::ID_WINDOW_ARRANGE}) Command(id);
    EXPECT_EQ(children().size(), 2u);
    // Closing one frame keeps the document; closing the last closes it.
    delete children()[1];
    // The vector is fetched anew each time, as deleting a frame changes the list behind it.
    ASSERT_EQ(children().size(), 1u);
    EXPECT_TRUE(activeDocument()->viewAttached);
    EXPECT_EQ(MenuTitles(), kDocumentMenu);
    delete children()[0];
    EXPECT_EQ(MenuTitles(), kFrameMenu);
    // No document may remain in the template once its last frame is gone.
    EXPECT_TRUE(app->GetDocTemplate()->GetDocuments().empty());
}

namespace {

struct WindowEntry {
    QString text;
    bool checked;
    bool operator==(const WindowEntry&) const = default;
};

// GoogleTest finds this by its name and argument type, and then prints entries as text instead of
// raw bytes when lists differ.
void PrintTo(const WindowEntry& entry, std::ostream* out) {
    *out << '"' << entry.text.toStdString() << '"' << (entry.checked ? " checked" : "");
}

// Null when the menu bar has no Window menu, as with the short bar shown without documents.
QMenu* WindowMenu(gui::CMDIFrameWnd* frame) {
    for (QAction* action : frame->menuBar()->actions()) {
        if (action->text() == "&Window") return action->menu();
    }
    return nullptr;
}

// Opens the Window menu as the user does and returns the entries below its
// separator, leaving the menu up.
std::vector<WindowEntry> ShowWindowList(QMenu* menu) {
    // popup returns at once, unlike exec, and announces the menu first, which gives the program
    // the chance to fill in the list.
    menu->popup(QPoint(0, 0));
    std::vector<WindowEntry> entries;
    bool below = false;
    for (QAction* action : menu->actions()) {
        // Separators themselves are never returned; they only mark where the list begins.
        if (action->isSeparator()) below = true;
        else if (below) entries.push_back({action->text(), action->isChecked()});
    }
    return entries;
}

// The menu has to be showing, since the click goes to the place where the entry is laid out. A
// text that isn't found fails the test without ending it.
void ClickEntry(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() != text) continue;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        return;
    }
    ADD_FAILURE() << "no entry " << text.toStdString();
}

}  // namespace

TEST_F(GuiTest, WindowMenuListsChildFramesAndActivatesTheChosenOne) {
    ASSERT_TRUE(Start({QString::fromStdString(WriteGrey("r&d.pgm", 20, 20))}));
    const QString second = QString::fromStdString(WriteGrey("grey.pgm", 30, 20));
    app->promptFileName = [&] { return second; };
    Command(gui::ID_FILE_OPEN);
    ASSERT_EQ(children().size(), 2u);
    gui::CMDIChildWnd* first = children()[0];
    QMenu* menu = WindowMenu(frame());
    ASSERT_NE(menu, nullptr);
    // The ampersand in the file name is doubled so that it shows as a character and does not mark
    // a mnemonic. The file opened last is the active, checked one.
    EXPECT_EQ(ShowWindowList(menu), (std::vector<WindowEntry>{{"&1 r&&d.pgm", false}, {"&2 grey.pgm", true}}));

    ClickEntry(menu, "&1 r&&d.pgm");
    // A click closes the menu, so the list has to be opened again to be read.
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(frame()->MDIGetActive(), first);
    EXPECT_EQ(ShowWindowList(menu), (std::vector<WindowEntry>{{"&1 r&&d.pgm", true}, {"&2 grey.pgm", false}}));
    menu->hide();

    // A second view is numbered by its frame; a minimised frame chosen comes back.
    Command(gui::ID_WINDOW_NEW);
    // The first document was active, so it gets the second view. Its frame is third in order of
    // creation, behind the other document.
    EXPECT_EQ(ShowWindowList(menu), (std::vector<WindowEntry>{{"&1 r&&d.pgm:1", false},
                                                              {"&2 grey.pgm", false},
                                                              {"&3 r&&d.pgm:2", true}}));
    menu->hide();
    children()[1]->showMinimized();
    // Called only to open the menu for the click; its result is not needed.
    ShowWindowList(menu);
    ClickEntry(menu, "&2 grey.pgm");
    EXPECT_EQ(frame()->MDIGetActive(), children()[1]);
    EXPECT_FALSE(children()[1]->isMinimized());

    // Without child frames the list goes with them.
    Command(gui::ID_FILE_CLOSE);
    // Two closes are enough for three frames, because closing a document takes all its frames with
    // it.
    Command(gui::ID_FILE_CLOSE);
    EXPECT_TRUE(children().empty());
}

TEST_F(GuiTest, WindowMenuOffersMoreWindowsPastNine) {
    ASSERT_TRUE(Start({QString::fromStdString(WriteGrey("grey.pgm", 20, 20))}));
    // Nine more views make ten frames, one more than the menu has numbered places for.
    for (int i = 0; i < 9; ++i) Command(gui::ID_WINDOW_NEW);
    ASSERT_EQ(children().size(), 10u);
    QMenu* menu = WindowMenu(frame());
    ASSERT_NE(menu, nullptr);
    // The active tenth frame takes the ninth place.
    std::vector<WindowEntry> expected;
    // Both %1 marks take the same number, so the first entry is "&1 grey.pgm:1".
    for (int i = 1; i <= 8; ++i) expected.push_back({QStringLiteral("&%1 grey.pgm:%1").arg(i), false});
    expected.push_back({"&9 grey.pgm:10", true});
    expected.push_back({"&More Windows...", false});
    EXPECT_EQ(ShowWindowList(menu), expected);

    // The dialog lists every frame, the active one selected; OK activates the
    // selection, Cancel nothing.
    for (const bool accept : {false, true}) {
        QStringList titles;
        int current = -1;
        // Queued before the click, because the click does not return until the dialog is closed.
        // The timer fires inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<QDialog*>(QApplication::activeModalWidget());
            auto* list = dialog ? dialog->findChild<QListWidget*>() : nullptr;
            if (!list) return;  // nothing to close: the test fails below
            for (int row = 0; row < list->count(); ++row) titles << list->item(row)->text();
            // Read before the selection is moved: row 9, counted from zero, is the active tenth
            // frame.
            current = list->currentRow();
            // Set for Cancel too, which must ignore it and leave the tenth frame active.
            list->setCurrentRow(3);
            dialog->done(accept ? QDialog::Accepted : QDialog::Rejected);
        });
        ClickEntry(menu, "&More Windows...");
        ASSERT_EQ(titles.size(), 10) << accept;
        EXPECT_EQ(titles[3], "grey.pgm:4");
        EXPECT_EQ(current, 9);
        EXPECT_EQ(frame()->MDIGetActive(), children()[accept ? 3 : 9]) << accept;
        // Choosing the entry closed the menu, and the next pass needs it open to click in.
        if (!accept) ShowWindowList(menu);
    }
    // The fourth frame is active and has a numbered place of its own, so the check mark moves
    // there.
    EXPECT_EQ(ShowWindowList(menu).at(3), (WindowEntry{"&4 grey.pgm:4", true}));
    menu->hide();
}

TEST_F(GuiTest, AcceleratorsAndAboutBoxReachTheirCommands) {
    ASSERT_TRUE(Start());
    frame()->activateWindow();
    // Shortcuts work only in the active window, so it is made active before the key is sent.
    QApplication::setActiveWindow(frame());
    QTest::keyClick(frame(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(children().size(), 1u);  // Ctrl+N: a new empty document

    QString caption;
    QStringList texts;
    // Set up before the command, which returns only when the box has been closed.
    QTimer::singleShot(0, [&] {
        QWidget* about = QApplication::activeModalWidget();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Used when there is no modal widget: a visible top-level dialog is taken as the box
            // instead.
            if (!about && w->isVisible() && dynamic_cast<QDialog*>(w)) about = w;
        }
        if (!about) return;  // nothing to close: the test fails below
        caption = about->windowTitle();
        for (QLabel* label : about->findChildren<QLabel*>()) texts << label->text();
        // Ends the dialog, which lets the waiting command return and the checks below run.
        dynamic_cast<QDialog*>(about)->done(QDialog::Accepted);
    });
    Command(gui::ID_APP_ABOUT);
    EXPECT_EQ(caption, "About Carvex");
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], "Tandor");
}
