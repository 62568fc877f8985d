#pragma once

// The real program in a private directory, with a remembered login for the test server program, which runs
// on a free loopback port. Each test starts the program with the display it wants.
#include "app/vornConfig.h"
#include "platform/TextCodec.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "tools/TestServer.h"

#include <arpa/inet.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

inline uint16_t FreeUdpPort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t nLen = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
    close(fd);
    return ntohs(addr.sin_port);
}

// Polls cond every 50 ms for at most nTimeoutMs.
inline bool WaitFor(const std::function<bool()>& cond, int nTimeoutMs)
{
    for (int nWaited = 0; nWaited < nTimeoutMs; nWaited += 50) {
        if (cond())
            return true;
        usleep(50000);
    }
    return cond();
}

class CProgramEnv {
public:
    // strExtraConf: configuration lines added to those that point the program at the test server.
    explicit CProgramEnv(const std::string& strExtraConf = "") : m_wPort(FreeUdpPort())
    {
        std::filesystem::create_directories(m_dir.Path() / "bin");
        std::filesystem::create_directories(m_dir.Path() / "run");
        std::filesystem::permissions(m_dir.Path() / "run", std::filesystem::perms::owner_all);
        std::filesystem::copy_file(VORN_PROGRAM, m_dir.Path() / "bin" / "vornNotify");
        // The crash supervisor lies beside a portable copy.
        std::filesystem::copy_file(std::filesystem::path(VORN_PROGRAM).parent_path() / "vornNotifySupervisor",
                                   m_dir.Path() / "bin" / "vornNotifySupervisor");
        m_dir.Write("bin/vornnotify.conf", "SERVER_URL 127.0.0.1\nSERVER_PORT " + std::to_string(m_wPort) +
                                               "\nLOG_LEVEL 63\nLOG_PATH ./\n" + strExtraConf);
        // Leaks inside system libraries are not the program's: libdbus's when there is no session bus, and the
        // protocol objects that Qt's Wayland plugin leaves to process exit.
        m_dir.Write("lsan.supp", "leak:libdbus-1.so\nleak:libwayland-client.so\n");
        setenv("XDG_CONFIG_HOME", (m_dir.Path() / "config").c_str(), 1);
        {
            CvornConfig remembered;
            EXPECT_EQ(remembered.SaveLoginInfo(1, "demo", PasswordDigest("demo123")), 1);
        }
        unsetenv("XDG_CONFIG_HOME");
        StartServer();
    }
    // Stores the settings window's options, as if the user had saved them before this start.
    void StoreSettings(const CSettingChecks& checks)
    {
        setenv("XDG_CONFIG_HOME", (m_dir.Path() / "config").c_str(), 1);
        {
            CvornConfig remembered;
            remembered.SaveDialogConfig(checks);
        }
        unsetenv("XDG_CONFIG_HOME");
    }
    ~CProgramEnv()
    {
        m_pProgram.reset();
        StopServer();
    }
    CProgramEnv(const CProgramEnv&) = delete;
    CProgramEnv& operator=(const CProgramEnv&) = delete;

    // The test server program on the environment's port; again after StopServer, on the same port.
    void StartServer()
    {
        m_pServer = std::make_unique<CChildProcess>(
            VORN_TEST_SERVER, std::vector<std::string>{"--port", std::to_string(m_wPort), "--user", "demo:demo123"});
    }
    // True when the server was running and ended cleanly.
    bool StopServer()
    {
        if (!m_pServer)
            return false;
        m_pServer->CloseInput();
        kill(m_pServer->Pid(), SIGTERM);
        bool bClean = m_pServer->Wait(5000) == 0;
        m_pServer.reset();
        return bClean;
    }
    bool ServerListening() { return m_pServer->ReadUntil("listening on").find("listening on") != std::string::npos; }
    bool ServerSaw(const std::string& strWanted, int nTimeoutMs = 20000)
    {
        return m_pServer->ReadUntil(strWanted, nTimeoutMs).find(strWanted) != std::string::npos;
    }
    // True when the server's output holds strWanted at least nTimes times within nTimeoutMs.
    bool ServerSawTimes(const std::string& strWanted, int nTimes, int nTimeoutMs = 20000)
    {
        return WaitFor(
            [&] {
                std::string strOut = m_pServer->ReadUntil("\x04", 50); // what has come so far
                int nSeen = 0;
                for (size_t nAt = strOut.find(strWanted); nAt != std::string::npos;
                     nAt = strOut.find(strWanted, nAt + 1))
                    ++nSeen;
                return nSeen >= nTimes;
            },
            nTimeoutMs);
    }
    void PushWarning(const std::string& strUtf8) { m_pServer->Write(strUtf8 + "\n"); }

    // Starts the program in its directory with its own settings and runtime directories and the given
    // variables; its stderr goes to the file stderr.txt of the directory. strShellSetup: shell commands run
    // before the program takes the shell's place (limits, ignored signals), each ending in "; ". args: the
    // program's command-line arguments.
    CChildProcess& StartProgram(const std::vector<std::string>& env, const std::string& strShellSetup = "",
                                const std::vector<std::string>& args = {})
    {
        std::vector<std::string> all{"XDG_CONFIG_HOME=" + (m_dir.Path() / "config").string(),
                                     "XDG_RUNTIME_DIR=" + RuntimeDir(),
                                     "LSAN_OPTIONS=suppressions=" + (m_dir.Path() / "lsan.supp").string()};
        all.insert(all.end(), env.begin(), env.end());
        std::string strExe = (m_dir.Path() / "bin" / "vornNotify").string();
        std::vector<std::string> shellArgs{"-c", strShellSetup + "f=$1; shift; exec \"$0\" \"$@\" 2>\"$f\"", strExe,
                                           StderrPath()};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        m_pProgram = std::make_unique<CChildProcess>("/bin/sh", shellArgs, (m_dir.Path() / "bin").string(), all);
        return *m_pProgram;
    }
    // Ends the program as a desktop session's end does; true when it exited cleanly, without sanitizer
    // reports.
    bool Terminate()
    {
        kill(m_pProgram->Pid(), SIGTERM);
        return m_pProgram->Wait(20000) == 0;
    }
    CChildProcess& Program() { return *m_pProgram; }

    std::string RuntimeDir() const { return (m_dir.Path() / "run").string(); }
    std::string StderrPath() const { return (m_dir.Path() / "stderr.txt").string(); }
    std::string Stderr() const { return CTempDir::ReadFile(StderrPath()); }
    std::string History() const { return CTempDir::ReadFile(m_dir.Path() / "bin" / "WarnHistoryInfo"); }
    std::string Log() const
    {
        std::string strLog;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() / "bin"))
            if (entry.path().filename().string().rfind("Log(", 0) == 0)
                strLog += CTempDir::ReadFile(entry.path());
        return strLog;
    }
    bool LogHas(const std::string& strWanted, int nTimeoutMs = 10000) const
    {
        return WaitFor([&] { return Log().find(strWanted) != std::string::npos; }, nTimeoutMs);
    }

private:
    uint16_t m_wPort;
    CTempDir m_dir;
    std::unique_ptr<CChildProcess> m_pServer;
    std::unique_ptr<CChildProcess> m_pProgram;
};
