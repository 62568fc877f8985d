#pragma once

#include <string>
#include <vector>

// The program's side of the crash supervisor (app/CrashSupervisor.h). Called first thing in main, before any
// toolkit object, with main's arguments as they came (the toolkit's options still in them):
// - the one-shot run after the last crash (the supervisor set CRASH_ENDED_VAR): writes the ERROR record,
//   shows the desktop notification through gdbus where a notification service runs, and returns the status
//   to exit with, 128 + the signal that ended the program;
// - a child of the supervisor: logs a restart after a crash as WARN, takes the supervisor's variables out of
//   the environment (programs the program starts must not inherit them) and returns -1: start the program;
// - otherwise, when bRestartOnCrash: replaces the process with the supervisor, passing the program's path and
//   arguments, and does not return. When the supervisor cannot be started, logs a WARN and returns -1: the
//   program runs unsupervised. Without bRestartOnCrash returns -1 at once.
int StartSupervised(int argc, char* argv[], bool bRestartOnCrash);

// The supervisor of a program in strModuleDir: beside it for a portable copy, strInstalledSupervisor for
// the installed one (the bin directory holds only what users start).
std::string SupervisorPath(const std::string& strModuleDir, const std::string& strInstalledBinDir,
                           const std::string& strInstalledSupervisor);

// The command line that shows the notification of a program that stays ended.
std::vector<std::string> GiveUpNotifyCommand();
