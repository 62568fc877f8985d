#include "protocol/PacketAuth.h"

#include "protocol/Md5.h"

#include <charconv>
#include <cstring>

static_assert(sizeof(SIGNATURE_KEY) == 19 && sizeof(MAGIC_KEY) == 19, "the keys are 18 characters");

size_t FormatSignatureText(char (&szOut)[SIGNATURE_TEXT_BUF_LEN], uint32_t dwCmd, uint32_t dwSeq)
{
    // to_chars instead of snprintf: this runs for every packet sent, and its cost is measured against the
    // MD5 that follows. The buffer is sized for the longest values, so neither conversion can fail.
    char* pEnd = szOut + SIGNATURE_TEXT_BUF_LEN;
    char* p = std::to_chars(szOut, pEnd, dwCmd).ptr;
    *p++ = '-';
    p = std::to_chars(p, pEnd, dwSeq).ptr;
    *p++ = '-';
    memcpy(p, SIGNATURE_KEY, sizeof(SIGNATURE_KEY)); // with its terminator
    return static_cast<size_t>(p - szOut) + sizeof(SIGNATURE_KEY) - 1;
}

void FillSignatureSection(uint8_t (&section)[SIGNATURE_SECTION_LEN], uint32_t dwCmd, uint32_t dwSeq)
{
    char szText[SIGNATURE_TEXT_BUF_LEN];
    size_t nLen = FormatSignatureText(szText, dwCmd, dwSeq);
    section[0] = SIGNATURE_TYPE;
    uint16_t wLen = SIGNATURE_LEN;
    memcpy(section + 1, &wLen, sizeof(wLen));
    Md5Digest(section + 3, szText, nLen);
}

void FillMagicStr(uint8_t* pOut, uint32_t dwQ)
{
    for (size_t i = 0; i < MAGIC_STR_LEN; ++i) {
        uint8_t byKey = i < sizeof(MAGIC_KEY) - 1 ? static_cast<uint8_t>(MAGIC_KEY[i]) : 0;
        pOut[i] = static_cast<uint8_t>(byKey ^ (dwQ >> (8 * (i % 4))));
    }
}

uint32_t MagicStrValue(const uint8_t* pMagic)
{
    uint32_t dwQ = 0;
    for (size_t i = 0; i < 4; ++i)
        dwQ |= static_cast<uint32_t>(pMagic[i] ^ static_cast<uint8_t>(MAGIC_KEY[i])) << (8 * i);
    return dwQ;
}

void XorBodyWith(uint8_t* pBody, size_t nLen, uint32_t dwXor)
{
    if (pBody == nullptr)
        return;
    // The key bytes in memory order, so that native-order words XOR the right bytes on any host; eight
    // bytes per step let the compiler vectorise the loop.
    const uint8_t key[8] = {static_cast<uint8_t>(dwXor),       static_cast<uint8_t>(dwXor >> 8),
                            static_cast<uint8_t>(dwXor >> 16), static_cast<uint8_t>(dwXor >> 24),
                            static_cast<uint8_t>(dwXor),       static_cast<uint8_t>(dwXor >> 8),
                            static_cast<uint8_t>(dwXor >> 16), static_cast<uint8_t>(dwXor >> 24)};
    uint64_t qwKey;
    memcpy(&qwKey, key, sizeof(qwKey));
    size_t nWhole = nLen & ~static_cast<size_t>(3);
    size_t i = 0;
    for (; i + 8 <= nWhole; i += 8) {
        uint64_t qw;
        memcpy(&qw, pBody + i, sizeof(qw));
        qw ^= qwKey;
        memcpy(pBody + i, &qw, sizeof(qw));
    }
    if (i < nWhole) { // one group of four left
        uint32_t dw, dwKey;
        memcpy(&dwKey, key, sizeof(dwKey));
        memcpy(&dw, pBody + i, sizeof(dw));
        dw ^= dwKey;
        memcpy(pBody + i, &dw, sizeof(dw));
    }
}
