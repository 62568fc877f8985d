// Host names of the server list are looked up off the thread: a slow name service holds back only the
// login request, never the thread, and the request still goes to the list's entries in their order.
#include "client/ClientTestEnv.h"
#include "fakes/HeldLookup.h"

#include <gmock/gmock.h>
#include <netdb.h>

namespace {
size_t Find(const std::string& strLog, const std::string& strPart)
{
    return strLog.find(strPart);
}

TEST_F(ClientTest, SlowLookupHoldsBackOnlyTheRequestAndTheListOrderStays)
{
    CHeldLookup lookup;
    CTestServer& named = AddTestServer();
    CTestServer& dotted = AddTestServer();
    AddToList(dotted);
    client->AddServer("slow.example", std::to_string(named.GetPort())); // now first in the list
    client->StartLogin("alice", kPassMd5);

    // StartLogin has returned while the lookup is still held: nothing waited for it.
    EXPECT_THAT(lookup.Asked(1), ::testing::ElementsAre("slow.example"));
    EXPECT_EQ(client->m_bSent, 1);
    EXPECT_EQ(client->m_bError, 0);
    EXPECT_EQ(dotted.Poll(100), 0) << "the second entry waits behind the first";
    // The thread stays free for other work meanwhile: a keepalive goes out and is handled.
    client->m_strServerIp = "127.0.0.1";
    client->m_nServerPort = dotted.GetPort();
    client->SendHello();
    EXPECT_EQ(dotted.Poll(1000), 1);
    EXPECT_EQ(Requests(dotted, CMD_HELLO).size(), 1u);

    lookup.Release();
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnLoginOk") == 2; }));
    EXPECT_FALSE(lookup.TimedOut());
    std::vector<CTestServerRecord> toNamed = Requests(named, CMD_DETECT_SERVER);
    std::vector<CTestServerRecord> toDotted = Requests(dotted, CMD_DETECT_SERVER);
    ASSERT_EQ(toNamed.size(), 1u);
    ASSERT_EQ(toDotted.size(), 1u);
    EXPECT_EQ(toNamed[0].dwSeq, toDotted[0].dwSeq) << "one request, sent to each entry";
    std::string strLog = CapturedLog(log);
    size_t nToNamed = Find(strLog, "Sendto detect pkg to server:slow.example:" + std::to_string(named.GetPort()));
    size_t nToDotted = Find(strLog, "Sendto detect pkg to server:127.0.0.1:" + std::to_string(dotted.GetPort()));
    ASSERT_NE(nToNamed, std::string::npos);
    ASSERT_NE(nToDotted, std::string::npos);
    EXPECT_LT(nToNamed, nToDotted);
}

TEST_F(ClientTest, NewLoginDropsTheRequestThatWaitedForALookup)
{
    CHeldLookup lookup;
    CTestServer& named = AddTestServer();
    CTestServer& dotted = AddTestServer();
    AddToList(dotted);
    client->AddServer("slow.example", std::to_string(named.GetPort()));
    client->StartLogin("alice", kPassMd5);
    lookup.Asked(1);
    client->Reset();
    client->StartLogin("alice", kPassMd5); // a second lookup of the same name
    lookup.Asked(2);
    lookup.Release();
    ASSERT_TRUE(PumpUntil([&] { return owner.Count("OnLoginOk") == 2; }));
    PumpQuiet();
    EXPECT_EQ(Requests(named, CMD_DETECT_SERVER).size(), 1u) << "the first login's request never went out";
    EXPECT_EQ(Requests(dotted, CMD_DETECT_SERVER).size(), 1u);
    EXPECT_EQ(owner.Count("OnLoginOk"), 2u);
}

TEST_F(ClientTest, FailedLookupFailsItsEntryAndTheRestFollowInOrder)
{
    SetNameLookup([](const std::string&, in_addr&) { return EAI_NONAME; });
    CTestServer& dotted = AddTestServer();
    AddToList(dotted);
    client->AddServer("127.0.0.1", "0");           // fails without a lookup
    client->AddServer("nowhere.example", "48110"); // first: looked up, not found
    client->StartLogin("alice", kPassMd5);
    ASSERT_TRUE(PumpUntil([&] { return client->m_bLoginOk == 1; }));
    SetNameLookup({});
    std::vector<std::string> records = Records();
    auto Index = [&](const std::string& strRecord) {
        return std::find(records.begin(), records.end(), strRecord) - records.begin();
    };
    std::string strResolve = "DetectServer.cpp|WARN|resolve server name failed, server:nowhere.example, " +
                             std::string(gai_strerror(EAI_NONAME));
    ASSERT_LT(Index(strResolve), static_cast<long>(records.size()));
    EXPECT_LT(Index(strResolve),
              Index("DetectServer.cpp|WARN|sendto failed, pkglen:182, server:nowhere.example:48110"));
    EXPECT_LT(Index("DetectServer.cpp|WARN|sendto failed, pkglen:182, server:nowhere.example:48110"),
              Index("DetectServer.cpp|WARN|sendto failed, pkglen:182, server:127.0.0.1:0"));
    EXPECT_EQ(client->m_bError, 0);
}
} // namespace
