// The server client's login over its real socket, against test servers on 127.0.0.1.
#include "client/ClientTestEnv.h"
#include "protocol/ByteOrder.h"
#include "protocol/PacketAuth.h"
#include "res/StringTable.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {
constexpr uint32_t kT = 1700000000; // the fake clock's default time

std::vector<int> Divisors(const std::vector<CTestServerRecord>& requests)
{
    std::vector<int> divisors;
    for (const CTestServerRecord& record : requests)
        divisors.push_back(record.nDivisor);
    return divisors;
}

TEST_F(ClientTest, AcceptedLoginMakesTheSenderCurrentSavesItAndCallsTheOwner)
{
    CTestServer& server = AddTestServer();
    AddToList(server);
    client->StartLogin("alice", kPassMd5);
    EXPECT_EQ(client->m_bSent, 1);
    EXPECT_EQ(client->m_tLastActive, kT);
    ASSERT_TRUE(PumpUntil([&] { return client->m_bLoginOk == 1; }));

    EXPECT_THAT(owner.events, ElementsAre("OnLoginOk"));
    EXPECT_EQ(owner.loginServerPorts, std::vector<uint32_t>{server.GetPort()}) << "current server set before the call";
    EXPECT_EQ(client->m_strServerIp, "127.0.0.1");
    EXPECT_EQ(client->m_nServerPort, server.GetPort());
    EXPECT_EQ(client->m_bSent, 0);
    EXPECT_EQ(client->m_bError, 0);
    EXPECT_EQ(client->m_dwUid, 1001u);
    EXPECT_EQ(client->m_dwMasterUid, 1u);
    EXPECT_EQ(StoredText("last_server_ip"), "127.0.0.1");
    EXPECT_EQ(StoredText("last_server_port"), std::to_string(server.GetPort()));

    // The request as the server saw it: 92-byte body, name and digest zero-padded, divisor 100.
    std::vector<CTestServerRecord> requests = Requests(server, CMD_DETECT_SERVER);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].body.size(), DETECT_REQ_BODY_LEN);
    EXPECT_EQ(FieldText(requests[0].body, DETECT_REQ_OFF_USER, DETECT_REQ_USER_LEN), "alice");
    EXPECT_EQ(FieldText(requests[0].body, DETECT_REQ_OFF_PASS, DETECT_REQ_PASS_LEN), kPassMd5);
    EXPECT_EQ(requests[0].nDivisor, 100);
    EXPECT_EQ(client->m_dwMagicXor, kT / 100);

    std::string strPort = std::to_string(server.GetPort());
    EXPECT_TRUE(Logged("DetectServer.cpp|INFO|detect server ok - server:127.0.0.1:" + strPort + ", rand check:" +
                       std::to_string(client->m_dwRandCheck) + ", reqidx:" + std::to_string(client->m_dwReqIdx) +
                       ", uid:1001, master uid:1"));
    // The digest logs in as well as the password does: the record says only that there is one.
    EXPECT_TRUE(Logged("DetectServer.cpp|TRACE|Sendto detect pkg to server:127.0.0.1:" + strPort +
                       " ok, pkg len:182, cmd:400, seq:" + std::to_string(requests[0].dwSeq) +
                       ", user:alice, pass:********"));
    EXPECT_FALSE(HasDigestInLog());
}

// ---- Refusals ----

struct RefusalCase {
    const char* pszName;
    std::vector<const char*> scenario;
    std::string strUser;
    const char* pszShown;      // text the owner shows
    const char* pszParserLog;  // the codec's record of the error text
    ELoginFailure eKind;       // the failure as a value
    int nRet;
};

class Refusal : public ClientTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, EndsTheAttemptWithTheTextOfItsRet)
{
    const RefusalCase& c = GetParam();
    CTestServerOptions options = Scenario(std::initializer_list<const char*>());
    for (const char* psz : c.scenario)
        EXPECT_TRUE(ParseScenario(psz, options.script));
    options.users.push_back({"alice", kPassMd5});
    CTestServer& server = AddTestServer(options);
    AddToList(server);
    client->StartLogin(c.strUser, kPassMd5);
    ASSERT_TRUE(PumpUntil([&] { return !owner.events.empty(); }));
    PumpQuiet();

    EXPECT_THAT(owner.events, ElementsAre(std::string("ShowLoginError:") + c.pszShown));
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0].eKind, c.eKind);
    EXPECT_EQ(owner.failures[0].nRet, c.nRet);
    EXPECT_EQ(owner.nStatusErrorAtShow, 1) << "status drawn as an error";
    EXPECT_EQ(client->m_bSent, 0);
    EXPECT_EQ(client->m_bLoginOk, 0);
    EXPECT_EQ(Requests(server, CMD_DETECT_SERVER).size(), 1u) << "no retry";
    EXPECT_TRUE(Logged(c.pszParserLog));
    EXPECT_EQ(StoredText("last_server_ip"), "<none>");
}

INSTANTIATE_TEST_SUITE_P(
    Rets, Refusal,
    ::testing::Values(
        RefusalCase{"Ret18", {"refuse"}, "alice", IDS_USER_PASS_ERROR,
                    "plexa_basic_pkg.cpp|ERROR|response failed, ret:18 msg:user name or password is wrong",
                    ELoginFailure::Refused, 18},
        RefusalCase{"UnknownUser", {"accept"}, "mallory", IDS_USER_PASS_ERROR,
                    "plexa_basic_pkg.cpp|ERROR|response failed, ret:18 msg:unknown user", ELoginFailure::Refused,
                    18},
        RefusalCase{"OtherRet", {"ret=77"}, "alice", IDS_SERVER_ERROR,
                    "plexa_basic_pkg.cpp|ERROR|response failed, ret:77 msg:server error 77",
                    ELoginFailure::ServerError, 77}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.pszName); });

TEST_F(ClientTest, ThreeClockRefusalsTryEachDivisorThenGiveUpWithoutAFourthRequest)
{
    CTestServer& server = AddTestServer(Scenario({"clock-refusals=3"}));
    AddToList(server);
    client->StartLogin("alice", kPassMd5);
    ASSERT_TRUE(PumpUntil([&] { return !owner.events.empty(); }));
    PumpQuiet();

    std::vector<CTestServerRecord> requests = Requests(server, CMD_DETECT_SERVER);
    EXPECT_EQ(Divisors(requests), (std::vector<int>{100, 1000, 10000}));
    EXPECT_THAT(owner.events, ElementsAre(std::string("ShowLoginError:") + IDS_CLOCK_ERROR));
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0].eKind, ELoginFailure::ClockRefused);
    EXPECT_EQ(owner.failures[0].nRet, 29);
    EXPECT_EQ(client->m_bSent, 0);
    EXPECT_EQ(client->m_nMagicTry, MAGIC_TRY_EXHAUSTED);
    EXPECT_EQ(client->m_dwMagicXor, kT / 10000);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].dwSeq, requests[1].dwSeq) << "each try is a new request";
}

TEST_F(ClientTest, ServerJudgingTheClockCoarserLetsASkewedClientInAtTheSecondDivisor)
{
    // The server's clock is 20 minutes ahead: too far for divisor 100, near enough for 1000.
    CTestServerOptions options;
    options.nClockOffsetSec = 1200;
    CTestServer& server = AddTestServer(options);
    AddToList(server);
    client->StartLogin("alice", kPassMd5);
    ASSERT_TRUE(PumpUntil([&] { return client->m_bLoginOk == 1; }));
    EXPECT_EQ(Divisors(Requests(server, CMD_DETECT_SERVER)), (std::vector<int>{0, 1000}));
    EXPECT_TRUE(ServerLogged("fits no divisor within its tolerance"));
    EXPECT_THAT(owner.events, ElementsAre("OnLoginOk"));
}

// ---- Redirects ----

TEST_F(ClientTest, RedirectIsFollowedToTheNamedServerStartingAgainAtTheFirstDivisor)
{
    CTestServer& target = AddTestServer();
    std::string strRedirect = "redirect=127.0.0.1:" + std::to_string(target.GetPort());
    CTestServer& first = AddTestServer(Scenario({"clock-refusals=1", strRedirect.c_str()}));
    AddToList(first);
    client->StartLogin("alice", kPassMd5);
    ASSERT_TRUE(PumpUntil([&] { return client->m_bLoginOk == 1; }));

    EXPECT_EQ(Divisors(Requests(first, CMD_DETECT_SERVER)), (std::vector<int>{100, 1000}));
    EXPECT_EQ(Divisors(Requests(target, CMD_DETECT_SERVER)), (std::vector<int>{100}));
    EXPECT_EQ(client->m_strRedirectIp, "127.0.0.1");
    EXPECT_EQ(client->m_nRedirectPort, target.GetPort());
    EXPECT_EQ(client->m_nServerPort, target.GetPort());
    EXPECT_TRUE(Logged("DetectServer.cpp|INFO|try login to other server:127.0.0.1:" +
                       std::to_string(target.GetPort())));
}

TEST_F(ClientTest, RedirectToPortZeroSendsTheNextRequestToTheWholeListAgain)
{
    CTestServer& other = AddTestServer(Scenario({"silent"}));
    CTestServer& first = AddTestServer(Scenario({"redirect=127.0.0.1:0", "accept"}));
    AddToList(other);
    AddToList(first);
    client->StartLogin("alice", kPassMd5);
    ASSERT_TRUE(PumpUntil([&] { return client->m_bLoginOk == 1; }));

    EXPECT_EQ(Divisors(Requests(first, CMD_DETECT_SERVER)), (std::vector<int>{100, 100}));
    EXPECT_EQ(Divisors(Requests(other, CMD_DETECT_SERVER)), (std::vector<int>{100, 100}));
    EXPECT_EQ(client->m_nServerPort, first.GetPort());
}

// A chain of redirects: each server of the chain names the next, the last one accepts. A chain longer than
// the bound, or a server that names itself, ends the attempt as a server error after the bound's requests.
struct RedirectChainCase {
    const char* pszName;
    int nRedirects; // -1: one server that redirects to itself
    bool bLoggedIn;
};

class RedirectChain : public ClientTest, public ::testing::WithParamInterface<RedirectChainCase> {};

TEST_P(RedirectChain, IsFollowedUpToTheBound)
{
    const RedirectChainCase& c = GetParam();
    std::vector<CTestServer*> chain;
    if (c.nRedirects < 0) {
        chain.push_back(&AddTestServer(Scenario({"redirect=self"})));
    } else {
        chain.push_back(&AddTestServer()); // the last one accepts
        for (int n = 0; n < c.nRedirects; ++n) {
            std::string strRedirect = "redirect=127.0.0.1:" + std::to_string(chain.back()->GetPort());
            chain.push_back(&AddTestServer(Scenario({strRedirect.c_str()})));
        }
    }
    AddToList(*chain.back());
    client->StartLogin("alice", kPassMd5);
    ASSERT_TRUE(PumpUntil([&] { return !owner.events.empty(); }));
    PumpQuiet();

    size_t nRequests = 0;
    for (CTestServer* pServer : chain)
        nRequests += Requests(*pServer, CMD_DETECT_SERVER).size();
    size_t nFollowed = c.bLoggedIn ? static_cast<size_t>(c.nRedirects) : CDetectServer::MAX_REDIRECTS;
    EXPECT_EQ(nRequests, nFollowed + 1) << "the first request and one for each redirect followed";
    if (c.bLoggedIn) {
        EXPECT_THAT(owner.events, ElementsAre("OnLoginOk"));
        return;
    }
    EXPECT_THAT(owner.events, ElementsAre(std::string("ShowLoginError:") + IDS_SERVER_ERROR));
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0].eKind, ELoginFailure::ServerError);
    std::vector<std::string> records = Records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const std::string& str) {
                                return str.find("DetectServer.cpp|WARN|more than 3 redirects in one login") == 0;
                            }),
              1);

    client->Reset(); // the next attempt, as the login window starts one, may follow as many again
    client->StartLogin("alice", kPassMd5);
    ASSERT_TRUE(PumpUntil([&] { return owner.events.size() == 2; }));
    PumpQuiet();
    size_t nAfter = 0;
    for (CTestServer* pServer : chain)
        nAfter += Requests(*pServer, CMD_DETECT_SERVER).size();
    EXPECT_EQ(nAfter, 2 * nRequests);
}

INSTANTIATE_TEST_SUITE_P(Chains, RedirectChain,
                         ::testing::Values(RedirectChainCase{"One", 1, true}, RedirectChainCase{"Three", 3, true},
                                           RedirectChainCase{"OneTooMany", 4, false},
                                           RedirectChainCase{"LoopToItself", -1, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// ---- Several servers ----

TEST_F(ClientTest, TwoAcceptingServersBothLogInAndTheLaterBecomesCurrent)
{
    CTestServer& a = AddTestServer();
    CTestServer& b = AddTestServer();
    AddToList(a);
    AddToList(b);
    client->StartLogin("alice", kPassMd5);
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnLoginOk") == 2; }));
    PumpQuiet();

    // One request, the same bytes, to every entry, front (newest) first.
    std::vector<CTestServerRecord> toA = Requests(a, CMD_DETECT_SERVER), toB = Requests(b, CMD_DETECT_SERVER);
    ASSERT_EQ(toA.size(), 1u);
    ASSERT_EQ(toB.size(), 1u);
    EXPECT_EQ(toA[0].dwSeq, toB[0].dwSeq);
    EXPECT_EQ(toA[0].body, toB[0].body);

    // b was added last, so it stands first in the list and gets the request first.
    std::string strLog = CapturedLog(log);
    size_t nToB = strLog.find("Sendto detect pkg to server:127.0.0.1:" + std::to_string(b.GetPort()) + " ok");
    size_t nToA = strLog.find("Sendto detect pkg to server:127.0.0.1:" + std::to_string(a.GetPort()) + " ok");
    ASSERT_NE(nToA, std::string::npos);
    ASSERT_NE(nToB, std::string::npos);
    EXPECT_LT(nToB, nToA);

    ASSERT_EQ(owner.loginServerPorts.size(), 2u);
    EXPECT_NE(owner.loginServerPorts[0], owner.loginServerPorts[1]);
    EXPECT_EQ(client->m_nServerPort, owner.loginServerPorts[1]);
    EXPECT_EQ(StoredText("last_server_port"), std::to_string(owner.loginServerPorts[1]));
    std::vector<std::string> records = Records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const std::string& str) {
                                return str.find("INFO|login timeout or already login ok- info:1700000000-5-1700000000, "
                                                "ok:1, server:127.0.0.1") != std::string::npos;
                            }),
              1);
}

TEST_F(ClientTest, UnresolvableNameFailsOnlyItsOwnSend)
{
    CTestServer& server = AddTestServer();
    AddToList(server);
    // '!' is no host-name character: the resolver refuses the name without asking any name server.
    client->AddServer("no!such!host", "48110");
    client->StartLogin("alice", kPassMd5);
    EXPECT_EQ(client->m_bSent, 1) << "on its way while the name is looked up";
    EXPECT_EQ(client->m_bError, 0);
    ASSERT_TRUE(PumpUntil([&] { return client->m_bLoginOk == 1; }));
    EXPECT_TRUE(Logged("DetectServer.cpp|WARN|sendto failed, pkglen:182, server:no!such!host:48110"));
    EXPECT_EQ(client->m_bError, 0);
}

struct SendFailureCase {
    const char* pszName;
    std::vector<std::pair<const char*, const char*>> list; // added in this order
    const char* pszRecord;
};

class SendFailure : public ClientTest, public ::testing::WithParamInterface<SendFailureCase> {};

TEST_P(SendFailure, SetsTheErrorFlagAndSendsNothing)
{
    for (const auto& [pszHost, pszPort] : GetParam().list)
        client->AddServer(pszHost, pszPort);
    client->StartLogin("alice", kPassMd5);
    PumpUntil([&] { return client->m_bError == 1; }); // a name in the list is looked up off the thread
    EXPECT_EQ(client->m_bError, 1);
    EXPECT_EQ(client->m_bSent, 0);
    EXPECT_TRUE(Logged(GetParam().pszRecord));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SendFailure,
    ::testing::Values(SendFailureCase{"EmptyList", {}, "DetectServer.cpp|ERROR|have no server"},
                      SendFailureCase{"NoEntryReached",
                                      {{"no!such!host", "48110"}, {"127.0.0.1", "0"}, {"127.0.0.1", "70000"}},
                                      "DetectServer.cpp|WARN|sendto packet all server failed"}),
    [](const ::testing::TestParamInfo<SendFailureCase>& info) { return std::string(info.param.pszName); });

struct PortTextCase {
    const char* pszName;
    const char* pszPort;
    uint32_t nPort;
};

class PortText : public ::testing::TestWithParam<PortTextCase> {};

TEST_P(PortText, LeadingDigitsMakeThePort)
{
    CLogCapture log{-1};
    CDetectServer ds;
    ds.AddServer("a.example", "1");
    ds.AddServer("b.example", GetParam().pszPort);
    ASSERT_EQ(ds.m_listServer.size(), 2u);
    EXPECT_EQ(ds.m_listServer.front().m_strHost, "b.example") << "newest first";
    EXPECT_EQ(ds.m_listServer.front().m_nPort, GetParam().nPort);
    EXPECT_THAT(LogRecords(CapturedLog(log)).back(),
                HasSubstr(std::string("TRACE|add server :b.example :") + GetParam().pszPort));
}

INSTANTIATE_TEST_SUITE_P(Ports, PortText,
                         ::testing::Values(PortTextCase{"Plain", "48110", 48110}, PortTextCase{"TrailingText", "48110x", 48110},
                                           PortTextCase{"NoDigits", "port", 0}, PortTextCase{"Empty", "", 0},
                                           PortTextCase{"Huge", "99999999999", 4294967295u}),
                         [](const ::testing::TestParamInfo<PortTextCase>& info) {
                             return std::string(info.param.pszName);
                         });

// ---- Answers that do not belong ----

TEST_F(ClientTest, LateAnswerToAnOlderRequestFailsItsSeqCheck)
{
    CTestServer& server = AddTestServer();
    AddToList(server);
    client->StartLogin("alice", kPassMd5);
    // The server answers the first request; its answer waits in the client's socket while a new login,
    // 100 s later and so with another q, goes out.
    ASSERT_TRUE(PumpUntilServerAnswered(server));
    clock.Advance(100000);
    client->Reset();
    client->StartLogin("alice", kPassMd5);
    EXPECT_EQ(client->m_dwMagicXor, kT / 100 + 1);

    client->OnReceive(0); // the late answer, scrambled with the first request's q
    EXPECT_THAT(owner.events, ElementsAre("ShowLoginError:系统错误"));
    EXPECT_EQ(client->m_bLoginOk, 0);
    std::vector<std::string> records = Records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const std::string& str) {
        return str.find("DetectServer.cpp|WARN|check req seq failed") == 0;
    }));

    // The answer to the new request is sound.
    ASSERT_TRUE(PumpUntil([&] { return client->m_bLoginOk == 1; }));
}

TEST_F(ClientTest, LoginAnswerArrivingAfterTheCountdownStillLogsIn)
{
    CTestServer& server = AddTestServer();
    AddToList(server);
    client->StartLogin("alice", kPassMd5);
    ASSERT_TRUE(PumpUntilServerAnswered(server));
    clock.Advance(6000);
    client->OnReceive(0);
    EXPECT_EQ(client->m_bLoginOk, 1);
    EXPECT_TRUE(Logged("DetectServer.cpp|INFO|login timeout or already login ok- info:1700000000-5-1700000006, ok:0, "
                       "server:127.0.0.1"));
}


uint16_t LocalPort(int hSocket)
{
    sockaddr_in addr{};
    socklen_t nLen = sizeof(addr);
    getsockname(hSocket, reinterpret_cast<sockaddr*>(&addr), &nLen);
    return ntohs(addr.sin_port);
}

TEST_F(ClientTest, LoginAnswerFromAnAddressNotInTheListIsAcceptedLikeAnyOther)
{
    CTestServer& listed = AddTestServer(Scenario({"silent"}));
    AddToList(listed);
    client->StartLogin("alice", kPassMd5);

    // An acceptance from 127.10.200.5, which the list does not name, made by hand from the layout.
    int hOther = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.10.200.5", &addr.sin_addr);
    ASSERT_EQ(bind(hOther, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    uint16_t wOtherPort = LocalPort(hOther);
    CBasicPkg pkg;
    uint8_t header[PKG_HEADER_LEN], signature[SIGNATURE_SECTION_LEN];
    pkg.MakeHeader(header, CMD_DETECT_SERVER);
    CDetectServer::MakeSignature(pkg, signature);
    uint8_t body[DETECT_RSP_BODY_LEN] = {};
    WriteBe32(body + DETECT_RSP_OFF_UID, 7);
    body[DETECT_RSP_OFF_FLAG] = 1;
    WriteBe32(body + DETECT_RSP_OFF_SEQ, pkg.m_dwSeq);
    XorBodyWith(body, sizeof(body), kT / 100);
    pkg.SetBody(body, sizeof(body));
    uint8_t out[PKG_SEND_BUF_LEN];
    int nLen = sizeof(out);
    ASSERT_NE(pkg.MakePkg(out, nLen, 0), 0u);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(LocalPort(client->GetSocket()));
    ASSERT_EQ(sendto(hOther, out, static_cast<size_t>(nLen), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
              nLen);
    close(hOther);

    ASSERT_TRUE(PumpUntil([&] { return client->m_bLoginOk == 1; }));
    EXPECT_EQ(client->m_strServerIp, "127.10.200.5");
    EXPECT_EQ(client->m_nServerPort, wOtherPort);
    EXPECT_EQ(client->m_dwUid, 7u);
    EXPECT_EQ(StoredText("last_server_ip"), "127.10.200.5");
}

TEST_F(ClientTest, DatagramLongerThanTheBufferIsAReceiveFailureAndNeverParsed)
{
    // A well-formed packet of 1100 bytes: the parser would accept it whole, and Linux would silently
    // cut it to the first 1024 bytes.
    std::vector<uint8_t> bytes = LoadHexFixture("warn_info.hex");
    ASSERT_GT(bytes.size(), 100u);
    size_t nExtra = 1100 - bytes.size();
    bytes.insert(bytes.end() - 1, nExtra, 0); // surplus bytes after the last TLV entry are allowed
    WriteBe16(bytes.data() + PKG_HEADER_OFFSET + HDR_OFF_PKGLEN, static_cast<uint16_t>(bytes.size()));
    CRawClient sender;
    sender.SendTo(LocalPort(client->GetSocket()), bytes);
    ASSERT_TRUE(PumpUntil([&] { return CapturedLog(log).find("ReceiveFrom") != std::string::npos; }));

    std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 1u) << CapturedLog(log);
    EXPECT_EQ(records[0], "LogErrorInfo.cpp|ERROR|error info:ReceiveFrom|90|Message too long");
    EXPECT_TRUE(owner.events.empty());
}

TEST_F(ClientTest, UnknownCommandIsLoggedAndDropped)
{
    std::vector<uint8_t> bytes = LoadHexFixture("keepalive.hex"); // a client's keepalive: cmd 401 ...
    WriteBe32(bytes.data() + PKG_HEADER_OFFSET + HDR_OFF_CMD, 405); // ... turned into a command nobody knows
    CRawClient sender;
    sender.SendTo(LocalPort(client->GetSocket()), bytes);
    ASSERT_TRUE(PumpUntil([&] { return CapturedLog(log).find("unknow cmd") != std::string::npos; }));
    EXPECT_EQ(Records().back(), "DetectServer.cpp|WARN|detect server failed - unknow cmd:405, server::0");
    EXPECT_TRUE(owner.events.empty());
}

// ---- The socket ----

TEST(DetectServerSocket, FailedCreationIsLoggedAndEverySendFails)
{
    CFakeClock clock;
    // Without DEBUG and TRACE in the mask the log keeps its file open, so the records of the failure get
    // written while no descriptor can be opened; the first record opens the file.
    CLogCapture log{LOG_WARN | LOG_ERROR};
    WriteLog(__FILE__, __LINE__, LOG_WARN, "opening the log file");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit none = old;
    none.rlim_cur = 0; // no descriptor can be opened now
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    auto pClient = std::make_unique<CDetectServer>();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);

    EXPECT_EQ(pClient->GetSocket(), -1);
    EXPECT_EQ(pClient->m_bError, 1);
    std::vector<std::string> records = LogRecords(CapturedLog(log));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1], "DetectServer.cpp|WARN|Create socket failed");
    EXPECT_EQ(records[2], "LogErrorInfo.cpp|ERROR|error info:24|Too many open files");

    pClient->AddServer("127.0.0.1", "48110");
    pClient->StartLogin("alice", "");
    EXPECT_EQ(pClient->m_bError, 1);
    EXPECT_EQ(pClient->m_bSent, 0);
    EXPECT_EQ(LogRecords(CapturedLog(log)).back(), "DetectServer.cpp|WARN|sendto packet all server failed");
}

TEST(DetectServerSocket, DefaultServerComesFromTheBuild)
{
    EXPECT_STREQ(GetDefaultServerHost(), VORN_DEFAULT_SERVER);
}
} // namespace
