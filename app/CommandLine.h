#pragma once

#include <cstdio>

// The program's options, handled before anything else happens: no lock, no window, no display needed.
//   --help, -h   the usage on out, status 0
//   --version    "vornNotify <version>" on out, status 0
// Any other argument is a mistake: a line naming it and the usage on err, status 2. Returns -1 when there
// are no arguments and the program should start.
int HandleCommandLine(int argc, const char* const argv[], FILE* out, FILE* err);
