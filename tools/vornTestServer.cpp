// vornTestServer: plays the monitoring server on 127.0.0.1 for demonstrations, manual tests and the
// end-to-end test. Logs to stdout what it receives and what it finds wrong; every line typed on stdin
// (UTF-8) goes to every logged-in client as a warning, in GBK.
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "tools/TestServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {
// Set only by the signal handler and read by the main loop at each turn; sig_atomic_t keeps the
// write from the handler whole.
volatile sig_atomic_t g_bStop = 0;

void OnStopSignal(int)
{
    g_bStop = 1;
}

// Printed for --help and after any argument that cannot be used; its ranges and defaults match the
// checks in main.
const char kUsage[] =
    "usage: vornTestServer [options]\n"
    "  --port N              UDP port on 127.0.0.1 (default 48110; 0: any free port)\n"
    "  --user NAME:PASSWORD  a user that may log in (repeatable; without any, every user is accepted)\n"
    "  --scenario STEP       answer to a client's next login request (repeatable, in order; past the last\n"
    "                        step the last one that is not a clock refusal repeats; default accept):\n"
    "                          accept            known user, right password and a sound clock (else ret 18/29)\n"
    "                          refuse            ret 18 with an error text\n"
    "                          ret=N             ret N (1..255) with an error text\n"
    "                          clock-refusals=K  ret 29 for the next K requests\n"
    "                          redirect=IP:PORT  log in at IP:PORT instead\n"
    "                          redirect=self     log in at this server again (a redirect loop)\n"
    "                          silent            no answer\n"
    "  --push-every SECONDS  a CMD_WARN_INFO warning to every logged-in client every SECONDS\n"
    "  --resend-every SECONDS  re-send an unacknowledged warning after SECONDS (default 5)\n"
    "  --window N            at most N unacknowledged warnings in flight per client (default 64)\n"
    "  --clock-offset SECONDS  run the server's clock this far ahead (negative: behind)\n"
    "  --drop-hello          never answer keepalives\n"
    "  --bad-length[=DELTA]  keepalive answers and warnings DELTA bytes too long (default 1; negative: short)\n"
    "  --bad-seq             keepalive answers and warnings carry a wrong copy of their seq\n"
    "  --stale-q             keepalive answers and warnings scrambled with the previous login's q\n"
    "stdin: each line is sent as a CMD_WARN_INFO warning; a line starting with \"push:\" as CMD_PUSH_WARN.\n";

// Parses a whole decimal number within [nMin, nMax] into nOut and leaves nOut untouched on
// failure. For example, "80x" fails on the trailing text, and "70000" fails the port's range.
bool ParseInt(const char* psz, long nMin, long nMax, long& nOut)
{
    if (psz == nullptr || *psz == '\0')
        return false;
    char* pEnd = nullptr;
    // strtol reports overflow only through errno, so errno is cleared first to tell ERANGE from an
    // earlier failure.
    errno = 0;
    long n = strtol(psz, &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || n < nMin || n > nMax)
        return false;
    nOut = n;
    return true;
}

// Log sink for the server: each line gets the local time with milliseconds. The flush makes lines
// appear at once when stdout is a pipe or a file.
void PrintLine(const std::string& strLine)
{
    CLocalTime now = CurrentLocalTime();
    printf("[%02d:%02d:%02d.%03d] %s\n", now.nHour, now.nMinute, now.nSecond, now.nMilli, strLine.c_str());
    fflush(stdout);
}

// Turns one typed line into a warning. A line "push:abc" sends "abc" once as CMD_PUSH_WARN; any
// other non-empty line is queued as CMD_WARN_INFO. Both are converted from UTF-8 to GBK.
void HandleInputLine(CTestServer& server, std::string strLine)
{
    // Drops the carriage return of CRLF input, so Windows-style lines do not carry it into the
    // warning text.
    if (!strLine.empty() && strLine.back() == '\r')
        strLine.pop_back();
    if (strLine.empty())
        return;
    const std::string strPush = "push:";
    if (strLine.compare(0, strPush.size(), strPush) == 0)
        server.PushWarn(Utf8ToGbk(strLine.substr(strPush.size())));
    else
        server.PushWarnInfo(Utf8ToGbk(strLine));
}
} // namespace

// Returns 0 after --help or a stop signal, 2 for an argument it cannot use, and 1 when the UDP
// port cannot be opened.
int main(int argc, char** argv)
{
    CTestServerOptions options;
    options.wPort = 48110;
    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        // Null for the last argument. A value option consumes its value with ++i only when the
        // value parses; otherwise the chain ends in the error branch below.
        const char* pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        if (strArg == "--help" || strArg == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (strArg == "--port" && ParseInt(pszValue, 0, 65535, n)) {
            options.wPort = static_cast<uint16_t>(n);
            ++i;
        } else if (strArg == "--user" && pszValue && strchr(pszValue, ':') && pszValue[0] != ':') {
            std::string strValue = pszValue;
            size_t nColon = strValue.find(':');
            options.users.push_back({Utf8ToGbk(strValue.substr(0, nColon)), PasswordDigest(strValue.substr(nColon + 1))});
            ++i;
        } else if (strArg == "--scenario" && pszValue && ParseScenario(pszValue, options.script)) {
            ++i;
        } else if (strArg == "--push-every" && ParseInt(pszValue, 1, 86400, n)) {
            options.nPushEverySec = static_cast<int>(n);
            ++i;
        } else if (strArg == "--resend-every" && ParseInt(pszValue, 1, 86400, n)) {
            options.nResendSec = static_cast<int>(n);
            ++i;
        } else if (strArg == "--window" && ParseInt(pszValue, 1, 100000, n)) {
            options.nWindow = static_cast<int>(n);
            ++i;
        } else if (strArg == "--clock-offset" && ParseInt(pszValue, -2000000000L, 2000000000L, n)) {
            options.nClockOffsetSec = n;
            ++i;
        } else if (strArg == "--drop-hello") {
            options.bDropHello = true;
        } else if (strArg == "--bad-length") {
            // A bare --bad-length means one byte too long. The "=DELTA" form accepts -600..64 but
            // not 0, so "--bad-length=0" is an error.
            options.nBadLengthDelta = 1;
        } else if (strArg.rfind("--bad-length=", 0) == 0 &&
                   ParseInt(strArg.c_str() + strlen("--bad-length="), -600, 64, n) && n != 0) {
            options.nBadLengthDelta = static_cast<int>(n);
        } else if (strArg == "--bad-seq") {
            options.bBadSeq = true;
        } else if (strArg == "--stale-q") {
            options.bStaleQ = true;
        } else {
            // The extra phrase appears when the argument looks like an option and a value follows
            // it, as with "--port abc".
            fprintf(stderr, "vornTestServer: cannot use argument \"%s\"%s\n%s", strArg.c_str(),
                    pszValue && strArg.rfind("--", 0) == 0 ? " with the value that follows" : "", kUsage);
            return 2;
        }
    }

    // The handler only sets the flag. The loop sees it at its next turn, at most one poll timeout
    // later.
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed output pipe then makes writes fail instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    CTestServer server(options);
    if (!server.IsOpen()) {
        fprintf(stderr, "vornTestServer: cannot open UDP port %u on 127.0.0.1: %s\n",
                static_cast<unsigned>(options.wPort), strerror(server.OpenError()));
        return 1;
    }
    // From here on, the server's log lines go to stdout with a timestamp.
    server.m_fnLog = PrintLine;
    printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.GetPort()));
    fflush(stdout);

    bool bInputOpen = true;
    std::string strInput;
    while (!g_bStop) {
        // A negative descriptor is ignored by poll. Once stdin has ended, it is no longer watched,
        // so a hung-up stdin cannot wake the loop on every turn.
        pollfd fds[2] = {{server.GetSocket(), POLLIN, 0}, {bInputOpen ? 0 : -1, POLLIN, 0}};
        // The timeout paces pushes and re-sends, which count in whole seconds.
        int nReady = poll(fds, 2, 200);
        // With no argument, every waiting datagram is handled.
        if (nReady > 0 && (fds[0].revents & POLLIN))
            server.HandleDatagrams();
        // Hang-up and error are included, so the end of input is noticed through the read below
        // returning 0 or -1.
        if (nReady > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char szBuf[4096];
            ssize_t nRead = read(0, szBuf, sizeof(szBuf));
            if (nRead <= 0) {
                bInputOpen = false; // no more typing, e.g. started in the background: serve on
            } else {
                strInput.append(szBuf, static_cast<size_t>(nRead));
                // Only complete lines are sent; a partial line stays in strInput until the rest of
                // it arrives.
                for (size_t nEnd; (nEnd = strInput.find('\n')) != std::string::npos;) {
                    HandleInputLine(server, strInput.substr(0, nEnd));
                    strInput.erase(0, nEnd + 1);
                }
            }
        }
        // Runs on every turn, timeouts included, so pushes, re-sends and forgetting proceed with
        // no traffic at all.
        server.Tick();
    }
    PrintLine("stopped");
    return 0;
}
