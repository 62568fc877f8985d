/*
 * Tests CBasicPkg, which builds outgoing packets into a caller's buffer and parses received ones
 * in place. Building takes a header from MakeHeader, which draws the next number from a
 * process-wide sequence counter, then signature, body and TLV pieces; MakePkg joins them, writes
 * the return code and yields the sequence or 0. Parsing checks the '[' and ']' markers, the
 * big-endian pkglen at offset 9, the body end at offset 11, the signature length at offset 70 and
 * the TLV section, then points the m_pRecv fields into the caller's bytes. Every failure is
 * checked through result codes and captured log records.
 */
#include "fakes/FakeClock.h"
#include "protocol/ByteOrder.h"
#include "protocol/DetectServer.h"
#include "protocol/Md5.h"
#include "protocol/PkgBody.h"
#include "protocol/plexa_basic_pkg.h"
#include "protocol/ProtocolTestUtil.h"
#include "support/LogCapture.h"

#include <cstring>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {
class PkgTest : public ::testing::Test {
protected:
    // Splits the captured log into one "file|LEVEL|text" string per record, the form every
    // expectation below compares against.
    std::vector<std::string> Records() const { return LogRecords(CapturedLog(log)); }

    CFakeClock clock;
    CLogCapture log{-1};
};

// ---- Building: whole packets against the hand-written fixtures ----

struct BuildCase {
    const char* pszName;
    const char* pszFixture;
    // Used three ways: as the counter value, as MakePkg's expected return, and as the sequence
    // stored in the fixture.
    uint32_t dwSeq;
    uint32_t dwCmd;
    size_t nBodyLen;
    // Receives the packet's own sequence number so a body can echo it, as the warning
    // acknowledgement does.
    std::function<void(CDetectServer&, uint8_t*, uint32_t)> fillBody; // body arrives zeroed
};

class BuildPkg : public PkgTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(BuildPkg, MatchesTheLayoutByteForByte)
{
    const BuildCase& c = GetParam();
    // The next MakeHeader takes exactly this value, which makes the fixture's sequence bytes
    // predictable.
    SetPkgSeqCounter(c.dwSeq);
    CDetectServer ds;
    CBasicPkg pkg;
    pkg.Clear();
    uint8_t header[PKG_HEADER_LEN];
    pkg.MakeHeader(header, c.dwCmd);
    uint8_t signature[SIGNATURE_SECTION_LEN];
    CDetectServer::MakeSignature(pkg, signature);
    uint8_t body[1024] = {};
    c.fillBody(ds, body, pkg.m_dwSeq);
    pkg.SetBody(body, static_cast<uint16_t>(c.nBodyLen));
    // With no TLV attached MakePkg still writes a zero entry count, which is why a keepalive comes
    // to 88 + 34 + 1 + 1 = 124 bytes.
    pkg.SetTlv(nullptr, 0);

    uint8_t out[PKG_SEND_BUF_LEN];
    int nLen = sizeof(out);
    // MakePkg returns the sequence the header took and rewrites nLen from the buffer size to the
    // packet size.
    EXPECT_EQ(pkg.MakePkg(out, nLen, 0), c.dwSeq);
    std::vector<uint8_t> expected = LoadHexFixture(c.pszFixture);
    ASSERT_EQ(static_cast<size_t>(nLen), expected.size());
    // Compared as hex text so a mismatch prints both packets byte by byte.
    EXPECT_EQ(HexOf(out, expected.size()), HexOf(expected.data(), expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BuildPkg,
    ::testing::Values(BuildCase{"LoginRequest182", "login_request.hex", 4660, CMD_DETECT_SERVER, DETECT_REQ_BODY_LEN,
                                [](CDetectServer& ds, uint8_t* body, uint32_t) {
                                    // NextMagicTry advances m_nMagicTry before MakeMagicStr uses
                                    // it; MakeMagicStr must return 1, and the dwQ it sets is not
                                    // used here.
                                    ds.NextMagicTry();
                                    uint32_t dwQ = 0;
                                    ASSERT_EQ(ds.MakeMagicStr(body + DETECT_REQ_OFF_MAGIC, ds.m_nMagicTry, dwQ), 1);
                                    // User and password go into fixed text fields, the password as
                                    // the lowercase hex form of its MD5 digest rather than as
                                    // plain text.
                                    CopyTextField(body + DETECT_REQ_OFF_USER, DETECT_REQ_USER_LEN, "alice");
                                    uint8_t digest[MD5_DIGEST_LEN];
                                    Md5Digest(digest, "secret", 6);
                                    CopyTextField(body + DETECT_REQ_OFF_PASS, DETECT_REQ_PASS_LEN,
                                                  Md5HexLower(digest, 16));
                                }},
                      BuildCase{"Keepalive124", "keepalive.hex", 7, CMD_HELLO, HELLO_REQ_BODY_LEN,
                                [](CDetectServer&, uint8_t* body, uint32_t) {
                                    // Each field is written big-endian at its fixed body offset;
                                    // every other byte keeps the zero the body starts with.
                                    WriteBe16(body + HELLO_REQ_OFF_HELLO_MS, 500);
                                    WriteBe32(body + HELLO_REQ_OFF_RAND_CHECK, 0xA1B2C3D4);
                                    WriteBe32(body + HELLO_REQ_OFF_REQIDX, 0x11);
                                    WriteBe32(body + HELLO_REQ_OFF_MASTER_UID, 0x22);
                                    WriteBe32(body + HELLO_REQ_OFF_UID, 0x33);
                                }},
                      BuildCase{"WarnAck146", "warn_ack.hex", 16, CMD_WARN_INFO, WARN_ACK_BODY_LEN,
                                [](CDetectServer&, uint8_t* body, uint32_t dwSeq) {
                                    // The acknowledgement carries the sequence number that
                                    // MakeHeader gave this same packet.
                                    WriteBe32(body + WARN_ACK_OFF_SEQ, dwSeq);
                                    WriteBe32(body + WARN_ACK_OFF_TIME, 1700000123);
                                    WriteBe32(body + WARN_ACK_OFF_ID, 1234);
                                    WriteBe32(body + WARN_ACK_OFF_MASTER_UID, 0x22);
                                    WriteBe32(body + WARN_ACK_OFF_UID, 0x33);
                                    WriteBe32(body + WARN_ACK_OFF_REQIDX, 0x11);
                                }}),
    [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.pszName); });

TEST_F(PkgTest, BufferBelowTheCapacityRuleFailsWithoutTouchingTheLength)
{
    // Rule: 90 + S + body + TLV = 90 + 16 + 34 = 140 for a keepalive, although the packet is 124 bytes.
    log.m_nMask = LOG_ERROR;
    CBasicPkg pkg;
    uint8_t header[PKG_HEADER_LEN], signature[SIGNATURE_SECTION_LEN], body[HELLO_REQ_BODY_LEN] = {};
    pkg.MakeHeader(header, CMD_HELLO);
    CDetectServer::MakeSignature(pkg, signature);
    pkg.SetBody(body, sizeof(body));
    uint8_t out[PKG_SEND_BUF_LEN];

    // One byte under the rule: MakePkg returns 0 and leaves nLen at 139, so the caller still sees
    // the size it offered.
    int nLen = 139;
    EXPECT_EQ(pkg.MakePkg(out, nLen, 0), 0u);
    EXPECT_EQ(nLen, 139);
    EXPECT_THAT(Records(), ElementsAre("plexa_basic_pkg.cpp|ERROR|invalid buf len:139 < 140"));

    nLen = 140;
    // At exactly the rule it succeeds, and nLen drops to the real size, 88 fixed + 34 body + 1
    // entry count + 1 end marker = 124.
    EXPECT_EQ(pkg.MakePkg(out, nLen, 0), pkg.m_dwSeq);
    EXPECT_EQ(nLen, 124);
}

TEST_F(PkgTest, WithoutSignatureOrHeaderTheOutcomeIsExplicit)
{
    CBasicPkg pkg;
    uint8_t out[PKG_SEND_BUF_LEN];
    int nLen = sizeof(out);
    // Without MakeHeader there is no sequence number, so 0 doubles as the failure value.
    EXPECT_EQ(pkg.MakePkg(out, nLen, 0), 0u) << "no header: no seq to return";

    uint8_t header[PKG_HEADER_LEN];
    pkg.MakeHeader(header, CMD_HELLO);
    nLen = 90; // no signature set: the rule is 90 + body + TLV
    ASSERT_EQ(pkg.MakePkg(out, nLen, 0), pkg.m_dwSeq);
    EXPECT_EQ(nLen, 90);
    // The 19-byte signature section is still emitted, all zero, keeping the fixed 88 bytes before
    // the body.
    EXPECT_EQ(HexOf(out + PKG_SIGNATURE_OFFSET, SIGNATURE_SECTION_LEN), HexOf(std::vector<uint8_t>(19).data(), 19));
}

TEST_F(PkgTest, TlvSectionAndRetRoundTripThroughTheParser)
{
    CBasicPkg out;
    uint8_t header[PKG_HEADER_LEN], signature[SIGNATURE_SECTION_LEN];
    out.MakeHeader(header, CMD_DETECT_SERVER);
    CDetectServer::MakeSignature(out, signature);
    const uint8_t body[3] = {7, 8, 9};
    // One entry: count 1, type 5 as big-endian 00 05, length 00 03, then the value 'n', 'o', NUL.
    const uint8_t tlv[] = {1, 0x00, 0x05, 0x00, 0x03, 'n', 'o', 0};
    out.SetBody(body, sizeof(body));
    out.SetTlv(tlv, sizeof(tlv));
    uint8_t pkt[PKG_SEND_BUF_LEN];
    int nLen = sizeof(pkt);
    // The return code goes only into the output's header byte; the checks below find it in pkt
    // while header keeps 0.
    ASSERT_NE(out.MakePkg(pkt, nLen, RET_USER_PASS), 0u);
    // 88 fixed bytes, 3 body bytes, the 8-byte TLV section including its count, and the end marker
    // make 100.
    EXPECT_EQ(nLen, 88 + 3 + 8 + 1);
    EXPECT_EQ(pkt[PKG_HEADER_OFFSET + HDR_OFF_RET], RET_USER_PASS);
    EXPECT_EQ(header[HDR_OFF_RET], 0) << "the caller's header keeps its own bytes";

    CBasicPkg in;
    in.Clear();
    // Because ret is nonzero the parser logs the type-5 text, giving the record checked last.
    ASSERT_EQ(in.ParsePkg(pkt, static_cast<uint32_t>(nLen)), PKG_PARSE_OK);
    EXPECT_EQ(in.m_dwCmd, CMD_DETECT_SERVER);
    EXPECT_EQ(in.m_dwSeq, out.m_dwSeq);
    EXPECT_EQ(in.m_byRet, RET_USER_PASS);
    ASSERT_EQ(in.m_wRecvBodyLen, 3);
    // m_pRecvBody points into pkt rather than into a copy.
    EXPECT_EQ(HexOf(in.m_pRecvBody, 3), "07 08 09");
    EXPECT_EQ(in.m_wRecvTlvLen, sizeof(tlv));
    EXPECT_THAT(Records(), ::testing::Contains("plexa_basic_pkg.cpp|ERROR|response failed, ret:18 msg:no"));
}

TEST_F(PkgTest, ClearForgetsEverythingOfThePreviousPacket)
{
    // Header, signature, body and TLV are attached and a response parsed before Clear, so the
    // checks below see the reset and not the initial values.
    std::vector<uint8_t> pkt = LoadHexFixture("error_response.hex");
    CBasicPkg pkg;
    uint8_t header[PKG_HEADER_LEN], signature[SIGNATURE_SECTION_LEN];
    pkg.MakeHeader(header, CMD_HELLO);
    CDetectServer::MakeSignature(pkg, signature);
    pkg.SetBody(header, 4);
    pkg.SetTlv(header, 1);
    ASSERT_EQ(pkg.ParsePkg(pkt.data(), static_cast<uint32_t>(pkt.size())), PKG_PARSE_OK);
    pkg.Clear();
    EXPECT_EQ(pkg.m_pRecvPkg, nullptr);
    EXPECT_EQ(pkg.m_dwRecvLen, 0u);
    EXPECT_EQ(pkg.m_pHeader, nullptr);
    EXPECT_EQ(pkg.m_pRecvSignature, nullptr);
    EXPECT_EQ(pkg.m_pSignature, nullptr);
    EXPECT_EQ(pkg.m_wSignatureLen, 0);
    EXPECT_EQ(pkg.m_pRecvBody, nullptr);
    EXPECT_EQ(pkg.m_wRecvBodyLen, 0);
    EXPECT_EQ(pkg.m_pBody, nullptr);
    EXPECT_EQ(pkg.m_wBodyLen, 0);
    EXPECT_EQ(pkg.m_pRecvTlv, nullptr);
    EXPECT_EQ(pkg.m_wRecvTlvLen, 0);
    EXPECT_EQ(pkg.m_pTlv, nullptr);
    EXPECT_EQ(pkg.m_wTlvLen, 0);
    EXPECT_EQ(pkg.m_dwCmd, 0u);
    EXPECT_EQ(pkg.m_dwSeq, 0u);
    EXPECT_EQ(pkg.m_byRet, 0);
}

TEST_F(PkgTest, LongerThanTheLengthFieldIsRefused)
{
    // Static storage keeps the 64 KiB body and the 192 KiB output off the stack.
    static uint8_t body[0xFFFF];
    static uint8_t out[0x30000];
    CBasicPkg pkg;
    uint8_t header[PKG_HEADER_LEN];
    pkg.MakeHeader(header, CMD_HELLO);
    pkg.SetBody(body, 0xFFFF);
    int nLen = sizeof(out);
    // A 0xFFFF body plus the fixed bytes exceeds 65535, the most the 16-bit pkglen can hold; on
    // refusal nLen stays the buffer size.
    EXPECT_EQ(pkg.MakePkg(out, nLen, 0), 0u) << "pkglen would wrap and describe a different packet";
    EXPECT_EQ(nLen, static_cast<int>(sizeof(out)));
    // 0xFFFF - 90 = 65445 body bytes, plus 88 fixed, the zero entry count and the end marker, is
    // exactly 65535, the largest packet accepted.
    pkg.SetBody(body, 0xFFFF - 90);
    EXPECT_NE(pkg.MakePkg(out, nLen, 0), 0u);
    EXPECT_EQ(nLen, 0xFFFF);
}

// ---- The process-wide sequence counter ----

TEST_F(PkgTest, ConsecutiveHeadersTakeConsecutiveSeqAcrossCommands)
{
    // Both headers draw from the same counter, 100 then 101, although they belong to different
    // objects and commands.
    SetPkgSeqCounter(100);
    CBasicPkg a, b;
    uint8_t h1[PKG_HEADER_LEN], h2[PKG_HEADER_LEN];
    a.MakeHeader(h1, CMD_HELLO);
    b.MakeHeader(h2, CMD_WARN_INFO);
    EXPECT_EQ(a.m_dwSeq, 100u);
    EXPECT_EQ(b.m_dwSeq, 101u);
    EXPECT_EQ(ReadBe32(h2 + HDR_OFF_SEQ), 101u);
    EXPECT_EQ(ReadBe32(h2 + HDR_OFF_CMD), CMD_WARN_INFO);
}

TEST_F(PkgTest, SeqWrapsPastZeroToOneAndTwo)
{
    // The counter's last value; the next ones skip 0 and continue at 1, so a sequence is never 0,
    // the value MakePkg returns on failure.
    SetPkgSeqCounter(4294967295u);
    CBasicPkg pkg;
    uint8_t header[PKG_HEADER_LEN];
    std::vector<uint32_t> seqs;
    for (int i = 0; i < 3; ++i) {
        pkg.MakeHeader(header, CMD_HELLO);
        seqs.push_back(pkg.m_dwSeq);
    }
    EXPECT_THAT(seqs, ElementsAre(4294967295u, 1u, 2u));
}

TEST_F(PkgTest, FirstSeqOfTheProcessIsSmallAndNeverZero)
{
    // Resets the counter to its first-use state, so the next MakeHeader starts somewhere in
    // 1..32767 and later headers count up from that start.
    ForgetPkgSeqCounter();
    CBasicPkg pkg;
    uint8_t header[PKG_HEADER_LEN];
    pkg.MakeHeader(header, CMD_HELLO);
    uint32_t dwFirst = pkg.m_dwSeq;
    EXPECT_GE(dwFirst, 1u);
    EXPECT_LE(dwFirst, 32767u);
    pkg.MakeHeader(header, CMD_HELLO);
    EXPECT_EQ(pkg.m_dwSeq, dwFirst + 1);
}

// ---- Parsing ----

std::vector<uint8_t> MinPacket()
{
    // A 90-byte CMD_HELLO packet with sequence 1, an empty body and a TLV section holding only a
    // zero entry count at offset 88.
    return LoadHexFixture("min_packet.hex");
}

void SetBe16(std::vector<uint8_t>& pkt, size_t nOffset, uint16_t wValue)
{
    // Big-endian write, used to forge pkglen at offset 9, the body end at offset 11 and the
    // signature data length at offset 70.
    WriteBe16(pkt.data() + nOffset, wValue);
}

// The smallest packet with its one-byte TLV section replaced by tlv (pkglen follows).
std::vector<uint8_t> MinPacketWithTlv(std::vector<uint8_t> tlv)
{
    std::vector<uint8_t> pkt = MinPacket();
    // Keeps the 88 bytes before the TLV section and drops the old count byte and ']'; the body end
    // stays 88, so the body stays empty.
    pkt.resize(88);
    pkt.insert(pkt.end(), tlv.begin(), tlv.end());
    pkt.push_back(']');
    // pkglen becomes the new total, e.g. 88 + 6 + 1 = 95 for a six-byte section.
    SetBe16(pkt, 9, static_cast<uint16_t>(pkt.size()));
    return pkt;
}

TEST_F(PkgTest, SmallestPacketIsNinetyBytesWithEmptyBody)
{
    std::vector<uint8_t> pkt = MinPacket();
    ASSERT_EQ(pkt.size(), 90u);
    CBasicPkg pkg;
    ASSERT_EQ(pkg.ParsePkg(pkt.data(), 90), PKG_PARSE_OK);
    EXPECT_EQ(pkg.m_dwCmd, CMD_HELLO);
    EXPECT_EQ(pkg.m_dwSeq, 1u);
    EXPECT_EQ(pkg.m_byRet, 0);
    EXPECT_EQ(pkg.m_pRecvBody, nullptr);
    EXPECT_EQ(pkg.m_wRecvBodyLen, 0);
    // The TLV pointer lands inside pkt at offset 88, and with no body bytes m_pRecvBody is null
    // rather than aimed at the TLV.
    EXPECT_EQ(pkg.m_pRecvTlv, pkt.data() + 88);
    EXPECT_EQ(pkg.m_wRecvTlvLen, 1);
    EXPECT_THAT(Records(), IsEmpty());
}

TEST_F(PkgTest, WithoutSignatureDataTheSmallestPacketIsSeventyFourBytes)
{
    // S = 0: marker, header, type and length are 72 bytes, then tlvnum and the end marker.
    std::vector<uint8_t> pkt = MinPacket();
    // Removes the 16 signature data bytes; pkglen becomes 90 - 16 = 74, the body end 88 - 16 = 72
    // and the signature length 0.
    pkt.erase(pkt.begin() + 72, pkt.begin() + 88);
    SetBe16(pkt, 9, 74);
    SetBe16(pkt, 11, 72);
    SetBe16(pkt, 70, 0);
    CBasicPkg pkg;
    EXPECT_EQ(pkg.ParsePkg(pkt.data(), 74), PKG_PARSE_OK);
    EXPECT_EQ(pkg.m_wRecvBodyLen, 0);
}

TEST_F(PkgTest, ReceivedWarningExposesItsBodyInPlace)
{
    std::vector<uint8_t> pkt = LoadHexFixture("warn_info.hex");
    CBasicPkg pkg;
    ASSERT_EQ(pkg.ParsePkg(pkt.data(), static_cast<uint32_t>(pkt.size())), PKG_PARSE_OK);
    EXPECT_EQ(pkg.m_dwCmd, CMD_WARN_INFO);
    EXPECT_EQ(pkg.m_dwSeq, 0x42u);
    ASSERT_EQ(pkg.m_wRecvBodyLen, WARN_INFO_BODY_LEN);
    // The body is exposed at PKG_BASIC_LEN inside pkt, so it stays valid only while pkt lives.
    EXPECT_EQ(pkg.m_pRecvBody, pkt.data() + PKG_BASIC_LEN);
    EXPECT_EQ(ReadBe32(pkg.m_pRecvBody + WARN_INFO_OFF_SEQ), pkg.m_dwSeq);
    EXPECT_EQ(ReadBe32(pkg.m_pRecvBody + WARN_INFO_OFF_TIME), 1700000123u);
    EXPECT_EQ(ReadBe32(pkg.m_pRecvBody + WARN_INFO_OFF_ID), 1234u);
    EXPECT_EQ(pkg.m_pRecvBody[WARN_INFO_OFF_TRY_TIMES], 3);
    // One byte more than the text field, for the terminator CopyWarnText writes; it returns the
    // text length, 18 here.
    char szText[WARN_TEXT_LEN + 1];
    EXPECT_EQ(CopyWarnText(pkg.m_pRecvBody + WARN_INFO_OFF_TEXT, szText), 18u);
    EXPECT_STREQ(szText, "cpu high on host-7");
}

TEST_F(PkgTest, WarningTextFillingItsFieldIsCutAtTheFieldEnd)
{
    std::vector<uint8_t> pkt = LoadHexFixture("push_warn_full_text.hex");
    CBasicPkg pkg;
    ASSERT_EQ(pkg.ParsePkg(pkt.data(), static_cast<uint32_t>(pkt.size())), PKG_PARSE_OK);
    ASSERT_EQ(pkg.m_wRecvBodyLen, PUSH_WARN_BODY_LEN);
    char szText[WARN_TEXT_LEN + 1];
    // Text filling all WARN_TEXT_LEN bytes without a terminator still comes back terminated and at
    // full length.
    EXPECT_EQ(CopyWarnText(pkg.m_pRecvBody + PUSH_WARN_OFF_TEXT, szText), WARN_TEXT_LEN);
    EXPECT_EQ(std::string(szText), std::string(512, 'A'));
}

struct RejectCase {
    const char* pszName;
    std::function<std::vector<uint8_t>()> make;
    int nResult;
    // The text after "plexa_basic_pkg.cpp|ERROR|"; each rejection must log exactly this one
    // record.
    const char* pszRecord;
};

class ParseReject : public PkgTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(ParseReject, ResultCodeAndOneErrorRecord)
{
    std::vector<uint8_t> pkt = GetParam().make();
    // An exact-size heap copy, so that AddressSanitizer sees any read past the datagram.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[pkt.size() + 1]);
    // memcpy only for a non-empty packet, so no copy runs from an empty vector's data().
    if (!pkt.empty())
        memcpy(exact.get(), pkt.data(), pkt.size());
    CBasicPkg pkg;
    // An empty case passes nullptr with length 0, so the parser must refuse before reading through
    // the pointer.
    EXPECT_EQ(pkg.ParsePkg(pkt.empty() ? nullptr : exact.get(), static_cast<uint32_t>(pkt.size())), GetParam().nResult);
    EXPECT_THAT(Records(), ElementsAre(std::string("plexa_basic_pkg.cpp|ERROR|") + GetParam().pszRecord));
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> list)
{
    return std::vector<uint8_t>(list);
}

// Result 2 covers length, marker, signature and body-end errors, and result 5 a bad TLV section;
// in the records '?' stands for an absent marker as well as for a high byte.
INSTANTIATE_TEST_SUITE_P(Datagrams, ParseReject,
                         ::testing::Values(RejectCase{"Empty", [] { return std::vector<uint8_t>(); }, 2,
                                                      "invalid len pkglen:0, pkglenInHeader:0 ?,?"},
                                           RejectCase{"TooShortToHoldPkglen",
                                                      [] {
                                                          // Ten bytes end before the two-byte pkglen at
                                                          // offsets 9 and 10, so the header value is reported
                                                          // as 0.
                                                          return Bytes({'[', 1, 2, 3, 4, 5, 6, 7, 8, ']'});
                                                      },
                                                      2, "invalid len pkglen:10, pkglenInHeader:0 [,]"},
                                           RejectCase{"SeventyBytes",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          // 70 bytes with a matching pkglen and both markers
                                                          // are still below the minimum.
                                                          p.resize(70);
                                                          p[69] = ']';
                                                          SetBe16(p, 9, 70);
                                                          return p;
                                                      },
                                                      2, "invalid len pkglen:70, pkglenInHeader:70 [,]"},
                                           RejectCase{"PkglenOneMore",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          // The two pkglen cases show the header value must
                                                          // equal the datagram length exactly, neither one
                                                          // more nor one less.
                                                          SetBe16(p, 9, 91);
                                                          return p;
                                                      },
                                                      2, "invalid len pkglen:90, pkglenInHeader:91 [,]"},
                                           RejectCase{"PkglenOneLess",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          SetBe16(p, 9, 89);
                                                          return p;
                                                      },
                                                      2, "invalid len pkglen:90, pkglenInHeader:89 [,]"},
                                           RejectCase{"NoStartMarker",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          p[0] = 'X';
                                                          return p;
                                                      },
                                                      2, "invalid len pkglen:90, pkglenInHeader:90 X,]"},
                                           RejectCase{"NoEndMarker",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          p[89] = ')';
                                                          return p;
                                                      },
                                                      2, "invalid len pkglen:90, pkglenInHeader:90 [,)"},
                                           // The log stays UTF-8 text: a high byte shows as '?', a control byte escaped.
                                           RejectCase{"MarkersOfHighAndControlBytes",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          p[0] = 0xA3;
                                                          p[89] = 0x1B;
                                                          return p;
                                                      },
                                                      2, "invalid len pkglen:90, pkglenInHeader:90 ?,\\x1b"},
                                           RejectCase{"LongerThan4096",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacketWithTlv(Bytes({0}));
                                                          // 90 + 4007 = 4097 bytes, one over 4096; surplus
                                                          // bytes after a zero entry count would pass alone
                                                          // (SurplusAfterNoEntries), so only the size is
                                                          // refused.
                                                          p.insert(p.end() - 1, 4097 - 90, 0xFF); // surplus TLV bytes
                                                          SetBe16(p, 9, 4097);
                                                          return p;
                                                      },
                                                      2, "invalid len pkglen:4097, pkglenInHeader:4097 [,]"},
                                           RejectCase{"NoRoomForSignatureLength",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          // Cut to 72 bytes, leaving two bytes from offset 70
                                                          // to the end, which the record reports as len:2.
                                                          p.resize(72);
                                                          p[71] = ']';
                                                          SetBe16(p, 9, 72);
                                                          return p;
                                                      },
                                                      2, "invalid signature len:2 < (19 or 0)"},
                                           RejectCase{"SignatureLongerThanPacket",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          // Declares 18 signature bytes where 16 are present;
                                                          // the 20 bytes from offset 70 to the end cannot hold
                                                          // them.
                                                          SetBe16(p, 70, 18);
                                                          return p;
                                                      },
                                                      2, "invalid signature len:20 < (19 or 18)"},
                                           RejectCase{"SignatureLengthThatWouldWrapIn16Bits",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          // 0xFFFF must be refused as it stands; a 16-bit sum
                                                          // with the section's overhead would wrap to a small
                                                          // value.
                                                          SetBe16(p, 70, 0xFFFF);
                                                          return p;
                                                      },
                                                      2, "invalid signature len:20 < (19 or 65535)"},
                                           RejectCase{"TobodylenInsideSignature",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          // The body end may not fall before 88, inside the
                                                          // signature.
                                                          SetBe16(p, 11, 87);
                                                          return p;
                                                      },
                                                      2, "invalid tobodylen:87 pkgLen:90 basiclen:88"},
                                           RejectCase{"TobodylenOnEndMarker",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          // Nor on the end marker at 90, where no byte is left
                                                          // for the TLV count.
                                                          SetBe16(p, 11, 90);
                                                          return p;
                                                      },
                                                      2, "invalid tobodylen:90 pkgLen:90 basiclen:88"},
                                           RejectCase{"EmptyTlvSection",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          SetBe16(p, 11, 89); // the tlvnum byte becomes a body byte
                                                          return p;
                                                      },
                                                      5, "tobodylen:89 tlvnum:0 invalid tlv"},
                                           RejectCase{"EightyNineBytes",
                                                      [] {
                                                          std::vector<uint8_t> p = MinPacket();
                                                          // Removing the count byte leaves an empty TLV
                                                          // section between offset 88 and the end marker.
                                                          p.erase(p.begin() + 88); // no tlvnum byte
                                                          SetBe16(p, 9, 89);
                                                          return p;
                                                      },
                                                      5, "tobodylen:88 tlvnum:0 invalid tlv"},
                                           RejectCase{"TlvValueRunsPastSection",
                                                      [] {
                                                          // The entry claims 2 value bytes where only 1
                                                          // follows.
                                                          return MinPacketWithTlv(Bytes({1, 0, 5, 0, 2, 'x'}));
                                                      },
                                                      5, "tobodylen:88 tlvnum:1 invalid tlv"},
                                           RejectCase{"TlvCountsMoreEntriesThanItHolds",
                                                      [] {
                                                          return MinPacketWithTlv(Bytes({2, 0, 5, 0, 1, 'x'}));
                                                      },
                                                      5, "tobodylen:88 tlvnum:2 invalid tlv"}),
                         [](const ::testing::TestParamInfo<RejectCase>& info) {
                             return std::string(info.param.pszName);
                         });

// ---- Failed responses: the error text ----

TEST_F(PkgTest, ErrorTextWithoutTerminatorLosesItsLastByte)
{
    std::vector<uint8_t> pkt = LoadHexFixture("error_response.hex");
    // A copy of the bytes as received, since the parser changes pkt in place.
    std::vector<uint8_t> before = pkt;
    CBasicPkg pkg;
    ASSERT_EQ(pkg.ParsePkg(pkt.data(), static_cast<uint32_t>(pkt.size())), PKG_PARSE_OK);
    EXPECT_EQ(pkg.m_byRet, RET_USER_PASS);
    EXPECT_THAT(Records(), ElementsAre("plexa_basic_pkg.cpp|ERROR|response failed, ret:18 msg:bad use"));
    // Only the text's last byte changed; the end marker after it is intact.
    before[pkt.size() - 2] = 0;
    EXPECT_EQ(HexOf(pkt.data(), pkt.size()), HexOf(before.data(), before.size()));
}

struct RetCase {
    const char* pszName;
    uint8_t byRet;
    std::vector<uint8_t> tlv;
    const char* pszRecord; // nullptr: no record
    std::vector<uint8_t> tlvAfter;
};

class ParseRet : public PkgTest, public ::testing::WithParamInterface<RetCase> {};

TEST_P(ParseRet, AcceptedWithTheRightRecord)
{
    const RetCase& c = GetParam();
    std::vector<uint8_t> pkt = MinPacketWithTlv(c.tlv);
    // Sets the return code byte; the TLV section follows the empty body at offset 88.
    pkt[PKG_HEADER_OFFSET + HDR_OFF_RET] = c.byRet;
    CBasicPkg pkg;
    EXPECT_EQ(pkg.ParsePkg(pkt.data(), static_cast<uint32_t>(pkt.size())), PKG_PARSE_OK);
    EXPECT_EQ(pkg.m_byRet, c.byRet);
    if (c.pszRecord)
        EXPECT_THAT(Records(), ElementsAre(c.pszRecord));
    else
        EXPECT_THAT(Records(), IsEmpty());
    // Only the section bytes are compared, to show what the parser rewrote in place.
    EXPECT_EQ(HexOf(pkt.data() + 88, c.tlv.size()), HexOf(c.tlvAfter.data(), c.tlvAfter.size()));
}

// In TextAfterOtherEntry the unterminated "ok" has its 'k' replaced by 0 and logs as "o", while
// texts already ending in 0, or empty, stay as they were. Without a type-5 entry a nonzero ret
// logs a WARN record instead, and ret 0 logs nothing and leaves the text alone.
INSTANTIATE_TEST_SUITE_P(
    Responses, ParseRet,
    ::testing::Values(
        RetCase{"TerminatedText",
                18,
                {1, 0, 5, 0, 4, 'b', 'a', 'd', 0},
                "plexa_basic_pkg.cpp|ERROR|response failed, ret:18 msg:bad",
                {1, 0, 5, 0, 4, 'b', 'a', 'd', 0}},
        RetCase{"TextAfterOtherEntry",
                7,
                {2, 0, 9, 0, 1, 'z', 0, 5, 0, 2, 'o', 'k'},
                "plexa_basic_pkg.cpp|ERROR|response failed, ret:7 msg:o",
                {2, 0, 9, 0, 1, 'z', 0, 5, 0, 2, 'o', 0}},
        RetCase{"EmptyText",
                18,
                {1, 0, 5, 0, 0},
                "plexa_basic_pkg.cpp|ERROR|response failed, ret:18 msg:",
                {1, 0, 5, 0, 0}},
        RetCase{"NoText", 18, {0}, "plexa_basic_pkg.cpp|WARN|return failed ret:18 have no error msg !", {0}},
        RetCase{"OnlyOtherEntries",
                29,
                {1, 0, 6, 0, 1, 'q'},
                "plexa_basic_pkg.cpp|WARN|return failed ret:29 have no error msg !",
                {1, 0, 6, 0, 1, 'q'}},
        RetCase{"SuccessLeavesTextAlone", 0, {1, 0, 5, 0, 2, 'h', 'i'}, nullptr, {1, 0, 5, 0, 2, 'h', 'i'}}),
    [](const ::testing::TestParamInfo<RetCase>& info) { return std::string(info.param.pszName); });

// ---- TLV sections ----

struct TlvCase {
    const char* pszName;
    std::vector<uint8_t> section;
    // CheckTlv's result: 0 for a well-formed section, -1 otherwise.
    int nCheck;
    int nFindType;   // type looked up with FindTlv
    int nFoundValue; // first value byte of the entry found, -1: none, -2: found with empty value
};

class Tlv : public ::testing::TestWithParam<TlvCase> {};

TEST_P(Tlv, CheckAndFindStayInsideTheSection)
{
    const TlvCase& c = GetParam();
    // Exact-size heap copy: AddressSanitizer reports any read past the section.
    std::unique_ptr<uint8_t[]> section(new uint8_t[c.section.size() + 1]);
    if (!c.section.empty())
        memcpy(section.get(), c.section.data(), c.section.size());
    // An empty case passes nullptr with length 0.
    uint8_t* p = c.section.empty() ? nullptr : section.get();
    auto wLen = static_cast<uint16_t>(c.section.size());
    EXPECT_EQ(CBasicPkg::CheckTlv(p, wLen), c.nCheck);
    // FindTlv runs even on sections CheckTlv refuses, so its reads are checked against wLen as
    // well.
    std::optional<CTlvEntry> entry = CBasicPkg::FindTlv(static_cast<uint16_t>(c.nFindType), p, wLen);
    if (c.nFoundValue == -1) {
        EXPECT_FALSE(entry.has_value());
    } else {
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->wType, c.nFindType);
        if (c.nFoundValue == -2) {
            EXPECT_EQ(entry->wLen, 0);
        } else {
            ASSERT_GT(entry->wLen, 0);
            EXPECT_EQ(entry->pValue[0], c.nFoundValue);
            // The value found must end within the section.
            EXPECT_LE(entry->pValue + entry->wLen, p + wLen);
        }
    }
}

// Bytes after the counted entries pass CheckTlv. SecondEntryMissing shows FindTlv returns an entry
// found before the broken part, and NotFoundBehindBrokenEntry shows it stops at a broken entry;
// with a repeated type the first one wins. In HugeLengthDoesNotWrap a 65535 length must not wrap
// the end offset back into the section.
INSTANTIATE_TEST_SUITE_P(
    Sections, Tlv,
    ::testing::Values(TlvCase{"Empty", {}, -1, 5, -1}, TlvCase{"NoEntries", {0}, 0, 5, -1},
                      TlvCase{"SurplusAfterNoEntries", {0, 0xFF, 0xFF}, 0, 5, -1},
                      TlvCase{"EmptyValue", {1, 0, 5, 0, 0}, 0, 5, -2},
                      TlvCase{"ExactFit", {1, 0, 5, 0, 2, 'a', 'b'}, 0, 5, 'a'},
                      TlvCase{"SurplusAfterLastEntry", {1, 0, 5, 0, 1, 'a', 9, 9, 9}, 0, 5, 'a'},
                      TlvCase{"ValueOneBytePastEnd", {1, 0, 5, 0, 3, 'a', 'b'}, -1, 5, -1},
                      TlvCase{"EntryHeadCutShort", {1, 0, 5, 0}, -1, 5, -1},
                      TlvCase{"SecondEntryMissing", {2, 0, 5, 0, 1, 'a'}, -1, 5, 'a'},
                      TlvCase{"FirstOfTwoSameType", {2, 0, 5, 0, 1, 'a', 0, 5, 0, 1, 'b'}, 0, 5, 'a'},
                      TlvCase{"SecondType", {2, 0, 7, 0, 1, 'a', 0, 5, 0, 1, 'b'}, 0, 5, 'b'},
                      TlvCase{"TypeAbsent", {2, 0, 7, 0, 1, 'a', 0, 8, 0, 0}, 0, 5, -1},
                      TlvCase{"NotFoundBehindBrokenEntry", {2, 0, 7, 0, 9, 'a', 0, 5, 0, 1, 'b'}, -1, 5, -1},
                      TlvCase{"HugeLengthDoesNotWrap", {1, 0, 5, 0xFF, 0xFF, 'a'}, -1, 5, -1}),
    [](const ::testing::TestParamInfo<TlvCase>& info) { return std::string(info.param.pszName); });

// ---- Body fields ----

TEST(PkgBody, UserNameIsCutAt31BytesAndAlwaysTerminated)
{
    // One sentinel byte past the 32-byte field catches any write beyond it.
    uint8_t field[DETECT_REQ_USER_LEN + 1];
    memset(field, 0xCC, sizeof(field));
    // Only 31 of the 40 bytes are copied, leaving index 31 for the terminator; the return value is
    // the count copied.
    EXPECT_EQ(CopyTextField(field, DETECT_REQ_USER_LEN, std::string(40, 'u')), 31u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 31), std::string(31, 'u'));
    EXPECT_EQ(field[31], 0);
    EXPECT_EQ(field[32], 0xCC) << "nothing written past the field";

    memset(field, 0xCC, sizeof(field));
    EXPECT_EQ(CopyTextField(field, DETECT_REQ_USER_LEN, "bob"), 3u);
    std::string strExpected = "62 6F 62";
    for (int i = 3; i < 32; ++i)
        strExpected += " 00";
    // "bob" is followed by 29 zero bytes up to index 31, and the sentinel keeps 0xCC.
    EXPECT_EQ(HexOf(field, 33), strExpected + " CC") << "zero-padded to the field's end, not beyond";
}
} // namespace
