#pragma once

#include <string>

// The program's own file, from /proc/self/exe. Empty when the system cannot tell.
std::string GetModulePath();

// Directory of the program's own file, without trailing separator.
std::string GetModuleDir();

// File name of the program's own file. Linux programs carry no extension, so this is "vornNotify".
std::string GetModuleFileName();
