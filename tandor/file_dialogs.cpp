/*
 * Asks the user for a file path or a region count in modal Qt dialogs and hands back an empty
 * result on cancel. Filter strings serve two ends: they fill the dialog's list, and FilterSuffix
 * takes from them the extension that completes a saved name, so a filter has to carry its patterns
 * in the "*.ext" form.
 */
#include "file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>

namespace {
const QString kAllFiles = QStringLiteral("All Files (*)");

// The first pattern's extension of a filter such as "PNG image (*.png)".
QString FilterSuffix(const QString& filter) {
    // "PNG image (*.png)" gives "png", while "All Files (*)" has no dot after its star and gives
    // an empty suffix, which leaves a name as typed.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}
}  // namespace

QStringList ImageOpenFilters() {
    return {QStringLiteral("Images (*.pgm *.ppm *.pnm *.pbm *.bmp *.dib *.png *.jpg *.jpeg *.tif *.tiff *.dcm *.mpj)"),
            QStringLiteral("Netpbm (*.pgm *.ppm *.pnm *.pbm)"),
            QStringLiteral("BMP (*.bmp *.dib)"),
            QStringLiteral("PNG (*.png)"),
            QStringLiteral("JPEG (*.jpg *.jpeg)"),
            QStringLiteral("TIFF (*.tif *.tiff)"),
            QStringLiteral("DICOM (*.dcm)"),
            QStringLiteral("MPJ (*.mpj)"),
            kAllFiles};
}

QString AskFileName(QWidget* parent, const FileQuestion& question) {
    // Qt's own dialog, the same on every desktop, with its name field focused.
    QFileDialog dialog(parent, question.title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(question.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(question.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QStringList filters = question.filters;
    // Lists from ImageOpenFilters already end with this entry and must not show it twice. Adding
    // it also keeps the list non-empty, which front() below relies on.
    if (!filters.contains(kAllFiles)) filters << kAllFiles;
    dialog.setNameFilters(filters);
    if (!question.suggested.isEmpty()) {
        const QFileInfo suggested(question.suggested);
        dialog.setDirectory(suggested.absolutePath());
        if (question.save) dialog.selectFile(suggested.fileName());
    }
    // The signal below reports only later changes of filter, so the first filter's suffix is set
    // by hand.
    if (question.save) dialog.setDefaultSuffix(FilterSuffix(filters.front()));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(FilterSuffix(filter));
    });
    // The zero timer fires once exec() runs its event loop, when the dialog is already being
    // shown. The field is looked up by the object name it has in Qt's own dialog, hence the
    // non-native option above.
    QTimer::singleShot(0, &dialog, [&dialog] {
        if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            name->setFocus();
            name->selectAll();
        }
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

std::optional<int> AskRegionCount(QWidget* parent, int current, int maximum) {
    bool ok = false;
    const int count = QInputDialog::getInt(parent, QStringLiteral("Regions"),
                                           QStringLiteral("Regions made with SLIC when the image has no companion file:"),
                                           current, 1, std::max(1, maximum), 100, &ok);
    return ok ? std::optional<int>(count) : std::nullopt;
}
