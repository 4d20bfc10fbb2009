// Cutting in the program: the result shown, live re-cuts equal to fresh cuts,
// regions made in memory, seeds saved for tandor-cut, the exports.

#include "gui_fixture.h"

#include "cut_session.h"
#include "segmentation.h"

#include "pixmill/image.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <random>

namespace {

// Types `path` into the file dialog that the next command opens, then Return.
// Looks for the dialog until it shows, however slow the machine.
void AnswerFileDialogWith(const std::string& path, int attempts = 400) {
    // The timer is started before the command runs, because a modal dialog holds the caller in its
    // own event loop; the timer fires inside that loop. With 25 ms between tries, 400 retries give
    // the dialog about 10 seconds.
    QTimer::singleShot(25, [path, attempts] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QWidget* focused = QApplication::focusWidget();
        // Keys go to whatever has the focus, so typing waits until a line edit inside the visible
        // dialog holds it.
        if (!dialog || !dialog->isVisible() || !qobject_cast<QLineEdit*>(focused) || !dialog->isAncestorOf(focused)) {
            // When the tries run out, a dialog that is still open is rejected, so its event loop
            // ends and the test can fail instead of hanging.
            if (attempts > 0) AnswerFileDialogWith(path, attempts - 1);
            else if (dialog) dialog->reject();
            return;
        }
        QTest::keyClicks(focused, QString::fromStdString(path));
        QTest::keyClick(focused, Qt::Key_Return);
    });
}

}  // namespace

// Fixture for cutting tests on a small block image. Open must run before the helpers that use
// view, doc or viewport, since it sets these pointers. It also zooms to 4, so mouse positions are
// image positions times 4: viewport point (40, 80) is column 10, row 20.
class CutTest : public GuiTest {
protected:
    // A 60 x 40 colour image of 6 x 4 blocks, each its own colour in the image
    // and a region of its own in the companion: an object on the left.
    std::string WriteBlocks(const std::string& name, bool companion = true) {
        CImage image(kRows, kCols, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
        CImage regions(kRows, kCols, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                const int bx = c / 10;
                const int by = r / 10;
                // The object is blocks 0 to 2 across and 1 to 3 down, that is columns 0 to 29 and
                // rows 10 to 39.
                const bool object = bx < 3 && by > 0;
                float* px = image.data[r] + 3 * c;
                // The background red varies from 30 to 34 inside a block, so a block is not one
                // flat colour there.
                px[0] = object ? 180.0f + 10.0f * static_cast<float>(bx) : 30.0f + static_cast<float>((c + r) % 5);
                px[1] = object ? 60.0f + 5.0f * static_cast<float>(by) : 90.0f;
                px[2] = object ? 40.0f : 170.0f + 8.0f * static_cast<float>(by);
                float* region = regions.data[r] + 3 * c;
                // 40 * bx and 60 * by differ for each of the 24 blocks and stay within 8 bits, at
                // most 200 and 180, so no two regions share a colour.
                region[0] = static_cast<float>(40 * bx);
                region[1] = static_cast<float>(60 * by);
                region[2] = 99.0f;
            }
        const std::string path = dir.file(name + ".ppm");
        EXPECT_EQ(image.WriteImage(path.c_str()), 1);
        if (companion) {
            // The companion lies beside the image under the same name plus _s.bmp, which is where
            // the program finds it.
            EXPECT_EQ(regions.WriteImage(dir.file(name + "_s.bmp").c_str()), 1);
        }
        return path;
    }

    void Open(const std::string& path) {
        ASSERT_TRUE(Start({QString::fromStdString(path)}));
        view = activeView();
        doc = activeDocument();
        ASSERT_NE(view, nullptr);
        viewport = view->viewport();
        Command(ID_ZOOM_X4);
        frame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame()));
        viewport->setFocus();
    }

    // A key as the user presses it, in the active main window.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        // Qt delivers shortcuts only in the active window, so the frame is activated before each
        // key.
        frame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame()));
        QTest::keyClick(viewport, key, modifiers);
    }

    // Lets a live re-cut finish and its result arrive.
    void WaitForCut() {
        // The wait keeps processing events while the cut runs, for at most 20 seconds. The extra
        // pass afterwards delivers a result that was still queued when Busy() turned false.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !doc->Cut()->Busy(); }, 20000));
        QCoreApplication::processEvents();
    }

    // The mask of a cut made from scratch on the document's seeds.
    std::vector<std::uint8_t> FreshMask() {
        std::string error;
        // Regions are read from the companion file again, so nothing is reused from the live
        // session. Without a companion the session is null and the mask returned is empty, which
        // cannot match a real one.
        auto session = CutSession::FromCompanionFile(*doc->image, doc->segmentedImageName, error);
        EXPECT_NE(session, nullptr) << error;
        return session ? session->Cut(doc->CurrentSeeds()).mask : std::vector<std::uint8_t>{};
    }

    // Tandor.bmp as the GraphCut stages write it, into `name`.
    std::vector<unsigned char> StagesResult(const std::string& name) {
        // A second engine gets the document's image and a copy of its seeds, then runs the stages
        // in their required order: regions and seed map first, then the cut, then the releases.
        // The file is read only after that.
        Segmentation engine(doc->image.get());
        for (const Point& p : doc->segmentation->objectSeeds) engine.AddSeed(p, SEED_OBJECT);
        for (const Point& p : doc->segmentation->backgroundSeeds) engine.AddSeed(p, SEED_BACKGROUND);
        engine.resultFileName = dir.file(name);
        // The weight is written out here while the program uses its own, so the two must stay the
        // same for the byte comparisons to hold.
        engine.smoothnessWeight = 20;
        EXPECT_TRUE(engine.OpenSegmentedImage(doc->segmentedImageName));
        engine.ExtractRegions();
        engine.PrepareSeedMap();
        engine.RunGraphCut();
        engine.ReleaseRegions();
        engine.ReleaseSeedMap();
        return testing_support::ReadBytes(dir.file(name));
    }

    void PaintObjectAndBackground() {
        // In image pixels the object stroke runs from (10, 20) to (25, 30), inside the object
        // blocks, and the background stroke from (50, 5) to (55, 35), inside the rightmost column
        // of blocks.
        Drag(viewport, Qt::LeftButton, {QPoint(40, 80), QPoint(100, 120)});
        Drag(viewport, Qt::RightButton, {QPoint(200, 20), QPoint(220, 140)});
    }

    static constexpr int kCols = 60;
    static constexpr int kRows = 40;
    CCarvexView* view = nullptr;
    CCarvexDoc* doc = nullptr;
    QWidget* viewport = nullptr;
};

TEST_F(CutTest, LiveReCutsEqualFreshCutsOnRandomStrokes) {
    Open(WriteBlocks("blocks"));
    EXPECT_FALSE(State(ID_EDIT_LIVEGRAPHCUT).checked());
    PaintObjectAndBackground();
    Command(ID_EDIT_GRAPHCUT);
    ASSERT_NE(doc->Cut()->Result(), nullptr);
    // The program's file must equal the staged one byte for byte before live cuts are compared
    // with anything.
    EXPECT_EQ(testing_support::ReadBytes(dir.file("Tandor.bmp")), StagesResult("stages.bmp"));
    // On by default once a first GraphCut has run.
    EXPECT_TRUE(State(ID_EDIT_LIVEGRAPHCUT).checked());

    // A fixed seed repeats the same strokes on each run of a build, so the step named in a failure
    // can be reached again.
    std::mt19937 random(20261225);
    // At zoom 4 the image covers 240 x 160 viewport pixels, so each random point falls on it.
    std::uniform_int_distribution<int> x(0, 4 * kCols - 1), y(0, 4 * kRows - 1), kind(0, 5);
    for (int step = 0; step < 24; ++step) {
        // Strokes of both kinds, erasing with Shift, Undo, Redo and a key that paints nothing are
        // mixed, so seeds are removed as well as added between cuts.
        switch (kind(random)) {
            case 0: Drag(viewport, Qt::LeftButton, {QPoint(x(random), y(random)), QPoint(x(random), y(random))}); break;
            case 1: Drag(viewport, Qt::RightButton, {QPoint(x(random), y(random)), QPoint(x(random), y(random))}); break;
            case 2:
                Drag(viewport, Qt::LeftButton, {QPoint(x(random), y(random)), QPoint(x(random), y(random))},
                     Qt::ShiftModifier);
                break;
            case 3: Key(Qt::Key_Z, Qt::ControlModifier); break;
            case 4: Key(Qt::Key_Y, Qt::ControlModifier); break;
            default: Key(Qt::Key_BracketRight); break;
        }
        // Every third edit lets its cut finish; the others are superseded by the next.
        if (step % 3 != 2) continue;
        WaitForCut();
        ASSERT_NE(doc->Cut()->Result(), nullptr);
        // Runs at steps 2, 5, 8 and so on up to 23. Comparing whole masks shows any state a
        // superseded cut left behind.
        EXPECT_EQ(doc->Cut()->Result()->mask, FreshMask()) << "step " << step;
    }
    WaitForCut();
    EXPECT_EQ(doc->Cut()->Result()->mask, FreshMask());
    // Live re-cuts never write the file; the command does, as the stages would.
    std::filesystem::remove(dir.file("Tandor.bmp"));
    // The file was removed just before, so a live cut that wrote it would make it appear again.
    Drag(viewport, Qt::LeftButton, {QPoint(30, 150), QPoint(60, 150)});
    WaitForCut();
    EXPECT_FALSE(std::filesystem::exists(dir.file("Tandor.bmp")));
    Command(ID_EDIT_GRAPHCUT);
    EXPECT_EQ(testing_support::ReadBytes(dir.file("Tandor.bmp")), StagesResult("stages.bmp"));
    EXPECT_NE(frame()->GetMessageText().indexOf(" regions object, "), -1) << frame()->GetMessageText().toStdString();
}

TEST_F(CutTest, SavedSeedsReplayHeadlessToTheSameBytes) {
    const std::string image = WriteBlocks("blocks");
    Open(image);
    PaintObjectAndBackground();
    // The erasing drag ends on the midpoint of the object stroke, (70, 100), so the saved seeds
    // must also record what was taken away.
    Drag(viewport, Qt::LeftButton, {QPoint(60, 100), QPoint(70, 100)}, Qt::ShiftModifier);  // an erased bit
    Command(ID_EDIT_GRAPHCUT);
    // These bytes are kept in memory because later cuts overwrite the same file.
    const auto program = testing_support::ReadBytes(dir.file("Tandor.bmp"));

    // BMP, which every build of tandor-cut reads.
    const std::string seeds = dir.file("seeds.bmp");
    // The answer is queued first, since the command does not return until its dialog closes.
    AnswerFileDialogWith(seeds);
    Command(ID_FILE_SAVESEEDS);
    ASSERT_TRUE(std::filesystem::exists(seeds));
    // The tool is handed just the image, the seed file and an output name. Equal bytes therefore
    // mean that the seed file carries the strokes and the erasure completely. The quotes keep
    // paths with spaces in one piece.
    const std::string command = std::string(TANDOR_BINARY_DIR) + "/tools/tandor-cut/tandor-cut '" + image + "' '" +
                                seeds + "' -o '" + dir.file("headless.bmp") + "' >/dev/null 2>&1";
    ASSERT_EQ(testing_support::Run(command), 0) << command;
    EXPECT_EQ(testing_support::ReadBytes(dir.file("headless.bmp")), program);

    // Opened again (as PNG too), the seeds cut the same; Undo brings back those before.
    app->askFileName = [&](const FileQuestion& question) {
        // Saving goes to the PNG while opening still reads the BMP, so one handler serves both
        // commands.
        return QString::fromStdString(question.save ? dir.file("seeds.png") : seeds);
    };
    Command(ID_FILE_SAVESEEDS);
    // Clearing first makes sure that the next cut can use only the seeds read from the file.
    Command(ID_EDIT_CLEARSEEDS);
    Command(ID_FILE_OPENSEEDS);
    Command(ID_EDIT_GRAPHCUT);
    EXPECT_EQ(testing_support::ReadBytes(dir.file("Tandor.bmp")), program);
    app->askFileName = [&](const FileQuestion&) { return QString::fromStdString(dir.file("seeds.png")); };
    Command(ID_FILE_OPENSEEDS);
    Command(ID_EDIT_GRAPHCUT);
    EXPECT_EQ(testing_support::ReadBytes(dir.file("Tandor.bmp")), program);
    Command(gui::ID_EDIT_UNDO);
    // Two files were opened after the clearing and cutting adds no undo step, so the first Undo
    // takes back the PNG and this one the BMP.
    Command(gui::ID_EDIT_UNDO);
    EXPECT_FALSE(doc->HasSeeds());  // the state Clear Seeds left
}

TEST_F(CutTest, RefineBoundaryWritesTheRefinedResultAndSaysSo) {
    const std::string image = WriteBlocks("blocks");
    Open(image);
    PaintObjectAndBackground();
    app->askFileName = [&](const FileQuestion&) { return QString::fromStdString(dir.file("seeds.bmp")); };
    Command(ID_FILE_SAVESEEDS);
    // The command is a toggle: it switches refinement on here and off again further down.
    Command(ID_VIEW_REFINE);
    EXPECT_TRUE(State(ID_VIEW_REFINE).checked());
    Command(ID_EDIT_GRAPHCUT);
    EXPECT_NE(frame()->GetMessageText().indexOf("refined to the pixel"), -1) << frame()->GetMessageText().toStdString();
    const std::string command = std::string(TANDOR_BINARY_DIR) + "/tools/tandor-cut/tandor-cut '" + image + "' '" +
                                dir.file("seeds.bmp") + "' --refine -o '" + dir.file("refined.bmp") + "' >/dev/null 2>&1";
    ASSERT_EQ(testing_support::Run(command), 0) << command;
    // The tool gets the same seeds and the refine option, so both ways must reach the same refined
    // pixels.
    EXPECT_EQ(testing_support::ReadBytes(dir.file("Tandor.bmp")), testing_support::ReadBytes(dir.file("refined.bmp")));
    // Off again: the exact region cut, as the stages write it.
    Command(ID_VIEW_REFINE);
    Command(ID_EDIT_GRAPHCUT);
    EXPECT_NE(frame()->GetMessageText().indexOf("region cut"), -1);
    EXPECT_EQ(testing_support::ReadBytes(dir.file("Tandor.bmp")), StagesResult("stages.bmp"));
}

TEST_F(CutTest, MaskCutoutAndCopyHoldTheObject) {
    Open(WriteBlocks("blocks"));
    EXPECT_FALSE(State(ID_FILE_EXPORTMASK).enabled());
    PaintObjectAndBackground();
    Command(ID_EDIT_GRAPHCUT);
    // Copied by value, so the checks below keep their reference whatever the document does with
    // its own result.
    const CutResult result = *doc->Cut()->Result();
    // Both values must occur in the mask; with only one, the pixel checks below would pass without
    // proving that object and background are told apart.
    ASSERT_GT(std::count(result.mask.begin(), result.mask.end(), 1), 0);
    ASSERT_GT(std::count(result.mask.begin(), result.mask.end(), 0), 0);

    // Ctrl+E: the dialog takes a typed name and Return.
    const std::string maskPng = dir.file("mask.png");
    AnswerFileDialogWith(maskPng);
    Key(Qt::Key_E, Qt::ControlModifier);
    const QImage mask(QString::fromStdString(maskPng));
    ASSERT_FALSE(mask.isNull());
    EXPECT_TRUE(mask.isGrayscale());
    // The mask is stored row by row, so pixel (xx, yy) is entry yy * kCols + xx, with 1 exported
    // as 255 and 0 as 0.
    for (int yy = 0; yy < kRows; ++yy)
        for (int xx = 0; xx < kCols; ++xx)
            ASSERT_EQ(qGray(mask.pixel(xx, yy)), result.mask[static_cast<std::size_t>(yy * kCols + xx)] ? 255 : 0);
    // Kept so that the real file dialog can be put back before the cutout is exported through
    // typed keys.
    const auto dialog = app->askFileName;
    for (const char* name : {"mask.pgm", "mask.bmp"}) {
        // The name is captured by value because the handler stays installed after the loop
        // variable is gone.
        app->askFileName = [&, name](const FileQuestion&) { return QString::fromStdString(dir.file(name)); };
        Command(ID_FILE_EXPORTMASK);
        CImage read;
        ASSERT_EQ(read.ReadImage(dir.file(name).c_str()), 1) << name;
        // Row 15, column 5 lies in an object block, and row 5, column 55 in a background block.
        EXPECT_EQ(read.data[15][5], result.mask[15 * kCols + 5] ? 255.0f : 0.0f) << name;
        EXPECT_EQ(read.data[5][55], result.mask[5 * kCols + 55] ? 255.0f : 0.0f) << name;
    }

    app->askFileName = dialog;

    // Ctrl+Shift+E: the object's pixels, alpha 0 elsewhere.
    const std::string cutoutPng = dir.file("cutout.png");
    AnswerFileDialogWith(cutoutPng);
    Key(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    // Both images are converted to the same unmultiplied format, so that pixels read from the file
    // and from the clipboard can be compared directly.
    const QImage cutout = QImage(QString::fromStdString(cutoutPng)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(cutout.isNull());
    for (int yy = 0; yy < kRows; ++yy)
        for (int xx = 0; xx < kCols; ++xx) {
            const QRgb pixel = cutout.pixel(xx, yy);
            if (!result.mask[static_cast<std::size_t>(yy * kCols + xx)]) {
                // Outside the object only the alpha is checked here, not the colour.
                ASSERT_EQ(qAlpha(pixel), 0);
                continue;
            }
            const float* sample = doc->image->data[yy] + 3 * xx;
            ASSERT_EQ(pixel, qRgba(static_cast<int>(sample[0]), static_cast<int>(sample[1]), static_cast<int>(sample[2]), 255));
        }
    Command(gui::ID_EDIT_COPY);
    EXPECT_EQ(QApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32), cutout);
}

TEST_F(CutTest, MissingCompanionIsMadeInMemoryAndOfferedForSaving) {
    const std::string image = WriteBlocks("lonely", false);
    Open(image);
    PaintObjectAndBackground();
    // The answer is set in advance because the question is asked later, from the event loop.
    recorder->SetAnswer(fw::IDCANCEL);  // Escape
    Command(ID_EDIT_GRAPHCUT);
    ASSERT_TRUE(std::filesystem::exists(dir.file("Tandor.bmp")));
    EXPECT_NE(frame()->GetMessageText().indexOf("SLIC"), -1) << frame()->GetMessageText().toStdString();
    EXPECT_TRUE(State(ID_VIEW_RESULT).checked());
    // The offer comes once the result is on screen.
    EXPECT_TRUE(recorder->messages().empty());
    // The offer is posted rather than asked inside the command, so it appears only once events are
    // processed.
    QTest::qWait(50);
    ASSERT_EQ(recorder->messages().size(), 1u);
    EXPECT_NE(recorder->messages()[0].find("lonely_s.bmp"), std::string::npos) << recorder->messages()[0];
    // Cancelling leaves no file behind, so the regions exist in memory only.
    EXPECT_FALSE(std::filesystem::exists(dir.file("lonely_s.bmp")));

    // Edit > Regions... makes them again with another count.
    const int before = doc->Cut()->Session()->RegionCount();
    app->askRegionCount = [](int, int) { return std::optional<int>(8); };
    Command(ID_EDIT_REGIONS);
    WaitForCut();
    EXPECT_NE(doc->Cut()->Session()->RegionCount(), before);
    recorder->SetAnswer(fw::IDOK);
    Command(ID_EDIT_GRAPHCUT);
    QTest::qWait(50);
    ASSERT_TRUE(std::filesystem::exists(dir.file("lonely_s.bmp")));
    const auto withEight = testing_support::ReadBytes(dir.file("Tandor.bmp"));
    // The saved companion is what the next cut reads, with the same result.
    Command(ID_EDIT_GRAPHCUT);
    // With no mention of SLIC in the message, the regions came from the saved companion. Equal
    // bytes then show that saving and reading them back lost nothing.
    EXPECT_EQ(frame()->GetMessageText().indexOf("SLIC"), -1);
    EXPECT_EQ(testing_support::ReadBytes(dir.file("Tandor.bmp")), withEight);
}

TEST_F(CutTest, RegionBoundariesAndOutlineAreDrawnThinly) {
    Open(WriteBlocks("blocks"));
    const QImage plain = viewport->grab().toImage();
    Command(ID_VIEW_BOUNDARIES);
    WaitForCut();
    const QImage bounded = viewport->grab().toImage();
    // Zoom 4: the boundary between blocks 0 and 1 is the one column x = 40, not four.
    EXPECT_NE(bounded.pixel(40, 20), plain.pixel(40, 20));
    // Image column 10 covers viewport x from 40 to 43, and only its first pixel is drawn over.
    // Point (20, 20) is image pixel (5, 5), well inside a block.
    EXPECT_EQ(bounded.pixel(41, 20), plain.pixel(41, 20));
    EXPECT_EQ(bounded.pixel(20, 20), plain.pixel(20, 20));
    Command(ID_VIEW_BOUNDARIES);
    // Switching the boundaries off must restore each pixel of the first picture.
    EXPECT_EQ(viewport->grab().toImage(), plain);
}

TEST_F(CutTest, SixteenBitSamplesBeyond4095GetATableOverTheirRange) {
    CImage deep(4, 8, COLOR_GREY, FORMAT_MPJ, PIXEL_INT16);
    const float samples[] = {-500.0f, 0.0f, 15000.0f, 30000.0f};
    // Each row holds a single value, so one pixel per row is enough to check the display.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) deep.data[r][c] = samples[r];
    const std::string path = dir.file("deep.mpj");
    ASSERT_EQ(deep.WriteImage(path.c_str()), 1);
    ASSERT_TRUE(Start({QString::fromStdString(path)}));
    CCarvexDoc* document = activeDocument();
    EXPECT_EQ(document->TableOffset(), -500);
    // The table has one entry for each integer from -500 to 30000: 30000 + 500 + 1 = 30501.
    EXPECT_EQ(document->GreyTableSize(), 30501);
    const QImage shown = activeView()->viewport()->grab().toImage();
    EXPECT_EQ(qGray(shown.pixel(2, 0)), 0);
    // A sample is shifted by 500 and scaled by 255 / 30501 in integers: 127500 / 30501 gives 4.
    // The largest sample gives 254, not 255, because the divisor is the table size.
    EXPECT_EQ(qGray(shown.pixel(2, 1)), 500 * 255 / 30501);
    EXPECT_EQ(qGray(shown.pixel(2, 2)), 15500 * 255 / 30501);
    EXPECT_EQ(qGray(shown.pixel(2, 3)), 30500 * 255 / 30501);
}

TEST_F(CutTest, DicomWindowIsTheFirstDisplay) {
    // A 16-bit DICOM file with Window Center 1000, Width 4000, made by pydicom.
    const std::string path = dir.file("scan.dcm");
    const std::string make = "/usr/bin/python3 " + std::string(TANDOR_SOURCE_DIR) + "/tests/codecs/peers.py make dicom-u16 5 4 " + path;
    ASSERT_EQ(testing_support::Run(make), 0) << make;
    ASSERT_TRUE(Start({QString::fromStdString(path)}));
    CCarvexDoc* document = activeDocument();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->window, 4000);
    // The centre is stored relative to the start of the table, so the offset is added back to
    // compare it with the value in the file.
    EXPECT_EQ(document->center + document->TableOffset(), 1000);
    const QImage shown = activeView()->viewport()->grab().toImage();
    for (int yy = 0; yy < 5; ++yy)
        for (int xx = 0; xx < 4; ++xx) {
            const long long sample = static_cast<long long>(document->image->data[yy][xx]);
            // The window starts at 1000 - 4000 / 2 = -1000. A sample of 0 gives 1000 * 255 / 4000
            // = 63, and samples beyond either edge are held at 0 or 255.
            const long long expected = std::clamp<long long>((sample - (1000 - 2000)) * 255 / 4000, 0, 255);
            EXPECT_EQ(qGray(shown.pixel(xx, yy)), expected) << xx << "," << yy << " sample " << sample;
        }
}
