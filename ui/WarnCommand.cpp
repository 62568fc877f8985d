#include "ui/WarnCommand.h"

#include "log/WriteLog.h"
#include "platform/Clock.h"
#include "platform/ErrorText.h"
#include "platform/PathText.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

struct CWarnCommand::CRun {
    pid_t pid = -1;
    int fdOutput = -1; // read end of the program's stdout and stderr; -1 once closed
    int fdExit = -1;   // pidfd, readable when the program has ended; -1 where the kernel has none
    uint32_t dwWarnId = 0;
    uint32_t nStartTick = 0;
    uint32_t nTermTick = 0;
    bool bTermSent = false;
    bool bKillSent = false;
    std::string strPending; // output after the last record
    int nRecords = 0;
    bool bOutputDropped = false;
};

namespace {
// Without a pidfd the end of a program is noticed on the timer, at this pace.
constexpr uint32_t REAP_POLL_MS = 1000;
constexpr const char* ENV_NAMES[] = {"VORN_WARN_ID", "VORN_WARN_TIME", "VORN_WARN_TEXT",
                                     "VORN_USER",    "VORN_SERVER",    "VORN_WARN_SKIPPED"};

// Why the program at strPath cannot be started; empty when it can.
std::string WhyNotRunnable(const std::string& strPath)
{
    if (strPath.empty() || strPath[0] != '/')
        return "not an absolute path";
    struct stat st {};
    if (stat(strPath.c_str(), &st) != 0)
        return GetSystemErrorText(static_cast<uint32_t>(errno));
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (access(strPath.c_str(), X_OK) != 0)
        return "not executable: " + GetSystemErrorText(static_cast<uint32_t>(errno));
    return {};
}

// The length of the longest prefix of at most nMax bytes that does not end inside a UTF-8 sequence.
size_t Utf8Prefix(std::string_view strText, size_t nMax)
{
    if (strText.size() <= nMax)
        return strText.size();
    size_t n = nMax;
    // Continuation bytes (10xxxxxx) belong to the character before them; a sequence is at most four bytes.
    for (int i = 0; i < 3 && n > 0 && (static_cast<unsigned char>(strText[n]) & 0xC0) == 0x80; ++i)
        --n;
    return n;
}

// An environment variable's value cannot hold a NUL byte, and one variable may not exceed the kernel's
// 128 KiB per string: the value ends at the first NUL and at nMax bytes.
std::string EnvValue(std::string_view strText, size_t nMax)
{
    strText = strText.substr(0, strText.find('\0'));
    return std::string(strText.substr(0, Utf8Prefix(strText, nMax)));
}

// A descriptor that becomes readable when the process has ended (close-on-exec by design), or -1. Called
// through syscall: Debian 12's glibc declares pidfd_open without C linkage.
int OpenPidfd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool IsOurVariable(const char* pszEntry)
{
    for (const char* pszName : ENV_NAMES) {
        size_t nLen = strlen(pszName);
        if (strncmp(pszEntry, pszName, nLen) == 0 && pszEntry[nLen] == '=')
            return true;
    }
    return false;
}

std::string DescribeStatus(int nStatus)
{
    if (WIFEXITED(nStatus))
        return "ended with status " + std::to_string(WEXITSTATUS(nStatus));
    if (WIFSIGNALED(nStatus)) {
        const char* pszName = sigabbrev_np(WTERMSIG(nStatus));
        return "ended by signal " + std::to_string(WTERMSIG(nStatus)) +
               (pszName ? std::string(" (SIG") + pszName + ")" : "");
    }
    return "ended with wait status " + std::to_string(nStatus);
}

class CSpawnSetup {
public:
    CSpawnSetup()
    {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attr);
    }
    ~CSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attr);
    }
    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

    // stdin from /dev/null, stdout and stderr into fdOutput, nothing else open; default signal handling
    // and an empty signal mask (the client's own handlers and blocks are not the program's business); a
    // process group of its own. Returns 0, or the error code of the first step that failed.
    int Prepare(int fdOutput)
    {
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        int nSteps[] = {
            // The pipe first: started without a standard input, the client may hold the pipe as descriptor 0.
            posix_spawn_file_actions_adddup2(&m_actions, fdOutput, 1),
            posix_spawn_file_actions_adddup2(&m_actions, fdOutput, 2),
            posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0),
            // Also descriptors that some library opened without O_CLOEXEC.
            posix_spawn_file_actions_addclosefrom_np(&m_actions, 3),
            posix_spawnattr_setsigmask(&m_attr, &none),
            posix_spawnattr_setsigdefault(&m_attr, &all),
            posix_spawnattr_setpgroup(&m_attr, 0),
            posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP),
        };
        for (int nError : nSteps)
            if (nError != 0)
                return nError;
        return 0;
    }
    const posix_spawn_file_actions_t* Actions() const { return &m_actions; }
    const posix_spawnattr_t* Attr() const { return &m_attr; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attr;
};
} // namespace

CWarnCommand::CWarnCommand(IWindowSystem& ws, EWindow w, int nTimerId, std::string strPath)
    : m_ws(ws), m_window(w), m_nTimerId(nTimerId), m_strPath(ToLocalPath(strPath).string())
{
    if (m_strPath.empty())
        return;
    std::string strWhy = WhyNotRunnable(m_strPath);
    if (!strWhy.empty()) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "warn command %s cannot run (%s): warnings start no command",
                 m_strPath.c_str(), strWhy.c_str());
        return;
    }
    m_bEnabled = true;
    WriteLog(__FILE__, __LINE__, LOG_INFO, "warn command: %s", m_strPath.c_str());
}

CWarnCommand::~CWarnCommand()
{
    for (auto& pRun : m_runs) {
        WriteLog(__FILE__, __LINE__, LOG_INFO,
                 "warn command %s [pid %d] for warning id %u still runs at exit: ending it", m_strPath.c_str(),
                 static_cast<int>(pRun->pid), pRun->dwWarnId);
        Signal(*pRun, SIGTERM);
        if (pRun->fdOutput >= 0) {
            m_ws.UnwatchSocket(pRun->fdOutput);
            close(pRun->fdOutput);
        }
        if (pRun->fdExit >= 0) {
            m_ws.UnwatchSocket(pRun->fdExit);
            close(pRun->fdExit);
        }
        waitpid(pRun->pid, nullptr, WNOHANG);
    }
    if (!m_runs.empty())
        m_ws.KillTimer(m_window, m_nTimerId);
}

void CWarnCommand::Run(const CWarnCommandInput& input)
{
    if (!m_bEnabled)
        return;
    if (Running() >= MAX_RUNNING) {
        // The first of a burst is logged; its end is logged with the count when the next run starts.
        if (m_nSkipped++ == 0)
            WriteLog(__FILE__, __LINE__, LOG_WARN,
                     "warn command %s: %d runs still going, warning id %u and any after it get no run of their own "
                     "until one ends",
                     m_strPath.c_str(), Running(), input.dwWarnId);
        return;
    }
    Start(input);
    ScheduleTimer();
}

void CWarnCommand::Start(const CWarnCommandInput& input)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "warn command %s for warning id %u: no pipe: %s", m_strPath.c_str(),
                 input.dwWarnId, GetSystemErrorText(static_cast<uint32_t>(errno)).c_str());
        return;
    }
    // Only our end: the program's writes must block when the pipe is full, not fail.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    std::vector<std::string> ours = {
        "VORN_WARN_ID=" + std::to_string(input.dwWarnId),
        "VORN_WARN_TIME=" + FormatIsoLocalTime(input.dwWarnTime),
        "VORN_WARN_TEXT=" + EnvValue(GbkToUtf8(input.strRawTextGbk), TEXT_MAX),
        "VORN_USER=" + EnvValue(input.strUserUtf8, TEXT_MAX),
        "VORN_SERVER=" + EnvValue(input.strServer, TEXT_MAX),
        "VORN_WARN_SKIPPED=" + std::to_string(m_nSkipped),
    };
    std::vector<char*> envp;
    for (char** p = environ; p && *p; ++p)
        if (!IsOurVariable(*p))
            envp.push_back(*p);
    for (std::string& strVar : ours)
        envp.push_back(strVar.data());
    envp.push_back(nullptr);
    char* argv[] = {m_strPath.data(), nullptr};

    CSpawnSetup setup;
    pid_t pid = -1;
    int nError = setup.Prepare(fds[1]);
    if (nError == 0)
        nError = posix_spawn(&pid, m_strPath.c_str(), setup.Actions(), setup.Attr(), argv, envp.data());
    int fdExit = nError == 0 ? OpenPidfd(pid) : -1;
    close(fds[1]);
    if (nError != 0) {
        close(fds[0]);
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "warn command %s for warning id %u did not start: %s",
                 m_strPath.c_str(), input.dwWarnId, GetSystemErrorText(static_cast<uint32_t>(nError)).c_str());
        return;
    }

    auto pRun = std::make_unique<CRun>();
    pRun->pid = pid;
    pRun->fdOutput = fds[0];
    pRun->fdExit = fdExit;
    pRun->dwWarnId = input.dwWarnId;
    pRun->nStartTick = GetClock().TickMs();
    m_ws.WatchSocket(pRun->fdOutput, [this, pid] { OnOutput(pid); });
    if (pRun->fdExit >= 0)
        m_ws.WatchSocket(pRun->fdExit, [this, pid] { OnExit(pid); });
    m_runs.push_back(std::move(pRun));

    if (m_nSkipped > 0)
        WriteLog(__FILE__, __LINE__, LOG_WARN,
                 "warn command %s: %d warning(s) before warning id %u got no run of their own", m_strPath.c_str(),
                 m_nSkipped, input.dwWarnId);
    WriteLog(__FILE__, __LINE__, LOG_INFO, "warn command %s [pid %d] started for warning id %u", m_strPath.c_str(),
             static_cast<int>(pid), input.dwWarnId);
    m_nSkipped = 0;
}

CWarnCommand::CRun* CWarnCommand::Find(pid_t pid)
{
    auto it = std::find_if(m_runs.begin(), m_runs.end(), [pid](const auto& p) { return p->pid == pid; });
    return it == m_runs.end() ? nullptr : it->get();
}

void CWarnCommand::OnOutput(pid_t pid)
{
    if (CRun* pRun = Find(pid))
        DrainOutput(*pRun);
}

void CWarnCommand::OnExit(pid_t pid)
{
    if (CRun* pRun = Find(pid); pRun && TryReap(*pRun))
        ScheduleTimer();
}

void CWarnCommand::DrainOutput(CRun& run)
{
    char buf[4096];
    while (run.fdOutput >= 0) {
        ssize_t n = read(run.fdOutput, buf, sizeof(buf));
        if (n > 0) {
            TakeOutput(run, std::string_view(buf, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // The end of the output (or a read error, which ends it as well).
        CloseOutput(run);
    }
}

void CWarnCommand::CloseOutput(CRun& run)
{
    if (!run.strPending.empty() && !run.bOutputDropped)
        LogOutputRecord(run, run.strPending);
    run.strPending.clear();
    m_ws.UnwatchSocket(run.fdOutput);
    close(run.fdOutput);
    run.fdOutput = -1;
}

void CWarnCommand::TakeOutput(CRun& run, std::string_view data)
{
    // Read on even when dropping: a program whose pipe fills up would wait for us until its time-out.
    if (run.bOutputDropped)
        return;
    run.strPending.append(data);
    while (!run.bOutputDropped) {
        size_t nEnd = run.strPending.find('\n');
        size_t nTake; // bytes the record takes from the pending output
        size_t nLen;  // bytes of them that the record shows
        if (nEnd != std::string::npos && nEnd <= OUTPUT_RECORD_BYTES) {
            nLen = nEnd;
            nTake = nEnd + 1;
        } else if (run.strPending.size() > OUTPUT_RECORD_BYTES) {
            // A long line goes on in the next record, cut where no character is split.
            nLen = nTake = std::max<size_t>(1, Utf8Prefix(run.strPending, OUTPUT_RECORD_BYTES));
        } else {
            return;
        }
        LogOutputRecord(run, std::string_view(run.strPending).substr(0, nLen));
        run.strPending.erase(0, nTake);
    }
}

void CWarnCommand::LogOutputRecord(CRun& run, std::string_view record)
{
    if (run.nRecords == OUTPUT_RECORDS) {
        WriteLog(__FILE__, __LINE__, LOG_INFO, "warn command [pid %d]: ... more output dropped",
                 static_cast<int>(run.pid));
        run.bOutputDropped = true;
        run.strPending.clear();
        return;
    }
    ++run.nRecords;
    if (!record.empty() && record.back() == '\r')
        record.remove_suffix(1);
    WriteLog(__FILE__, __LINE__, LOG_INFO, "warn command [pid %d] output: %.*s", static_cast<int>(run.pid),
             static_cast<int>(record.size()), record.data());
}

bool CWarnCommand::TryReap(CRun& run)
{
    int nStatus = 0;
    pid_t r = waitpid(run.pid, &nStatus, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR))
        return false;
    // What the program wrote before it ended; a descendant that still holds the pipe is not waited for.
    DrainOutput(run);
    if (run.fdOutput >= 0)
        CloseOutput(run);
    std::string strEnd =
        r < 0 ? "ended, status unknown: " + GetSystemErrorText(static_cast<uint32_t>(errno)) : DescribeStatus(nStatus);
    bool bClean = r > 0 && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    WriteLog(__FILE__, __LINE__, bClean ? LOG_INFO : LOG_WARN, "warn command %s [pid %d] for warning id %u %s%s",
             m_strPath.c_str(), static_cast<int>(run.pid), run.dwWarnId, strEnd.c_str(),
             run.bTermSent ? " after its time-out" : "");
    Forget(run);
    return true;
}

void CWarnCommand::Forget(CRun& run)
{
    if (run.fdExit >= 0) {
        m_ws.UnwatchSocket(run.fdExit);
        close(run.fdExit);
    }
    std::erase_if(m_runs, [&run](const auto& p) { return p.get() == &run; });
}

void CWarnCommand::Signal(CRun& run, int nSignal)
{
    // The whole group, so that what a script started ends with it; the program itself when it left the group.
    if (kill(-run.pid, nSignal) != 0)
        kill(run.pid, nSignal);
}

void CWarnCommand::OnTimer()
{
    uint32_t nNow = GetClock().TickMs();
    std::vector<pid_t> pids;
    for (const auto& pRun : m_runs)
        pids.push_back(pRun->pid);
    for (pid_t pid : pids) {
        CRun* pRun = Find(pid);
        if (!pRun || TryReap(*pRun))
            continue;
        if (!pRun->bTermSent && nNow - pRun->nStartTick >= TIMEOUT_MS) {
            WriteLog(__FILE__, __LINE__, LOG_WARN,
                     "warn command %s [pid %d] for warning id %u still runs after %u s: ending it", m_strPath.c_str(),
                     static_cast<int>(pid), pRun->dwWarnId, TIMEOUT_MS / 1000);
            Signal(*pRun, SIGTERM);
            pRun->bTermSent = true;
            pRun->nTermTick = nNow;
        } else if (pRun->bTermSent && !pRun->bKillSent && nNow - pRun->nTermTick >= KILL_GRACE_MS) {
            WriteLog(__FILE__, __LINE__, LOG_WARN, "warn command %s [pid %d] did not end on SIGTERM: killing it",
                     m_strPath.c_str(), static_cast<int>(pid));
            Signal(*pRun, SIGKILL);
            pRun->bKillSent = true;
        }
    }
    ScheduleTimer();
}

void CWarnCommand::ScheduleTimer()
{
    if (m_runs.empty()) {
        m_ws.KillTimer(m_window, m_nTimerId);
        return;
    }
    uint32_t nNow = GetClock().TickMs();
    uint32_t nNext = UINT32_MAX;
    for (const auto& pRun : m_runs) {
        // Without a pidfd, and after SIGKILL, the timer is what notices the end.
        if (pRun->fdExit < 0 || pRun->bKillSent)
            nNext = std::min(nNext, REAP_POLL_MS);
        if (pRun->bKillSent)
            continue;
        // Ticks wrap: differences of them are right, absolute values are not comparable.
        uint32_t nElapsed = nNow - (pRun->bTermSent ? pRun->nTermTick : pRun->nStartTick);
        uint32_t nLimit = pRun->bTermSent ? KILL_GRACE_MS : TIMEOUT_MS;
        nNext = std::min(nNext, nLimit > nElapsed ? nLimit - nElapsed : 0);
    }
    // The floor keeps a time-out that is already due from spinning.
    m_ws.SetTimer(m_window, m_nTimerId, static_cast<int>(std::max<uint32_t>(nNext, 10)));
}
