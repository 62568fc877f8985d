#pragma once

#include <functional>

// SIGTERM (the desktop session ending, a `kill`) and SIGINT end the program the way its own Exit menu item
// does, so the remembered login, the history and the log are left in order instead of the process dying
// in the middle of a handler. onQuit runs on the one thread, from the event loop, never inside the signal.
void InstallQuitSignalHandler(std::function<void()> onQuit);
