// The image view and document: seed painting with mouse events, seed marks,
// GraphCut, Save Current Image, Window/Center.

#include "gui_fixture.h"

#include "myimage.h"
#include "segmentation.h"
#include "windcentdlg.h"

#include "pixmill/dib.h"

#include <QImage>
#include <QPrinter>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QDialog>

namespace {

// PointList counts from 1, so the loop runs up to and including GetCount(). The points keep their
// list order, which lets a test compare two whole lists with one EXPECT_EQ; an empty list gives an
// empty vector.
std::vector<Point> Seeds(const PointList& list) {
    std::vector<Point> points;
    for (std::uint32_t i = 1; i <= list.GetCount(); ++i) points.push_back(list.Get(i));
    return points;
}

// A move with the given buttons held, as the window system delivers it.
QRgb PixelAt(CCarvexView* view, QPoint point) {
    // The colour is read from the painted viewport, not from the document's samples, so zoom, grey
    // table and seed marks all count. EXPECT stands here because ASSERT needs a function that
    // returns void. The sizes streamed after it are printed only when the point lies outside the
    // grabbed image.
    const QImage image = view->viewport()->grab().toImage();
    EXPECT_TRUE(image.rect().contains(point)) << image.width() << "x" << image.height() << " "
                                              << view->viewport()->width() << "x" << view->viewport()->height()
                                              << " view " << view->width() << "x" << view->height() << " total "
                                              << view->GetTotalSize().width() << " frame "
                                              << view->GetParentFrame()->width() << "x"
                                              << view->GetParentFrame()->height();
    return image.pixel(point);
}

}  // namespace

// Each test calls Open before it touches view, doc, viewport or engine(), since the pointers are
// null until then. The fixture only observes these objects and deletes none of them.
class ViewTest : public GuiTest {
protected:
    // ASSERT macros can only be used in a function returning void, so the results are handed over
    // through the members.
    void Open(const std::string& path) {
        ASSERT_TRUE(Start({QString::fromStdString(path)}));
        view = activeView();
        doc = activeDocument();
        ASSERT_NE(view, nullptr);
        viewport = view->viewport();
    }
    // Goes through doc on every call, so it needs a successful Open first.
    Segmentation& engine() { return *doc->segmentation; }

    CCarvexView* view = nullptr;
    CCarvexDoc* doc = nullptr;
    QWidget* viewport = nullptr;
};

// Painting hangs on mouse moves with a button held, not on the press. The brush is a 7 by 7 square
// around the cursor: at (50, 40) it covers x 47 to 53 and y 37 to 43, so one move adds 7 * 7 = 49
// seeds.
TEST_F(ViewTest, ClickPaintsNothingAndEachDragMovePaintsTheBrush) {
    Open(WriteGrey("grey.pgm", 100, 80));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_EQ(engine().objectSeeds.GetCount(), 0u);
    EXPECT_FALSE(view->leftDown);

    // The press and the following move share one point, so a drag of no distance must paint as
    // well.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(50, 40));
    MoveMouse(viewport, QPoint(50, 40), Qt::LeftButton);
    ASSERT_EQ(engine().objectSeeds.GetCount(), 49u);
    // x offset outer, y offset inner.
    EXPECT_EQ(engine().objectSeeds.Get(1), Point(47, 37));
    EXPECT_EQ(engine().objectSeeds.Get(2), Point(47, 38));
    EXPECT_EQ(engine().objectSeeds.Get(49), Point(53, 43));
    MoveMouse(viewport, QPoint(50, 40), Qt::LeftButton);
    EXPECT_EQ(engine().objectSeeds.GetCount(), 98u);  // repeats are kept
    // Dragged off the view, the cursor paints nothing, not even the brush's reach.
    MoveMouse(viewport, QPoint(-2, 40), Qt::LeftButton);
    MoveMouse(viewport, QPoint(50, viewport->height() + 1), Qt::LeftButton);
    // Neither move added a seed, although at x = -2 the brush would still reach column 1 (-2 + 3 =
    // 1). The cursor position itself decides, before single brush pixels are looked at.
    EXPECT_EQ(engine().objectSeeds.GetCount(), 98u);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(50, 40));
    // The left button is up again, so this move must leave the list as it was.
    MoveMouse(viewport, QPoint(60, 40), Qt::NoButton);
    EXPECT_EQ(engine().objectSeeds.GetCount(), 98u);

    // The top-left pixel: only offsets 0..3 land inside; right button paints background.
    QTest::mousePress(viewport, Qt::RightButton, {}, QPoint(0, 0));
    MoveMouse(viewport, QPoint(0, 0), Qt::RightButton);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, QPoint(0, 0));
    // Columns 0 to 3 times rows 0 to 3 give 4 * 4 = 16 seeds. Brush pixels off the image are
    // dropped, not pulled to the edge, or the count would be 49 here too.
    ASSERT_EQ(engine().backgroundSeeds.GetCount(), 16u);
    EXPECT_EQ(engine().backgroundSeeds.Get(1), Point(0, 0));
    EXPECT_EQ(engine().backgroundSeeds.Get(16), Point(3, 3));
    EXPECT_EQ(engine().objectSeeds.GetCount(), 98u);
}

// The cursor is divided by the zoom in whole numbers, so (41, 60) at zoom 2 becomes image pixel
// (20, 30). The brush is laid around that pixel in image units and keeps its 49 seeds when zoomed.
TEST_F(ViewTest, BothButtonsPaintBothListsAndZoomDividesTheCursor) {
    Open(WriteGrey("grey.pgm", 100, 80));
    Command(ID_ZOOM_X2);
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(41, 60));
    QTest::mousePress(viewport, Qt::RightButton, {}, QPoint(41, 60));
    // A single move reports both buttons as held and has to feed both lists.
    MoveMouse(viewport, QPoint(41, 60), Qt::LeftButton | Qt::RightButton);
    const std::vector<Point> object = Seeds(engine().objectSeeds);
    ASSERT_EQ(object.size(), 49u);
    EXPECT_EQ(object.front(), Point(17, 27));
    // With 7 seeds to a column, index 24 is 3 * 7 + 3, the fourth row of the fourth column.
    EXPECT_EQ(object[24], Point(20, 30));  // the centre
    EXPECT_EQ(object.back(), Point(23, 33));
    EXPECT_EQ(Seeds(engine().backgroundSeeds), object);
}

// The seeds go straight into the engine in image coordinates, without the mouse, and the test
// looks for them at zoom times those coordinates in the grabbed viewport.
TEST_F(ViewTest, SeedMarksAreDrawnAtTheirViewPoints) {
    Open(WriteGrey("grey.pgm", 100, 80, 100));
    engine().AddSeed(Point(10, 20), SEED_OBJECT);
    engine().AddSeed(Point(30, 5), SEED_BACKGROUND);
    const QRgb red = qRgb(255, 0, 0);
    const QRgb green = qRgb(0, 255, 0);
    const QRgb grey = qRgb(99, 99, 99);  // 100 through the table: 100 * 255 / 256
    for (int zoom : {1, 2, 4}) {
        // The command id is computed from the zoom, so the ids for zoom 2 and 4 must lie 1 and 3
        // above ID_ZOOM_X1.
        Command(ID_ZOOM_X1 + zoom - 1);
        const QImage shown = viewport->grab().toImage();
        const QPoint q(10 * zoom, 20 * zoom);
        EXPECT_EQ(shown.pixel(q), red) << zoom;
        EXPECT_EQ(shown.pixel(q - QPoint(1, 1)), red) << zoom;
        // The mark covers the point one up and left of the seed but not the one three down and
        // right. At zoom 4 that grey point still belongs to the seed's own image pixel (x 40 to
        // 43), so the mark does not grow to fill the enlarged pixel.
        EXPECT_EQ(shown.pixel(q + QPoint(3, 3)), grey) << zoom;
        const QPoint b(30 * zoom, 5 * zoom);
        EXPECT_EQ(shown.pixel(b), green) << zoom;
        // Halving gives image pixel (30, 30) at every zoom, which is clear of both marks.
        EXPECT_EQ(shown.pixel(QPoint(60 * zoom, 60 * zoom) / 2), grey) << zoom;
    }
}

// Runs the cut twice on the same seeds and compares the files byte for byte, then reads the result
// back. In between it checks the status text, the dimmed display and the shortcut that hides it.
TEST_F(ViewTest, GraphCutWritesTheSameResultEveryRunAndShowsIt) {
    Open(WriteColourWithCompanion("rose", 40, 30));
    // Places four object seeds, at x = 2, 5, 8 and 11.
    for (int x = 2; x < 12; x += 3) engine().AddSeed(Point(x, 5), SEED_OBJECT);
    engine().AddSeed(Point(35, 25), SEED_BACKGROUND);
    // Grabbed after the seeds are added, so their marks are in this picture too and the later
    // comparison of whole images can be exact.
    const QImage before = viewport->grab().toImage();

    Command(ID_EDIT_GRAPHCUT);
    const std::string result = dir.file("Tandor.bmp");
    ASSERT_TRUE(std::filesystem::exists(result));
    EXPECT_TRUE(recorder->messages().empty());
    const auto first = testing_support::ReadBytes(result);
    EXPECT_NE(frame()->GetMessageText().indexOf("Tandor.bmp"), -1) << frame()->GetMessageText().toStdString();
    EXPECT_NE(frame()->GetMessageText().indexOf(" of 4 regions object, "), -1) << frame()->GetMessageText().toStdString();
    EXPECT_NE(frame()->GetMessageText().indexOf(" ms"), -1);
    // The cut uses the seeds without clearing them, which the second run below depends on.
    EXPECT_EQ(engine().objectSeeds.GetCount(), 4u);
    // The result is shown: the background quarter dimmed, the object as it was.
    EXPECT_TRUE(State(ID_VIEW_RESULT).checked());
    const QImage shown = viewport->grab().toImage();
    EXPECT_EQ(shown.pixel(8, 8), before.pixel(8, 8)) << "an object pixel";
    // Dimming is judged loosely: red plus green must fall below two thirds of their earlier sum,
    // whatever the exact factor.
    EXPECT_LT(qRed(shown.pixel(35, 20)) + qGreen(shown.pixel(35, 20)), (qRed(before.pixel(35, 20)) + qGreen(before.pixel(35, 20))) * 2 / 3)
        << "a background pixel";
    // Ctrl+R hides it again.
    frame()->activateWindow();
    // Qt delivers window shortcuts only to the active window, so the key press has to wait until
    // activation has really happened.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame()));
    QTest::keyClick(viewport, Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(State(ID_VIEW_RESULT).checked());
    EXPECT_EQ(viewport->grab().toImage(), before);

    // With the first file gone, the bytes compared next can only come from the second run.
    std::filesystem::remove(result);
    Command(ID_EDIT_GRAPHCUT);
    EXPECT_EQ(testing_support::ReadBytes(result), first);
    // Object regions keep the image's colours, the rest is white.
    CImage written;
    ASSERT_EQ(written.ReadImage(result.c_str()), 1);
    // A colour row holds three samples per pixel, so 3 * 2 is the first sample of column 2. That
    // pixel, (2, 5), carries an object seed, while (35, 25) below is the background seed.
    EXPECT_EQ(written.data[5][3 * 2], doc->image->data[5][3 * 2]);
    EXPECT_EQ(written.data[25][3 * 35], 255.0f);
}

TEST_F(ViewTest, UnreadableCompanionSaysSoAndWritesNothing) {
    Open(WriteColourWithCompanion("broken", 20, 10, false));
    // The companion is looked for beside the image, under the image's base name with _s.bmp added.
    // Here the file is there but is no bitmap.
    testing_support::WriteText(dir.file("broken_s.bmp"), "not a bitmap");
    engine().AddSeed(Point(2, 2), SEED_OBJECT);
    Command(ID_EDIT_GRAPHCUT);
    // This has to be an ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(recorder->messages().empty());
    EXPECT_EQ(recorder->messages().back(),
              "Can't open image " + dir.file("broken_s.bmp") + " \n(it might be a type problem)");
    EXPECT_FALSE(std::filesystem::exists(dir.file("Tandor.bmp")));
    // A failed cut leaves the user's seeds in place.
    EXPECT_EQ(engine().objectSeeds.GetCount(), 1u);
}

// Save Current Image and the ordinary Save must behave alike: both write the display to the base
// name plus _res.ppm, and the opened file keeps its bytes.
TEST_F(ViewTest, SaveCurrentImageWritesTheDisplayBesideAndNeverTheOpenedFile) {
    const std::string path = WriteGrey("scan.pgm", 6, 4, 200);
    const auto original = testing_support::ReadBytes(path);
    Open(path);
    // The braces turn both ids into int, as a loop over a braced list needs one element type.
    for (int id : {int{ID_FILE_SAVECURRENTIMAGE}, int{gui::ID_FILE_SAVE}}) {
        // Removes the file of the previous round, so that each command has to write its own.
        std::filesystem::remove(dir.file("scan_res.ppm"));
        Command(id);
        CImage saved;
        ASSERT_EQ(saved.ReadImage(dir.file("scan_res.ppm").c_str()), 1) << id;
        EXPECT_EQ(saved.color, COLOR_RGB);
        // Row 3, column 5 is the last pixel of the 6 by 4 image. 200 * 255 / 256 is 199.2, cut to
        // 199.
        EXPECT_EQ(saved.data[3][3 * 5], 199.0f);  // 200 * 255 / 256
        EXPECT_EQ(testing_support::ReadBytes(path), original);
    }
    // A folder that cannot be written: the message, nothing else.
    std::filesystem::remove(dir.file("scan_res.ppm"));
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    Command(ID_FILE_SAVECURRENTIMAGE);
    // Write permission comes back before any check, since a failing ASSERT would leave the test
    // with the folder still locked.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    if (!std::filesystem::exists(dir.file("scan_res.ppm"))) {  // root writes anyway
        ASSERT_FALSE(recorder->messages().empty());
        EXPECT_EQ(recorder->messages().back(), "Couldn't write image " + dir.file("scan_res.ppm") + " \n(permission denied)");
    }
}

TEST_F(ViewTest, SaveCurrentImageOfAColourPpmGivesBackItsBytes) {
    // The display shows a colour image's own bytes, so the saved PPM is the
    // opened one byte for byte: red, green and blue in their places.
    const std::string path = WriteColourWithCompanion("rose", 9, 5, false);
    Open(path);
    Command(ID_FILE_SAVECURRENTIMAGE);
    // Whole files are compared, so the header has to match as well as the samples.
    EXPECT_EQ(testing_support::ReadBytes(dir.file("rose_res.ppm")), testing_support::ReadBytes(path));
}

TEST_F(ViewTest, WindowCenterRefusesColourImages) {
    Open(WriteColourWithCompanion("rose", 8, 8, false));
    Command(ID_IMAGE_WINDOWCENTER);
    ASSERT_EQ(recorder->messages().size(), 1u);
    EXPECT_EQ(recorder->messages()[0], "Window Center cannot be changed for color images");
    EXPECT_FALSE(view->windowCenterDialog->IsWindowOpen());
    // A grey image of another sample type gets the other message.
    doc->image->color = COLOR_GREY;
    doc->image->type = PIXEL_FLOAT;
    Command(ID_IMAGE_WINDOWCENTER);
    ASSERT_EQ(recorder->messages().size(), 2u);
    EXPECT_EQ(recorder->messages()[1], "Window Center can only be changed for byte and short images");
}

// Follows the dialog through opening, a repeated command, Cancel, OK and reopening. The trackbars
// hold positions, not document values: a window of 256 shows as 255, the end of its range.
TEST_F(ViewTest, WindowCenterDialogOpensAtDocumentValuesAndApplies) {
    Open(WriteGrey("grey.pgm", 20, 10, 100));
    WindCentDlg& dialog = *view->windowCenterDialog;
    Command(ID_IMAGE_WINDOWCENTER);
    ASSERT_TRUE(dialog.IsWindowOpen());
    EXPECT_EQ(dialog.windowTitle(), "Window Center");
    EXPECT_EQ(dialog.centerSlider.GetPos(), 128);
    EXPECT_EQ(dialog.windowSlider.GetPos(), 255);
    EXPECT_EQ(dialog.centerSlider.GetRangeMin(), 0);
    EXPECT_EQ(dialog.centerSlider.GetRangeMax(), 254);
    EXPECT_EQ(dialog.windowSlider.GetRangeMin(), 1);
    EXPECT_EQ(dialog.windowSlider.GetRangeMax(), 255);
    EXPECT_EQ(view->heldCenter, 128);
    EXPECT_EQ(view->heldWindow, 256);

    // A second command while open opens nothing new and leaves the trackbars.
    dialog.centerSlider.SetPos(100);
    Command(ID_IMAGE_WINDOWCENTER);
    EXPECT_EQ(dialog.centerSlider.GetPos(), 100);

    // Cancel closes without applying.
    QTest::mouseClick(dynamic_cast<QWidget*>(dialog.GetDlgItem(gui::IDCANCEL)), Qt::LeftButton);
    EXPECT_FALSE(dialog.IsWindowOpen());
    EXPECT_EQ(doc->window, 256);

    // OK applies: a window of 50 around 100 stretches 75..125 over 0..255.
    Command(ID_IMAGE_WINDOWCENTER);
    // The 100 set before Cancel is gone, because opening reloads the trackbars from the document.
    EXPECT_EQ(dialog.centerSlider.GetPos(), 128);
    dialog.centerSlider.SetPos(100);
    dialog.windowSlider.SetPos(50);
    QTest::mouseClick(dynamic_cast<QWidget*>(dialog.GetDlgItem(gui::IDOK)), Qt::LeftButton);
    EXPECT_FALSE(dialog.IsWindowOpen());
    EXPECT_EQ(doc->center, 100);
    EXPECT_EQ(doc->window, 50);
    EXPECT_EQ(doc->greyTable[75], 0);
    // The window starts at 100 - 25 = 75, so entry 100 is 25 * 255 / 50 = 127.5, cut to 127, and
    // entry 124 is 49 * 255 / 50 = 249.9, cut to 249.
    EXPECT_EQ(doc->greyTable[100], 127);
    EXPECT_EQ(doc->greyTable[124], 249);
    EXPECT_EQ(doc->greyTable[200], 255);
    EXPECT_EQ(PixelAt(view, QPoint(5, 5)), qRgb(127, 127, 127));

    // Opening again shows the values now in force.
    Command(ID_IMAGE_WINDOWCENTER);
    EXPECT_EQ(dialog.centerSlider.GetPos(), 100);
    EXPECT_EQ(dialog.windowSlider.GetPos(), 50);
}

// The largest centre, 4095, must stop at position 254 and the smallest window at 1, the ends of
// the ranges that the dialog test checks.
TEST(WindowCenterScaleTest, TrackbarPositionsAreFractionsOfTheSampleRange) {
    const struct {
        int tableSize, window, center, windowPosition, centerPosition;
    } cases[] = {
        {256, 256, 128, 255, 128},   // an 8-bit image after opening
        {4096, 4096, 2048, 255, 128},  // a 16-bit image after opening
        {256, 50, 100, 50, 100},
        {4096, 1, 0, 1, 0},
        {4096, 4096, 4095, 255, 254},
    };
    for (const auto& c : cases) {
        const WindowCenterScale scale{c.tableSize};
        EXPECT_EQ(scale.WindowToPosition(c.window), c.windowPosition) << c.tableSize << " " << c.window;
        EXPECT_EQ(scale.CenterToPosition(c.center), c.centerPosition) << c.tableSize << " " << c.center;
    }
    // The values after opening come back unchanged from their positions.
    for (int size : {256, 4096}) {
        const WindowCenterScale scale{size};
        // Without an exact way back, pressing OK on an untouched dialog would alter the display:
        // 4096 goes to 255 and must return as 4096.
        EXPECT_EQ(scale.PositionToWindow(scale.WindowToPosition(size)), size);
        EXPECT_EQ(scale.PositionToCenter(scale.CenterToPosition(size / 2)), size / 2);
    }
}

TEST_F(ViewTest, PrintingDrawsThePage) {
    Open(WriteGrey("grey.pgm", 30, 20));
    QPrinter printer(QPrinter::ScreenResolution);
    // PDF output goes to a file, so the test needs no printer.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.file("page.pdf")));
    ASSERT_TRUE(view->PrintTo(printer));
    // A coarse check that something was written; it says nothing about how the page looks.
    EXPECT_GT(std::filesystem::file_size(dir.file("page.pdf")), 500u);
}

// Samples of 1000 do not fit a table of 256 entries, so this type gets 4096. The last entry is
// 4095 * 255 / 4096 = 254.9, cut to 254.
TEST_F(ViewTest, SixteenBitImageGetsTheWideTableAndOkKeepsItsDisplay) {
    CImage deep(10, 12, COLOR_GREY, FORMAT_MPJ, PIXEL_INT16);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 12; ++c) deep.data[r][c] = 1000.0f;
    const std::string path = dir.file("deep.mpj");
    ASSERT_EQ(deep.WriteImage(path.c_str()), 1);
    Open(path);
    ASSERT_EQ(doc->image->type, PIXEL_INT16);
    EXPECT_EQ(doc->GreyTableSize(), 4096);
    EXPECT_EQ(doc->window, 4096);
    EXPECT_EQ(doc->center, 2048);
    EXPECT_EQ(doc->greyTable[4095], 254);
    const QRgb shown = PixelAt(view, QPoint(3, 3));
    EXPECT_EQ(shown, qRgb(62, 62, 62));  // 1000 * 255 / 4096

    WindCentDlg& dialog = *view->windowCenterDialog;
    Command(ID_IMAGE_WINDOWCENTER);
    EXPECT_EQ(dialog.centerSlider.GetPos(), 128);
    EXPECT_EQ(dialog.windowSlider.GetPos(), 255);
    // OK is pressed with the trackbars untouched, so positions 255 and 128 must turn back into
    // 4096 and 2048.
    QTest::mouseClick(dynamic_cast<QWidget*>(dialog.GetDlgItem(gui::IDOK)), Qt::LeftButton);
    EXPECT_EQ(doc->window, 4096);
    EXPECT_EQ(doc->center, 2048);
    EXPECT_EQ(PixelAt(view, QPoint(3, 3)), shown);
}

TEST_F(ViewTest, PrintPreviewAndPrintSetupOpenTheirDialogs) {
    Open(WriteGrey("grey.pgm", 30, 20));
    for (int id : {int{gui::ID_FILE_PRINT_PREVIEW}, int{gui::ID_FILE_PRINT_SETUP}}) {
        QString shown;
        // The timer is armed before the command because the dialog runs its event loop inside
        // Command. The callback fires in that loop, notes the dialog's class name and rejects it,
        // which lets Command return with shown filled in.
        QTimer::singleShot(50, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = dynamic_cast<QDialog*>(w); dialog && dialog->isVisible()) {
                    shown = dialog->metaObject()->className();
                    dialog->reject();
                }
            }
        });
        Command(id);
        EXPECT_FALSE(shown.isEmpty()) << id;
    }
}
