#pragma once
#include <string>

namespace platform {
enum class MessageIcon { Exclamation, Error, Information };

// When set (headless runs), message boxes are written to stderr as "TITLE: message".
void setMessageBoxesToStderr(bool toStderr);

// A modal box; falls back to stderr when there is no display.
void showMessageBox(const std::string& title, const std::string& text, MessageIcon icon);
} // namespace platform
