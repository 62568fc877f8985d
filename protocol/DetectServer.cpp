#include "protocol/DetectServer.h"

#include "log/WriteLog.h"
#include "platform/Clock.h"
#include "protocol/Md5.h"

#include <cstring>

void CDetectServer::NextMagicTry()
{
    if ((m_nMagicFlag & MAGIC_FLAG_FIRST) == 0) {
        m_nMagicFlag |= MAGIC_FLAG_FIRST;
        m_nMagicTry = MAGIC_DIVISOR_FIRST;
    } else if ((m_nMagicFlag & MAGIC_FLAG_SECOND) == 0) {
        m_nMagicFlag |= MAGIC_FLAG_SECOND;
        m_nMagicTry = MAGIC_DIVISOR_SECOND;
    } else if ((m_nMagicFlag & MAGIC_FLAG_THIRD) == 0) {
        m_nMagicFlag |= MAGIC_FLAG_THIRD;
        m_nMagicTry = MAGIC_DIVISOR_THIRD;
    } else {
        m_nMagicTry = MAGIC_TRY_EXHAUSTED;
    }
}

int CDetectServer::MakeMagicStr(uint8_t* pOut, int nDivisor, uint32_t& dwQ)
{
    if (nDivisor <= 0 || pOut == nullptr) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "invalid magic divisor:%d", nDivisor);
        return 0;
    }
    uint32_t tNow = CurrentTime();
    uint32_t dwValue = tNow / static_cast<uint32_t>(nDivisor);
    FillMagicStr(pOut, dwValue);
    m_dwMagicXor = dwValue;
    dwQ = dwValue;
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "MagicStr info|%u|%u|%u|%s", static_cast<unsigned>(nDivisor), tNow, dwValue,
             HexDumpUpper(pOut, 0, MAGIC_STR_LEN));
    return 1;
}

void CDetectServer::XorBody(uint8_t* pBody, size_t nLen) const
{
    XorBodyWith(pBody, nLen, m_dwMagicXor);
}

void CDetectServer::MakeSignature(CBasicPkg& pkg, uint8_t (&section)[SIGNATURE_SECTION_LEN])
{
    FillSignatureSection(section, pkg.m_dwCmd, pkg.m_dwSeq);
    pkg.SetSignature(section);
    // Read back after SetSignature's conversion: operators know this record with 16 shown as 4096.
    uint16_t wLenField = 0;
    memcpy(&wLenField, section + 1, sizeof(wLenField));
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "signature info|%u|%u|%s", static_cast<unsigned>(section[0]),
             static_cast<unsigned>(wLenField), HexDumpUpper(section, 3, SIGNATURE_LEN));
}
