#pragma once

#include <cstdint>
#include <string_view>

// 64-bit FNV-1a: a cheap, stable hash for telling byte strings apart (not for security).
inline uint64_t Fnv1a64(std::string_view strText)
{
    uint64_t nHash = 0xcbf29ce484222325ULL;
    for (unsigned char c : strText) {
        nHash ^= c;
        nHash *= 0x100000001b3ULL;
    }
    return nHash;
}
