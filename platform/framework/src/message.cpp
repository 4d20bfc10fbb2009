/*
 * Routes message boxes and trace output to replaceable hooks, one for each, and writes to stderr
 * while a hook is empty. Each setter returns the hook it displaced, so a caller can put it back
 * later.
 */
#include "framework/message.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace fw {
namespace {

MessageHook& messageHook() {
    static MessageHook hook;
    return hook;
}

TraceHook& traceHook() {
    static TraceHook hook;
    return hook;
}

}  // namespace

int MessageBox(const std::string& text, Buttons buttons, Icon icon) {
    if (const MessageHook& hook = messageHook()) return hook(text, buttons, icon);
    std::fprintf(stderr, "%s\n", text.c_str());
    return IDOK;
}

void Trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A va_list is spent after one pass, and formatting takes two: the first measures, the second
    // writes. The measuring pass therefore consumes a copy.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0u, '\0');
    // The extra byte is for the terminating null, which std::string already has room for.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    if (const TraceHook& hook = traceHook()) {
        hook(text);
        return;
    }
    std::fputs(text.c_str(), stderr);
}

MessageHook SetMessageHook(MessageHook hook) {
    MessageHook previous = std::move(messageHook());
    messageHook() = std::move(hook);
    return previous;
}

TraceHook SetTraceHook(TraceHook hook) {
    TraceHook previous = std::move(traceHook());
    traceHook() = std::move(hook);
    return previous;
}

}  // namespace fw
