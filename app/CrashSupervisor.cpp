#include "app/CrashSupervisor.h"

#include "app/RestartPolicy.h"
#include "log/WriteLog.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

sigset_t ForwardedSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int nSignal : FORWARDED_SIGNALS)
        sigaddset(&set, nSignal);
    return set;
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

// The child: the signals as a program finds them, and an end of its own when the supervisor goes away
// (killed itself), so that no program is left that nobody would restart or stop with the session's group.
void BecomeTheProgram(pid_t nSupervisor, const sigset_t& oldMask)
{
    SetForwardedHandlers(SIG_DFL);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != nSupervisor)
        raise(SIGTERM);
}

void ShowGiveUpNotification()
{
    std::vector<std::string> command = GiveUpNotifyCommand();
    std::vector<char*> argv;
    for (std::string& strArg : command)
        argv.push_back(strArg.data());
    argv.push_back(nullptr);
    pid_t nPid = 0;
    // No notification service, or no gdbus: the log record stays the one trace, as the log says.
    if (posix_spawnp(&nPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return;
    int nStatus = 0;
    while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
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

std::vector<std::string> GiveUpNotifyCommand()
{
    std::string strBody = "vornNotify 在 " + std::to_string(CRestartPolicy::WINDOW_MS / 60000) + " 分钟内异常结束了 " +
                          std::to_string(CRestartPolicy::MAX_RESTARTS + 1) +
                          " 次，已不再自动重新启动。请查看日志，并手动启动程序。";
    return {"gdbus",
            "call",
            "--session",
            "--timeout",
            "5",
            "--dest",
            "org.freedesktop.Notifications",
            "--object-path",
            "/org/freedesktop/Notifications",
            "--method",
            "org.freedesktop.Notifications.Notify",
            "--", // the expiry -1 would read as an option
            "vornNotify",
            "0",
            "net.vornnotify.vornNotify",
            "vornNotify 已停止运行",
            strBody,
            "[]",
            "{'desktop-entry': <'net.vornnotify.vornNotify'>, 'urgency': <byte 2>}",
            "-1"};
}

int SuperviseCrashRestarts()
{
    const pid_t nSupervisor = getpid();
    sigset_t forwarded = ForwardedSet();
    sigset_t oldMask;
    // Blocked around each fork: a request to end that comes meanwhile reaches the new child, not the void.
    sigprocmask(SIG_BLOCK, &forwarded, &oldMask);
    SetForwardedHandlers(OnEndSignal);
    CRestartPolicy policy;
    for (;;) {
        pid_t nPid = fork();
        if (nPid == 0) {
            BecomeTheProgram(nSupervisor, oldMask);
            return -1;
        }
        if (nPid < 0) {
            WriteLog(__FILE__, __LINE__, LOG_ERROR, "crash restart: fork failed, errno:%d; running unsupervised",
                     errno);
            SetForwardedHandlers(SIG_DFL);
            sigprocmask(SIG_SETMASK, &oldMask, nullptr);
            return -1;
        }
        g_nChildPid = nPid;
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        int nStatus = WaitForChild(nPid);
        sigprocmask(SIG_BLOCK, &forwarded, nullptr);
        g_nChildPid = 0;

        if (!IsCrash(nStatus) || g_bEndAsked)
            return ExitStatusOf(nStatus);
        int nSignal = WTERMSIG(nStatus);
        if (!policy.AllowRestart()) {
            WriteLog(__FILE__, __LINE__, LOG_ERROR,
                     "program ended by signal %d (%s), %d restarts within %d minutes already: it stays ended",
                     nSignal, strsignal(nSignal), CRestartPolicy::MAX_RESTARTS,
                     static_cast<int>(CRestartPolicy::WINDOW_MS / 60000));
            ShowGiveUpNotification();
            return ExitStatusOf(nStatus);
        }
        WriteLog(__FILE__, __LINE__, LOG_WARN, "program ended by signal %d (%s), pid:%d; starting it again",
                 nSignal, strsignal(nSignal), static_cast<int>(nPid));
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
