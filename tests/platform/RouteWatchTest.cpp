/*
 * Checks the route-change watcher from two sides. A table of hand-built rtnetlink datagrams drives
 * HasNewDefaultRoute, which must report true only for an added IPv4 unicast route with a
 * zero-length destination, including one that follows another message. It must report false for
 * any message whose length is too long, too short or cut. A second table drives IsFromKernel with
 * sender addresses. Two tests on a live NETLINK_ROUTE socket expect no report when nothing changed
 * and none for a route sent by another socket.
 */
#include "platform/RouteWatch.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// rtnetlink messages written out from the kernel's documented layout (host byte order, x86-64 little
// endian): a 16-byte header (length u32, type u16, flags u16, seq u32, port id u32), then for routes the
// 12-byte rtmsg (family, dst_len, src_len, tos, table, protocol, scope, type, flags u32), then attributes.
constexpr uint16_t NEWROUTE = 24;
constexpr uint16_t DELROUTE = 25;
constexpr uint8_t INET = 2, INET6 = 10, MAIN_TABLE = 254, UNICAST = 1, BLACKHOLE = 6;

// Writes n least significant byte first, so 28 becomes 1C 00 00 00, the host order the parser
// reads.
void PutU32(std::vector<uint8_t>& v, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(n >> (8 * i)));
}
void PutU16(std::vector<uint8_t>& v, uint16_t n)
{
    v.push_back(static_cast<uint8_t>(n));
    v.push_back(static_cast<uint8_t>(n >> 8));
}

// One route message; with bGateway an 8-byte RTA_GATEWAY attribute (length 8, type 5, 192.168.1.1) follows.
std::vector<uint8_t> Route(uint16_t wType, uint8_t byFamily, uint8_t byDstLen, uint8_t byRouteType,
                           bool bGateway = false)
{
    std::vector<uint8_t> v;
    // nlmsg_len counts the whole message: 16 header bytes plus 12 rtmsg bytes is 28, and the
    // gateway attribute adds 8 for 36.
    PutU32(v, bGateway ? 36 : 28);
    PutU16(v, wType);
    // Flags, sequence number and port id stay zero; only the type and the length vary between
    // cases.
    PutU16(v, 0);
    PutU32(v, 0);
    PutU32(v, 0);
    // The rtmsg bytes in field order; src_len, tos and scope are zero and the table is always
    // MAIN_TABLE, so no case varies the table.
    for (uint8_t b : {byFamily, byDstLen, uint8_t{0}, uint8_t{0}, MAIN_TABLE, uint8_t{3}, uint8_t{0}, byRouteType})
        v.push_back(b);
    // rtm_flags, which closes the 12-byte rtmsg.
    PutU32(v, 0);
    if (bGateway) {
        PutU16(v, 8);
        PutU16(v, 5);
        for (uint8_t b : {192, 168, 1, 1})
            v.push_back(b);
    }
    return v;
}

// Puts several messages in one datagram, as netlink may deliver them back to back.
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct CRouteCase {
    const char* pszName;
    std::vector<uint8_t> datagram;
    bool bDefaultAdded;
};

class RouteMessages : public ::testing::TestWithParam<CRouteCase> {};

TEST_P(RouteMessages, OnlyAnAddedIpv4DefaultRouteCounts)
{
    const std::vector<uint8_t>& d = GetParam().datagram;
    EXPECT_EQ(HasNewDefaultRoute(d.data(), d.size()), GetParam().bDefaultAdded);
}

// Overwrites only the first message's nlmsg_len, so the header claims a size its bytes do not
// have.
std::vector<uint8_t> WithLength(std::vector<uint8_t> v, uint32_t nLen)
{
    for (int i = 0; i < 4; ++i)
        v[static_cast<size_t>(i)] = static_cast<uint8_t>(nLen >> (8 * i));
    return v;
}

// Truncates the datagram: 10 bytes ends inside the 16-byte header, 20 inside the 28-byte route
// message.
std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t nLen)
{
    v.resize(nLen);
    return v;
}

// In LengthShorterThanAHeader the first message claims 8 bytes, fewer than its own header, and the
// valid default route after it must not be reported either, so the walk stops there rather than
// stepping on.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouteMessages,
    ::testing::Values(
        CRouteCase{"NewDefault", Route(NEWROUTE, INET, 0, UNICAST), true},
        CRouteCase{"NewDefaultWithGateway", Route(NEWROUTE, INET, 0, UNICAST, true), true},
        CRouteCase{"NewSubnetRoute", Route(NEWROUTE, INET, 24, UNICAST, true), false},
        CRouteCase{"DeletedDefault", Route(DELROUTE, INET, 0, UNICAST, true), false},
        CRouteCase{"Ipv6Default", Route(NEWROUTE, INET6, 0, UNICAST), false},
        CRouteCase{"BlackholeDefault", Route(NEWROUTE, INET, 0, BLACKHOLE), false},
        CRouteCase{"DefaultAfterASubnetRoute",
                   Join(Route(NEWROUTE, INET, 24, UNICAST, true), Route(NEWROUTE, INET, 0, UNICAST)), true},
        CRouteCase{"LengthPastTheDatagram", WithLength(Route(NEWROUTE, INET, 0, UNICAST), 64), false},
        CRouteCase{"LengthShorterThanAHeader",
                   Join(WithLength(Route(NEWROUTE, INET, 24, UNICAST), 8), Route(NEWROUTE, INET, 0, UNICAST)), false},
        CRouteCase{"HeaderWithoutRouteBody", WithLength(Route(NEWROUTE, INET, 0, UNICAST), 16), false},
        CRouteCase{"CutInsideTheHeader", Cut(Route(NEWROUTE, INET, 0, UNICAST), 10), false},
        CRouteCase{"CutInsideTheRouteBody", Cut(Route(NEWROUTE, INET, 0, UNICAST), 20), false},
        CRouteCase{"Empty", {}, false}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(RouteWatch, OpensWithoutPrivilegeAndReadsNothingWhenNothingChanged)
{
    CRouteWatch watch;
    int nError = 0;
    // nError receives the failure's errno so the assertion message shows why Open failed.
    ASSERT_TRUE(watch.Open(&nError)) << "errno " << nError;
    EXPECT_GE(watch.GetSocket(), 0);
    // The test only ends if this read returns while no message is queued.
    EXPECT_FALSE(watch.ReadNewDefaultRoute());
}

struct CSenderCase {
    const char* pszName;
    uint32_t nPid;
    sa_family_t family;
    socklen_t nLen;
    bool bKernel;
};

class NetlinkSender : public ::testing::TestWithParam<CSenderCase> {};

TEST_P(NetlinkSender, OnlyPortZeroIsTheKernel)
{
    // Zero-initialised so every field the case does not set is zero.
    sockaddr_nl from{};
    from.nl_family = GetParam().family;
    from.nl_pid = GetParam().nPid;
    EXPECT_EQ(IsFromKernel(from, GetParam().nLen), GetParam().bKernel);
}

// AnotherProcess and HighPortId show that a nonzero port id is refused whatever its value;
// AddressCut keeps family and port id right but reports a 4-byte address, too short for a
// sockaddr_nl.
INSTANTIATE_TEST_SUITE_P(Senders, NetlinkSender,
                         ::testing::Values(CSenderCase{"Kernel", 0, AF_NETLINK, sizeof(sockaddr_nl), true},
                                           CSenderCase{"AnotherProcess", 4242, AF_NETLINK, sizeof(sockaddr_nl), false},
                                           CSenderCase{"HighPortId", 0x80000000u, AF_NETLINK, sizeof(sockaddr_nl),
                                                       false},
                                           CSenderCase{"NotNetlink", 0, AF_UNIX, sizeof(sockaddr_nl), false},
                                           CSenderCase{"AddressCut", 0, AF_NETLINK, 4, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A process of any user can send to the watch's port; the route it claims is not the kernel's word.
TEST(RouteWatch, DefaultRouteForgedByAnotherSocketIsDropped)
{
    CRouteWatch watch;
    ASSERT_TRUE(watch.Open());
    sockaddr_nl self{};
    socklen_t nLen = sizeof(self);
    // getsockname yields the port id bound to the watch; a nonzero value means a message sent
    // there is addressed to the watch and cannot be taken for the kernel's.
    ASSERT_EQ(getsockname(watch.GetSocket(), reinterpret_cast<sockaddr*>(&self), &nLen), 0);
    ASSERT_NE(self.nl_pid, 0u);

    // A second, unprivileged socket in the same process plays the sender.
    int hForger = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    ASSERT_GE(hForger, 0);
    std::vector<uint8_t> forged = Route(NEWROUTE, INET, 0, UNICAST, true);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = self.nl_pid;
    ssize_t nSent = sendto(hForger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // Closed before the assertion so a failed send does not leak the descriptor.
    close(hForger);
    ASSERT_EQ(nSent, static_cast<ssize_t>(forged.size())) << "errno " << errno;
    // The send succeeded, so the datagram is queued at the watch; it still must not count, because
    // its sender's port id is not zero.
    EXPECT_FALSE(watch.ReadNewDefaultRoute());
}
} // namespace
