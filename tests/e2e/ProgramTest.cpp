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
#include <memory>
#include <gtest/gtest.h>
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

// A copy of the program in dir/bin with a configuration for the server on wPort (plus strExtraConf) and a
// remembered login, so that it logs in by itself.
void PrepareProgram(const CTempDir& dir, uint16_t wPort, const std::string& strExtraConf = "")
{
    std::filesystem::create_directories(dir.Path() / "bin");
    std::filesystem::copy_file(VORN_PROGRAM, dir.Path() / "bin" / "vornNotify");
    dir.Write("bin/vornnotify.conf", "SERVER_URL 127.0.0.1\nSERVER_PORT " + std::to_string(wPort) +
                                         "\nLOG_LEVEL 63\nLOG_PATH ./\n" + strExtraConf);
    setenv("XDG_CONFIG_HOME", (dir.Path() / "config").c_str(), 1);
    {
        CvornConfig remembered;
        ASSERT_EQ(remembered.SaveLoginInfo(1, "demo", PasswordDigest("demo123")), 1);
    }
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(dir.Path() / "run");
}

std::unique_ptr<CChildProcess> StartProgram(const CTempDir& dir)
{
    return std::make_unique<CChildProcess>(
        (dir.Path() / "bin" / "vornNotify").string(), std::vector<std::string>{}, (dir.Path() / "bin").string(),
        std::vector<std::string>{"XDG_CONFIG_HOME=" + (dir.Path() / "config").string(),
                                 "XDG_RUNTIME_DIR=" + (dir.Path() / "run").string(), "QT_QPA_PLATFORM=offscreen"});
}

std::unique_ptr<CChildProcess> StartServer(uint16_t wPort)
{
    auto pServer = std::make_unique<CChildProcess>(
        VORN_TEST_SERVER, std::vector<std::string>{"--port", std::to_string(wPort), "--user", "demo:demo123"});
    EXPECT_NE(pServer->ReadUntil("listening on").find("listening on"), std::string::npos);
    return pServer;
}

std::string ReadProgramLog(const CTempDir& dir)
{
    std::string strLog;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() / "bin"))
        if (entry.path().filename().string().rfind("Log(", 0) == 0)
            strLog += CTempDir::ReadFile(entry.path());
    return strLog;
}

TEST(Program, LogsInTakesAWarningAndEndsCleanlyOnSigterm)
{
    CTempDir dir;
    uint16_t wPort = FreeUdpPort();
    PrepareProgram(dir, wPort);
    auto pServer = StartServer(wPort);
    CChildProcess& server = *pServer;
    auto pProgram = StartProgram(dir);
    CChildProcess& program = *pProgram;
    ASSERT_NE(server.ReadUntil("accepted", 20000).find("accepted"), std::string::npos) << "the program logged in";

    server.Write("磁盘告警：/data 使用率 95%\n");
    EXPECT_NE(server.ReadUntil("acknowledged", 20000).find("acknowledged"), std::string::npos);
    const std::string kHistoryText = Utf8ToGbk("磁盘告警");
    auto historyPath = dir.Path() / "bin" / "WarnHistoryInfo";
    EXPECT_TRUE(WaitFor([&] { return CTempDir::ReadFile(historyPath).find(kHistoryText) != std::string::npos; }, 10000));

    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.Wait(20000), 0) << "a clean exit, without sanitizer reports";
    std::string strLog = ReadProgramLog(dir);
    EXPECT_NE(strLog.find("Wait warning dlg exit, blogin exit:0"), std::string::npos);
    EXPECT_NE(strLog.find("vornNotify exit..."), std::string::npos);
    server.CloseInput();
    kill(server.Pid(), SIGTERM);
    server.Wait(5000);
}
// The server goes away and comes back on the same port: the program notices the silence after
// SRV_TIMEOUT_SEC (30 s, the shortest allowed) and logs in again by itself at its first retry, 4 to 6 s
// later; a warning pushed then reaches it.
TEST(Program, LogsInAgainByItselfWhenTheServerComesBack)
{
    CTempDir dir;
    uint16_t wPort = FreeUdpPort();
    PrepareProgram(dir, wPort, "SRV_TIMEOUT_SEC 30\nHELLO_TIMER_SEC 5\n");
    auto pServer = StartServer(wPort);
    auto pProgram = StartProgram(dir);
    ASSERT_NE(pServer->ReadUntil("accepted", 20000).find("accepted"), std::string::npos) << "the program logged in";

    kill(pServer->Pid(), SIGTERM);
    ASSERT_EQ(pServer->Wait(5000), 0);
    pServer.reset();
    ASSERT_TRUE(WaitFor([&] { return ReadProgramLog(dir).find("[INFO]-connection lost:") != std::string::npos; },
                        45000))
        << "the program noticed the silence";

    pServer = StartServer(wPort);
    ASSERT_NE(pServer->ReadUntil("accepted", 15000).find("accepted"), std::string::npos) << "logged in again";
    pServer->Write("磁盘告警：/data 使用率 95%\n");
    EXPECT_NE(pServer->ReadUntil("acknowledged", 20000).find("acknowledged"), std::string::npos);

    kill(pProgram->Pid(), SIGTERM);
    EXPECT_EQ(pProgram->Wait(20000), 0) << "a clean exit, without sanitizer reports";
    std::string strLog = ReadProgramLog(dir);
    EXPECT_NE(strLog.find("[INFO]-automatic login 1, reason:timer"), std::string::npos);
    EXPECT_NE(strLog.find("[INFO]-logged in again after"), std::string::npos);
    pServer->CloseInput();
    kill(pServer->Pid(), SIGTERM);
    pServer->Wait(5000);
}
} // namespace
