#pragma once

#include "ui/WindowSystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// One announced warning, as the operator's command learns of it.
struct CWarnCommandInput {
    uint32_t dwWarnId = 0;
    uint32_t dwWarnTime = 0;   // the server's time of the warning, seconds since 1970 UTC
    std::string strRawTextGbk; // the text as the server sent it (GBK), not the display text
    std::string strUserUtf8;   // the logged-in user
    std::string strServer;     // "address:port" of the server the warning came from
};

// Runs the operator's program (WARN_COMMAND) once for each announced warning, so that alarms can be
// forwarded to a chat, a pager or a lamp.
//
// The program is started from its absolute path, never through a shell, with no argument but its own path:
// a warning's text reaches it only as the value of an environment variable, which nothing interprets. It
// inherits the client's environment plus VORN_WARN_ID, VORN_WARN_TIME (ISO 8601 local time with the zone's
// offset), VORN_WARN_TEXT (the raw text in UTF-8, up to its first NUL byte, at most TEXT_MAX bytes),
// VORN_USER, VORN_SERVER and VORN_WARN_SKIPPED. Its standard input is /dev/null; standard output and error
// go to the log, at most OUTPUT_RECORDS records of at most OUTPUT_RECORD_BYTES bytes a run, then one
// "... more output dropped" record. It inherits no other descriptor of the client (the server socket, the
// history lock), and runs in a process group of its own so that the time-out also ends what it started.
//
// Nothing here waits: the pipe and the process's exit (a pidfd) are watched through ws.WatchSocket, and the
// time-outs run on the owner's timer nTimerId of window w, whose events the owner hands to OnTimer. The unit
// starts and stops that timer itself; w must run as long as the unit lives (the login window does), since a
// window that is not running has no timers. Without a pidfd (an old kernel) the timer also notices ends. At most
// MAX_RUNNING programs run at once; a warning that comes while that many run gets no run of its own: it is
// counted, the log says so, and the next run that starts carries the count in VORN_WARN_SKIPPED. A program
// still running after TIMEOUT_MS gets SIGTERM, and SIGKILL KILL_GRACE_MS later. Every end is logged with the
// program's path: INFO for status 0, WARN for any other status or a signal.
class CWarnCommand {
public:
    static constexpr int MAX_RUNNING = 4;
    static constexpr uint32_t TIMEOUT_MS = 30000;
    static constexpr uint32_t KILL_GRACE_MS = 2000;
    static constexpr size_t OUTPUT_RECORD_BYTES = 200;
    static constexpr int OUTPUT_RECORDS = 20;
    static constexpr size_t TEXT_MAX = 65536;

    // An empty strPath means no command: Run does nothing. Any other path is checked here: one that is not
    // absolute, does not exist, is not a regular file or is not executable is logged once as an ERROR, and
    // Run then does nothing for the life of the object. '\' counts as a separator, as in every path of the
    // configuration.
    CWarnCommand(IWindowSystem& ws, EWindow w, int nTimerId, std::string strPath);
    // Programs still running when the client ends are ended (SIGTERM to their process groups), with a log
    // record each: nothing would read their output or time them any more.
    ~CWarnCommand();
    CWarnCommand(const CWarnCommand&) = delete;
    CWarnCommand& operator=(const CWarnCommand&) = delete;

    // Whether warnings start the program (a path was configured and passed the check).
    bool IsEnabled() const { return m_bEnabled; }
    // Starts the program for one warning, or counts the warning when MAX_RUNNING already run. Returns at once.
    void Run(const CWarnCommandInput& input);
    // The owner's timer nTimerId fired.
    void OnTimer();
    // Programs started and not yet ended.
    int Running() const { return static_cast<int>(m_runs.size()); }

private:
    struct CRun;

    void Start(const CWarnCommandInput& input);
    CRun* Find(pid_t pid);
    void OnOutput(pid_t pid);
    void OnExit(pid_t pid);
    // Reads what the pipe holds without waiting; closes it at its end.
    void DrainOutput(CRun& run);
    // Logs what is left of the output and stops reading it.
    void CloseOutput(CRun& run);
    void TakeOutput(CRun& run, std::string_view data);
    void LogOutputRecord(CRun& run, std::string_view record);
    // Reaps the process when it has ended: logs its status and forgets the run. False while it runs.
    bool TryReap(CRun& run);
    void Forget(CRun& run);
    void Signal(CRun& run, int nSignal);
    void ScheduleTimer();

    IWindowSystem& m_ws;
    EWindow m_window;
    int m_nTimerId;
    std::string m_strPath;
    bool m_bEnabled = false;
    int m_nSkipped = 0; // warnings without a run of their own since the last run started
    std::vector<std::unique_ptr<CRun>> m_runs;
};
