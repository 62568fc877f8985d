#pragma once

class QApplication;

// The desktop entry's name, as the toolkit hands it on: the Wayland app id and the name that notification
// services and task switchers look the entry up by.
constexpr const char* DESKTOP_FILE_NAME = "net.vornnotify.vornNotify";

// What the program tells the desktop about itself, once, after the application object exists and before the
// first window: the desktop entry it belongs to, the toolkit's own texts (buttons of message boxes, context
// menus of edit fields) in Chinese like the rest of the program, and that an X11 session manager must not
// restart it at the next log-in (autostart starts it; a restart with -session would be a second start).
// A missing translation file leaves the toolkit's English texts.
void SetUpDesktopIdentity(QApplication& app);
