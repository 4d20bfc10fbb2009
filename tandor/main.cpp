// Tandor: opens the image named on the command line (if any) in the
// interactive segmentation workbench.

#include "carvex.h"
#include "gui/frame.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "Usage: tandor [IMAGE]\n"
    "Interactive region-based graph-cut segmentation.\n"
    "\n"
    "Opens IMAGE (binary PGM or PPM, BMP, or another Pixmill format) when given.\n"
    "Paint object seeds with the left mouse button and background seeds with the\n"
    "right one, then choose Edit > GraphCut: the regions of IMAGE's companion\n"
    "file (its name up to the first '.' followed by \"_s.bmp\") are labelled and\n"
    "the result is written as Tandor.bmp in the current directory.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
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
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    CCarvexApp theApp;
    theApp.SetCommandLine(arguments);
    if (!theApp.InitInstance()) return 1;
    const int status = QApplication::exec();
    theApp.ExitInstance();
    return status;
}
