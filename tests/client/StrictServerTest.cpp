// SERVER_STRICT: with 0 any host may answer (as the service may rely on), with 1 only an address that this
// login sent a request to. Known senders are on 127.0.0.1, where the test servers are; the stranger is on
// 127.0.0.2, which the client never asks.
#include "client/ClientTestEnv.h"
#include "protocol/ByteOrder.h"
#include "protocol/PacketAuth.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>

namespace {
// Which forged packet the case sends: a login acceptance, a login redirect or a pushed warning.
enum class EKind { Acceptance, Redirect, Warning };

// A socket on a loopback address of the test's choice that sends hand-made server packets to the client,
// scrambled with the client's current q as a real server's would be.
class CForger {
public:
    explicit CForger(const char* pszIp)
    {
        m_hSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves port 0, so the kernel picks a free port on the chosen loopback
        // address.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, pszIp, &addr.sin_addr);
        // The bind result is kept rather than asserted, so that the test can name the address that
        // failed.
        m_bBound = bind(m_hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~CForger() { close(m_hSocket); }
    CForger(const CForger&) = delete;
    CForger& operator=(const CForger&) = delete;
    bool IsBound() const { return m_bBound; }

    // A login answer: acceptance (bFlag 1), or a redirect to 127.0.0.1:wRedirectPort (bFlag 0).
    void SendLoginAnswer(const CDetectServer& client, bool bAccept, uint16_t wRedirectPort) const
    {
        uint8_t body[DETECT_RSP_BODY_LEN] = {};
        WriteBe32(body + DETECT_RSP_OFF_UID, 66);
        // The server address field is stored least significant byte first, so these bytes mean
        // 127.0.0.1. That is the value m_strRedirectIp must hold after a redirect that is taken.
        const uint8_t loopbackLsbFirst[4] = {1, 0, 0, 127};
        memcpy(body + DETECT_RSP_OFF_SRVIP, loopbackLsbFirst, 4);
        WriteBe16(body + DETECT_RSP_OFF_PORT, wRedirectPort);
        body[DETECT_RSP_OFF_FLAG] = bAccept ? 1 : 0;
        Send(client, CMD_DETECT_SERVER, body, sizeof(body), DETECT_RSP_OFF_SEQ);
    }
    void SendPushWarn(const CDetectServer& client, uint32_t dwId, const char* pszText) const
    {
        uint8_t body[PUSH_WARN_BODY_LEN] = {};
        WriteBe32(body + PUSH_WARN_OFF_TIME, 1690000000);
        WriteBe32(body + PUSH_WARN_OFF_ID, dwId);
        // The body was zeroed, so the bytes after the copied text stay zero.
        memcpy(body + PUSH_WARN_OFF_TEXT, pszText, strlen(pszText));
        Send(client, CMD_PUSH_WARN, body, sizeof(body), PUSH_WARN_OFF_SEQ);
    }

private:
    // The header's seq is written into the body before the body is XORed, so it is scrambled like
    // the rest, and only then is the body attached.
    void Send(const CDetectServer& client, uint32_t dwCmd, uint8_t* pBody, size_t nLen, size_t nSeqOffset) const
    {
        CBasicPkg pkg;
        uint8_t header[PKG_HEADER_LEN], signature[SIGNATURE_SECTION_LEN];
        pkg.MakeHeader(header, dwCmd);
        CDetectServer::MakeSignature(pkg, signature);
        WriteBe32(pBody + nSeqOffset, pkg.m_dwSeq);
        XorBodyWith(pBody, nLen, client.m_dwMagicXor);
        pkg.SetBody(pBody, static_cast<uint16_t>(nLen));
        uint8_t out[PKG_SEND_BUF_LEN];
        int nOut = sizeof(out);
        ASSERT_NE(pkg.MakePkg(out, nOut, 0), 0u);
        sockaddr_in to{};
        socklen_t nToLen = sizeof(to);
        // getsockname gives the client's port. The address is forced to loopback because the
        // client socket may be bound to any address.
        getsockname(client.GetSocket(), reinterpret_cast<sockaddr*>(&to), &nToLen);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(
            sendto(m_hSocket, out, static_cast<size_t>(nOut), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
            nOut);
    }

    int m_hSocket = -1;
    bool m_bBound = false;
};

struct StrictCase {
    const char* pszName;
    // The SERVER_STRICT value this case runs with, 0 or 1.
    int bStrict;
    EKind eKind;
    const char* pszFrom;
    // Whether the client should act on the packet; when false, the drop record must be logged
    // instead.
    bool bTaken;
};

class StrictClient : public ClientTest {
protected:
    // The setting goes into theConfig in the fixture's constructor, so it is in place before the
    // test body makes any request.
    explicit StrictClient(int bStrict = 1) { theConfig.m_bServerStrict = bStrict; }
};

class ServerStrict : public StrictClient, public ::testing::WithParamInterface<StrictCase> {
protected:
    // The parameter is already available in the constructor, so each case sets its own strictness.
    ServerStrict() : StrictClient(GetParam().bStrict) {}
};

TEST_P(ServerStrict, TakesOnlyWhatTheSettingAllows)
{
    const StrictCase& c = GetParam();
    CForger forger(c.pszFrom);
    ASSERT_TRUE(forger.IsBound()) << c.pszFrom;
    CTestServer& target = AddTestServer(); // where a redirect points
    if (c.eKind == EKind::Warning) {
        LogIn(); // at 127.0.0.1, in the list
        forger.SendPushWarn(*client, 4711, "forged");
    } else {
        // The silent listed server gets the login request but never answers, so only the forged
        // answer can complete the login.
        CTestServer& listed = AddTestServer(Scenario({"silent"}));
        AddToList(listed);
        client->StartLogin("alice", kPassMd5);
        ASSERT_EQ(listed.Poll(1000), 1);
        forger.SendLoginAnswer(*client, c.eKind == EKind::Acceptance, target.GetPort());
    }

    std::function<bool()> taken;
    switch (c.eKind) {
    case EKind::Acceptance:
        taken = [&] { return client->m_bLoginOk == 1; };
        break;
    case EKind::Redirect:
        // A redirect counts as taken only once the login succeeds at the target's port, which
        // means the client asked the target and the target accepted.
        taken = [&] { return client->m_bLoginOk == 1 && client->m_nServerPort == target.GetPort(); };
        break;
    case EKind::Warning:
        taken = [&] { return owner.warnings.size() == 1; };
        break;
    }
    if (c.bTaken) {
        ASSERT_TRUE(PumpUntil(taken));
    } else {
        // The test first waits for the drop record, then lets everything settle, so a late
        // acceptance would still show up.
        ASSERT_TRUE(
            PumpUntil([&] { return CapturedLog(log).find("not a server of this login") != std::string::npos; }));
        PumpQuiet();
        EXPECT_FALSE(taken());
    }

    std::vector<std::string> records = Records();
    std::string strDrop = std::string("DetectServer.cpp|WARN|drop datagram from ") + c.pszFrom + ":";
    bool bDropLogged = std::any_of(records.begin(), records.end(),
                                   [&](const std::string& str) { return str.rfind(strDrop, 0) == 0; });
    EXPECT_EQ(bDropLogged, !c.bTaken);
    if (c.eKind == EKind::Acceptance) {
        EXPECT_EQ(StoredText("last_server_ip"), c.bTaken ? c.pszFrom : "<none>");
    }
    if (c.eKind == EKind::Redirect) {
        EXPECT_EQ(Requests(target, CMD_DETECT_SERVER).size(), c.bTaken ? 1u : 0u);
        EXPECT_EQ(client->m_strRedirectIp, c.bTaken ? "127.0.0.1" : "");
        EXPECT_EQ(StoredText("last_server_port"), c.bTaken ? std::to_string(target.GetPort()) : "<none>");
    }
    if (c.eKind == EKind::Warning && c.bTaken) {
        EXPECT_EQ(owner.warnings[0].strText, "forged");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ServerStrict,
    ::testing::Values(StrictCase{"DefaultAcceptanceFromKnown", 0, EKind::Acceptance, "127.0.0.1", true},
                      StrictCase{"DefaultAcceptanceFromStranger", 0, EKind::Acceptance, "127.0.0.2", true},
                      StrictCase{"DefaultRedirectFromKnown", 0, EKind::Redirect, "127.0.0.1", true},
                      StrictCase{"DefaultRedirectFromStranger", 0, EKind::Redirect, "127.0.0.2", true},
                      StrictCase{"DefaultWarningFromKnown", 0, EKind::Warning, "127.0.0.1", true},
                      StrictCase{"DefaultWarningFromStranger", 0, EKind::Warning, "127.0.0.2", true},
                      StrictCase{"StrictAcceptanceFromKnown", 1, EKind::Acceptance, "127.0.0.1", true},
                      StrictCase{"StrictAcceptanceFromStranger", 1, EKind::Acceptance, "127.0.0.2", false},
                      StrictCase{"StrictRedirectFromKnown", 1, EKind::Redirect, "127.0.0.1", true},
                      StrictCase{"StrictRedirectFromStranger", 1, EKind::Redirect, "127.0.0.2", false},
                      StrictCase{"StrictWarningFromKnown", 1, EKind::Warning, "127.0.0.1", true},
                      StrictCase{"StrictWarningFromStranger", 1, EKind::Warning, "127.0.0.2", false}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The addresses asked belong to one login: after Reset, an address asked before is a stranger until it is
// asked again.
TEST_F(StrictClient, AddressesAskedAreForgottenByReset)
{
    CForger forger("127.0.0.1");
    CTestServer& listed = AddTestServer(Scenario({"silent"}));
    AddToList(listed);
    client->StartLogin("alice", kPassMd5);
    client->Reset();
    // With the list cleared, the second login asks only 127.0.0.3.
    client->m_listServer.clear();
    client->AddServer("127.0.0.3", std::to_string(listed.GetPort())); // asked now: nobody listens there
    client->StartLogin("alice", kPassMd5);
    // Redirect port 0 is unused because this is an acceptance; strict mode must drop it, since
    // Reset forgot 127.0.0.1.
    forger.SendLoginAnswer(*client, true, 0);
    ASSERT_TRUE(PumpUntil([&] { return CapturedLog(log).find("not a server of this login") != std::string::npos; }));
    EXPECT_EQ(client->m_bLoginOk, 0);
}
} // namespace
