/*
 * Tests the authentication parts of the server-detection packets. It covers the signature text and
 * the 19-byte section carrying its MD5, the time-based magic string and the order of divisors
 * NextMagicTry steps through, XOR unscrambling of received bodies with the latest magic quotient,
 * and the text form of the server address. AuthTest supplies a fake clock, a log capture and a
 * CDetectServer that keeps m_dwMagicXor across calls within one test. Records reduces the captured
 * log to "source|LEVEL|message" lines. LoginResponse loads and parses the redirect fixture before
 * each test, and the test then unscrambles the body with the correct or a stale q.
 */
#include "fakes/FakeClock.h"
#include "protocol/ByteOrder.h"
#include "protocol/DetectServer.h"
#include "protocol/PacketAuth.h"
#include "protocol/PkgBody.h"
#include "protocol/ProtocolTestUtil.h"
#include "support/LogCapture.h"

#include <bit>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;

namespace {
// Tests move the clock relative to this value, so kT + 99 and kT + 100 fall on either side of a
// 100-second boundary.
constexpr int64_t kT = 1700000000; // the fake clock's default, 2023-11-14 22:13:20 UTC

class AuthTest : public ::testing::Test {
protected:
    std::vector<std::string> Records() const { return LogRecords(CapturedLog(log)); }

    CFakeClock clock;
    CLogCapture log{-1};
    // A member, so the quotient left by one MakeMagicStr call is visible to later calls and to
    // XorBody in the same test.
    CDetectServer ds;
};

// ---- Signature ----

struct SignatureTextCase {
    const char* pszName;
    uint32_t dwCmd;
    uint32_t dwSeq;
    const char* pszText;
};

class SignatureText : public ::testing::TestWithParam<SignatureTextCase> {};

TEST_P(SignatureText, UnsignedDecimalHyphensAndKey)
{
    // The LargestBoth case gives the longest possible text, so it checks that this buffer fits it
    // with its terminator.
    char szText[SIGNATURE_TEXT_BUF_LEN];
    // The returned length excludes the terminator and must match strlen of the expected text.
    size_t nLen = FormatSignatureText(szText, GetParam().dwCmd, GetParam().dwSeq);
    EXPECT_STREQ(szText, GetParam().pszText);
    EXPECT_EQ(nLen, strlen(GetParam().pszText));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SignatureText,
    ::testing::Values(SignatureTextCase{"HelloSeven", 401, 7, "401-7-hjwqeru@#@7pmvbzta"},
                      SignatureTextCase{"LargestSeq", 400, 4294967295u, "400-4294967295-hjwqeru@#@7pmvbzta"},
                      SignatureTextCase{"LargestBoth", 4294967295u, 4294967295u,
                                        "4294967295-4294967295-hjwqeru@#@7pmvbzta"},
                      SignatureTextCase{"Zeros", 0, 0, "0-0-hjwqeru@#@7pmvbzta"}),
    [](const ::testing::TestParamInfo<SignatureTextCase>& info) { return std::string(info.param.pszName); });

TEST_F(AuthTest, SignatureSectionCarriesTheDigestAndIsLogged)
{
    // The expected digest below is of "400-4294967295-…", so the header carries command 400 and
    // the largest sequence number, exactly as set here.
    SetPkgSeqCounter(4294967295u);
    CBasicPkg pkg;
    uint8_t header[PKG_HEADER_LEN];
    pkg.MakeHeader(header, CMD_DETECT_SERVER);
    uint8_t section[SIGNATURE_SECTION_LEN];
    // Fills the caller's section and records its address and length in pkg.
    CDetectServer::MakeSignature(pkg, section);

    // printf '%s' '400-4294967295-hjwqeru@#@7pmvbzta' | md5sum -> 2df0161ec7639d212e41bbd87adaf590
    EXPECT_EQ(HexOf(section, sizeof(section)), "02 00 10 2D F0 16 1E C7 63 9D 21 2E 41 BB D8 7A DA F5 90");
    // pkg keeps a pointer to the caller's array, not a copy, so the section must outlive any use
    // of pkg.
    EXPECT_EQ(pkg.m_pSignature, section);
    EXPECT_EQ(pkg.m_wSignatureLen, SIGNATURE_LEN);
    // The length field is read back after its conversion to network order, so a little-endian host
    // shows 16 as 4096.
    const char* pszLen = std::endian::native == std::endian::little ? "4096" : "16";
    EXPECT_THAT(Records(), ElementsAre(std::string("DetectServer.cpp|TRACE|signature info|2|") + pszLen +
                                       "|2DF0161EC7639D212E41BBD87ADAF590"));
}

// ---- Login magic string ----

TEST(MagicTry, DivisorsGoCoarserThenRunOutUntilTheFlagIsCleared)
{
    CDetectServer ds;
    EXPECT_EQ(ds.m_nMagicTry, -1);
    EXPECT_EQ(ds.m_dwMagicXor, 0u);
    std::vector<int> tries;
    std::vector<uint32_t> flags;
    for (int i = 0; i < 5; ++i) {
        // Each call moves to the next coarser divisor and sets one more flag bit: 100 sets bit 0,
        // 1000 bit 1, 10000 bit 2. Once all three bits are set, the try is -1 and the flags stay
        // at 7.
        ds.NextMagicTry();
        tries.push_back(ds.m_nMagicTry);
        flags.push_back(ds.m_nMagicFlag);
    }
    EXPECT_THAT(tries, ElementsAre(100, 1000, 10000, -1, -1));
    EXPECT_THAT(flags, ElementsAre(1u, 3u, 7u, 7u, 7u));
    // With the flags cleared, the sequence starts again at the finest divisor.
    ds.m_nMagicFlag = 0; // what a new login or a redirect does
    ds.NextMagicTry();
    EXPECT_EQ(ds.m_nMagicTry, 100);
}

TEST_F(AuthTest, MagicStrIsTheKeyXoredWithTheClockQuotient)
{
    uint8_t magic[MAGIC_STR_LEN + 1];
    // The 0xCC fill shows whether anything was written past MAGIC_STR_LEN.
    memset(magic, 0xCC, sizeof(magic));
    uint32_t dwQ = 0;
    // Returns 1 on success and passes the clock quotient out through dwQ.
    ASSERT_EQ(ds.MakeMagicStr(magic, 100, dwQ), 1);
    // q = 1700000000 / 100 = 17000000 = 0x01036640; "pLx*rt4826g&^19k53" 00 00 XOR 40 66 03 01 in turn.
    EXPECT_EQ(HexOf(magic, MAGIC_STR_LEN), "30 2A 7B 2B 32 12 37 39 72 50 64 27 1E 57 3A 6A 75 55 03 01");
    EXPECT_EQ(magic[MAGIC_STR_LEN], 0xCC);
    EXPECT_EQ(dwQ, 17000000u);
    EXPECT_EQ(ds.m_dwMagicXor, 17000000u);
    // MagicStrValue recovers the same q from the 20 bytes alone.
    EXPECT_EQ(MagicStrValue(magic), 17000000u);
    EXPECT_THAT(Records(), ElementsAre("DetectServer.cpp|TRACE|MagicStr info|100|1700000000|17000000|"
                                       "302A7B2B32123739725064271E573A6A75550301"));
}

TEST_F(AuthTest, SameMagicStrWithinOneDivisorPeriod)
{
    uint8_t first[MAGIC_STR_LEN], again[MAGIC_STR_LEN], next[MAGIC_STR_LEN], coarse[MAGIC_STR_LEN];
    uint32_t dwQ = 0;
    ds.MakeMagicStr(first, 100, dwQ);
    // 1700000099 / 100 is still 17000000, so the string is unchanged. At kT + 100 the quotient
    // becomes 17000001.
    clock.SetSeconds(kT + 99);
    ds.MakeMagicStr(again, 100, dwQ);
    EXPECT_EQ(HexOf(first, 20), HexOf(again, 20));
    clock.SetSeconds(kT + 100);
    ds.MakeMagicStr(next, 100, dwQ);
    EXPECT_EQ(dwQ, 17000001u);
    EXPECT_NE(HexOf(first, 20), HexOf(next, 20));
    // 1700000100 / 10000 truncates to 170000; m_dwMagicXor follows the latest call whatever its
    // divisor.
    ds.MakeMagicStr(coarse, 10000, dwQ);
    EXPECT_EQ(dwQ, 170000u);
    EXPECT_EQ(ds.m_dwMagicXor, 170000u) << "the latest string's q unscrambles what follows";
}

TEST_F(AuthTest, NonPositiveDivisorChangesNothing)
{
    // Values are preset so the test can show that a divisor of 0 or -1 returns 0 and leaves q,
    // m_dwMagicXor and the buffer untouched.
    ds.m_dwMagicXor = 55;
    uint8_t magic[MAGIC_STR_LEN] = {};
    uint32_t dwQ = 9;
    EXPECT_EQ(ds.MakeMagicStr(magic, 0, dwQ), 0);
    EXPECT_EQ(ds.MakeMagicStr(magic, -1, dwQ), 0);
    EXPECT_EQ(dwQ, 9u);
    EXPECT_EQ(ds.m_dwMagicXor, 55u);
    EXPECT_EQ(HexOf(magic, 20), HexOf(std::vector<uint8_t>(20).data(), 20));
}

// ---- Scrambling of received bodies ----

class XorBodyLength : public ::testing::TestWithParam<size_t> {};

TEST_P(XorBodyLength, WholeGroupsOfFourOnlyAndNothingBeyond)
{
    size_t nLen = GetParam();
    CDetectServer ds;
    // On a zeroed buffer the output is the key itself, so the expected bytes fix the key order as
    // 44 33 22 11.
    ds.m_dwMagicXor = 0x11223344; // little-endian bytes 44 33 22 11
    // Eight spare zero bytes past nLen would expose any write beyond the body.
    std::vector<uint8_t> buf(nLen + 8, 0);
    ds.XorBody(buf.data(), nLen);
    const uint8_t key[4] = {0x44, 0x33, 0x22, 0x11};
    // Only whole 4-byte groups are scrambled: length 7 scrambles 4 bytes and leaves 3, and length
    // 59 scrambles 56.
    size_t nScrambled = nLen / 4 * 4;
    for (size_t i = 0; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], i < nScrambled ? key[i % 4] : 0) << "byte " << i << " of a " << nLen << "-byte body";
}

// 59: a login response, first 56 only; 48: a keepalive response, all; 525: byte 524 stays; 524: all.
INSTANTIATE_TEST_SUITE_P(Bodies, XorBodyLength, ::testing::Values(0, 1, 3, 4, 7, 9, 48, 56, 59, 524, 525),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // Gives test names such as Len59.
                             return "Len" + std::to_string(info.param);
                         });

// ---- A received login response: the redirect fixture, scrambled with q = 0x01036640 ----

class LoginResponse : public AuthTest {
protected:
    void SetUp() override
    {
        // The body length must equal DETECT_RSP_BODY_LEN, or the offsets read below would not
        // apply.
        pkt = LoadHexFixture("login_response_redirect.hex");
        ASSERT_EQ(pkg.ParsePkg(pkt.data(), static_cast<uint32_t>(pkt.size())), PKG_PARSE_OK);
        ASSERT_EQ(pkg.m_wRecvBodyLen, DETECT_RSP_BODY_LEN);
    }
    std::vector<uint8_t> pkt;
    CBasicPkg pkg;
};

TEST_F(LoginResponse, UnscrambledWithTheRequestsQItNamesTheRedirectTarget)
{
    // The quotient of the request's period: 17000000 is 0x01036640.
    ds.m_dwMagicXor = 0x01036640;
    uint8_t* pBody = pkg.m_pRecvBody;
    ds.XorBody(pBody, pkg.m_wRecvBodyLen);
    // The body's copy of the header's sequence number only matches when the right q was used; this
    // is the check the stale-q test fails.
    EXPECT_EQ(ReadBe32(pBody + DETECT_RSP_OFF_SEQ), pkg.m_dwSeq);
    EXPECT_EQ(ReadBe32(pBody + DETECT_RSP_OFF_UID), 0x101u);
    EXPECT_EQ(ReadBe32(pBody + DETECT_RSP_OFF_MASTER_UID), 0x202u);
    EXPECT_EQ(ReadBe16(pBody + DETECT_RSP_OFF_PORT), 48110);
    EXPECT_EQ(ReadBe32(pBody + DETECT_RSP_OFF_REQIDX), 0x303u);
    EXPECT_EQ(pBody[DETECT_RSP_OFF_FLAG], 0);
    EXPECT_EQ(ReadBe32(pBody + DETECT_RSP_OFF_RAND_CHECK), 0x0BADF00Du);
    // Read big-endian, these bytes give 0x0100000A, whose least significant byte FormatSrvIp
    // prints first, giving 10.0.0.1.
    EXPECT_EQ(HexOf(pBody + DETECT_RSP_OFF_SRVIP, 4), "01 00 00 0A");
    char szIp[SRV_IP_TEXT_LEN];
    FormatSrvIp(ReadBe32(pBody + DETECT_RSP_OFF_SRVIP), szIp);
    EXPECT_STREQ(szIp, "10.0.0.1");
    EXPECT_EQ(HexOf(pBody + 27, 32), HexOf(std::vector<uint8_t>(32, 0xEE).data(), 32))
        << "bytes 56..58 were never scrambled, and the rest unscrambles to the plain EE";
}

TEST_F(LoginResponse, StaleQFromAnEarlierRequestFailsTheSeqCopy)
{
    // One less is the quotient of the preceding period, so the body unscrambles to different
    // bytes.
    ds.m_dwMagicXor = 0x01036640 - 1; // the previous 100-second period
    ds.XorBody(pkg.m_pRecvBody, pkg.m_wRecvBodyLen);
    EXPECT_NE(ReadBe32(pkg.m_pRecvBody + DETECT_RSP_OFF_SEQ), pkg.m_dwSeq);
}

TEST(SrvIp, LeastSignificantByteIsTheFirstOctet)
{
    char szIp[SRV_IP_TEXT_LEN];
    // Bytes FC FD FE FF, from least to most significant, give 252.253.254.255.
    FormatSrvIp(0xFFFEFDFC, szIp);
    EXPECT_STREQ(szIp, "252.253.254.255");
    FormatSrvIp(0, szIp);
    EXPECT_STREQ(szIp, "0.0.0.0");
}
} // namespace
