#pragma once
// The library reports problems through message boxes; from Python they become
// the text of an exception. One hook, installed by the pixmill module, keeps
// every message raised on a thread for that thread, so that concurrent calls
// from Python threads never see each other's texts.

#include <pybind11/pybind11.h>

#include <string>

namespace pyglue {

// Shared between the extension modules through a capsule: the thread-local
// store lives in one of them only.
struct MessageApi {
    void (*clear)();
    std::string (*take)();  // this thread's messages, one per line, and clears them
    bool (*verbose)();
};

inline constexpr const char* kMessageCapsule = "pixmill._pixmill._messages";

// Installs the hooks (once) and returns the capsule the pixmill module exports.
pybind11::capsule InstallMessageHooks();

// The API in this process: pixmill's own, or the one found in pixmill's capsule.
// Verbose: messages that raise nothing are also printed on stderr.
void SetVerbose(bool on);

const MessageApi& Messages();
void UseMessageApi(const MessageApi* api);

// Collects the messages of one library call. Messages left when it ends
// unused go to stderr only in verbose mode.
class MessageScope {
public:
    MessageScope() { Messages().clear(); }
    ~MessageScope();
    MessageScope(const MessageScope&) = delete;
    MessageScope& operator=(const MessageScope&) = delete;

    // The messages so far joined into one text, or `fallback` when there are none.
    std::string Text(const std::string& fallback);
    // The messages so far followed by `detail` (a caller's own error text).
    std::string Combined(const std::string& detail);

private:
    bool taken_ = false;
};

// Raise with the library's text (or `fallback`).
[[noreturn]] void RaiseOSError(MessageScope& scope, const std::string& fallback, const std::string& path);
// OSError with the messages and `detail` both.
[[noreturn]] void RaiseOSErrorWith(MessageScope& scope, const std::string& detail, const std::string& path);
[[noreturn]] void RaiseRuntimeError(MessageScope& scope, const std::string& fallback);
[[noreturn]] void RaiseValueError(MessageScope& scope, const std::string& fallback);

}  // namespace pyglue
