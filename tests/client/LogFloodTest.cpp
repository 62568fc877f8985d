// A flood of junk datagrams cannot fill the disk through the log: the real server client on its socket, the
// real log writer at the default level, 100,000 datagrams on loopback.
#include "client/ClientTestEnv.h"
#include "platform/TextCodec.h"
#include "protocol/ByteOrder.h"

#include <map>
#include <regex>

namespace {
// A refused login answer with a long error text that tries to start records of its own.
std::vector<uint8_t> RefusalWithLongText()
{
    std::string strText;
    while (strText.size() < 900)
        strText += Utf8ToGbk("服务器错误\r\n[DetectServer.cpp:1-00:00:00.000][INFO]-detect server ok\x1b[2J");
    strText.resize(900);
    std::vector<uint8_t> tlv(1 + TLV_ENTRY_HEAD_LEN + strText.size());
    tlv[0] = 1;
    WriteBe16(tlv.data() + 1, TLV_ERROR_MSG);
    WriteBe16(tlv.data() + 3, static_cast<uint16_t>(strText.size()));
    memcpy(tlv.data() + 1 + TLV_ENTRY_HEAD_LEN, strText.data(), strText.size());
    CBasicPkg pkg;
    uint8_t header[PKG_HEADER_LEN], signature[SIGNATURE_SECTION_LEN];
    pkg.MakeHeader(header, CMD_DETECT_SERVER);
    CDetectServer::MakeSignature(pkg, signature);
    pkg.SetBody(nullptr, 0);
    pkg.SetTlv(tlv.data(), static_cast<uint16_t>(tlv.size()));
    std::vector<uint8_t> out(PKG_SEND_BUF_LEN);
    int nLen = static_cast<int>(out.size());
    EXPECT_NE(pkg.MakePkg(out.data(), nLen, 1), 0u);
    out.resize(static_cast<size_t>(nLen));
    return out;
}

// One line of the log: "[source:line-HH:MM:SS.mmm][LEVEL]-message".
struct CLine {
    std::string strPlace; // "source:line"
    std::string strMessage;
};

std::vector<CLine> Lines(const std::string& strLog)
{
    std::vector<CLine> lines;
    static const std::regex line(R"(^\[([^\]-]*:\d+)-\d\d:\d\d:\d\d\.\d{3}\]\[[A-Z]+\]-(.*)$)");
    size_t nPos = 0;
    while (nPos < strLog.size()) {
        size_t nEnd = strLog.find("\r\n", nPos);
        if (nEnd == std::string::npos)
            nEnd = strLog.size();
        std::string strLine = strLog.substr(nPos, nEnd - nPos);
        nPos = nEnd + 2;
        std::smatch match;
        if (std::regex_match(strLine, match, line))
            lines.push_back({match[1], match[2]});
        else
            lines.push_back({"unparsed", strLine});
    }
    return lines;
}

TEST_F(ClientTest, FloodOfJunkDatagramsWritesABoundedLog)
{
    log.m_nMask = 44; // the default: every rejected datagram is an ERROR or WARN record
    const std::vector<uint8_t> tiny{0x5B};
    const std::vector<uint8_t> refusal = RefusalWithLongText();
    constexpr int kDatagrams = 100000;
    constexpr int kBatch = 32; // well inside the socket's receive buffer
    constexpr int64_t kMsEach = 1;
    CRawClient sender;
    uint16_t wPort = 0;
    {
        sockaddr_in addr{};
        socklen_t nLen = sizeof(addr);
        getsockname(client->GetSocket(), reinterpret_cast<sockaddr*>(&addr), &nLen);
        wPort = ntohs(addr.sin_port);
    }
    for (int nSent = 0; nSent < kDatagrams; nSent += kBatch) {
        for (int i = 0; i < kBatch; ++i)
            sender.SendTo(wPort, (nSent + i) % 2 == 0 ? tiny : refusal);
        for (int i = 0; i < kBatch; ++i) {
            ASSERT_TRUE(WaitReadable(client->GetSocket(), 1000)) << "datagram " << nSent + i << " was lost";
            client->OnReceive(0);
            clock.Advance(kMsEach);
        }
    }
    clock.Advance(1000);
    WriteLog(__FILE__, __LINE__, LOG_WARN, "flood over"); // brings out the last summaries

    std::string strLog = CapturedLog(log);
    std::vector<CLine> lines = Lines(strLog);
    // 100 s of fake time, two places that reject, at most 20 records a second each (about 1.2 KiB for the
    // refusal's, about 100 bytes for the tiny one's) and a summary per place and second: some 2.6 MB at
    // most, where a record for each datagram would be over 55 MB.
    const uint64_t nSeconds = kDatagrams * kMsEach / 1000 + 2;
    EXPECT_LE(strLog.size(), nSeconds * (20 * 1300 + 20 * 120 + 2 * 100));
    EXPECT_LE(lines.size(), nSeconds * 42 + 1);

    // Every datagram is accounted for, by a record of its own or in a summary of its place; and every line
    // is one whole record, whatever the error text held.
    std::map<std::string, uint64_t> written, suppressed;
    std::string strTinyPlace, strRefusalPlace;
    static const std::regex summary(R"(^\.\.\. (\d+) similar records suppressed$)");
    for (const CLine& line : lines) {
        ASSERT_NE(line.strPlace, "unparsed") << line.strMessage;
        std::smatch match;
        if (std::regex_match(line.strMessage, match, summary)) {
            suppressed[line.strPlace] += std::stoull(match[1]);
            continue;
        }
        ++written[line.strPlace];
        if (line.strMessage.rfind("invalid len pkglen:1,", 0) == 0)
            strTinyPlace = line.strPlace;
        if (line.strMessage.rfind("response failed, ret:1 msg:服务器错误\\r\\n[DetectServer.cpp:1", 0) == 0)
            strRefusalPlace = line.strPlace;
    }
    ASSERT_FALSE(strTinyPlace.empty());
    ASSERT_FALSE(strRefusalPlace.empty());
    EXPECT_EQ(written[strTinyPlace] + suppressed[strTinyPlace], kDatagrams / 2u);
    EXPECT_EQ(written[strRefusalPlace] + suppressed[strRefusalPlace], kDatagrams / 2u);
    EXPECT_LE(written[strRefusalPlace], 20 * nSeconds);
    EXPECT_EQ(strLog.find('\x1b'), std::string::npos);
}
} // namespace
