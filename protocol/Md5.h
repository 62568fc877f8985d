#pragma once

#include <cstddef>
#include <cstdint>

// MD5 (RFC 1321), written here so that the program depends on nothing for its digests. MD5 is what the
// service uses for signatures and password digests; it is not used here for anything that needs collision
// resistance.

constexpr size_t MD5_DIGEST_LEN = 16;
// Each hex routine renders into its own static buffer of this size, terminator included.
constexpr size_t HEX_TEXT_BUF_LEN = 4096;
// At most this many bytes are rendered per call (two digits each, then the terminator).
constexpr size_t HEX_MAX_BYTES = (HEX_TEXT_BUF_LEN - 1) / 2; // 2047

// Incremental MD5 for data that arrives in pieces. No allocation.
class CMd5 {
public:
    CMd5();
    void Update(const void* pData, size_t nLen);
    // Writes the 16-byte digest to pOut. The object is spent afterwards; construct a new one to start over.
    void Final(uint8_t* pOut);

private:
    uint32_t m_dwState[4];
    uint64_t m_nTotal; // bytes hashed so far
    uint8_t m_byBlock[64];
};

// Writes the 16-byte MD5 of the nLen bytes at pData into pOut (MD5_DIGEST_LEN bytes).
void Md5Digest(uint8_t* pOut, const void* pData, size_t nLen);

// Renders nCount bytes as lower-case hexadecimal, two digits per byte, and returns the text in a static
// 4,096-byte buffer that stays valid until the next call of Md5HexLower. Beyond HEX_MAX_BYTES input bytes
// rendering stops early; the text is always terminated. Not reentrant.
const char* Md5HexLower(const void* pBytes, size_t nCount);

// Renders the bytes from index nStart to nStart + nCount - 1 of pBytes as upper-case hexadecimal, for log
// records, into its own static buffer (valid until the next call of HexDumpUpper). The caller guarantees
// that those bytes exist. Same early stop and termination as Md5HexLower. Not reentrant.
const char* HexDumpUpper(const void* pBytes, size_t nStart, size_t nCount);
