// The real program against the real test server program on loopback: it logs in by itself with a
// remembered login, takes a warning, acknowledges it and keeps it in its history file, and ends cleanly on
// SIGTERM, as at the end of a desktop session. The build runs it under the sanitizers, whose reports would
// make its exit status non-zero.
#include "app/vornConfig.h"
#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"
#include "platform/TextCodec.h"
#include "tools/TestServer.h"

#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {
uint16_t FreeUdpPort()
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

bool WaitFor(const std::function<bool()>& cond, int nTimeoutMs)
{
    for (int nWaited = 0; nWaited < nTimeoutMs; nWaited += 50) {
        if (cond())
            return true;
        usleep(50000);
    }
    return cond();
}

// The test server program on a free loopback port, and a copy of the program in dir/bin whose configuration
// points at it, with a remembered login of demo in dir/config and dir/run for its lock.
class Program : public ::testing::Test {
protected:
    ~Program() override
    {
        if (m_pServer) {
            m_pServer->CloseInput();
            kill(m_pServer->Pid(), SIGTERM);
            m_pServer->Wait(5000);
        }
    }
    // strConf: further lines of the program's configuration. Returns the program's environment.
    std::vector<std::string> Prepare(const std::string& strConf)
    {
        std::filesystem::create_directories(m_dir.Path() / "bin");
        std::filesystem::create_directories(m_dir.Path() / "run");
        std::filesystem::copy_file(VORN_PROGRAM, m_dir.Path() / "bin" / "vornNotify");
        m_dir.Write("bin/vornnotify.conf",
                    "SERVER_URL 127.0.0.1\nSERVER_PORT " + std::to_string(m_wPort) + "\n" + strConf);
        setenv("XDG_CONFIG_HOME", (m_dir.Path() / "config").c_str(), 1);
        {
            CvornConfig remembered;
            EXPECT_EQ(remembered.SaveLoginInfo(1, "demo", PasswordDigest("demo123")), 1);
        }
        unsetenv("XDG_CONFIG_HOME");
        m_pServer = std::make_unique<CChildProcess>(
            VORN_TEST_SERVER, std::vector<std::string>{"--port", std::to_string(m_wPort), "--user", "demo:demo123"});
        EXPECT_NE(m_pServer->ReadUntil("listening on").find("listening on"), std::string::npos);
        return {"XDG_CONFIG_HOME=" + (m_dir.Path() / "config").string(),
                "XDG_RUNTIME_DIR=" + (m_dir.Path() / "run").string(), "QT_QPA_PLATFORM=offscreen"};
    }

    CTempDir m_dir;
    uint16_t m_wPort = FreeUdpPort();
    std::unique_ptr<CChildProcess> m_pServer;
};

TEST_F(Program, LogsInTakesAWarningAndEndsCleanlyOnSigterm)
{
    std::vector<std::string> env = Prepare("LOG_LEVEL 63\nLOG_PATH ./\n");
    CChildProcess& server = *m_pServer;
    const CTempDir& dir = m_dir;
    CChildProcess program((dir.Path() / "bin" / "vornNotify").string(), {}, (dir.Path() / "bin").string(), env);
    ASSERT_NE(server.ReadUntil("accepted", 20000).find("accepted"), std::string::npos) << "the program logged in";

    server.Write("磁盘告警：/data 使用率 95%\n");
    EXPECT_NE(server.ReadUntil("acknowledged", 20000).find("acknowledged"), std::string::npos);
    const std::string kHistoryText = Utf8ToGbk("磁盘告警");
    auto historyPath = dir.Path() / "bin" / "WarnHistoryInfo";
    EXPECT_TRUE(WaitFor([&] { return CTempDir::ReadFile(historyPath).find(kHistoryText) != std::string::npos; }, 10000));

    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.Wait(20000), 0) << "a clean exit, without sanitizer reports";
    std::string strLog;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() / "bin"))
        if (entry.path().filename().string().rfind("Log(", 0) == 0)
            strLog += CTempDir::ReadFile(entry.path());
    EXPECT_NE(strLog.find("Wait warning dlg exit, blogin exit:0"), std::string::npos);
    EXPECT_NE(strLog.find("vornNotify exit..."), std::string::npos);
}

// No file can grow (RLIMIT_FSIZE 0), so saving the login fails and its message box opens inside the
// receive handler that accepted the login. A warning acknowledged meanwhile shows that the box's event loop
// runs. SIGTERM must end the box and the program, as at a desktop logout; the exit's own save fails too and
// must not open another box.
TEST_F(Program, SigtermEndsTheProgramWhileAMessageBoxIsOpen)
{
    std::vector<std::string> env = Prepare("");
    CChildProcess& server = *m_pServer;
    // SIGXFSZ ignored: a write past the limit then fails with EFBIG instead of killing the program.
    CChildProcess program("/bin/bash", {"-c", "trap '' XFSZ; ulimit -f 0; exec ./vornNotify"},
                          (m_dir.Path() / "bin").string(), env);
    ASSERT_NE(server.ReadUntil("accepted", 20000).find("accepted"), std::string::npos);
    server.Write("inside the box\n");
    ASSERT_NE(server.ReadUntil("acknowledged", 20000).find("acknowledged"), std::string::npos);

    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.Wait(20000), 0) << "ended cleanly, without waiting for the box to be closed";
}
} // namespace
