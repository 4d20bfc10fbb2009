// Tandor: opens the image named on the command line (if any) in the
// interactive segmentation workbench.

#include "carvex.h"
#include "gui/frame.h"
#include "pixmill/settings.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "Usage: tandor [IMAGE]\n"
    "Interactive region-based graph-cut segmentation.\n"
    "\n"
    "Opens IMAGE (PNG, JPEG, TIFF, DICOM, PNM, BMP or another Pixmill format) when\n"
    "given. Paint object seeds with the left mouse button and background seeds with\n"
    "the right one, then choose Edit > GraphCut (Ctrl+G): the regions of IMAGE's\n"
    "companion file (its name up to the first '.' followed by \"_s.bmp\"; made in\n"
    "memory with SLIC when there is none) are labelled, the result is shown over\n"
    "the image and written as Tandor.bmp in the current directory. Later strokes\n"
    "re-cut live; Ctrl+Z undoes a stroke, Ctrl+E exports the mask.\n"
    "\n"
    "The cut uses every core unless PIXMILL_THREADS says otherwise.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
    // Both options are answered before QApplication exists, so they work without a display.
    // Whichever comes first on the command line wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("tandor " TANDOR_VERSION);
            return 0;
        }
    }
    // Every core for the cuts, unless the user chose a count.
    const char* threads = std::getenv("PIXMILL_THREADS");
    // An empty variable counts as unset; with any other value the thread count is not touched
    // here.
    if (!threads || !*threads) SetThreadCount(0);
    QApplication application(argc, argv);
    // Taken from Qt rather than argv, because QApplication removes the options it handles itself,
    // such as -platform. The first entry is the program's name.
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    // Declared after the QApplication, so it is destroyed first, while Qt is still up.
    CCarvexApp theApp;
    theApp.SetCommandLine(arguments);
    // A failed start skips both the event loop and ExitInstance; the shell sees status 1.
    if (!theApp.InitInstance()) return 1;
    const int status = QApplication::exec();
    theApp.ExitInstance();
    return status;
}
