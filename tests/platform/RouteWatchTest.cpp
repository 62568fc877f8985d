#include "platform/RouteWatch.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// rtnetlink messages written out from the kernel's documented layout (host byte order, x86-64 little
// endian): a 16-byte header (length u32, type u16, flags u16, seq u32, port id u32), then for routes the
// 12-byte rtmsg (family, dst_len, src_len, tos, table, protocol, scope, type, flags u32), then attributes.
constexpr uint16_t NEWROUTE = 24;
constexpr uint16_t DELROUTE = 25;
constexpr uint8_t INET = 2, INET6 = 10, MAIN_TABLE = 254, UNICAST = 1, BLACKHOLE = 6;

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
    PutU32(v, bGateway ? 36 : 28);
    PutU16(v, wType);
    PutU16(v, 0);
    PutU32(v, 0);
    PutU32(v, 0);
    for (uint8_t b : {byFamily, byDstLen, uint8_t{0}, uint8_t{0}, MAIN_TABLE, uint8_t{3}, uint8_t{0}, byRouteType})
        v.push_back(b);
    PutU32(v, 0);
    if (bGateway) {
        PutU16(v, 8);
        PutU16(v, 5);
        for (uint8_t b : {192, 168, 1, 1})
            v.push_back(b);
    }
    return v;
}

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

std::vector<uint8_t> WithLength(std::vector<uint8_t> v, uint32_t nLen)
{
    for (int i = 0; i < 4; ++i)
        v[static_cast<size_t>(i)] = static_cast<uint8_t>(nLen >> (8 * i));
    return v;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t nLen)
{
    v.resize(nLen);
    return v;
}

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
    ASSERT_TRUE(watch.Open(&nError)) << "errno " << nError;
    EXPECT_GE(watch.GetSocket(), 0);
    EXPECT_FALSE(watch.ReadNewDefaultRoute());
}
} // namespace
