/*
 * Collects what the hooks receive in vectors that a test can read and empty while the recorder
 * lives.
 */
#pragma once
// Test doubles for the message and trace hooks.

#include "framework/message.h"

#include <string>
#include <vector>

namespace testing_support {

// Records every message box instead of showing it; answers `answer`.
class MessageRecorder {
public:
    explicit MessageRecorder(int answer = fw::IDOK);
    ~MessageRecorder();
    // The installed hooks hold this object's address, so a copy would not receive their calls.
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void SetAnswer(int answer) { answer_ = answer; }
    // Each box adds one entry to messages, buttons and icons, so the same index in all three
    // describes one box.
    const std::vector<std::string>& messages() const { return messages_; }
    const std::vector<fw::Buttons>& buttons() const { return buttons_; }
    const std::vector<fw::Icon>& icons() const { return icons_; }
    const std::vector<std::string>& traces() const { return traces_; }
    // Empties the records only; the answer and the installed hooks stay.
    void clear() { messages_.clear(); buttons_.clear(); icons_.clear(); traces_.clear(); }

private:
    int answer_;
    std::vector<std::string> messages_;
    std::vector<fw::Buttons> buttons_;
    std::vector<fw::Icon> icons_;
    std::vector<std::string> traces_;
    fw::MessageHook previousMessage_;
    fw::TraceHook previousTrace_;
};

}  // namespace testing_support
