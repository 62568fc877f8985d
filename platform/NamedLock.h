#pragma once

#include <string_view>

// Stand-in for a named mutex that all processes of the user can see: a file in $XDG_RUNTIME_DIR (or, without
// it, a 0700 directory of the user's under /tmp), locked with flock. The lock is held until the process ends;
// the system releases it then, also after a crash, so a stale file never blocks a new start.
enum class ENamedLock {
    Acquired,    // the name was free and is now held by this process
    AlreadyHeld, // another process holds the name
    Failed,      // the lock could not be made (errno in *pnError); the caller decides what that means
};

// strName may hold any bytes: it is made safe before it names a file.
ENamedLock AcquireNamedLock(std::string_view strName, int* pnError = nullptr);
