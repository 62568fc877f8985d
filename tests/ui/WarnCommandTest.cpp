/*
 * Tests CWarnCommand, which runs a configured program for each warning. Scripts written into a
 * temporary directory record what they receive. The fake window system delivers their output and
 * end through watched sockets and a timer, and the captured log records are searched for what the
 * command reported. The checks cover the environment carrying the warning instead of arguments,
 * inherited descriptors, the time-out with SIGTERM then SIGKILL, the bound on programs running at
 * once, output cut and bounded in the log, path checks, and ending programs at destruction. Timer
 * events are handed on by calling OnTimer directly.
 */
#include "ui/WarnCommand.h"

#include "fakes/FakeClock.h"
#include "fakes/FakeWindowSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr int TIMER_COMMAND = 77;

class WarnCommandTest : public ::testing::Test {
protected:
    // An executable shell script in the temporary directory; $DIR in the body is that directory.
    std::string Script(const std::string& strBody, const std::string& strName = "command")
    {
        // The directory is written in single quotes so the script takes it literally; owner_all
        // then makes the file executable for its owner alone.
        m_dir.Write(strName, "#!/bin/sh\nDIR='" + m_dir.Str() + "'\n" + strBody);
        fs::permissions(m_dir.Path() / strName, fs::perms::owner_all);
        return (m_dir.Path() / strName).string();
    }

    static CWarnCommandInput Warning(uint32_t dwId, std::string strText = "disk full")
    {
        // Positional fields that the environment test finds again as VORN_WARN_ID, VORN_WARN_TIME,
        // VORN_WARN_TEXT, VORN_USER and VORN_SERVER.
        return {dwId, 1797134604, std::move(strText), "\xe5\xbc\xa0\xe4\xb8\x89", "127.0.0.1:48110"};
    }

    // Delivers watched descriptors until pred holds; bounded in time, not in rounds.
    template <typename TPred> bool PumpUntil(TPred pred, int nSeconds = 20)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
        // The deadline is checked before each PumpSocket(100) round, so a command that never ends
        // fails the test after nSeconds instead of hanging it.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            m_ws.PumpSocket(100);
        }
        return true;
    }
    bool PumpUntilEnded(const CWarnCommand& cmd)
    {
        return PumpUntil([&] { return cmd.Running() == 0; });
    }

    // The owner's timer fires and the owner hands the event on, as the login window does with its timers.
    void FireTimer(CWarnCommand& cmd)
    {
        // Firing a timer that was never set would prove nothing, so the command must have set it.
        ASSERT_TRUE(m_ws.IsTimerRunning(TIMER_COMMAND));
        cmd.OnTimer();
    }

    // Reads the log file named for the fake clock's day, the one the command writes into.
    std::string Log() const { return m_log.Text(2023, 11, 14); }
    // The log records that hold every one of parts.
    std::vector<std::string> Records(std::initializer_list<std::string> parts) const
    {
        std::vector<std::string> found;
        std::istringstream in(Log());
        for (std::string strLine; std::getline(in, strLine);) {
            // A line is kept when it contains every part, in any order; an empty list keeps each
            // line.
            bool bAll = true;
            for (const std::string& strPart : parts)
                bAll = bAll && strLine.find(strPart) != std::string::npos;
            if (bAll)
                found.push_back(strLine);
        }
        return found;
    }
    size_t Count(const std::string& strPart) const { return Records({strPart}).size(); }

    // The environment a script saved with `env -0`: every entry, in order.
    std::vector<std::string> SavedEnvironment(const std::string& strName) const
    {
        std::vector<std::string> entries;
        std::string strAll = m_dir.Read(strName);
        // env -0 ends each entry with a NUL, so "A=1\0B=2\0" yields A=1 and B=2 and the loop stops
        // at the end with no empty last entry; a last entry without a NUL is kept whole.
        for (size_t nStart = 0; nStart < strAll.size();) {
            size_t nEnd = strAll.find('\0', nStart);
            if (nEnd == std::string::npos)
                nEnd = strAll.size();
            entries.push_back(strAll.substr(nStart, nEnd - nStart));
            nStart = nEnd + 1;
        }
        return entries;
    }
    std::map<std::string, std::string> SavedVariables(const std::string& strName) const
    {
        std::map<std::string, std::string> vars;
        for (const std::string& strEntry : SavedEnvironment(strName))
            vars[strEntry.substr(0, strEntry.find('='))] = strEntry.substr(strEntry.find('=') + 1);
        return vars;
    }

    CFakeClock m_clock; // 2023-11-14 22:13:20 UTC: the log's file of that day
    CLogCapture m_log;
    CTempDir m_dir;
    CFakeWindowSystem m_ws;
};

// Records the environment, the number of arguments and the open descriptors of the program.
const char* const RECORDER =
    "env -0 > \"$DIR/env.$VORN_WARN_ID\"\n"
    "printf '%s' \"$#\" > \"$DIR/argc.$VORN_WARN_ID\"\n"
    "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done > \"$DIR/fds.$VORN_WARN_ID\"\n";

struct CTextCase {
    const char* pszName;
    std::string strRawGbk;
    std::string strExpectedUtf8;
};

class WarnCommandText : public WarnCommandTest, public ::testing::WithParamInterface<CTextCase> {};

TEST_P(WarnCommandText, ArrivesByteForByteAndNeverAsAnArgument)
{
    // The recorder names its files after VORN_WARN_ID, so id 7 gives env.7 and argc.7.
    CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND, Script(RECORDER));
    cmd.Run(Warning(7, GetParam().strRawGbk));
    ASSERT_TRUE(PumpUntilEnded(cmd));
    auto vars = SavedVariables("env.7");
    ASSERT_TRUE(vars.count("VORN_WARN_TEXT"));
    EXPECT_EQ(vars["VORN_WARN_TEXT"], GetParam().strExpectedUtf8);
    // Zero arguments shows the text travels only in the environment, and the absent marker file
    // shows no substitution in it was carried out.
    EXPECT_EQ(m_dir.Read("argc.7"), "0");
    EXPECT_FALSE(fs::exists(m_dir.Path() / "pwned"));
    EXPECT_EQ(Records({"[ERROR]"}).size(), 0u) << Log();
}

// Each case name becomes the test name, with the raw GBK bytes and the UTF-8 the program must
// receive.
INSTANTIATE_TEST_SUITE_P(
    Texts, WarnCommandText,
    ::testing::Values(CTextCase{"GbkChinese", "\xb4\xc5\xc5\xcc\xbf\xd5\xbc\xe4\xb2\xbb\xd7\xe3 C:",
                                "\xe7\xa3\x81\xe7\x9b\x98\xe7\xa9\xba\xe9\x97\xb4\xe4\xb8\x8d\xe8\xb6\xb3 C:"},
                      CTextCase{"Quotes", "say \"hi\" it's `x` 'y'", "say \"hi\" it's `x` 'y'"},
                      CTextCase{"CommandSubstitution", "$(touch pwned) ${HOME} `touch pwned` $((1+1))",
                                "$(touch pwned) ${HOME} `touch pwned` $((1+1))"},
                      CTextCase{"Newlines", "line one\nline two\r\n\n", "line one\nline two\r\n\n"},
                      CTextCase{"LeadingDash", "-rf --help", "-rf --help"},
                      CTextCase{"ShellOperators", "; rm -rf x | cat && echo > y & * ? [a-z] ~",
                                "; rm -rf x | cat && echo > y & * ? [a-z] ~"},
                      CTextCase{"Empty", "", ""},
                      // An environment variable ends at a NUL byte: what comes after it cannot be passed.
                      CTextCase{"EndsAtNul", std::string("before\0after", 12), "before"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(WarnCommandTest, EnvironmentCarriesTheWarningAndNothingElseOfTheClient)
{
    // A parent value of VORN_WARN_TEXT must be replaced, not passed beside the warning's own,
    // while an unrelated variable is inherited.
    setenv("VORN_TEST_INHERITED", "kept", 1);
    setenv("VORN_WARN_TEXT", "stale value of the parent", 1);
    // Descriptors a library might open without O_CLOEXEC: a socket and a file.
    int fdSocket = socket(AF_INET, SOCK_DGRAM, 0);
    // Opened without O_CLOEXEC, so only the command itself can keep them from the program.
    int fdFile = open((m_dir.Path() / "leak-marker").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(fdSocket, 0);
    ASSERT_GE(fdFile, 0);

    CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND, Script(RECORDER));
    cmd.Run(Warning(4242, "\xb4\xc5\xc5\xcc"));
    ASSERT_TRUE(PumpUntilEnded(cmd));
    // Released after the run so later tests see neither the descriptors nor the variables.
    close(fdSocket);
    close(fdFile);
    unsetenv("VORN_TEST_INHERITED");
    unsetenv("VORN_WARN_TEXT");

    auto vars = SavedVariables("env.4242");
    EXPECT_EQ(vars["VORN_WARN_ID"], "4242");
    EXPECT_EQ(vars["VORN_WARN_TIME"], "2026-12-13T04:03:24+00:00"); // tests run in UTC
    EXPECT_EQ(vars["VORN_WARN_TEXT"], "\xe7\xa3\x81\xe7\x9b\x98");
    EXPECT_EQ(vars["VORN_USER"], "\xe5\xbc\xa0\xe4\xb8\x89");
    EXPECT_EQ(vars["VORN_SERVER"], "127.0.0.1:48110");
    // A single run has nothing skipped before it.
    EXPECT_EQ(vars["VORN_WARN_SKIPPED"], "0");
    EXPECT_EQ(vars["VORN_TEST_INHERITED"], "kept");
    auto env = SavedEnvironment("env.4242");
    // Counted on the raw list, since the map would hide a second entry of the same name.
    EXPECT_EQ(
        std::count_if(env.begin(), env.end(), [](const std::string& s) { return s.rfind("VORN_WARN_TEXT=", 0) == 0; }),
        1);

    std::string strFds = m_dir.Read("fds.4242");
    // The program gets /dev/null as standard input and a pipe as standard error, and neither of
    // the test's descriptors.
    EXPECT_NE(strFds.find("0 /dev/null\n"), std::string::npos) << strFds;
    EXPECT_NE(strFds.find("2 pipe:"), std::string::npos) << strFds;
    EXPECT_EQ(strFds.find("leak-marker"), std::string::npos) << strFds;
    EXPECT_EQ(strFds.find("socket:"), std::string::npos) << strFds;
    // One INFO record names the path, the warning id and the exit status of the run.
    EXPECT_EQ(Records({"[INFO]", "warn command " + (m_dir.Path() / "command").string(), "for warning id 4242",
                       "ended with status 0"})
                  .size(),
              1u)
        << Log();
}

// Whether the process is gone or a zombie, waiting up to five seconds for it: an orphan is reaped by
// whoever adopted it, not by us.
bool HasEnded(pid_t pid)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        // The state letter follows the last ')', since the name inside the parentheses may hold
        // one itself; an empty read is taken as the process being gone.
        std::string strStat = CTempDir::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t nParen = strStat.rfind(')');
        if (strStat.empty() || (nParen != std::string::npos && strStat.compare(nParen, 3, ") Z") == 0))
            return true;
        // Polls every 10 ms until the five-second deadline.
        usleep(10000);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

struct CHangCase {
    const char* pszName;
    const char* pszBody; // prints "ready" once it would notice a SIGTERM the way it means to
    // Whether the script traps SIGTERM, so the test also expects the SIGKILL step.
    bool bIgnoresTerm;
    // Text of the end reason that the final WARN record must hold.
    const char* pszEnd;
};

class WarnCommandHang : public WarnCommandTest, public ::testing::WithParamInterface<CHangCase> {};

TEST_P(WarnCommandHang, IsEndedAtItsTimeOut)
{
    CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND, Script(GetParam().pszBody));
    cmd.Run(Warning(9));
    // Waiting for ready means the script has set up its handling before any signal can come.
    ASSERT_TRUE(PumpUntil([&] { return Count("output: ready") == 1; })) << Log();
    EXPECT_EQ(m_ws.TimerPeriod(TIMER_COMMAND), 30000);

    // At 29999 ms of the 30000 ms time-out, 1 ms is left: the program keeps running and the timer
    // is rearmed at the 10 ms floor.
    m_clock.Advance(29999);
    FireTimer(cmd);
    EXPECT_EQ(cmd.Running(), 1);
    EXPECT_EQ(Count("ending it"), 0u);
    EXPECT_EQ(m_ws.TimerPeriod(TIMER_COMMAND), 10) << "due in 1 ms; the floor keeps it from spinning";

    m_clock.Advance(1);
    // The last millisecond reaches the time-out, and the command logs that it is ending the
    // program.
    FireTimer(cmd);
    EXPECT_EQ(Records({"[WARN]", "for warning id 9 still runs after 30 s: ending it"}).size(), 1u) << Log();
    if (GetParam().bIgnoresTerm) {
        // A script that ignores SIGTERM gets 2000 ms more before SIGKILL.
        EXPECT_EQ(m_ws.TimerPeriod(TIMER_COMMAND), 2000);
        m_clock.Advance(2000);
        FireTimer(cmd);
        EXPECT_EQ(Records({"[WARN]", "did not end on SIGTERM: killing it"}).size(), 1u) << Log();
    }
    ASSERT_TRUE(PumpUntilEnded(cmd)) << Log();
    EXPECT_EQ(Records({"[WARN]", "for warning id 9", GetParam().pszEnd, "after its time-out"}).size(), 1u) << Log();
    // After the end no timer or watched socket is left behind.
    EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_COMMAND));
    EXPECT_EQ(m_ws.WatchedSockets(), 0u);
    // The background sleep the script started must be gone or a zombie too, not only the script.
    EXPECT_TRUE(HasEnded(std::stoi(m_dir.Read("grandchild")))) << "what the script started ends with it";
}

// EndsOnTerm waits on its sleep and dies on SIGTERM; IgnoresTerm loops on wait, so only SIGKILL
// ends it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WarnCommandHang,
    ::testing::Values(CHangCase{"EndsOnTerm", "sleep 600 &\necho $! > \"$DIR/grandchild\"\necho ready\nwait\n", false,
                                "ended by signal 15 (SIGTERM)"},
                      // What a script started keeps the script's ignored signals.
                      CHangCase{"IgnoresTerm",
                                "trap '' TERM\nsleep 600 &\necho $! > \"$DIR/grandchild\"\necho ready\n"
                                "while :; do wait; done\n",
                                true, "ended by signal 9 (SIGKILL)"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(WarnCommandTest, BurstStartsAtMostTheBoundAndTheNextRunCountsTheRest)
{
    // While hold exists each script sleeps after starting, so every run stays busy until the
    // time-out.
    m_dir.Write("hold", "");
    CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND,
                     Script("env -0 > \"$DIR/env.$VORN_WARN_ID\"\necho started\n"
                            "[ -e \"$DIR/hold\" ] && exec sleep 600\nexit 0\n"));
    // Each call returns while the programs it started sleep: the one thread never waits for them.
    for (uint32_t dwId = 1; dwId <= 1000; ++dwId)
        cmd.Run(Warning(dwId));
    // Of 1000 runs only four start, and one WARN record names id 5 as the first without a run.
    EXPECT_EQ(cmd.Running(), CWarnCommand::MAX_RUNNING);
    EXPECT_EQ(Count("] started for warning id"), 4u);
    EXPECT_EQ(Records({"[WARN]", "warning id 5 and any after it get no run of their own"}).size(), 1u) << Log();

    ASSERT_TRUE(PumpUntil([&] { return Count("output: started") == 4; })) << Log();
    // Passing the 30000 ms time-out ends the four sleeping scripts, which do not trap SIGTERM.
    m_clock.Advance(30000);
    FireTimer(cmd);
    ASSERT_TRUE(PumpUntilEnded(cmd)) << Log();
    for (const char* pszName : {"env.1", "env.2", "env.3", "env.4"})
        EXPECT_TRUE(fs::exists(m_dir.Path() / pszName)) << pszName;
    EXPECT_FALSE(fs::exists(m_dir.Path() / "env.5"));

    fs::remove(m_dir.Path() / "hold");
    // With hold gone the next run exits at once and receives the 1000 - 4 = 996 warnings without a
    // run as VORN_WARN_SKIPPED.
    cmd.Run(Warning(1001));
    ASSERT_TRUE(PumpUntilEnded(cmd));
    EXPECT_EQ(SavedVariables("env.1001")["VORN_WARN_SKIPPED"], "996");
    EXPECT_EQ(Records({"[WARN]", "996 warning(s) before warning id 1001 got no run of their own"}).size(), 1u) << Log();

    // The skipped count goes back to zero once it has been passed on.
    cmd.Run(Warning(1002));
    ASSERT_TRUE(PumpUntilEnded(cmd));
    EXPECT_EQ(SavedVariables("env.1002")["VORN_WARN_SKIPPED"], "0");
}

struct COutputCase {
    const char* pszName;
    const char* pszBody;
    std::vector<std::string> logged;    // records that must be there, each exactly once
    std::vector<std::string> notLogged; // texts no record may hold
};

class WarnCommandOutput : public WarnCommandTest, public ::testing::WithParamInterface<COutputCase> {};

TEST_P(WarnCommandOutput, GoesToTheLogBounded)
{
    CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND, Script(GetParam().pszBody));
    // Each expected record must appear exactly once, and no record may contain any forbidden text.
    cmd.Run(Warning(5));
    ASSERT_TRUE(PumpUntilEnded(cmd));
    for (const std::string& strRecord : GetParam().logged)
        EXPECT_EQ(Records({strRecord}).size(), 1u) << strRecord << "\n" << Log();
    for (const std::string& strText : GetParam().notLogged)
        EXPECT_EQ(Count(strText), 0u) << strText << "\n" << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WarnCommandOutput,
    ::testing::Values(COutputCase{"TwentyRecordsThenOneDropNotice",
                                  "i=1; while [ $i -le 30 ]; do echo \"line $i\"; i=$((i+1)); done\nexit 3\n",
                                  {"output: line 1\r", "output: line 20\r", "... more output dropped",
                                   "[WARN]-warn command ", "ended with status 3"},
                                  {"output: line 21", "output: line 30"}},
                      COutputCase{"StderrControlBytesEscaped",
                                  "printf 'bad \\033[31mred\\r\\n' >&2\n",
                                  {"output: bad \\x1b[31mred\r"},
                                  {"more output dropped", "[WARN]"}},
                      COutputCase{"LongLineCutIntoRecords",
                                  "head -c 250 /dev/zero | tr '\\0' x\n",
                                  {"output: " + std::string(200, 'x') + "\r", "output: " + std::string(50, 'x') + "\r"},
                                  {"more output dropped"}},
                      COutputCase{"ExactlyTwentyLinesDropNothing",
                                  "i=1; while [ $i -le 20 ]; do echo \"line $i\"; i=$((i+1)); done\n",
                                  {"output: line 20\r", "ended with status 0"},
                                  {"more output dropped"}}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(WarnCommandTest, LongLineIsNeverCutInsideACharacter)
{
    // One ASCII byte, then two-byte characters: byte 200 is the second byte of the 100th of them.
    std::string strLine = "a";
    for (int i = 0; i < 150; ++i)
        strLine += "\xc3\xa9";
    m_dir.Write("line.txt", strLine);
    CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND, Script("cat \"$DIR/line.txt\"\n"));
    cmd.Run(Warning(5));
    ASSERT_TRUE(PumpUntilEnded(cmd));
    // Cutting at 200 would split a character, so the first record is 199 bytes (the a and 99
    // characters), and the remaining 102 bytes (51 characters) form the second.
    EXPECT_EQ(Count("output: " + strLine.substr(0, 199) + "\r"), 1u) << Log();
    EXPECT_EQ(Count("output: " + strLine.substr(199) + "\r"), 1u) << Log();
}

// Leaves exactly nFree descriptors below the limit for the life of the object: the next opens beyond them fail.
class CDescriptorSqueeze {
public:
    explicit CDescriptorSqueeze(int nFree)
    {
        // Lowers the soft limit to 256, opens /dev/null until that fails so every slot is taken,
        // then closes nFree of them to leave exactly that many free.
        getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit tight = m_old;
        tight.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &tight);
        // O_CLOEXEC keeps the held descriptors out of any program started meanwhile.
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_held.push_back(fd);
        for (int i = 0; i < nFree && !m_held.empty(); ++i) {
            close(m_held.back());
            m_held.pop_back();
        }
    }
    ~CDescriptorSqueeze()
    {
        for (int fd : m_held)
            close(fd);
        // Closing the held descriptors and restoring the old limit returns the process to its
        // earlier state.
        setrlimit(RLIMIT_NOFILE, &m_old);
    }

private:
    rlimit m_old{};
    std::vector<int> m_held;
};

// Where the kernel gives no pidfd (here: no descriptor left for it after the pipe), the timer notices the end.
TEST_F(WarnCommandTest, WithoutAPidfdTheTimerNoticesTheEnd)
{
    CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND, Script("echo done\nexit 2\n"));
    // A whole run first: the sanitizers' first check of each virtual call needs descriptors of its own.
    cmd.Run(Warning(5));
    ASSERT_TRUE(PumpUntilEnded(cmd));
    {
        CDescriptorSqueeze squeeze(2); // the pipe's two ends
        // Only the start runs under the squeeze; it ends before the checks, so later descriptor
        // use is not limited.
        cmd.Run(Warning(6));
    }
    ASSERT_EQ(cmd.Running(), 1) << Log();
    EXPECT_EQ(m_ws.WatchedSockets(), 1u) << "the pipe only";
    // Without a pidfd the command polls with a 1000 ms timer, and only the pipe is watched.
    EXPECT_EQ(m_ws.TimerPeriod(TIMER_COMMAND), 1000);
    ASSERT_TRUE(PumpUntil([&] { return m_ws.WatchedSockets() == 0; })) << "the output's end";
    EXPECT_EQ(cmd.Running(), 1) << "the end of the output is not the end of the program";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Fires the timer every 10 ms for up to 10 s until the command notices the exit.
    while (cmd.Running() > 0 && std::chrono::steady_clock::now() < deadline) {
        FireTimer(cmd);
        usleep(10000);
    }
    EXPECT_EQ(cmd.Running(), 0);
    EXPECT_EQ(Records({"[WARN]", "for warning id 6 ended with status 2"}).size(), 1u) << Log();
    // The first, unsqueezed run logged the same line, hence two.
    EXPECT_EQ(Count("output: done\r"), 2u) << "one a run\n" << Log();
    EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_COMMAND));
}

struct CCheckCase {
    const char* pszName;
    std::function<std::string(const CTempDir&)> path;
    const char* pszWhy;
};

class WarnCommandCheck : public WarnCommandTest, public ::testing::WithParamInterface<CCheckCase> {};

TEST_P(WarnCommandCheck, UnusablePathLogsOneErrorAndStartsNothing)
{
    // Each case builds its path from the temporary directory, except Relative, which ignores it.
    std::string strPath = GetParam().path(m_dir);
    CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND, strPath);
    EXPECT_FALSE(cmd.IsEnabled());
    // Two runs after the check add no second error and start nothing.
    cmd.Run(Warning(1));
    cmd.Run(Warning(2));
    EXPECT_EQ(cmd.Running(), 0);
    EXPECT_EQ(m_ws.WatchedSockets(), 0u);
    EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_COMMAND));
    EXPECT_EQ(Count("[ERROR]"), 1u) << Log();
    EXPECT_EQ(Records({"[ERROR]-warn command " + strPath + " cannot run (", GetParam().pszWhy}).size(), 1u) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WarnCommandCheck,
    ::testing::Values(
        CCheckCase{"Missing", [](const CTempDir& d) { return d.Str() + "/no-such-program"; }, "No such file"},
        CCheckCase{"Relative", [](const CTempDir&) { return std::string("bin/forward"); }, "not an absolute path"},
        CCheckCase{"Directory", [](const CTempDir& d) { return d.Str(); }, "not a regular file"},
        CCheckCase{"NotExecutable",
                   [](const CTempDir& d) {
                       d.Write("plain", "#!/bin/sh\n");
                       // Read and write only: the file exists and is regular but has no execute
                       // bit.
                       fs::permissions(d.Path() / "plain", fs::perms::owner_read | fs::perms::owner_write);
                       return d.Str() + "/plain";
                   },
                   "not executable"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(WarnCommandTest, NoPathConfiguredIsSilent)
{
    CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND, "");
    EXPECT_FALSE(cmd.IsEnabled());
    cmd.Run(Warning(1));
    EXPECT_EQ(cmd.Running(), 0);
    // An empty path logs nothing at all, unlike an unusable one.
    EXPECT_EQ(Log(), "");
}

TEST_F(WarnCommandTest, BackslashesAreSeparators)
{
    std::string strPath = Script(RECORDER);
    // With every slash turned into a backslash, the path still names the script, which then runs
    // with no arguments.
    std::replace(strPath.begin(), strPath.end(), '/', '\\');
    CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND, strPath);
    EXPECT_TRUE(cmd.IsEnabled());
    cmd.Run(Warning(3));
    ASSERT_TRUE(PumpUntilEnded(cmd));
    EXPECT_EQ(m_dir.Read("argc.3"), "0");
}

TEST_F(WarnCommandTest, ProgramThatVanishesAfterTheCheckLogsEachFailedStart)
{
    std::string strPath = Script("exit 0\n");
    CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND, strPath);
    // Removed after the constructor's check, so IsEnabled had passed and each run logs its own
    // failed start.
    fs::remove(strPath);
    cmd.Run(Warning(1));
    cmd.Run(Warning(2));
    EXPECT_EQ(cmd.Running(), 0);
    EXPECT_EQ(m_ws.WatchedSockets(), 0u);
    EXPECT_EQ(Records({"[ERROR]", "for warning id 1 did not start: No such file"}).size(), 1u) << Log();
    EXPECT_EQ(Records({"[ERROR]", "for warning id 2 did not start"}).size(), 1u) << Log();
}

TEST_F(WarnCommandTest, ProgramsStillRunningAtTheEndAreEnded)
{
    pid_t pid = -1;
    {
        // exec keeps the shell's pid, so the pid file names the sleeping process.
        CWarnCommand cmd(m_ws, EWindow::Login, TIMER_COMMAND,
                         Script("echo $$ > \"$DIR/pid\"\necho ready\nexec sleep 600\n"));
        cmd.Run(Warning(8));
        ASSERT_TRUE(PumpUntil([&] { return Count("output: ready") == 1; })) << Log();
        pid = std::stoi(m_dir.Read("pid"));
    }
    // Leaving the scope destroys cmd, which must log the program that still runs, end it, and
    // release its socket and timer.
    EXPECT_EQ(Records({"[INFO]", "for warning id 8 still runs at exit: ending it"}).size(), 1u) << Log();
    EXPECT_EQ(m_ws.WatchedSockets(), 0u);
    EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_COMMAND));
    int nStatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t r = 0;
    // Polls waitpid without blocking for up to 10 s.
    while (r == 0 && std::chrono::steady_clock::now() < deadline) {
        r = waitpid(pid, &nStatus, WNOHANG);
        if (r == 0)
            usleep(10000);
    }
    // Reaped by the destructor already, or now by us: either way it ended, by SIGTERM when we see how.
    if (r == pid) {
        EXPECT_TRUE(WIFSIGNALED(nStatus));
        EXPECT_EQ(WTERMSIG(nStatus), SIGTERM);
    } else {
        // waitpid fails when the child was already reaped, and kill with signal 0 failing shows no
        // such process is left.
        EXPECT_EQ(r, -1);
        EXPECT_EQ(kill(pid, 0), -1);
    }
}
} // namespace
