/*
 * Asks the X server whether the Caps, Num and Scroll Lock indicators are lit. Without an X11
 * display the answer is nullopt, which callers can tell from "all off".
 */
#include "gui/lock_keys.h"

#include <QGuiApplication>

#ifdef GUI_HAVE_X11
#include <X11/XKBlib.h>
#endif

namespace gui {

std::optional<LockKeys> QueryLockKeys() {
#ifdef GUI_HAVE_X11
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return std::nullopt;
    // By the indicators' names, whatever their order on this keyboard.
    const auto lit = [display](const char* name) {
        Bool on = False;
        // True looks the name up without creating it, so an unknown indicator gives None and
        // counts as off.
        const Atom atom = XInternAtom(display, name, True);
        return atom != None && XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr) && on;
    };
    return LockKeys{lit("Caps Lock"), lit("Num Lock"), lit("Scroll Lock")};
#else
    return std::nullopt;
#endif
}

}  // namespace gui
