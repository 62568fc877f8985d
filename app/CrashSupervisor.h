#pragma once

#include <string>
#include <vector>

// Back after a crash. The process forks before any toolkit object exists: the child goes on to be the program,
// the parent stays behind as a small supervisor that blocks in waitpid (no wake-up while all is well) and
// passes SIGTERM, SIGINT and SIGHUP on to the child. When the child ends abnormally (IsCrash) and no end was
// asked for, a new child starts a second later, at most as often as CRestartPolicy allows; the single-
// instance lock and the remembered login are the child's own business, so the new child takes the lock that
// the dead one's end released and logs in by itself like any start. When the policy says no, the supervisor
// leaves an ERROR record in the log and a desktop notification (through gdbus, where a notification
// service runs) and ends too.
//
// Returns -1 in the child, which goes on to start the program. In the supervisor returns, once the program
// ended for good, the status to exit with: the child's own exit status, or 128 + the signal that ended it.
// When no child can be made at all, returns -1 in the one process, which then runs the program
// unsupervised.
int SuperviseCrashRestarts();

// True for a wait status that means the program crashed or was killed (as by the kernel's out-of-memory
// killer): ended by SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS or SIGKILL. An exit, and an end
// by SIGTERM, SIGINT, SIGHUP or any other signal someone sends to stop it, are normal ends.
bool IsCrash(int nWaitStatus);

// The command line that shows the notification of a program that stays ended.
std::vector<std::string> GiveUpNotifyCommand();
