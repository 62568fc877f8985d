#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Configuration values and built-in defaults are written with backslashes (".\vornNotifyLog\"), as the
// service's clients always have. On Linux both '\' and '/' separate path components in them.

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The part after the last separator; the whole text when it holds none.
std::string_view AfterLastSeparator(std::string_view strPath);

// The part before the last separator, without it; empty when the text holds none.
std::string_view BeforeLastSeparator(std::string_view strPath);

// The same path with every '\' turned into '/', ready for the file system.
std::filesystem::path ToLocalPath(std::string_view strPath);
