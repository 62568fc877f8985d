#pragma once

#include <functional>
#include <string_view>

// Every message box of the program (one OK button, exclamation icon, the program's name as caption) goes
// through this function, so that the windowed program shows a real box and tests see the text instead.
using MessageBoxHandler = std::function<void(std::string_view strUtf8Text)>;

// Installs the handler; an empty one puts back the default, which writes the text to stderr.
void SetMessageBoxHandler(MessageBoxHandler handler);

// Shows the text modally and returns when the user has dismissed it.
void AppMessageBox(std::string_view strUtf8Text);
