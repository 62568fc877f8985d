#include "fakes/HeldLookup.h"
#include "platform/NameResolver.h"

#include <arpa/inet.h>
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
bool Readable(int fd, int nMaxMs)
{
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, nMaxMs) == 1;
}

// Takes results through the descriptor until nCount have come (or a bounded wait ends): ticket -> error.
std::map<uint64_t, int> Collect(CNameResolver& resolver, size_t nCount)
{
    std::map<uint64_t, int> results;
    while (results.size() < nCount && Readable(resolver.GetFd(), 5000)) {
        CNameResolver::CResult result;
        while (resolver.TakeResult(result))
            results[result.nTicket] = result.nError;
    }
    return results;
}

// Every descriptor of the process in use, as when a leak or a flood of connections used them up: the soft
// limit is lowered so that filling it stays cheap, and everything is given back at the end.
class CDescriptorsUsedUp {
public:
    CDescriptorsUsedUp()
    {
        getrlimit(RLIMIT_NOFILE, &m_limit);
        rlimit low = m_limit;
        low.rlim_cur = std::min<rlim_t>(m_limit.rlim_cur, 256);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_fds.push_back(fd);
    }
    ~CDescriptorsUsedUp()
    {
        for (int fd : m_fds)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_limit);
    }
    CDescriptorsUsedUp(const CDescriptorsUsedUp&) = delete;
    CDescriptorsUsedUp& operator=(const CDescriptorsUsedUp&) = delete;

private:
    rlimit m_limit{};
    std::vector<int> m_fds;
};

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

// Without a wake-up descriptor the server list must go on: each lookup's result is there at once instead of
// waiting for a descriptor that nothing watches, and the descriptor is made once descriptors are free.
TEST(NameResolver, WithoutADescriptorResultsAreThereAtOnceUntilOneCanBeMade)
{
    SetNameLookup([](const std::string&, in_addr& addr) {
        inet_pton(AF_INET, "10.0.0.1", &addr);
        return 0;
    });
    CNameResolver told, untold;
    std::vector<uint64_t> tickets;
    {
        // The sanitizers' check of a dynamic type that they have not seen yet needs a pipe of its own: with no
        // descriptor left it reports a false "invalid vptr". One lookup first shows them the types.
        CNameResolver warm;
        ASSERT_GE(warm.GetFd(), 0);
        uint64_t nWarm = warm.Start("warm.example");
        EXPECT_EQ(Collect(warm, 1), (std::map<uint64_t, int>{{nWarm, 0}}));
    }
    {
        CDescriptorsUsedUp used;
        EXPECT_EQ(told.GetFd(), -1);
        tickets = {told.Start("a.example"), told.Start("b.example"), untold.Start("c.example")};
    }
    // The descriptor is free now, but the caller was told there is none: it waits on nothing.
    for (CNameResolver* pResolver : {&told, &told, &untold}) {
        EXPECT_TRUE(pResolver->HasUnannouncedResult());
        CNameResolver::CResult result;
        ASSERT_TRUE(pResolver->TakeResult(result));
        EXPECT_EQ(result.nTicket, tickets.front());
        EXPECT_EQ(result.nError, EAI_SYSTEM);
        tickets.erase(tickets.begin());
    }
    EXPECT_FALSE(told.HasUnannouncedResult());

    ASSERT_GE(told.GetFd(), 0) << "asked again, the resolver makes its descriptor";
    uint64_t nTicket = told.Start("a.example");
    EXPECT_FALSE(told.HasUnannouncedResult());
    EXPECT_EQ(Collect(told, 1), (std::map<uint64_t, int>{{nTicket, 0}}));
    SetNameLookup({});
}

// A name service that never answers: asking for the same host again, from the same or another resolver,
// joins the running lookup instead of starting a thread per attempt.
TEST(NameResolver, LookupsOfOneHostShareTheRunningLookup)
{
    CHeldLookup lookup;
    CNameResolver a, b;
    ASSERT_GE(a.GetFd(), 0);
    ASSERT_GE(b.GetFd(), 0);
    uint64_t nA1 = a.Start("hang.example");
    ASSERT_EQ(lookup.Asked(1).size(), 1u);
    uint64_t nA2 = a.Start("hang.example");
    uint64_t nB = b.Start("hang.example");
    uint64_t nOther = a.Start("other.example");
    ASSERT_EQ(lookup.Asked(2).size(), 2u);
    lookup.Release();

    EXPECT_EQ(Collect(a, 3), (std::map<uint64_t, int>{{nA1, 0}, {nA2, 0}, {nOther, 0}}));
    EXPECT_EQ(Collect(b, 1), (std::map<uint64_t, int>{{nB, 0}}));
    EXPECT_EQ(lookup.Asked(), (std::vector<std::string>{"hang.example", "other.example"}));

    // An ended lookup is not shared: the next attempt asks the name service again.
    uint64_t nAgain = b.Start("hang.example");
    EXPECT_EQ(lookup.Asked(3).size(), 3u);
    EXPECT_EQ(Collect(b, 1), (std::map<uint64_t, int>{{nAgain, 0}}));
    EXPECT_FALSE(lookup.TimedOut());
}
} // namespace
