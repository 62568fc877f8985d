#include "protocol/plexa_basic_pkg.h"

#include "log/LogText.h"
#include "log/WriteLog.h"
#include "platform/Clock.h"
#include "protocol/ByteOrder.h"

#include <cstring>
#include <unistd.h>

namespace {
// Unsynchronised on purpose: every packet is built on the one user-interface thread.
uint32_t g_dwPkgSeq = 0;
bool g_bPkgSeqStarted = false;

// The start only has to differ between runs so that a restarted client does not repeat the sequence
// numbers of its previous run; it is not a secret. Mixes the wall clock, the tick, the process id and a
// stack address (randomised by the loader) through one splitmix64 step.
uint32_t PseudoRandomStart()
{
    int nLocal = 0;
    uint64_t x = static_cast<uint64_t>(GetClock().NowMs()) ^ (static_cast<uint64_t>(GetClock().TickMs()) << 32) ^
                 (static_cast<uint64_t>(getpid()) << 16) ^ reinterpret_cast<uintptr_t>(&nLocal);
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return static_cast<uint32_t>(x & 0x7FFF);
}

uint32_t NextPkgSeq()
{
    if (!g_bPkgSeqStarted) {
        g_dwPkgSeq = PseudoRandomStart();
        g_bPkgSeqStarted = true;
    }
    if (g_dwPkgSeq == 0) // 0 would read as "build failed" to MakePkg's callers
        g_dwPkgSeq = 1;
    return g_dwPkgSeq++; // wraps at 2^32
}

// A missing byte of a too-short datagram shows as '?' in the log record, and so does a byte above 0x7F,
// which alone is no UTF-8 character; the log escapes those below 0x20.
int ByteAsChar(const uint8_t* pPkg, uint32_t dwLen, uint32_t dwIndex)
{
    return dwIndex < dwLen && pPkg[dwIndex] < 0x80 ? pPkg[dwIndex] : '?';
}
} // namespace

void SetPkgSeqCounter(uint32_t dwValue)
{
    g_dwPkgSeq = dwValue;
    g_bPkgSeqStarted = true;
}

void ForgetPkgSeqCounter()
{
    g_dwPkgSeq = 0;
    g_bPkgSeqStarted = false;
}

void CBasicPkg::Clear()
{
    // Member by member: zeroing the object as one block compiles to a string store whose start-up cost was
    // most of the cost of parsing a datagram.
    m_pRecvPkg = nullptr;
    m_dwRecvLen = 0;
    m_pHeader = nullptr;
    m_pRecvSignature = nullptr;
    m_pSignature = nullptr;
    m_wSignatureLen = 0;
    m_pRecvBody = nullptr;
    m_wRecvBodyLen = 0;
    m_pBody = nullptr;
    m_wBodyLen = 0;
    m_pRecvTlv = nullptr;
    m_wRecvTlvLen = 0;
    m_pTlv = nullptr;
    m_wTlvLen = 0;
    m_dwCmd = 0;
    m_dwSeq = 0;
    m_byRet = 0;
}

void CBasicPkg::MakeHeader(std::span<uint8_t, PKG_HEADER_LEN> header, uint32_t dwCmd)
{
    memset(header.data(), 0, PKG_HEADER_LEN);
    WriteBe32(header.data() + HDR_OFF_CMD, dwCmd);
    WriteBe16(header.data() + HDR_OFF_ONE, 1);
    uint32_t dwSeq = NextPkgSeq();
    WriteBe32(header.data() + HDR_OFF_SEQ, dwSeq);
    m_pHeader = header.data();
    m_dwCmd = dwCmd;
    m_dwSeq = dwSeq;
}

void CBasicPkg::SetSignature(std::span<uint8_t, SIGNATURE_SECTION_LEN> section)
{
    uint16_t wLen = 0;
    memcpy(&wLen, section.data() + 1, sizeof(wLen));
    WriteBe16(section.data() + 1, wLen);
    m_pSignature = section.data();
    m_wSignatureLen = wLen;
}

void CBasicPkg::SetBody(const uint8_t* pData, uint16_t wLen)
{
    m_pBody = pData;
    m_wBodyLen = wLen;
}

void CBasicPkg::SetTlv(const uint8_t* pData, uint16_t wLen)
{
    m_pTlv = pData;
    m_wTlvLen = wLen;
}

uint32_t CBasicPkg::MakePkg(uint8_t* pOut, int& nLen, uint8_t byRet)
{
    int nRequired = PKG_MAKE_OVERHEAD + m_wSignatureLen + m_wBodyLen + m_wTlvLen;
    if (nLen < nRequired) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "invalid buf len:%d < %d", nLen, nRequired);
        return 0;
    }
    if (pOut == nullptr || m_pHeader == nullptr || m_dwSeq == 0 || (m_wBodyLen != 0 && m_pBody == nullptr) ||
        (m_wTlvLen != 0 && m_pTlv == nullptr)) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "incomplete pkg, cmd:%u, seq:%u, body len:%u, tlv len:%u", m_dwCmd,
                 m_dwSeq, static_cast<unsigned>(m_wBodyLen), static_cast<unsigned>(m_wTlvLen));
        return 0;
    }
    // pkglen and tobodylen are 16-bit fields: a longer packet cannot be described, only corrupted.
    size_t nPkgLen =
        PKG_HEADER_OFFSET + PKG_HEADER_LEN + SIGNATURE_SECTION_LEN + m_wBodyLen + (m_wTlvLen != 0 ? m_wTlvLen : 1) + 1;
    if (nPkgLen > 0xFFFF) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "invalid pkg len:%zu > %d", nPkgLen, 0xFFFF);
        return 0;
    }

    uint8_t* p = pOut;
    *p++ = PKG_START_MARKER;
    uint8_t* pHeader = p;
    memcpy(p, m_pHeader, PKG_HEADER_LEN);
    p[HDR_OFF_RET] = byRet;
    p += PKG_HEADER_LEN;
    if (m_pSignature != nullptr)
        memcpy(p, m_pSignature, SIGNATURE_SECTION_LEN);
    else
        memset(p, 0, SIGNATURE_SECTION_LEN);
    p += SIGNATURE_SECTION_LEN;
    if (m_wBodyLen != 0)
        memcpy(p, m_pBody, m_wBodyLen);
    p += m_wBodyLen;
    WriteBe16(pHeader + HDR_OFF_TOBODYLEN, static_cast<uint16_t>(p - pOut));
    if (m_wTlvLen != 0) {
        memcpy(p, m_pTlv, m_wTlvLen);
        p += m_wTlvLen;
    } else {
        *p++ = 0; // tlvnum 0
    }
    *p++ = PKG_END_MARKER;
    uint16_t wPkgLen = static_cast<uint16_t>(p - pOut);
    WriteBe16(pHeader + HDR_OFF_PKGLEN, wPkgLen);
    nLen = wPkgLen;
    return m_dwSeq;
}

int CBasicPkg::ParsePkg(uint8_t* pPkg, uint32_t dwLen)
{
    if (pPkg == nullptr)
        dwLen = 0;
    // Header fields are read only where the datagram holds them: a short datagram must not lead the
    // parser, or its log record, past the received bytes.
    unsigned nPkgLenInHeader =
        dwLen >= PKG_HEADER_OFFSET + HDR_OFF_PKGLEN + 2 ? ReadBe16(pPkg + PKG_HEADER_OFFSET + HDR_OFF_PKGLEN) : 0;
    if (dwLen <= 70 || dwLen != nPkgLenInHeader || dwLen > PKG_MAX_RECV_LEN || pPkg[0] != PKG_START_MARKER ||
        pPkg[dwLen - 1] != PKG_END_MARKER) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "invalid len pkglen:%u, pkglenInHeader:%u %c,%c", dwLen,
                 nPkgLenInHeader, ByteAsChar(pPkg, dwLen, 0), ByteAsChar(pPkg, dwLen, dwLen - 1));
        return PKG_PARSE_BAD_FRAME;
    }

    m_pRecvPkg = pPkg;
    m_dwRecvLen = dwLen;
    m_pHeader = pPkg + PKG_HEADER_OFFSET;
    m_dwCmd = ReadBe32(m_pHeader + HDR_OFF_CMD);
    m_dwSeq = ReadBe32(m_pHeader + HDR_OFF_SEQ);

    // Widened arithmetic: in 16 bits a length near 65535 would wrap and pass.
    unsigned nRest = dwLen - 70;
    unsigned nSigLen = nRest >= 3 ? ReadBe16(pPkg + PKG_SIGNATURE_LEN_OFFSET) : 0;
    if (nRest < 3 || nRest < nSigLen + 3) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "invalid signature len:%u < (%u or %u)", nRest,
                 static_cast<unsigned>(SIGNATURE_SECTION_LEN), nSigLen);
        return PKG_PARSE_BAD_FRAME;
    }
    m_pRecvSignature = pPkg + PKG_SIGNATURE_OFFSET;

    unsigned nBasicLen = nSigLen + PKG_BASIC_LEN_WITHOUT_SIG;
    unsigned nToBodyLen = ReadBe16(m_pHeader + HDR_OFF_TOBODYLEN);
    if (nToBodyLen < nBasicLen || nToBodyLen + 1 > dwLen) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "invalid tobodylen:%u pkgLen:%u basiclen:%u", nToBodyLen, dwLen,
                 nBasicLen);
        return PKG_PARSE_BAD_FRAME;
    }

    m_wRecvBodyLen = static_cast<uint16_t>(nToBodyLen - nBasicLen);
    m_pRecvBody = m_wRecvBodyLen != 0 ? pPkg + nBasicLen : nullptr;
    m_wRecvTlvLen = static_cast<uint16_t>(dwLen - nToBodyLen - 1);
    m_pRecvTlv = pPkg + nToBodyLen;

    if (CheckTlv(m_pRecvTlv, m_wRecvTlvLen) != 0) {
        // An empty section has no tlvnum byte: the byte there is the end marker, so show 0.
        int nTlvNum = m_wRecvTlvLen != 0 ? m_pRecvTlv[0] : 0;
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "tobodylen:%u tlvnum:%d invalid tlv", nToBodyLen, nTlvNum);
        return PKG_PARSE_BAD_TLV;
    }

    m_byRet = m_pHeader[HDR_OFF_RET];
    if (m_byRet == RET_OK)
        return PKG_PARSE_OK;

    std::optional<CTlvEntry> msg = FindTlv(TLV_ERROR_MSG, m_pRecvTlv, m_wRecvTlvLen);
    if (msg) {
        const char* pszMsg = "";
        if (msg->wLen != 0) {
            // The server does not always terminate the text; the last byte gives way to the terminator.
            msg->pValue[msg->wLen - 1] = 0;
            pszMsg = reinterpret_cast<const char*>(msg->pValue);
        }
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "response failed, ret:%d msg:%s", static_cast<int>(m_byRet),
                 GbkForLog(LOG_ERROR, pszMsg).c_str());
    } else {
        WriteLog(__FILE__, __LINE__, LOG_WARN, "return failed ret:%d have no error msg !", static_cast<int>(m_byRet));
    }
    return PKG_PARSE_OK;
}

int CBasicPkg::CheckTlv(const uint8_t* pSection, uint16_t wLen)
{
    if (pSection == nullptr || wLen == 0)
        return -1;
    unsigned nLeft = wLen - 1u;
    unsigned nCount = pSection[0];
    const uint8_t* p = pSection + 1;
    for (unsigned i = 0; i < nCount; ++i) {
        if (nLeft < TLV_ENTRY_HEAD_LEN)
            return -1;
        unsigned nEntry = ReadBe16(p + 2) + TLV_ENTRY_HEAD_LEN;
        if (nEntry > nLeft)
            return -1;
        nLeft -= nEntry;
        p += nEntry;
    }
    return 0;
}

std::optional<CTlvEntry> CBasicPkg::FindTlv(uint16_t wType, uint8_t* pSection, uint16_t wLen)
{
    if (pSection == nullptr || wLen == 0)
        return std::nullopt;
    unsigned nLeft = wLen - 1u;
    unsigned nCount = pSection[0];
    uint8_t* p = pSection + 1;
    for (unsigned i = 0; i < nCount; ++i) {
        if (nLeft < TLV_ENTRY_HEAD_LEN)
            break;
        uint16_t wValueLen = ReadBe16(p + 2);
        unsigned nEntry = wValueLen + TLV_ENTRY_HEAD_LEN;
        if (nEntry > nLeft)
            break;
        if (ReadBe16(p) == wType)
            return CTlvEntry{wType, wValueLen, p + TLV_ENTRY_HEAD_LEN};
        nLeft -= nEntry;
        p += nEntry;
    }
    return std::nullopt;
}
