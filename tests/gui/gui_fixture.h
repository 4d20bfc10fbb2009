#pragma once
// Runs the real program on Qt's offscreen platform: a QApplication for the
// whole test program, a private settings store, a scratch folder as the
// current directory, and message boxes going to a recorder.

#include "carvex.h"
#include "carvexdoc.h"
#include "carvexview.h"
#include "childfrm.h"
#include "mainfrm.h"
#include "recorder.h"
#include "resource.h"
#include "temp_dir.h"

#include "gui/frame.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPoint>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A mouse move with `buttons` held, as the window system delivers it.
inline void MoveMouse(QWidget* widget, QPoint point, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {}) {
    QMouseEvent event(QEvent::MouseMove, QPointF(point), widget->mapToGlobal(QPointF(point)), Qt::NoButton, buttons,
                      modifiers);
    QApplication::sendEvent(widget, &event);
}

// One drag through `points` with `button` held.
inline void Drag(QWidget* widget, Qt::MouseButton button, const std::vector<QPoint>& points,
                 Qt::KeyboardModifiers modifiers = {}) {
    QTest::mousePress(widget, button, modifiers, points.front());
    for (const QPoint& p : points) MoveMouse(widget, p, button, modifiers);
    QTest::mouseRelease(widget, button, modifiers, points.back());
}

// Hands the modal dialog of type `Dialog` that the next command opens to
// `answer` once it shows, looking every 25 ms however slow the machine is.
template <class Dialog>
void WhenDialogShows(std::function<void(Dialog*)> answer, int attempts = 400) {
    QTimer::singleShot(25, [answer = std::move(answer), attempts]() mutable {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) answer(dialog);
        else if (attempts > 0) WhenDialogShows<Dialog>(std::move(answer), attempts - 1);
    });
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program with `arguments`; false when start-up ended it.
    bool Start(const QStringList& arguments = {});
    // Exits the program the way File > Exit does and destroys it.
    void Exit();

    gui::CMDIFrameWnd* frame() const;
    std::vector<gui::CMDIChildWnd*> children() const;
    CCarvexView* activeView() const;
    CCarvexDoc* activeDocument() const;
    // Runs a command through the menus' routing; refreshes the command states.
    void Command(int id);
    gui::CCmdUI State(int id);
    QStringList MenuTitles() const;

    // Writes a grey 8-bit PGM of `cols` x `rows` (value = f(x, y)) and returns its path.
    std::string WriteGrey(const std::string& name, int cols, int rows, int value = 100);
    // A colour PPM whose left half is reddish and right half bluish, with
    // its companion "_s.bmp" of four uniform quarters unless told otherwise.
    std::string WriteColourWithCompanion(const std::string& name, int cols, int rows, bool companion = true);

    testing_support::TempDir dir;
    std::unique_ptr<CCarvexApp> app;
    std::optional<testing_support::MessageRecorder> recorder;

private:
    std::filesystem::path previousDirectory_;
};
