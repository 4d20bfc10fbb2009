#pragma once
// Modal message boxes and the debug trace, both behind replaceable hooks:
// the default writes to stderr and answers OK; the program installs real
// dialogs, tests install a recorder.

#include "framework/export.h"

#include <functional>
#include <string>

namespace fw {

enum class Buttons { Ok, OkCancel };
enum class Icon { None, Information, Warning, Error, Question };
enum Answer { IDOK = 1, IDCANCEL = 2 };

// Answers IDOK or IDCANCEL.
using MessageHook = std::function<int(const std::string& text, Buttons buttons, Icon icon)>;
using TraceHook = std::function<void(const std::string& text)>;

FRAMEWORK_API int MessageBox(const std::string& text, Buttons buttons = Buttons::Ok,
                             Icon icon = Icon::None);
// printf-style; the text goes to the trace hook unchanged (no newline added).
FRAMEWORK_API void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Both return the hook they replace; an empty hook restores the default.
FRAMEWORK_API MessageHook SetMessageHook(MessageHook hook);
FRAMEWORK_API TraceHook SetTraceHook(TraceHook hook);

// Scoped replacement, for tests and dialogs that redirect messages for a while.
class FRAMEWORK_API ScopedMessageHook {
public:
    explicit ScopedMessageHook(MessageHook hook) : previous_(SetMessageHook(std::move(hook))) {}
    ~ScopedMessageHook() { SetMessageHook(std::move(previous_)); }
    ScopedMessageHook(const ScopedMessageHook&) = delete;
    ScopedMessageHook& operator=(const ScopedMessageHook&) = delete;

private:
    MessageHook previous_;
};

}  // namespace fw
