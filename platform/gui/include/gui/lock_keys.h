#pragma once
// The lock keys' states, where the window system reports them (X11); the
// toolkit itself does not.

#include <optional>

namespace gui {

struct LockKeys {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

// Empty where the window system does not say (offscreen, Wayland).
std::optional<LockKeys> QueryLockKeys();

}  // namespace gui
