// The test server itself: it must read requests by the documented layout (hand-written fixtures, not the
// client's code), refuse what a real server would refuse, and run as a program.
#include "client/ClientTestEnv.h"
#include "protocol/ByteOrder.h"
#include "protocol/PacketAuth.h"
#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <csignal>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Fixture that runs a CTestServer in-process on a fixed fake clock and collects every line the
// server logs into serverLog, so tests can assert on why a request was accepted or refused.
class TestServerTest : public ::testing::Test {
protected:
    TestServerTest()
    {
        // The server member is already built when the body runs, so the callback is set before any
        // request is polled; it appends into serverLog, which is also built by then.
        server.m_fnLog = [this](const std::string& strLine) { serverLog.push_back(strLine); };
    }
    // True when any logged line contains strPart; false on an empty log.
    bool ServerLogged(const std::string& strPart) const
    {
        return std::any_of(serverLog.begin(), serverLog.end(),
                           [&](const std::string& str) { return str.find(strPart) != std::string::npos; });
    }

    CFakeClock clock; // 1700000000, the time the login fixture was made at
    CLogCapture log{-1};
    CTestServer server{CTestServerOptions{}};
    std::vector<std::string> serverLog;
    CRawClient raw;
};

TEST_F(TestServerTest, AnswersAHandWrittenLoginRequestByTheLayout)
{
    raw.SendTo(server.GetPort(), LoadHexFixture("login_request.hex"));
    // Poll must report one datagram within 3 s before the answer is read; a failure here stops the
    // test instead of waiting on Receive.
    ASSERT_EQ(server.Poll(3000), 1);
    std::vector<uint8_t> answer = raw.Receive(3000);

    // 88 bytes of marker, header and signature, a 59-byte body, tlvnum 0 and the end marker.
    ASSERT_EQ(answer.size(), 149u);
    // Header fields are big-endian words at fixed offsets past the marker; the seq must be the
    // request's 0x1234.
    EXPECT_EQ(ReadBe32(answer.data() + PKG_HEADER_OFFSET + HDR_OFF_CMD), CMD_DETECT_SERVER);
    EXPECT_EQ(ReadBe32(answer.data() + PKG_HEADER_OFFSET + HDR_OFF_SEQ), 0x1234u) << "the answer echoes the seq";
    EXPECT_EQ(answer[PKG_HEADER_OFFSET + HDR_OFF_RET], 0);
    // The body starts right after the 88 basic bytes, so it holds bytes 88 to 146 of the 149.
    uint8_t* pBody = answer.data() + PKG_BASIC_LEN;
    // Scrambled with the request's q, 17000000 = 0x01036640, as little-endian words; the last 3 bytes plain.
    const uint8_t qBytes[4] = {0x40, 0x66, 0x03, 0x01};
    // Each of the first 56 bytes is XORed with q's byte at i % 4; for example, byte 5 is XORed
    // with 0x66. XOR undoes itself, so this restores the plain body in place.
    for (size_t i = 0; i < 56; ++i)
        pBody[i] ^= qBytes[i % 4];
    EXPECT_EQ(ReadBe32(pBody + DETECT_RSP_OFF_SEQ), 0x1234u);
    EXPECT_EQ(pBody[DETECT_RSP_OFF_FLAG], 1);
    EXPECT_EQ(ReadBe32(pBody + DETECT_RSP_OFF_UID), 1001u);
    // One accepted login is counted.
    EXPECT_EQ(server.LoggedInCount(), 1);
    EXPECT_TRUE(ServerLogged("q 17000000, divisor 100, client clock about 50 s ahead"));
}

// One request fault: the fixture byte at nOffset gets its low bit flipped, and pszLogged is the
// server's reason for refusing it.
struct RejectCase {
    const char* pszName;
    size_t nOffset; // byte of the fixture to flip
    const char* pszLogged;
};

class TestServerReject : public TestServerTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(TestServerReject, DropsOrRefusesAndSaysWhy)
{
    std::vector<uint8_t> bytes = LoadHexFixture("login_request.hex");
    // Only this one bit changes, so the refusal can come from nothing else in the request.
    bytes[GetParam().nOffset] ^= 0x01;
    raw.SendTo(server.GetPort(), bytes);
    // Poll reports 1 here too, though no login follows, so the count covers datagrams read, not
    // logins accepted.
    ASSERT_EQ(server.Poll(3000), 1);
    // On failure, the whole server log is printed.
    EXPECT_TRUE(ServerLogged(GetParam().pszLogged)) << ::testing::PrintToString(serverLog);
    EXPECT_EQ(server.LoggedInCount(), 0);
}

// The test names come from pszName. Offset 181 is the last byte of the 182-byte fixture.
INSTANTIATE_TEST_SUITE_P(
    Requests, TestServerReject,
    ::testing::Values(
        // A digest byte: a client without the signature key.
        RejectCase{"Signature", PKG_SIGNATURE_DATA_OFFSET + 5, "signature is wrong (type 2, length 16): dropped"},
        // A byte of the magic string past q's first word: not made with the magic key.
        RejectCase{"MagicString", PKG_BASIC_LEN + DETECT_REQ_OFF_MAGIC + 9, "magic string is not made with the magic key"},
        // The end marker.
        RejectCase{"Framing", 181, "malformed datagram of 182 bytes"}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.pszName); });

TEST(TestServerScenario, ParsesEachStepAndRefusesTheRest)
{
    std::vector<CTestLoginStep> script;
    // "clock-refusals=2" expands to two ClockRefuse steps, so six strings give seven steps and the
    // redirect lands at script[5].
    for (const char* psz : {"accept", "refuse", "ret=77", "clock-refusals=2", "redirect=127.0.0.2:48111", "silent"})
        EXPECT_TRUE(ParseScenario(psz, script)) << psz;
    std::vector<ELoginStep> steps;
    for (const CTestLoginStep& step : script)
        steps.push_back(step.eStep);
    EXPECT_THAT(steps, ElementsAre(ELoginStep::Accept, ELoginStep::Refuse, ELoginStep::Ret, ELoginStep::ClockRefuse,
                                   ELoginStep::ClockRefuse, ELoginStep::Redirect, ELoginStep::Silent));
    EXPECT_EQ(script[2].byRet, 77);
    EXPECT_EQ(script[5].strRedirectIp, "127.0.0.2");
    EXPECT_EQ(script[5].wRedirectPort, 48111);

    // These show the limits: ret must be 1 to 255, a redirect needs a numeric IP and a port up to
    // 65535, and a step without "=" takes no value.
    for (const char* psz : {"", "accept=1", "ret=0", "ret=256", "ret=x", "clock-refusals=", "redirect=host:1",
                            "redirect=127.0.0.1", "redirect=127.0.0.1:65536", "bogus"}) {
        std::vector<CTestLoginStep> none;
        // A rejected string must leave the script untouched, not half-filled.
        EXPECT_FALSE(ParseScenario(psz, none)) << psz;
        EXPECT_TRUE(none.empty()) << psz;
    }
}

TEST(TestServerScenario, PasswordDigestIsTheMd5OfTheGbkBytes)
{
    EXPECT_EQ(PasswordDigest("secret"), "5eb65d433a752f20d1da4eb86c784c8a");
    // python3 -c "import hashlib; print(hashlib.md5('密码'.encode('gbk')).hexdigest())"
    EXPECT_EQ(PasswordDigest("密码"), "d2f0a637706a4ff67f6a21ed070aa25c");
}

// ---- The program ----

// A private XDG_CONFIG_HOME, for the last server that a login saves.
class CConfigHome {
public:
    // Remembers any existing XDG_CONFIG_HOME, then points it at a fresh temporary directory for
    // the life of this object.
    CConfigHome()
    {
        if (const char* psz = std::getenv("XDG_CONFIG_HOME"))
            m_old = psz;
        setenv("XDG_CONFIG_HOME", m_dir.Str().c_str(), 1);
    }
    ~CConfigHome()
    {
        // Puts back the earlier value, or unsets the variable when there was none.
        if (m_old)
            setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

private:
    CTempDir m_dir;
    std::optional<std::string> m_old;
};

TEST(TestServerProgram, ServesALoginAndSendsTypedLinesAsWarnings)
{
    // The program runs on the real clock, so the client does too.
    CConfigHome home;
    CLogCapture log{LOG_WARN | LOG_ERROR};
    // Port 0 lets the program choose a port, which it prints on its first line. The second --user
    // gets uid 1002.
    CChildProcess program(VORN_TEST_SERVER_EXE, {"--port", "0", "--user", "alice:secret", "--user", "张三:密码"});
    std::string strOut = program.ReadUntil("\n", 10000);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(strOut, match, std::regex("^listening on 127\\.0\\.0\\.1:([0-9]+)\n"))) << strOut;
    std::string strPort = match[1];

    CRecordingOwner owner;
    CDetectServer client;
    client.m_pOwner = &owner;
    owner.pClient = &client;
    client.AddServer("127.0.0.1", strPort);
    client.StartLogin(Utf8ToGbk("张三"), PasswordDigest("密码"));
    // Up to 50 waits of 200 ms, about 10 s, calling OnReceive only when the socket is readable;
    // the result is the predicate's final value.
    auto ReceiveUntil = [&](const std::function<bool()>& pred) {
        for (int n = 0; n < 50 && !pred(); ++n)
            if (WaitReadable(client.GetSocket(), 200))
                client.OnReceive(0);
        return pred();
    };
    // On failure, what the program wrote in the next 100 ms is shown.
    ASSERT_TRUE(ReceiveUntil([&] { return client.m_bLoginOk == 1; })) << program.ReadUntil("never", 100);
    EXPECT_EQ(client.m_dwUid, 1002u) << "the second user";

    program.Write("数据库连接失败\n");
    // A line with the "push:" prefix and a plain line both become warnings, and the prefix is
    // stripped from the text.
    program.Write("push:磁盘空间不足\n");
    ASSERT_TRUE(ReceiveUntil([&] { return owner.warnings.size() == 2; })) << program.ReadUntil("never", 100);
    EXPECT_EQ(owner.warnings[0].strText, Utf8ToGbk("数据库连接失败"));
    EXPECT_EQ(owner.warnings[1].strText, Utf8ToGbk("磁盘空间不足"));

    strOut = program.ReadUntil("acknowledged", 5000);
    EXPECT_THAT(strOut, HasSubstr("(张三): accepted, uid 1002"));
    EXPECT_THAT(strOut, HasSubstr("数据库连接失败"));
    EXPECT_THAT(strOut, HasSubstr("acknowledged by 127.0.0.1:"));
    kill(program.Pid(), SIGTERM);
    // SIGTERM must end the program with status 0, after which it prints "stopped".
    EXPECT_EQ(program.Wait(5000), 0);
    EXPECT_THAT(program.ReadUntil("stopped", 1000), HasSubstr("stopped"));
}

TEST(TestServerProgram, RefusesAnArgumentItDoesNotKnow)
{
    CChildProcess program(VORN_TEST_SERVER_EXE, {"--scenario", "maybe"});
    // An unknown scenario value ends the program with status 2.
    EXPECT_EQ(program.Wait(5000), 2);
}
} // namespace
