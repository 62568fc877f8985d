/*
 * Checks the MD5 routines against the RFC 1321 vectors and against the system md5sum on random
 * inputs of every length up to 300. Each input is hashed both in one Md5Digest call and in 7-byte
 * pieces through CMd5's Update and Final, so block and padding boundaries are crossed both ways.
 * DigestHex links Md5Digest to Md5HexLower and serves both kinds of test. The last tests cover the
 * hex renderers: HexDumpUpper takes a start index and a count, output stops at HEX_MAX_BYTES, and
 * each renderer returns text in a buffer of its own.
 */
#include "protocol/Md5.h"
#include "support/TempDir.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {
// Passes the size explicitly, so embedded NUL bytes from the random inputs are hashed too, and
// returns the 32 lower-case hex digits.
std::string DigestHex(const std::string& strData)
{
    uint8_t digest[MD5_DIGEST_LEN];
    Md5Digest(digest, strData.data(), strData.size());
    return Md5HexLower(digest, sizeof(digest));
}

// pszName becomes the test name through the name generator below, so it must be unique and hold
// only letters, digits and underscores.
struct Rfc1321Vector {
    const char* pszName;
    const char* pszInput;
    const char* pszDigest;
};

class Md5Rfc1321 : public ::testing::TestWithParam<Rfc1321Vector> {};

TEST_P(Md5Rfc1321, TestSuiteVector)
{
    EXPECT_EQ(DigestHex(GetParam().pszInput), GetParam().pszDigest);
}

// The test suite of RFC 1321, appendix A.5.
INSTANTIATE_TEST_SUITE_P(
    Appendix, Md5Rfc1321,
    ::testing::Values(Rfc1321Vector{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
                      Rfc1321Vector{"A", "a", "0cc175b9c0f1b6a831c399e269772661"},
                      Rfc1321Vector{"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
                      Rfc1321Vector{"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                      Rfc1321Vector{"Alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                      Rfc1321Vector{"AlphaNumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                    "d174ab98d277d9f5a5611c2c9f419d9f"},
                      Rfc1321Vector{"Digits80",
                                    "1234567890123456789012345678901234567890123456789012345678901234567890123456"
                                    "7890",
                                    "57edf4a22be3c955ac49da2e2107b67a"}),
    [](const ::testing::TestParamInfo<Rfc1321Vector>& info) { return std::string(info.param.pszName); });

// Every length from 0 to 300 (all padding cases: 55, 56, 63, 64, 119, 120, ...) against the system's md5sum,
// once in one call and once fed to CMd5 in 7-byte pieces. One md5sum process for all files.
TEST(Md5, MatchesMd5sumOnRandomInputsOfEveryLengthUpTo300)
{
    CTempDir dir;
    // A fixed seed gives the same 301 inputs on every run, so a reported length can be reproduced.
    std::mt19937 rng(20240503);
    std::vector<std::string> inputs;
    std::string strCommand = "/usr/bin/md5sum";
    for (int nLen = 0; nLen <= 300; ++nLen) {
        // Length 0 is written as an empty file, so md5sum also supplies the empty-input digest.
        std::string strData(static_cast<size_t>(nLen), '\0');
        for (char& ch : strData)
            ch = static_cast<char>(rng() & 0xFF);
        std::string strName = "in" + std::to_string(nLen);
        dir.Write(strName, strData);
        inputs.push_back(strData);
        strCommand += " " + dir.Str() + "/" + strName;
    }
    FILE* pPipe = popen(strCommand.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::map<int, std::string> expected;
    char szLine[1024];
    while (fgets(szLine, sizeof(szLine), pPipe)) {
        std::string strLine(szLine);
        // md5sum prints "<32 hex digits>  <path>"; the last "/in" is taken so that an earlier
        // "/in" in the temporary directory's path cannot match. For "…/in56\n", stoi reads 56 and
        // stops at the newline.
        size_t nAt = strLine.rfind("/in");
        ASSERT_NE(nAt, std::string::npos) << strLine;
        expected[std::stoi(strLine.substr(nAt + 3))] = strLine.substr(0, 32);
    }
    // A nonzero status means md5sum failed on at least one file, even if some lines were printed.
    ASSERT_EQ(pclose(pPipe), 0);
    // With one line per file, a missing or unparsed line shows up here as fewer than 301 entries.
    ASSERT_EQ(expected.size(), inputs.size());

    for (int nLen = 0; nLen <= 300; ++nLen) {
        const std::string& strData = inputs[static_cast<size_t>(nLen)];
        EXPECT_EQ(DigestHex(strData), expected[nLen]) << "one call, length " << nLen;
        CMd5 md5;
        // Seven does not divide 64, so pieces straddle block boundaries. Length 300 gives 42 full
        // pieces (294 bytes) plus a last piece of 6. Length 0 runs no Update and calls Final
        // alone.
        for (size_t nAt = 0; nAt < strData.size(); nAt += 7)
            md5.Update(strData.data() + nAt, std::min<size_t>(7, strData.size() - nAt));
        uint8_t digest[MD5_DIGEST_LEN];
        md5.Final(digest);
        EXPECT_EQ(Md5HexLower(digest, 16), expected[nLen]) << "in pieces, length " << nLen;
    }
}

TEST(Md5Hex, PasswordDigestIs32LowerCaseDigits)
{
    std::string strHex = DigestHex("secret");
    EXPECT_EQ(strHex, "5ebe2294ecd0e0f08eab7690d2a6ee69");
    ASSERT_EQ(strHex.size(), 32u);
    // Only lower-case hex digits may appear, with no separators.
    EXPECT_EQ(strHex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Md5Hex, HexDumpUpperRendersTheRequestedRange)
{
    const uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF, 0x5B};
    // Arguments are start index and count: from index 1, three bytes give 0F A0 FF with no spaces.
    // A count of 0 yields an empty string that STREQ can compare.
    EXPECT_STREQ(HexDumpUpper(bytes, 1, 3), "0FA0FF");
    EXPECT_STREQ(HexDumpUpper(bytes, 4, 1), "5B");
    EXPECT_STREQ(HexDumpUpper(bytes, 2, 0), "");
    // Md5HexLower renders any byte range, not only a 16-byte digest.
    EXPECT_STREQ(Md5HexLower(bytes, 5), "000fa0ff5b");
}

TEST(Md5Hex, LongInputStopsAtTheBufferWithTheTextTerminated)
{
    // 3000 bytes is more than the text buffer holds, so the output stops after HEX_MAX_BYTES pairs
    // and still ends in a terminator.
    std::vector<uint8_t> bytes(3000, 0xAB);
    const char* pszLower = Md5HexLower(bytes.data(), bytes.size());
    EXPECT_EQ(strlen(pszLower), 2 * HEX_MAX_BYTES);
    EXPECT_LT(strlen(pszLower), HEX_TEXT_BUF_LEN);
    // The offset of 10 changes nothing visible because every byte is AB; only the cut at
    // HEX_MAX_BYTES matters.
    const char* pszUpper = HexDumpUpper(bytes.data(), 10, bytes.size() - 10);
    std::string strExpected;
    for (size_t i = 0; i < HEX_MAX_BYTES; ++i)
        strExpected += "AB";
    EXPECT_EQ(std::string(pszUpper), strExpected);
    // Each routine has a buffer of its own: the lower-case text is still there.
    EXPECT_EQ(std::string(pszLower, 4), "abab");
    EXPECT_NE(pszLower, pszUpper);
}
} // namespace
