#pragma once

#include <cstdint>

// Big-endian (network order) reads and writes of the packet's integer fields at any byte offset. They go
// byte by byte, so the pointer needs no alignment, and they never allocate. The caller guarantees that the
// 2 or 4 bytes lie inside its buffer.

inline uint16_t ReadBe16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t ReadBe32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void WriteBe16(uint8_t* p, uint16_t wValue)
{
    p[0] = static_cast<uint8_t>(wValue >> 8);
    p[1] = static_cast<uint8_t>(wValue);
}

inline void WriteBe32(uint8_t* p, uint32_t dwValue)
{
    p[0] = static_cast<uint8_t>(dwValue >> 24);
    p[1] = static_cast<uint8_t>(dwValue >> 16);
    p[2] = static_cast<uint8_t>(dwValue >> 8);
    p[3] = static_cast<uint8_t>(dwValue);
}
