/*
 * Checks CReconnectPolicy's delays in milliseconds, which Schedule returns from a time in seconds
 * and a flag for a clock refusal. They double from 5 s up to a 5‑minute cap and are spread by a
 * random value in 0..1. The tests also cover the waiting and attempt state that TakeSystemHint,
 * OnAttempt and Reset use.
 */
#include "ui/ReconnectPolicy.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {
// A fixed random value makes the jitter predictable: 0.5 leaves each delay as it is.
CReconnectPolicy PolicyWithRandom(double dRandom)
{
    CReconnectPolicy policy;
    policy.SetRandomSource([dRandom] { return dRandom; });
    return policy;
}

TEST(ReconnectPolicy, DoublesFromFiveSecondsAndStopsAtFiveMinutes)
{
    CReconnectPolicy policy = PolicyWithRandom(0.5); // no jitter
    std::vector<int64_t> delays;
    // Nine failures: 5000 doubles six times and is then held at 300000.
    for (int i = 0; i < 9; ++i)
        delays.push_back(policy.Schedule(1000, false));
    EXPECT_EQ(delays, (std::vector<int64_t>{5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000, 300000}));
    for (int i = 0; i < 100; ++i) // a long outage neither overflows nor speeds up
        EXPECT_EQ(policy.Schedule(1000, false), 300000);
}

struct CJitterCase {
    const char* pszName;
    double dRandom;
    int64_t nFirstDelay;
    int64_t nCappedDelay;
};

class ReconnectJitter : public ::testing::TestWithParam<CJitterCase> {};

TEST_P(ReconnectJitter, SpreadsEveryDelayByUpToTwentyPercent)
{
    // The random value r scales a delay by 0.8 + 0.4·r, so 0 gives 5000 × 0.8 = 4000 and 1 gives
    // 6000. At the cap these become 240000 and 360000, and values outside 0..1 are clamped first.
    CReconnectPolicy policy = PolicyWithRandom(GetParam().dRandom);
    EXPECT_EQ(policy.Schedule(1000, false), GetParam().nFirstDelay);
    // Ten more failures reach the cap well before the twelfth delay.
    for (int i = 0; i < 10; ++i)
        policy.Schedule(1000, false);
    EXPECT_EQ(policy.Schedule(1000, false), GetParam().nCappedDelay);
}

INSTANTIATE_TEST_SUITE_P(Random, ReconnectJitter,
                         ::testing::Values(CJitterCase{"Lowest", 0.0, 4000, 240000},
                                           CJitterCase{"Middle", 0.5, 5000, 300000},
                                           CJitterCase{"Highest", 1.0, 6000, 360000},
                                           CJitterCase{"BelowRangeClamped", -3.0, 4000, 240000},
                                           CJitterCase{"AboveRangeClamped", 7.0, 6000, 360000}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(ReconnectPolicy, DefaultRandomSourceSpreadsDelaysWithinTheBounds)
{
    std::set<int64_t> seen;
    // Each new policy draws from the default source, and its first delay must stay within the ±20%
    // bounds.
    for (int i = 0; i < 200; ++i) {
        CReconnectPolicy policy;
        int64_t nDelay = policy.Schedule(1000, false);
        EXPECT_GE(nDelay, 4000);
        EXPECT_LE(nDelay, 6000);
        seen.insert(nDelay);
    }
    EXPECT_GT(seen.size(), 50u) << "clients restarted together must not all come back in the same second";
}

TEST(ReconnectPolicy, ClockRefusalKeepsTheSlowestPaceUntilReset)
{
    CReconnectPolicy policy = PolicyWithRandom(0.5);
    EXPECT_EQ(policy.Schedule(1000, false), 5000);
    // A clock refusal jumps straight to the cap and holds it until Reset.
    EXPECT_EQ(policy.Schedule(1010, true), 300000);
    EXPECT_EQ(policy.Schedule(1320, false), 300000) << "a later timeout does not speed it up again";
    EXPECT_FALSE(policy.TakeSystemHint()) << "waking up does not fix the clock";
    policy.Reset();
    EXPECT_EQ(policy.Schedule(2000, false), 5000);
}

TEST(ReconnectPolicy, SystemHintStartsThePaceOverOnlyWhileARetryWaits)
{
    CReconnectPolicy policy = PolicyWithRandom(0.5);
    EXPECT_FALSE(policy.TakeSystemHint()) << "nothing waits: nothing to hasten";
    for (int i = 0; i < 5; ++i)
        policy.Schedule(1000, false);
    EXPECT_TRUE(policy.TakeSystemHint());
    policy.OnAttempt();
    EXPECT_FALSE(policy.TakeSystemHint()) << "an attempt is under way";
    // The hint taken above started the pace over: 5000 instead of the 160000 a sixth failure would
    // get.
    EXPECT_EQ(policy.Schedule(1006, false), 5000);
}

TEST(ReconnectPolicy, CountsAttemptsAndOfflineTimeFromTheFirstFailure)
{
    CReconnectPolicy policy = PolicyWithRandom(0.5);
    EXPECT_EQ(policy.OfflineSeconds(1000), 0u);
    policy.Schedule(1000, false);
    EXPECT_TRUE(policy.IsWaiting());
    policy.OnAttempt();
    EXPECT_FALSE(policy.IsWaiting());
    policy.Schedule(1011, false);
    policy.OnAttempt();
    EXPECT_EQ(policy.Attempts(), 2);
    // Offline time counts from the first failure at 1000, so at 1025 it is 25 seconds.
    EXPECT_EQ(policy.OfflineSeconds(1025), 25u);
    policy.Reset();
    EXPECT_EQ(policy.Attempts(), 0);
    EXPECT_EQ(policy.OfflineSeconds(1030), 0u);
    EXPECT_FALSE(policy.IsWaiting());
}
} // namespace
