#pragma once
// Message boxes. Without a display the message goes to stderr.
#include <string>

// A message with one OK button; returns when the user has dismissed it.
void ShowMessage(const std::string& text);
