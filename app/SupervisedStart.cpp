/*
 * Decides at start, from the supervisor's environment variables, whether this process reports the
 * final crash, runs as a supervised child, or replaces itself with the supervisor. The
 * supervisor's location follows DecideRunMode, and the give-up notification is a gdbus command
 * line built by GiveUpNotifyCommand.
 */
#include "app/SupervisedStart.h"

#include "app/CrashSupervisor.h"
#include "app/FileLocations.h"
#include "app/RestartPolicy.h"
#include "log/WriteLog.h"
#include "platform/ModulePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
constexpr const char* SUPERVISOR_FILE = "vornNotifySupervisor";

int SignalFromVar(const char* pszValue)
{
    int nSignal = atoi(pszValue);
    // Values outside 1 to NSIG-1, including text that atoi reads as 0, become 0.
    return nSignal > 0 && nSignal < NSIG ? nSignal : 0;
}

// A notification that cannot be shown (no gdbus, no notification service) leaves the log record as the one
// trace.
void ShowGiveUpNotification()
{
    std::vector<std::string> command = GiveUpNotifyCommand();
    std::vector<char*> argv;
    for (std::string& strArg : command)
        argv.push_back(strArg.data());
    argv.push_back(nullptr);
    pid_t nPid = 0;
    // posix_spawnp looks gdbus up in PATH; when it cannot be spawned, the function returns at
    // once.
    if (posix_spawnp(&nPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return;
    int nStatus = 0;
    // Waiting lets the notification call finish before the process exits; gdbus's --timeout 5
    // bounds the wait.
    while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
}

int ReportCrashEnd(int nSignal)
{
    WriteLog(__FILE__, __LINE__, LOG_ERROR,
             "program ended by signal %d (%s), %d restarts within %d minutes already: it stays ended", nSignal,
             strsignal(nSignal), CRestartPolicy::MAX_RESTARTS, static_cast<int>(CRestartPolicy::WINDOW_MS / 60000));
    ShowGiveUpNotification();
    // Example: a final SIGSEGV (11) gives 139.
    return 128 + nSignal;
}
} // namespace

std::string SupervisorPath(const std::string& strModuleDir, const std::string& strInstalledBinDir,
                           const std::string& strInstalledSupervisor)
{
    // Example: a program in the install bin directory uses strInstalledSupervisor; one in /opt/x
    // uses /opt/x/vornNotifySupervisor.
    if (DecideRunMode(strModuleDir, strInstalledBinDir) == ERunMode::Installed)
        return strInstalledSupervisor;
    return strModuleDir + "/" + SUPERVISOR_FILE;
}

std::vector<std::string> GiveUpNotifyCommand()
{
    // The count is MAX_RESTARTS + 1 because the policy refuses only after that many abnormal ends.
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

int StartSupervised(int argc, char* argv[], bool bRestartOnCrash)
{
    // Checked before SUPERVISED_VAR, which the one-shot run also carries, so that run reports
    // instead of starting.
    if (const char* pszEnded = getenv(CRASH_ENDED_VAR))
        return ReportCrashEnd(SignalFromVar(pszEnded));
    if (getenv(SUPERVISED_VAR) != nullptr) {
        if (const char* pszRestart = getenv(RESTART_SIGNAL_VAR)) {
            int nSignal = SignalFromVar(pszRestart);
            WriteLog(__FILE__, __LINE__, LOG_WARN, "started again after the program ended by signal %d (%s)",
                     nSignal, strsignal(nSignal));
        }
        unsetenv(SUPERVISED_VAR);
        unsetenv(RESTART_SIGNAL_VAR);
        return -1;
    }
    if (!bRestartOnCrash)
        return -1;
    std::string strProgram = GetModulePath();
    std::string strSupervisor = SupervisorPath(GetModuleDir(), VORN_INSTALL_BINDIR, VORN_INSTALLED_SUPERVISOR);
    // The supervisor gets the program's path as argv[1], then main's remaining arguments
    // unchanged, toolkit options included.
    std::vector<char*> supervisorArgv{strSupervisor.data(), strProgram.data()};
    supervisorArgv.insert(supervisorArgv.end(), argv + 1, argv + argc);
    supervisorArgv.push_back(nullptr);
    // execv returns only on failure; an empty module path skips it, and both cases reach the
    // warning.
    if (!strProgram.empty())
        execv(strSupervisor.c_str(), supervisorArgv.data());
    WriteLog(__FILE__, __LINE__, LOG_WARN, "crash restart off: cannot start %s, errno:%d", strSupervisor.c_str(),
             errno);
    return -1;
}
