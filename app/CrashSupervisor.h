#pragma once

// Back after a crash: the supervisor's side. The supervisor is a small program of its own
// (vornNotifySupervisor), which the program replaces itself with at start (app/SupervisedStart.h), so that
// what stays behind while the program runs holds none of the toolkit's memory. It starts the program as its
// child, blocks in waitpid (no wake-up while all is well) and passes SIGTERM, SIGINT and SIGHUP on to it.
// When the child ends abnormally (IsCrash) and no end was asked for, a new child starts a second later, at
// most as often as CRestartPolicy allows; the single-instance lock and the remembered login are the child's
// own business, so the new child takes the lock that the dead one's end released and logs in by itself like
// any start. When the policy says no, the program runs once more in its one-shot mode, which leaves the
// ERROR record in its log and the desktop notification, and the supervisor ends too.

// Environment of the children: set in every child; the restarted ones also get the signal that ended the last
// one; the one-shot run gets the signal that ended the program for good instead.
constexpr const char* SUPERVISED_VAR = "VORN_SUPERVISED";
constexpr const char* RESTART_SIGNAL_VAR = "VORN_RESTART_SIGNAL";
constexpr const char* CRASH_ENDED_VAR = "VORN_CRASH_ENDED";

// Runs the program argv[0] (an absolute path) with the arguments argv[1..] (null-terminated) under
// supervision. Returns, once the program ended for good, the status to exit with: the child's own exit
// status, or 128 + the signal that ended it. 127 when the program cannot be started at all.
int SuperviseProgram(char* const argv[]);

// True for a wait status that means the program crashed or was killed (as by the kernel's out-of-memory
// killer): ended by SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS or SIGKILL. An exit, and an end
// by SIGTERM, SIGINT, SIGHUP or any other signal someone sends to stop it, are normal ends.
bool IsCrash(int nWaitStatus);
