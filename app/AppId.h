#pragma once

// The program's reverse-DNS name: the base name of its desktop entry and metainfo, and the name of its icon in
// the hicolor theme (dist/, res/icons/hicolor/). Desktops match the program's windows and notifications to
// its entry by it.
constexpr const char* APP_ID = "net.vornnotify.vornNotify";
