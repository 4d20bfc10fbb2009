#pragma once
// The program's file dialogs: the image filters of the Open dialog, and the
// save and open dialogs of seeds and exports, which start with the file name
// field focused so that typing a path and Return is enough.

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

struct FileQuestion {
    QString title;
    QStringList filters;  // "PNG image (*.png)"; All Files is added
    bool save = true;
    QString suggested;    // a full path, or empty
};

// "Images (...)" with every extension the library reads, then each family, then All Files.
QStringList ImageOpenFilters();

// The path chosen, empty when cancelled. A saved name without an extension
// gets the selected filter's.
QString AskFileName(QWidget* parent, const FileQuestion& question);

// The wanted number of superpixel regions, empty when cancelled.
std::optional<int> AskRegionCount(QWidget* parent, int current, int maximum);
