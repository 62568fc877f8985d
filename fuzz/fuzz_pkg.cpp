// libFuzzer target: any datagram through ParsePkg, then the TLV walkers and the unscrambling of the body,
// as the receive handler does. Invariants that the parser promises are checked with a trap, so a broken
// promise is a finding even where no sanitizer would notice.
#include "log/WriteLog.h"
#include "protocol/DetectServer.h"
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

        CDetectServer ds;
        ds.m_dwMagicXor = pkg.m_dwSeq ^ 0x5A5A5A5A;
        std::vector<uint8_t> before(pkg.m_pRecvBody, pkg.m_pRecvBody + pkg.m_wRecvBodyLen);
        ds.XorBody(pkg.m_pRecvBody, pkg.m_wRecvBodyLen);
        size_t nWhole = pkg.m_wRecvBodyLen / 4 * 4;
        Require(pkg.m_wRecvBodyLen == 0 ||
                memcmp(before.data() + nWhole, pkg.m_pRecvBody + nWhole, pkg.m_wRecvBodyLen - nWhole) == 0);
        char szText[WARN_TEXT_LEN + 1];
        if (pkg.m_wRecvBodyLen == WARN_INFO_BODY_LEN)
            Require(CopyWarnText(pkg.m_pRecvBody + WARN_INFO_OFF_TEXT, szText) == strlen(szText));
        if (pkg.m_wRecvBodyLen == PUSH_WARN_BODY_LEN)
            Require(CopyWarnText(pkg.m_pRecvBody + PUSH_WARN_OFF_TEXT, szText) == strlen(szText));
        ds.XorBody(pkg.m_pRecvBody, pkg.m_wRecvBodyLen);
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
