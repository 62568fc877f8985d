#pragma once

#include <cstdio>

// The program's options, handled before anything else happens: no lock, no window, no display needed.
//   --help, -h   the usage on out, status 0
//   --version    "vornNotify <version>" on out, status 0
// The toolkit's own standard options (-platform NAME, -display NAME, -session ID, -style NAME, -reverse, ...;
// also written with two dashes, and -style=NAME) are left for the toolkit, which takes them out of argv when
// it starts: session managers, desktop launchers and users pass them to any program of the toolkit.
// Any other argument, or a toolkit option without its value, is a mistake: a line naming it and the usage on
// err, status 2. Returns -1 when the program should start.
int HandleCommandLine(int argc, const char* const argv[], FILE* out, FILE* err);
