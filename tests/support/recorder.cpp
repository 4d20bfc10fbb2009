/*
 * Swaps recording callbacks in for the current hooks and puts the earlier ones back on
 * destruction, so nested recorders must end in reverse order.
 */
#include "recorder.h"

namespace testing_support {

MessageRecorder::MessageRecorder(int answer) : answer_(answer) {
    // The callback reads answer_ at each call, so SetAnswer affects the next box.
    previousMessage_ = fw::SetMessageHook([this](const std::string& text, fw::Buttons b, fw::Icon icon) {
        messages_.push_back(text);
        buttons_.push_back(b);
        icons_.push_back(icon);
        return answer_;
    });
    previousTrace_ = fw::SetTraceHook([this](const std::string& text) { traces_.push_back(text); });
}

MessageRecorder::~MessageRecorder() {
    fw::SetMessageHook(std::move(previousMessage_));
    fw::SetTraceHook(std::move(previousTrace_));
}

}  // namespace testing_support
