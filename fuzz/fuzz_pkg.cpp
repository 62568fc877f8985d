// libFuzzer target: any datagram through ParsePkg, then the TLV walkers and the unscrambling of the body,
// as the receive handler does, and back through the builder. Only the packet layer runs: no server client,
// no socket, no name lookup. Invariants that the parser promises are checked with a trap, so a broken
// promise is a finding even where no sanitizer would notice.
#include "log/WriteLog.h"
#include "protocol/ByteOrder.h"
#include "protocol/PacketAuth.h"
#include "protocol/PkgBody.h"
#include "protocol/plexa_basic_pkg.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
void Require(bool bHolds)
{
    if (!bHolds)
        __builtin_trap();
}

bool Inside(const uint8_t* p, size_t n, const uint8_t* pBegin, size_t nSize)
{
    return p >= pBegin && n <= nSize && static_cast<size_t>(p - pBegin) <= nSize - n;
}

// The parser may write one byte of its buffer: the last byte of a failed response's error text, which gives
// way to a terminator. Every other byte stays as it arrived.
void RequireOnlyTheErrorTextEnded(const std::vector<uint8_t>& pkt, const uint8_t* pData, CBasicPkg& pkg)
{
    size_t nChanged = pkt.size();
    if (pkg.m_byRet != RET_OK) {
        std::optional<CTlvEntry> msg = CBasicPkg::FindTlv(TLV_ERROR_MSG, pkg.m_pRecvTlv, pkg.m_wRecvTlvLen);
        if (msg && msg->wLen != 0) {
            nChanged = static_cast<size_t>(msg->pValue + msg->wLen - 1 - pkt.data());
            Require(pkt[nChanged] == 0);
        }
    }
    for (size_t i = 0; i < pkt.size(); ++i)
        Require(i == nChanged || pkt[i] == pData[i]);
}

// What the parser took apart, built again by the builder from the parsed members, gives the same bytes.
// The builder writes the client's signature section, so only a packet whose section has the client's
// length S can come back; and MakeHeader makes the header from cmd and seq alone, so the header bytes 13 to
// 67, which no member carries (zero, and the 1 at 14, when the client built the packet), are left out of the
// comparison. Seq 0 is never built (it would read as a failed build).
void RequireRoundTrip(const std::vector<uint8_t>& pkt, const CBasicPkg& parsed)
{
    if (parsed.m_dwSeq == 0 || ReadBe16(parsed.m_pRecvSignature + 1) != SIGNATURE_LEN)
        return;
    uint8_t header[PKG_HEADER_LEN];
    uint8_t section[SIGNATURE_SECTION_LEN];
    memcpy(section, parsed.m_pRecvSignature, sizeof(section));
    const uint16_t wHostLen = SIGNATURE_LEN; // SetSignature takes the length in host order
    memcpy(section + 1, &wHostLen, sizeof(wHostLen));

    CBasicPkg pkg;
    SetPkgSeqCounter(parsed.m_dwSeq);
    pkg.MakeHeader(header, parsed.m_dwCmd);
    pkg.SetSignature(section);
    pkg.SetBody(parsed.m_pRecvBody, parsed.m_wRecvBodyLen);
    pkg.SetTlv(parsed.m_pRecvTlv, parsed.m_wRecvTlvLen);
    std::vector<uint8_t> out(PKG_MAKE_OVERHEAD + SIGNATURE_LEN + parsed.m_wRecvBodyLen + parsed.m_wRecvTlvLen);
    int nLen = static_cast<int>(out.size());
    Require(pkg.MakePkg(out.data(), nLen, parsed.m_byRet) == parsed.m_dwSeq);
    Require(static_cast<size_t>(nLen) == pkt.size());

    constexpr size_t nCarried = PKG_HEADER_OFFSET + HDR_OFF_RET + 1; // marker, cmd, seq, pkglen, tobodylen, ret
    constexpr size_t nSectionStart = PKG_HEADER_OFFSET + PKG_HEADER_LEN;
    Require(memcmp(out.data(), pkt.data(), nCarried) == 0);
    Require(memcmp(out.data() + nSectionStart, pkt.data() + nSectionStart, pkt.size() - nSectionStart) == 0);
}
} // namespace

// The parser logs every rejected packet; the program's own configuration would send those lines to a log
// directory that does not exist here, printing an error for each. Fuzz with the log off.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const int nNoLevels = 0;
    static const std::string strNoPath;
    BindLogConfig(&nNoLevels, &strNoPath);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // An exact-size heap copy: the parser may write into its buffer, and AddressSanitizer then sees any
    // access past the datagram's last byte.
    std::vector<uint8_t> pkt(pData, pData + nSize);
    uint8_t* pPkt = pkt.empty() ? nullptr : pkt.data();

    CBasicPkg pkg;
    pkg.Clear();
    int nResult = pkg.ParsePkg(pPkt, static_cast<uint32_t>(nSize));
    Require(nResult == PKG_PARSE_OK || nResult == PKG_PARSE_BAD_FRAME || nResult == PKG_PARSE_BAD_TLV);
    if (nResult == PKG_PARSE_OK) {
        Require(nSize <= PKG_MAX_RECV_LEN);
        Require(pkg.m_wRecvBodyLen == 0 || Inside(pkg.m_pRecvBody, pkg.m_wRecvBodyLen, pPkt, nSize));
        Require(Inside(pkg.m_pRecvTlv, pkg.m_wRecvTlvLen, pPkt, nSize - 1));
        Require(CBasicPkg::CheckTlv(pkg.m_pRecvTlv, pkg.m_wRecvTlvLen) == 0);
        for (uint16_t wType : {TLV_ERROR_MSG, static_cast<uint16_t>(pData[nSize / 2])}) {
            std::optional<CTlvEntry> entry = CBasicPkg::FindTlv(wType, pkg.m_pRecvTlv, pkg.m_wRecvTlvLen);
            if (entry) {
                Require(entry->wType == wType);
                Require(Inside(entry->pValue, entry->wLen, pkg.m_pRecvTlv, pkg.m_wRecvTlvLen));
            }
        }
        RequireOnlyTheErrorTextEnded(pkt, pData, pkg);
        RequireRoundTrip(pkt, pkg);

        // The receive handler unscrambles with the q of its latest request; any value does here.
        const uint32_t dwXor = pkg.m_dwSeq ^ 0x5A5A5A5A;
        std::vector<uint8_t> before(pkg.m_pRecvBody, pkg.m_pRecvBody + pkg.m_wRecvBodyLen);
        XorBodyWith(pkg.m_pRecvBody, pkg.m_wRecvBodyLen, dwXor);
        size_t nWhole = pkg.m_wRecvBodyLen / 4 * 4;
        Require(pkg.m_wRecvBodyLen == 0 ||
                memcmp(before.data() + nWhole, pkg.m_pRecvBody + nWhole, pkg.m_wRecvBodyLen - nWhole) == 0);
        char szText[WARN_TEXT_LEN + 1];
        if (pkg.m_wRecvBodyLen == WARN_INFO_BODY_LEN)
            Require(CopyWarnText(pkg.m_pRecvBody + WARN_INFO_OFF_TEXT, szText) == strlen(szText));
        if (pkg.m_wRecvBodyLen == PUSH_WARN_BODY_LEN)
            Require(CopyWarnText(pkg.m_pRecvBody + PUSH_WARN_OFF_TEXT, szText) == strlen(szText));
        XorBodyWith(pkg.m_pRecvBody, pkg.m_wRecvBodyLen, dwXor);
        Require(pkg.m_wRecvBodyLen == 0 || memcmp(before.data(), pkg.m_pRecvBody, pkg.m_wRecvBodyLen) == 0);
    }

    // The walkers on their own, over raw bytes that never went through the parser.
    if (nSize <= 0xFFFF) {
        auto wLen = static_cast<uint16_t>(nSize);
        int nCheck = CBasicPkg::CheckTlv(pPkt, wLen);
        Require(nCheck == 0 || nCheck == -1);
        std::optional<CTlvEntry> entry = CBasicPkg::FindTlv(TLV_ERROR_MSG, pPkt, wLen);
        if (entry)
            Require(Inside(entry->pValue, entry->wLen, pPkt, nSize));
    }
    return 0;
}
