#include "app/CrashSupervisor.h"

#include "app/RestartPolicy.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
volatile sig_atomic_t g_nChildPid = 0;
volatile sig_atomic_t g_bEndAsked = 0;

constexpr int FORWARDED_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned RESTART_DELAY_SEC = 1;

void OnEndSignal(int nSignal)
{
    g_bEndAsked = 1;
    if (g_nChildPid > 0)
        kill(static_cast<pid_t>(g_nChildPid), nSignal);
}

void SetForwardedHandlers(void (*pHandler)(int))
{
    struct sigaction action{};
    action.sa_handler = pHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int nSignal : FORWARDED_SIGNALS)
        sigaction(nSignal, &action, nullptr);
}

// Starts the program with the signals as a program finds them; pszVar=nSignal added to its environment when
// pszVar is set. The child ends when the supervisor goes away (killed itself), so that no program is left
// that nobody would restart or stop with the session. -1 when no child could be made.
pid_t StartChild(char* const argv[], const sigset_t& oldMask, const char* pszVar, int nSignal)
{
    pid_t nSupervisor = getpid();
    pid_t nPid = fork();
    if (nPid != 0)
        return nPid;
    SetForwardedHandlers(SIG_DFL);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != nSupervisor)
        _exit(0);
    setenv(SUPERVISED_VAR, "1", 1);
    if (pszVar != nullptr)
        setenv(pszVar, std::to_string(nSignal).c_str(), 1);
    execv(argv[0], argv);
    _exit(127);
}

int WaitForChild(pid_t nPid)
{
    int nStatus = 0;
    while (waitpid(nPid, &nStatus, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    return nStatus;
}

int ExitStatusOf(int nWaitStatus)
{
    return WIFEXITED(nWaitStatus) ? WEXITSTATUS(nWaitStatus) : 128 + WTERMSIG(nWaitStatus);
}
} // namespace

bool IsCrash(int nWaitStatus)
{
    if (!WIFSIGNALED(nWaitStatus))
        return false;
    switch (WTERMSIG(nWaitStatus)) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGABRT:
    case SIGTRAP:
    case SIGSYS:
    case SIGKILL:
        return true;
    default:
        return false;
    }
}

int SuperviseProgram(char* const argv[])
{
    sigset_t forwarded;
    sigemptyset(&forwarded);
    for (int nSignal : FORWARDED_SIGNALS)
        sigaddset(&forwarded, nSignal);
    sigset_t oldMask;
    // Blocked around each start: a request to end that comes meanwhile reaches the new child, not the void.
    sigprocmask(SIG_BLOCK, &forwarded, &oldMask);
    SetForwardedHandlers(OnEndSignal);
    CRestartPolicy policy;
    const char* pszVar = nullptr;
    int nLastSignal = 0;
    for (;;) {
        pid_t nPid = StartChild(argv, oldMask, pszVar, nLastSignal);
        if (nPid < 0)
            return 127;
        g_nChildPid = nPid;
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        int nStatus = WaitForChild(nPid);
        sigprocmask(SIG_BLOCK, &forwarded, nullptr);
        g_nChildPid = 0;

        if (!IsCrash(nStatus) || g_bEndAsked)
            return ExitStatusOf(nStatus);
        nLastSignal = WTERMSIG(nStatus);
        if (!policy.AllowRestart()) {
            pid_t nReport = StartChild(argv, oldMask, CRASH_ENDED_VAR, nLastSignal);
            if (nReport > 0)
                WaitForChild(nReport);
            return ExitStatusOf(nStatus);
        }
        pszVar = RESTART_SIGNAL_VAR;
        // A request to end while waiting stops the restart; the blocked signals arrive in the pause.
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        struct timespec pause{RESTART_DELAY_SEC, 0};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR && !g_bEndAsked) {
        }
        sigprocmask(SIG_BLOCK, &forwarded, nullptr);
        if (g_bEndAsked)
            return ExitStatusOf(nStatus);
    }
}
