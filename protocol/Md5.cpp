/*
 * Computes MD5 digests in two ways that share the block function Transform and the padding routine
 * FinishBlocks. CMd5 keeps a running state: Update hashes whole 64-byte blocks straight from the
 * caller's data, holds any partial block in m_byBlock, and Final pads that tail. Md5Digest does
 * the same for one buffer without the held copy. The two hex routines render bytes through a
 * 256-entry digit table into separate static buffers.
 */
#include "protocol/Md5.h"

#include <cstring>

namespace {
// Builds the word from bytes in little-endian order on any host, as MD5 reads its message words:
// the bytes 01 02 03 04 give 0x04030201.
inline uint32_t LoadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Every s used below lies in 4..23, so the right shift by 32 - s never reaches 32.
inline uint32_t Rotl(uint32_t v, int s)
{
    return (v << s) | (v >> (32 - s));
}

// The four auxiliary functions of RFC 1321, 3.4, in equivalent forms with fewer operations.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements without braces, so it may only stand as a whole statement, as in
// Transform, never as the body of an unbraced if.
#define MD5_STEP(f, a, b, c, d, x, t, s)                                                                               \
    a += f(b, c, d) + (x) + (t);                                                                                       \
    a = Rotl(a, s) + (b)

// One 64-byte block. Unrolled: a signature costs one block, and its build time is measured against it.
void Transform(uint32_t state[4], const uint8_t* pBlock)
{
    // The sixteen words are loaded once per block because each round below reads them in its own
    // order.
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLe32(pBlock + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding the working values back into the state links this block's result to the blocks before
    // it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

constexpr uint32_t kInitState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Pads the last partial block (nTail < 64 bytes at pTail) and hashes it: a 0x80 byte, zeros up to 56 mod
// 64, then the message length in bits as a little-endian 64-bit value.
void FinishBlocks(uint32_t state[4], const uint8_t* pTail, size_t nTail, uint64_t nTotal)
{
    // Zero-initialised, so the zero fill between the 0x80 byte and the length is already in place.
    uint8_t pad[128] = {};
    if (nTail != 0)
        memcpy(pad, pTail, nTail);
    pad[nTail] = 0x80;
    // With nTail 55, the 0x80 byte lands at 55 and the length at 56..63, so one block is enough.
    // With nTail 56, the 0x80 byte at 56 leaves no room for the 8-byte length, so a second block
    // is hashed with the length at 120..127.
    size_t nPadLen = nTail < 56 ? 64 : 128;
    // The bit count wraps modulo 2^64, which matches the 64-bit length field.
    uint64_t nBits = nTotal * 8;
    for (int i = 0; i < 8; ++i)
        pad[nPadLen - 8 + i] = static_cast<uint8_t>(nBits >> (8 * i));
    Transform(state, pad);
    if (nPadLen == 128)
        Transform(state, pad + 64);
}

// Two digits per byte value, so that rendering is one table read and one two-byte copy per byte: the
// signature's log record renders its digest for every packet sent, even when the record is filtered out.
struct CHexTable {
    // Each entry holds two characters and no terminator; RenderHex writes the terminator itself.
    char sz[256][2];
    // The constexpr constructor lets both tables be filled at compile time.
    constexpr explicit CHexTable(const char* pDigits) : sz{}
    {
        for (int i = 0; i < 256; ++i) {
            sz[i][0] = pDigits[i >> 4];
            sz[i][1] = pDigits[i & 0x0F];
        }
    }
};
constexpr CHexTable kLowerHex("0123456789abcdef");
constexpr CHexTable kUpperHex("0123456789ABCDEF");

const char* RenderHex(char* pszBuf, const uint8_t* p, size_t nCount, const CHexTable& table)
{
    // A null pointer renders as an empty string.
    if (p == nullptr)
        nCount = 0;
    // The cap keeps the text inside the buffer: 2 × 2047 digits plus the terminator is 4095 bytes.
    if (nCount > HEX_MAX_BYTES)
        nCount = HEX_MAX_BYTES;
    for (size_t i = 0; i < nCount; ++i)
        memcpy(pszBuf + 2 * i, table.sz[p[i]], 2);
    pszBuf[2 * nCount] = '\0';
    return pszBuf;
}
} // namespace

CMd5::CMd5() : m_dwState{kInitState[0], kInitState[1], kInitState[2], kInitState[3]}, m_nTotal(0), m_byBlock{} {}

void CMd5::Update(const void* pData, size_t nLen)
{
    if (nLen == 0)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    // Every full block is hashed as soon as it completes, so the total modulo 64 is exactly the
    // number of bytes waiting in m_byBlock.
    size_t nHave = static_cast<size_t>(m_nTotal % 64);
    m_nTotal += nLen;
    if (nHave != 0) {
        // With 60 bytes held and nLen 10, 4 bytes complete the block, it is hashed, and the loop
        // below leaves 6 bytes to copy to the start of m_byBlock.
        size_t nTake = 64 - nHave < nLen ? 64 - nHave : nLen;
        memcpy(m_byBlock + nHave, p, nTake);
        p += nTake;
        nLen -= nTake;
        // The held block is still short of 64 bytes and all input has been taken.
        if (nHave + nTake < 64)
            return;
        Transform(m_dwState, m_byBlock);
    }
    // Whole blocks are hashed from the caller's memory without a copy.
    for (; nLen >= 64; nLen -= 64, p += 64)
        Transform(m_dwState, p);
    if (nLen != 0)
        memcpy(m_byBlock, p, nLen);
}

void CMd5::Final(uint8_t* pOut)
{
    // The state is not reset here; the digest is the four state words written in little-endian
    // order.
    FinishBlocks(m_dwState, m_byBlock, static_cast<size_t>(m_nTotal % 64), m_nTotal);
    for (int i = 0; i < 4; ++i)
        StoreLe32(pOut + 4 * i, m_dwState[i]);
}

void Md5Digest(uint8_t* pOut, const void* pData, size_t nLen)
{
    // One-shot path without the context's block copy: signatures are short and built for every packet.
    uint32_t state[4] = {kInitState[0], kInitState[1], kInitState[2], kInitState[3]};
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    // nLen stays the full length for the padding's bit count, while nLeft counts down the unhashed
    // bytes.
    size_t nLeft = nLen;
    for (; nLeft >= 64; nLeft -= 64, p += 64)
        Transform(state, p);
    FinishBlocks(state, p, nLeft, nLen);
    for (int i = 0; i < 4; ++i)
        StoreLe32(pOut + 4 * i, state[i]);
}

const char* Md5HexLower(const void* pBytes, size_t nCount)
{
    // Each routine has its own buffer, so one text from each can be held at the same time.
    static char s_szText[HEX_TEXT_BUF_LEN];
    return RenderHex(s_szText, static_cast<const uint8_t*>(pBytes), nCount, kLowerHex);
}

const char* HexDumpUpper(const void* pBytes, size_t nStart, size_t nCount)
{
    static char s_szText[HEX_TEXT_BUF_LEN];
    // nStart is added only to a non-null pointer; a null pBytes renders as an empty string.
    const uint8_t* p = pBytes != nullptr ? static_cast<const uint8_t*>(pBytes) + nStart : nullptr;
    return RenderHex(s_szText, p, nCount, kUpperHex);
}
