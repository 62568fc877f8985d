#include "platform/SafeFileName.h"

#include "platform/Fnv1a.h"
#include <cstdint>
#include <cstdio>

namespace {
constexpr size_t MAX_SAFE_NAME = 180;
constexpr size_t HASHED_PREFIX = 150;

bool KeptAsIs(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

std::string MakeSafeFileName(std::string_view strName)
{
    // A lone '%' is never produced for a non-empty name.
    if (strName.empty())
        return "%";
    std::string strSafe;
    strSafe.reserve(strName.size());
    for (unsigned char c : strName) {
        if (KeptAsIs(c)) {
            strSafe += static_cast<char>(c);
        } else {
            char szHex[4];
            std::snprintf(szHex, sizeof(szHex), "%%%02X", c);
            strSafe += szHex;
        }
    }
    if (strSafe.size() <= MAX_SAFE_NAME)
        return strSafe;
    // '~' never appears in a short name, so a shortened name cannot equal one.
    char szHash[24];
    std::snprintf(szHash, sizeof(szHash), "~%016llx", static_cast<unsigned long long>(Fnv1a64(strName)));
    strSafe.resize(HASHED_PREFIX);
    return strSafe + szHash;
}
