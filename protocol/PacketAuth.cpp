#include "protocol/PacketAuth.h"

#include "protocol/Md5.h"

#include <cstring>

static_assert(sizeof(SIGNATURE_KEY) == 19 && sizeof(MAGIC_KEY) == 19, "the keys are 18 characters");

namespace {
// Unsigned decimal without sign or leading zeros (what "%u" gives); returns the position after the last
// digit. At most 10 digits, written from the last one backwards in place.
char* PutDecimal(char* p, uint32_t dwValue)
{
    int nDigits = 1;
    for (uint32_t dwBound = 10; nDigits < 10 && dwValue >= dwBound; dwBound *= 10)
        ++nDigits;
    char* pEnd = p + nDigits;
    char* q = pEnd;
    do {
        *--q = static_cast<char>('0' + dwValue % 10);
        dwValue /= 10;
    } while (dwValue != 0);
    return pEnd;
}
} // namespace

size_t FormatSignatureText(char (&szOut)[SIGNATURE_TEXT_BUF_LEN], uint32_t dwCmd, uint32_t dwSeq)
{
    // Not snprintf: this runs for every packet sent, and its cost is measured against the MD5 that follows.
    // The buffer holds the longest values, so nothing is ever cut.
    char* p = PutDecimal(szOut, dwCmd);
    *p++ = '-';
    p = PutDecimal(p, dwSeq);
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

// Every warning body passes through here; its cost is measured against a memcpy of the datagram, which the
// C library does with the widest vectors of the host. A clone for AVX2 hosts keeps up with that; the
// default clone serves every other x86-64 host.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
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
    uint8_t* p = pBody;
    uint8_t* pEnd8 = pBody + (nWhole & ~static_cast<size_t>(7));
    for (; p != pEnd8; p += 8) {
        uint64_t qw;
        memcpy(&qw, p, sizeof(qw));
        qw ^= qwKey;
        memcpy(p, &qw, sizeof(qw));
    }
    if ((nWhole & 4) != 0) { // one group of four left
        uint32_t dw, dwKey;
        memcpy(&dwKey, key, sizeof(dwKey));
        memcpy(&dw, p, sizeof(dw));
        dw ^= dwKey;
        memcpy(p, &dw, sizeof(dw));
    }
}
