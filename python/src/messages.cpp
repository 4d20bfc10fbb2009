/*
 * Collects the texts the library shows in message boxes or traces and turns them into Python
 * exceptions. The hooks append each text to a store of the calling thread; a MessageScope clears
 * that store before a library call and takes its content afterwards, either for an exception or
 * for stderr. All access goes through the active MessageApi, so a module that adopts another
 * module's table reads the store the hooks fill.
 */
#include "messages.h"

#include "framework/message.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>
#include <sys/stat.h>

namespace py = pybind11;

namespace pyglue {
namespace {

thread_local std::string threadMessages;
// Threads read this flag without the GIL, hence the atomic; relaxed order is enough because no
// other data depends on it.
std::atomic<bool> verboseMode{false};

void Append(const std::string& text) {
    // Trailing newlines and spaces go, and a text with nothing else is dropped, so the store never
    // gains empty lines.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return;
    if (!threadMessages.empty()) threadMessages += '\n';
    threadMessages += line;
}

void ClearMessages() { threadMessages.clear(); }
std::string TakeMessages() { return std::exchange(threadMessages, std::string()); }
bool Verbose() { return verboseMode.load(std::memory_order_relaxed); }

const MessageApi kOwnApi{&ClearMessages, &TakeMessages, &Verbose};
const MessageApi* activeApi = &kOwnApi;

}  // namespace

py::capsule InstallMessageHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A question is answered OK: the call goes on as a user clicking OK lets it.
        fw::SetMessageHook([](const std::string& text, fw::Buttons, fw::Icon) {
            Append(text);
            return static_cast<int>(fw::IDOK);
        });
        fw::SetTraceHook([](const std::string& text) { Append(text); });
    });
    // The capsule has no destructor because kOwnApi is static.
    return py::capsule(static_cast<const void*>(&kOwnApi), kMessageCapsule);
}

void SetVerbose(bool on) { verboseMode.store(on, std::memory_order_relaxed); }

const MessageApi& Messages() { return *activeApi; }
void UseMessageApi(const MessageApi* api) { activeApi = api ? api : &kOwnApi; }

MessageScope::~MessageScope() {
    if (taken_) return;
    const std::string left = Messages().take();
    if (!left.empty() && Messages().verbose()) std::fprintf(stderr, "%s\n", left.c_str());
}

std::string MessageScope::Text(const std::string& fallback) {
    taken_ = true;
    std::string text = Messages().take();
    if (text.empty()) return fallback;
    std::string joined;
    // Two messages "disk full" and "write failed" become "disk full; write failed".
    for (char c : text) joined += c == '\n' ? std::string("; ") : std::string(1, c);
    return joined;
}

std::string MessageScope::Combined(const std::string& detail) {
    const std::string messages = Text("");
    if (messages.empty()) return detail;
    // A detail the library has already reported is not repeated.
    if (detail.empty() || messages.find(detail) != std::string::npos) return messages;
    return messages + "; " + detail;
}

void RaiseOSErrorWith(MessageScope& scope, const std::string& detail, const std::string& path) {
    // Combined empties the store, so Text inside RaiseOSError finds nothing and returns the
    // combined text as its fallback.
    RaiseOSError(scope, scope.Combined(detail), path);
}

void RaiseOSError(MessageScope& scope, const std::string& fallback, const std::string& path) {
    const std::string text = scope.Text(fallback);
    struct stat info {};
    // stat must run before errno is read. An empty path skips the test and gives a plain OSError.
    const bool missing = !path.empty() && ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
    if (missing) {
        PyErr_SetObject(PyExc_FileNotFoundError, py::make_tuple(ENOENT, text, path).ptr());
    } else {
        const std::string withPath = path.empty() ? text : text + ": '" + path + "'";
        PyErr_SetString(PyExc_OSError, withPath.c_str());
    }
    throw py::error_already_set();
}

void RaiseRuntimeError(MessageScope& scope, const std::string& fallback) {
    throw std::runtime_error(scope.Text(fallback));
}

void RaiseValueError(MessageScope& scope, const std::string& fallback) {
    throw py::value_error(scope.Text(fallback));
}

}  // namespace pyglue
