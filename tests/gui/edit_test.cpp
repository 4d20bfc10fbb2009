// Correcting seeds: strokes joined up, undone and redone, erased, cleared;
// the brush size; the status panes; zoom out, fit and the wheel; drops and
// the remembered window geometry.

#include "gui_fixture.h"

#include "segmentation.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <set>

namespace {

// Drops order and repeats, so it answers only whether a pixel was painted. Points keeps both, so
// equal lists there mean that undo restored the very same sequence.
std::set<std::pair<int, int>> Pixels(const PointList& list) {
    std::set<std::pair<int, int>> pixels;
    for (const Point& p : list) pixels.insert({p.x, p.y});
    return pixels;
}

// Seeds as "x,y" text, so that a failure shows where the lists part.
std::vector<std::string> Points(const PointList& list) {
    std::vector<std::string> points;
    for (const Point& p : list) points.push_back(std::to_string(p.x) + "," + std::to_string(p.y));
    return points;
}

}  // namespace

// The pointers are borrowed from the running program and hold only while that run and its window
// last.
class EditTest : public GuiTest {
protected:
    // Returns void because the ASSERT macros leave by a plain return. The view and document are
    // looked up after Start, which creates them by opening the file.
    void Open(const std::string& path) {
        ASSERT_TRUE(Start({QString::fromStdString(path)}));
        view = activeView();
        doc = activeDocument();
        ASSERT_NE(view, nullptr);
        viewport = view->viewport();
        // Shortcuts go to the active window only.
        frame()->activateWindow();
        // Activation is asynchronous, so later key clicks depend on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame()));
        viewport->setFocus();
    }
    Segmentation& engine() { return *doc->segmentation; }
    QString Pane(int id) {
        gui::CStatusBar* bar = frame()->GetStatusBar();
        return bar->GetPaneText(bar->CommandToIndex(id));
    }

    CCarvexView* view = nullptr;
    CCarvexDoc* doc = nullptr;
    QWidget* viewport = nullptr;
};

TEST_F(EditTest, FastDragLeavesNoGapAtAnyZoom) {
    Open(WriteGrey("grey.pgm", 120, 60));
    for (int zoom : {1, 2, 4}) {
        Command(ID_EDIT_CLEARSEEDS);
        // The zoom ids are consecutive. On the first pass the view is already at 1, and Command
        // still asserts that the greyed item is routed.
        Command(ID_ZOOM_X1 + zoom - 1);
        // Two moves far apart: the 7 x 7 brush sweeps the whole band between them.
        Drag(viewport, Qt::LeftButton, {QPoint(5, 10) * zoom, QPoint(105, 40) * zoom / 4 * 4});
        const auto pixels = Pixels(engine().objectSeeds);
        // The end is cut to a multiple of 4 in view pixels, then divided by the zoom. At zoom 1,
        // 105 / 4 * 4 gives 104; at zoom 4, 420 stays and gives image column 105.
        const int endX = 105 * zoom / 4 * 4 / zoom;
        const int endY = 40 * zoom / 4 * 4 / zoom;
        // At zoom 1 the line runs from (5, 10) to (104, 40), so x 54 gives 10 + 30 * 49 / 99 = 24.
        for (int x = 5; x <= endX; ++x) {
            // The line's row at x, give or take the rounding of the digital line.
            const int y = 10 + (endY - 10) * (x - 5) / std::max(1, endX - 5);
            EXPECT_TRUE(pixels.count({x, y})) << "zoom " << zoom << " x " << x << " y " << y;
            // The brush reaches 3 rows either side of its centre; testing 2 leaves one row for
            // rounding.
            EXPECT_TRUE(pixels.count({x, y - 2}) && pixels.count({x, y + 2})) << "zoom " << zoom << " x " << x;
        }
        EXPECT_FALSE(pixels.count({5, 5}));  // outside the brush's reach of the line
    }
    // The first move of a drag is the brush alone, and a move to the same place stamps it again.
    Command(ID_EDIT_CLEARSEEDS);
    Command(ID_ZOOM_X1);
    Drag(viewport, Qt::LeftButton, {QPoint(50, 30), QPoint(50, 30)});
    // Two moves of 49 pixels make 98: the list keeps repeated points, and the press and release
    // add none.
    EXPECT_EQ(engine().objectSeeds.GetCount(), 98u);
}

TEST_F(EditTest, UndoRedoEraseAndClearWorkStrokeByStroke) {
    Open(WriteGrey("grey.pgm", 100, 80));
    EXPECT_FALSE(State(gui::ID_EDIT_UNDO).enabled());
    // Strokes one and three go to the object list, stroke two to the background list. A copy is
    // taken after each, for the undo steps to be checked against.
    Drag(viewport, Qt::LeftButton, {QPoint(20, 20), QPoint(40, 20)});
    const auto firstObject = Points(engine().objectSeeds);
    Drag(viewport, Qt::RightButton, {QPoint(70, 60), QPoint(70, 70)});
    const auto background = Points(engine().backgroundSeeds);
    ASSERT_FALSE(background.empty());
    Drag(viewport, Qt::LeftButton, {QPoint(20, 50), QPoint(30, 50)});
    const auto allObject = Points(engine().objectSeeds);
    ASSERT_GT(allObject.size(), firstObject.size());

    // Ctrl+Z takes back the last stroke only; Ctrl+Shift+Z and Ctrl+Y bring it again.
    ASSERT_TRUE(State(gui::ID_EDIT_UNDO).enabled());
    QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Points(engine().objectSeeds), firstObject);
    EXPECT_EQ(Points(engine().backgroundSeeds), background);
    QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Points(engine().objectSeeds), allObject);
    QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier);
    // With stroke three redone, these two undos take back three and then two: both lists share one
    // history, in drawing order.
    QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Points(engine().objectSeeds), firstObject);
    EXPECT_TRUE(engine().backgroundSeeds.IsEmpty());
    // Only stroke two comes back. Stroke three still waits for redo, which gives the later check
    // of the ended redo chain its meaning.
    QTest::keyClick(viewport, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Points(engine().backgroundSeeds), background);

    // Shift with either button erases under the brush, both labels, as one stroke.
    Drag(viewport, Qt::RightButton, {QPoint(20, 20), QPoint(25, 20)}, Qt::ShiftModifier);
    // The eraser's centre went from x 20 to 25 on row 20, so with a reach of 3 it cleared x 17 to
    // 28 and y 17 to 23. That takes (25, 22) and spares (40, 20).
    const auto erased = Pixels(engine().objectSeeds);
    EXPECT_FALSE(erased.count({20, 20}));
    EXPECT_FALSE(erased.count({25, 22}));
    EXPECT_TRUE(erased.count({40, 20}));
    EXPECT_EQ(Points(engine().backgroundSeeds), background);
    EXPECT_FALSE(State(gui::ID_EDIT_REDO).enabled());  // a new edit ends the redo chain
    Command(gui::ID_EDIT_UNDO);
    EXPECT_EQ(Points(engine().objectSeeds), firstObject);
    // The menu's eraser mode does the same with a plain drag.
    Command(ID_EDIT_ERASER);
    EXPECT_TRUE(State(ID_EDIT_ERASER).checked());
    // The left button would paint object seeds, yet here it must remove background ones. Following
    // the path of stroke two leaves that list empty.
    Drag(viewport, Qt::LeftButton, {QPoint(70, 60), QPoint(70, 70)});
    EXPECT_TRUE(engine().backgroundSeeds.IsEmpty());
    Command(ID_EDIT_ERASER);
    // The undo comes after the mode is switched off and still restores the seeds, so switching the
    // eraser is no step in the history.
    Command(gui::ID_EDIT_UNDO);
    EXPECT_EQ(Points(engine().backgroundSeeds), background);

    // Clear Seeds empties both lists and is itself undone in one step.
    Command(ID_EDIT_CLEARSEEDS);
    EXPECT_TRUE(engine().objectSeeds.IsEmpty());
    EXPECT_TRUE(engine().backgroundSeeds.IsEmpty());
    EXPECT_FALSE(State(ID_EDIT_CLEARSEEDS).enabled());
    Command(gui::ID_EDIT_UNDO);
    EXPECT_EQ(Points(engine().objectSeeds), firstObject);
    EXPECT_EQ(Points(engine().backgroundSeeds), background);
    // Undone seeds disappear from the view as well.
    const QImage shown = viewport->grab().toImage();
    EXPECT_EQ(shown.pixel(40, 20), qRgb(255, 0, 0));
    // The clear and both erasings are already undone, so the next step back is stroke two; (70,
    // 65) is its middle.
    Command(gui::ID_EDIT_UNDO);
    EXPECT_NE(viewport->grab().toImage().pixel(70, 65), qRgb(0, 255, 0));
}

TEST_F(EditTest, BracketKeysStepTheBrushThroughOddSizes) {
    Open(WriteGrey("grey.pgm", 100, 80));
    EXPECT_EQ(view->BrushSize(), 7);
    EXPECT_EQ(Pane(ID_INDICATOR_BRUSH), "Brush 7");
    QTest::keyClick(viewport, Qt::Key_BracketRight);
    EXPECT_EQ(view->BrushSize(), 9);
    EXPECT_EQ(Pane(ID_INDICATOR_BRUSH), "Brush 9");
    // The size moves by 2 and stays odd, so the brush has a centre pixel. From 9, 27 presses reach
    // 63 and the other 13 must change nothing; on the way down 31 presses reach 1.
    for (int i = 0; i < 40; ++i) QTest::keyClick(viewport, Qt::Key_BracketRight);
    EXPECT_EQ(view->BrushSize(), 63);
    for (int i = 0; i < 40; ++i) QTest::keyClick(viewport, Qt::Key_BracketLeft);
    EXPECT_EQ(view->BrushSize(), 1);
    EXPECT_EQ(Pane(ID_INDICATOR_BRUSH), "Brush 1");
    Drag(viewport, Qt::LeftButton, {QPoint(50, 40)});
    EXPECT_EQ(Points(engine().objectSeeds), std::vector<std::string>{"50,40"});
    QTest::keyClick(viewport, Qt::Key_BracketRight);
    Drag(viewport, Qt::LeftButton, {QPoint(10, 10)});
    EXPECT_EQ(engine().objectSeeds.GetCount(), 1u + 9u);
}

TEST_F(EditTest, StatusPanesShowCursorPositionAndSample) {
    // Rows come before columns: the image is 20 high and 30 wide. Channels lie side by side in a
    // row, so pixel (12, 7) starts at data[7][36].
    CImage image(20, 30, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    image.data[7][3 * 12] = 10;
    image.data[7][3 * 12 + 1] = 200;
    image.data[7][3 * 12 + 2] = 33;
    const std::string path = dir.file("colour.ppm");
    ASSERT_EQ(image.WriteImage(path.c_str()), 1);
    Open(path);
    Command(ID_ZOOM_X2);
    // At zoom 2 the point (25, 15) halves to 12.5 and 7.5; the fractions are dropped, which gives
    // the pixel set above.
    MoveMouse(viewport, QPoint(25, 15), Qt::NoButton);
    EXPECT_EQ(Pane(ID_INDICATOR_POSITION), "x 12 y 7");
    EXPECT_EQ(Pane(ID_INDICATOR_SAMPLE), "10 200 33");
    // The lock-key panes keep their places.
    EXPECT_EQ(frame()->GetStatusBar()->CommandToIndex(gui::ID_INDICATOR_NUM), 2);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    EXPECT_EQ(Pane(ID_INDICATOR_POSITION), "");
}

TEST_F(EditTest, ZoomOutFitAndCtrlWheelKeepThePixelUnderTheCursor) {
    Open(WriteGrey("wide.pgm", 400, 200));
    Command(ID_ZOOM_HALF);
    EXPECT_EQ(view->GetTotalSize(), QSize(200, 100));
    EXPECT_TRUE(State(ID_ZOOM_HALF).checked());
    EXPECT_FALSE(State(ID_ZOOM_X1).checked());
    EXPECT_EQ(view->MapPoint(QPoint(101, 51), false), QPoint(202, 102));
    Drag(viewport, Qt::LeftButton, {QPoint(50, 50)});
    // Taken row by row, the centre of a 7 x 7 stamp is its 25th pixel: three full rows, three
    // pixels, then itself.
    EXPECT_EQ(engine().objectSeeds.Get(25), Point(100, 100));  // the brush's centre
    Command(ID_ZOOM_QUARTER);
    EXPECT_EQ(view->GetTotalSize(), QSize(100, 50));
    // The client area is the scaled image plus 4 pixels each way.
    EXPECT_EQ(view->GetParentFrame()->GetClientSize(), QSize(104, 54));

    // Ctrl+= and Ctrl+- step through the levels.
    QTest::keyClick(viewport, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(view->GetZoomLevel(), (ZoomLevel{1, 2}));
    QTest::keyClick(viewport, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(view->GetZoomLevel(), (ZoomLevel{1, 4}));

    // Ctrl+wheel about the cursor: the image pixel under it stays under it.
    Command(ID_ZOOM_X2);
    const QPoint cursor(120, 90);
    // The cursor is a viewport position. Adding the scroll offset makes it a point of the whole
    // scaled image, and the offset must be read again after the zoom because it changes.
    const QPoint before = view->MapPoint(cursor + view->GetScrollPosition(), false);
    // An angle delta of 120 is one wheel notch, which moves the zoom up one level.
    QWheelEvent wheel(QPointF(cursor), viewport->mapToGlobal(QPointF(cursor)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_EQ(view->zoom, 3);
    const QPoint after = view->MapPoint(cursor + view->GetScrollPosition(), false);
    // Unscrolled at zoom 2, x 120 is image column 60. At zoom 3 that column starts at 180, so the
    // view would have to scroll by 60 to hold it; one pixel is allowed for rounding.
    EXPECT_LE(std::abs(after.x() - before.x()), 1);
    EXPECT_LE(std::abs(after.y() - before.y()), 1);

    // Fit to Window shows the whole image inside the work area.
    Command(ID_ZOOM_FIT);
    const QSize work = frame()->mdiArea()->viewport()->size();
    EXPECT_LE(view->GetParentFrame()->width(), work.width());
    EXPECT_LE(view->GetTotalSize().width() + 4, view->GetParentFrame()->GetClientSize().width());
    EXPECT_LE(view->GetTotalSize().height() + 4, view->GetParentFrame()->GetClientSize().height());
}

TEST_F(EditTest, NoChildFrameIsLargerThanTheWorkArea) {
    Open(WriteGrey("huge.pgm", 2000, 1500));
    const QSize work = frame()->mdiArea()->viewport()->size();
    for (int id : {int{ID_ZOOM_X1}, int{ID_ZOOM_HALF}, int{ID_ZOOM_X4}}) {
        // The document opens at X1, so the first pass checks the frame as opening left it.
        if (id != ID_ZOOM_X1) Command(id);
        const QRect geometry = view->GetParentFrame()->geometry();
        // The right edge includes the frame's position, so a frame of fitting size that starts too
        // far over fails as well.
        EXPECT_LE(geometry.right(), work.width()) << id;
        EXPECT_LE(geometry.bottom(), work.height()) << id;
    }
}

TEST_F(EditTest, DroppedImageFilesOpenAndGeometryIsRemembered) {
    ASSERT_TRUE(Start());
    const std::string first = WriteGrey("dropped.pgm", 30, 20);
    const std::string second = WriteGrey("also.pgm", 10, 10);
    QMimeData data;
    // The events keep only a pointer to the data, which therefore has to outlive both of them.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(first)), QUrl::fromLocalFile(QString::fromStdString(second))});
    const QPoint centre = frame()->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame(), &drop);
    ASSERT_EQ(children().size(), 2u);
    EXPECT_EQ(children()[0]->windowTitle(), "dropped.pgm");

    frame()->setGeometry(QRect(40, 50, 640, 480));
    // The size is read back rather than assumed to be 640 x 480, and copied because Exit destroys
    // the frame.
    const QSize size = frame()->size();
    Exit();
    ASSERT_TRUE(Start());
    EXPECT_EQ(frame()->size(), size);
}

TEST_F(EditTest, OpenDialogOffersTheImageFormatsThenAllFiles) {
    ASSERT_TRUE(Start());
    QStringList filters;
    // Has to be set up before the command, which does not return until the dialog closes.
    // Rejecting it is also why no child frame may exist at the end.
    WhenDialogShows<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->reject();
    });
    Command(gui::ID_FILE_OPEN);
    ASSERT_GE(filters.size(), 3);
    EXPECT_TRUE(filters.front().startsWith("Images (")) << filters.front().toStdString();
    for (const char* pattern : {"*.pgm", "*.ppm", "*.bmp", "*.png", "*.tif", "*.jpg", "*.dcm"})
        EXPECT_TRUE(filters.front().contains(pattern)) << pattern;
    EXPECT_EQ(filters.back(), "All Files (*)");
    EXPECT_TRUE(children().empty());
}

TEST_F(EditTest, AboutShowsTheVersion) {
    ASSERT_TRUE(Start());
    QStringList texts;
    WhenDialogShows<QDialog>([&](QDialog* dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
        dialog->accept();
    });
    Command(gui::ID_APP_ABOUT);
    // The version macro is a string literal, joined to "Version " at compile time, so the label
    // must hold both in one piece.
    EXPECT_TRUE(texts.join(' ').contains("Version " TANDOR_VERSION)) << texts.join('|').toStdString();
}
