#include "fakes/HeldLookup.h"
#include "platform/NameResolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>

namespace {
bool Readable(int fd, int nMaxMs)
{
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, nMaxMs) == 1;
}

TEST(NameResolver, ResultsComeThroughTheDescriptorInTheOrderTheLookupsEnd)
{
    SetNameLookup([](const std::string& strHost, in_addr& addr) {
        if (strHost == "missing.example")
            return EAI_NONAME;
        inet_pton(AF_INET, "10.0.0.1", &addr);
        return 0;
    });
    CNameResolver resolver;
    EXPECT_FALSE(Readable(resolver.GetFd(), 0));
    uint64_t nFound = resolver.Start("found.example");
    ASSERT_TRUE(Readable(resolver.GetFd(), 5000));
    uint64_t nMissing = resolver.Start("missing.example");
    EXPECT_NE(nFound, nMissing);

    std::vector<CNameResolver::CResult> results;
    while (results.size() < 2 && Readable(resolver.GetFd(), 5000)) {
        CNameResolver::CResult result;
        while (resolver.TakeResult(result))
            results.push_back(result);
    }
    SetNameLookup({});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].nTicket, nFound);
    EXPECT_EQ(results[0].nError, 0);
    char szAddr[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &results[0].addr, szAddr, sizeof(szAddr)), "10.0.0.1");
    EXPECT_EQ(results[1].nTicket, nMissing);
    EXPECT_EQ(results[1].nError, EAI_NONAME);
    EXPECT_FALSE(Readable(resolver.GetFd(), 0)) << "taking every result drains the descriptor";
}

// The program may end while the name service still thinks: nothing waits for the lookup.
TEST(NameResolver, DestroyingTheResolverDoesNotWaitForARunningLookup)
{
    CHeldLookup lookup;
    {
        CNameResolver resolver;
        resolver.Start("slow.example");
        ASSERT_EQ(lookup.Asked(1).size(), 1u);
    }
    EXPECT_FALSE(lookup.TimedOut()) << "the resolver's end waited for the lookup";
}
} // namespace
