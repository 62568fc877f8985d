/*
 * Checks that FormatIsoLocalTime turns an unsigned 32-bit second count into local ISO 8601 text,
 * with the UTC offset in force at that moment rather than the current one. Each case sets TZ to a
 * POSIX rule string, and the fixture restores the earlier TZ, or its absence, afterward.
 */
#include "platform/Clock.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {
struct CIsoCase {
    const char* pszName;
    const char* pszTz; // POSIX TZ rules, so that no zone database is needed
    uint32_t tTime;
    const char* pszExpected;
};

class FormatIsoLocalTimeTest : public ::testing::TestWithParam<CIsoCase> {
protected:
    void SetUp() override
    {
        const char* pszOld = getenv("TZ");
        m_bHadTz = pszOld != nullptr;
        m_strOldTz = pszOld ? pszOld : "";
        setenv("TZ", GetParam().pszTz, 1);
        // tzset makes the C library reread TZ; without it, the local time conversion could keep
        // the previous zone.
        tzset();
    }
    void TearDown() override
    {
        if (m_bHadTz)
            setenv("TZ", m_strOldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells TearDown whether to restore TZ or remove it, since an empty old value is not the same
    // as none.
    bool m_bHadTz = false;
    std::string m_strOldTz;
};

TEST_P(FormatIsoLocalTimeTest, GivesLocalTimeWithTheOffsetOfThatMoment)
{
    EXPECT_EQ(FormatIsoLocalTime(GetParam().tTime), GetParam().pszExpected);
}

// 1797134604 is 2026-12-13 04:03:24 UTC, 1782907200 is 2026-07-01 12:00:00 UTC.
INSTANTIATE_TEST_SUITE_P(
    Zones, FormatIsoLocalTimeTest,
    ::testing::Values(
        CIsoCase{"EastOfUtc", "CST-8", 1797134604, "2026-12-13T12:03:24+08:00"},
        CIsoCase{"Utc", "UTC0", 1797134604, "2026-12-13T04:03:24+00:00"},
        CIsoCase{"WestWithMinutesKeepsTheSignOnTheMinutes", "<-0330>3:30", 1797134604, "2026-12-13T00:33:24-03:30"},
        CIsoCase{"QuarterHourOffset", "<+0545>-5:45", 1797134604, "2026-12-13T09:48:24+05:45"},
        CIsoCase{"SummerTimeOffsetOfThatDay", "CET-1CEST,M3.5.0,M10.5.0/3", 1782907200, "2026-07-01T14:00:00+02:00"},
        CIsoCase{"WinterTimeOffsetOfThatDay", "CET-1CEST,M3.5.0,M10.5.0/3", 1797134604, "2026-12-13T05:03:24+01:00"},
        CIsoCase{"LastSecondOfTheProtocolsTime", "UTC0", 4294967295u, "2106-02-07T06:28:15+00:00"}),
    [](const auto& info) { return std::string(info.param.pszName); });
} // namespace
