/*
 * Runs the program inside the test process, one run at a time, with its settings and current
 * directory in the test's own scratch folder. SetUp prepares these before a program object exists;
 * Start ends a previous run and begins a new one, so a restarted program finds what the last run
 * stored. The lookups go from main window to active child, view and document and give null where a
 * step is absent, while Command, State and MenuTitles need a main window. The image writers supply
 * files with known pixel values.
 */
#include "gui_fixture.h"

#include "pixmill/image.h"

#include <QApplication>
#include <QMenuBar>
#include <QSettings>

#include <cstdlib>

namespace {

// QApplication keeps referring to argc and argv, so they are static. The object is never deleted
// and serves all tests, as a process may hold only one.
QApplication& application() {
    static int argc = 1;
    static char name[] = "gui_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// ASSERT_EQ needs a function returning void, which the writers below, returning a path, are not.
void WriteImage(CImage& image, const std::string& path) { ASSERT_EQ(image.WriteImage(path.c_str()), 1) << path; }

}  // namespace

void GuiTest::SetUp() {
    application();
    const std::string settings = dir.file("settings");
    // Affects only QSettings objects created afterwards, so it must precede Start.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settings));
    previousDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
}

void GuiTest::TearDown() {
    // The program ends while its scratch folder still exists; the folder is left before the member
    // that owns it is destroyed.
    Exit();
    std::filesystem::current_path(previousDirectory_);
}

bool GuiTest::Start(const QStringList& arguments) {
    Exit();
    app = std::make_unique<CCarvexApp>();
    recorder.emplace();  // after the program's own message boxes are installed
    app->SetCommandLine(arguments);
    // After a failed start the program and recorder stay, so a test can still read the messages.
    return app->InitInstance();
}

void GuiTest::Exit() {
    if (!app) return;
    // Start-up may have failed before there was a main window. Calling Exit twice is harmless, as
    // the second call finds no program.
    if (app->m_pMainWnd) app->OnAppExit();
    app->ExitInstance();
    recorder.reset();
    app.reset();
}

gui::CMDIFrameWnd* GuiTest::frame() const { return app ? app->m_pMainWnd : nullptr; }

std::vector<gui::CMDIChildWnd*> GuiTest::children() const {
    return frame() ? frame()->GetChildFrames() : std::vector<gui::CMDIChildWnd*>{};
}

CCarvexView* GuiTest::activeView() const {
    gui::CMDIChildWnd* child = frame() ? frame()->MDIGetActive() : nullptr;
    return child ? dynamic_cast<CCarvexView*>(child->GetActiveView()) : nullptr;
}

CCarvexDoc* GuiTest::activeDocument() const {
    CCarvexView* view = activeView();
    return view ? view->GetDocument() : nullptr;
}

void GuiTest::Command(int id) {
    ASSERT_TRUE(frame()->RouteCommand(id)) << id;
    // Brings the menu actions up to date, so tests can read them directly.
    frame()->UpdateCommandUI();
}

gui::CCmdUI GuiTest::State(int id) { return frame()->GetCommandState(id); }

QStringList GuiTest::MenuTitles() const {
    QStringList titles;
    for (QAction* action : frame()->menuBar()->actions()) titles << action->text();
    return titles;
}

std::string GuiTest::WriteGrey(const std::string& name, int cols, int rows, int value) {
    // The constructor takes rows first, the reverse of this function's parameters.
    CImage image(rows, cols, COLOR_GREY, FORMAT_PGM, PIXEL_UINT8);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) image.data[r][c] = static_cast<float>(value);
    const std::string path = dir.file(name);
    WriteImage(image, path);
    return path;
}

std::string GuiTest::WriteColourWithCompanion(const std::string& name, int cols, int rows, bool companion) {
    CImage image(rows, cols, COLOR_RGB, FORMAT_PPM, PIXEL_UINT8);
    CImage regions(rows, cols, COLOR_RGB, FORMAT_BMP, PIXEL_UINT8);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // With 10 columns, pixel r 2, c 3 is on the left and gets (205, 40, 30); r 2, c 6 gets
            // (20, 40, 192).
            const bool left = c < cols / 2;
            const bool top = r < rows / 2;
            float* px = image.data[r] + 3 * c;
            px[0] = left ? 200.0f + static_cast<float>((r + c) % 7) : 20.0f;
            px[1] = 40.0f;
            px[2] = left ? 30.0f : 190.0f + static_cast<float>((r * c) % 5);
            float* region = regions.data[r] + 3 * c;
            region[0] = left ? 255.0f : 0.0f;
            region[1] = top ? 255.0f : 0.0f;
            region[2] = 128.0f;
        }
    }
    const std::string path = dir.file(name + ".ppm");
    WriteImage(image, path);
    if (companion) WriteImage(regions, dir.file(name + "_s.bmp"));
    return path;
}
