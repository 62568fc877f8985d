#include "ui/WarnInfo.h"

#include "platform/TextCodec.h"

namespace {
constexpr uint8_t SHORT_LIMIT = 0xFF;   // a first byte below this is the length itself
constexpr uint16_t WIDE_MARK = 0xFFFE;  // after 0xFF: a UTF-16 string follows
constexpr uint16_t LONG_MARK = 0xFFFF;  // after 0xFF: a 32-bit length follows

bool ReadU8(std::string_view& bytes, uint8_t& nValue)
{
    if (bytes.empty())
        return false;
    nValue = static_cast<uint8_t>(bytes[0]);
    bytes.remove_prefix(1);
    return true;
}

bool ReadU16(std::string_view& bytes, uint16_t& wValue)
{
    if (bytes.size() < 2)
        return false;
    wValue = static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8);
    bytes.remove_prefix(2);
    return true;
}

// The length after the first byte 0xFF has been taken and the 16-bit value is not the wide mark.
bool ReadLongLength(std::string_view& bytes, uint16_t wLength, uint64_t& nLength)
{
    if (wLength != LONG_MARK) {
        nLength = wLength;
        return true;
    }
    uint32_t dwLength = 0;
    if (!ReadU32(bytes, dwLength))
        return false;
    nLength = dwLength;
    return true;
}

void AppendUtf8(std::string& strOut, uint32_t nCode)
{
    if (nCode < 0x80) {
        strOut += static_cast<char>(nCode);
    } else if (nCode < 0x800) {
        strOut += static_cast<char>(0xC0 | nCode >> 6);
        strOut += static_cast<char>(0x80 | (nCode & 0x3F));
    } else if (nCode < 0x10000) {
        strOut += static_cast<char>(0xE0 | nCode >> 12);
        strOut += static_cast<char>(0x80 | (nCode >> 6 & 0x3F));
        strOut += static_cast<char>(0x80 | (nCode & 0x3F));
    } else {
        strOut += static_cast<char>(0xF0 | nCode >> 18);
        strOut += static_cast<char>(0x80 | (nCode >> 12 & 0x3F));
        strOut += static_cast<char>(0x80 | (nCode >> 6 & 0x3F));
        strOut += static_cast<char>(0x80 | (nCode & 0x3F));
    }
}

// UTF-16LE to UTF-8 on the way to GBK. A lone surrogate is no character: it becomes '?', what the GBK
// conversion makes of every other character it cannot hold.
std::string Utf16LeToUtf8(std::string_view strUnits)
{
    std::string strOut;
    strOut.reserve(strUnits.size() * 3 / 2);
    size_t nUnits = strUnits.size() / 2;
    auto Unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(strUnits[2 * i]) |
                                     static_cast<uint8_t>(strUnits[2 * i + 1]) << 8);
    };
    for (size_t i = 0; i < nUnits; ++i) {
        uint32_t nUnit = Unit(i);
        if (nUnit >= 0xD800 && nUnit < 0xDC00 && i + 1 < nUnits && Unit(i + 1) >= 0xDC00 && Unit(i + 1) < 0xE000) {
            AppendUtf8(strOut, 0x10000 + ((nUnit - 0xD800) << 10) + (Unit(i + 1) - 0xDC00));
            ++i;
        } else if (nUnit >= 0xD800 && nUnit < 0xE000) {
            strOut += '?';
        } else {
            AppendUtf8(strOut, nUnit);
        }
    }
    return strOut;
}
} // namespace

void AppendU32(std::string& strOut, uint32_t dwValue)
{
    for (int i = 0; i < 4; ++i)
        strOut += static_cast<char>(dwValue >> (8 * i) & 0xFF);
}

bool ReadU32(std::string_view& bytes, uint32_t& dwValue)
{
    if (bytes.size() < 4)
        return false;
    dwValue = 0;
    for (int i = 3; i >= 0; --i)
        dwValue = dwValue << 8 | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
    bytes.remove_prefix(4);
    return true;
}

void AppendHistoryString(std::string& strOut, std::string_view strBytes)
{
    size_t nLength = strBytes.size();
    if (nLength < SHORT_LIMIT) {
        strOut += static_cast<char>(nLength);
    } else if (nLength < WIDE_MARK) {
        strOut += static_cast<char>(SHORT_LIMIT);
        strOut += static_cast<char>(nLength & 0xFF);
        strOut += static_cast<char>(nLength >> 8);
    } else {
        // Texts come from 512-byte packets or from a file read whole into memory; none reaches 4 GiB.
        strOut += static_cast<char>(SHORT_LIMIT);
        strOut += "\xFF\xFF";
        AppendU32(strOut, static_cast<uint32_t>(nLength));
    }
    strOut.append(strBytes);
}

const char* ReadHistoryString(std::string_view& bytes, std::string& strOut)
{
    std::string_view rest = bytes;
    uint8_t nFirst = 0;
    if (!ReadU8(rest, nFirst))
        return "file ends inside a string length";
    uint64_t nLength = nFirst;
    bool bWide = false;
    if (nFirst == SHORT_LIMIT) {
        uint16_t wLength = 0;
        if (!ReadU16(rest, wLength))
            return "file ends inside a string length";
        if (wLength == WIDE_MARK) {
            // The second length counts UTF-16 units. A wide mark there would be meaningless, so 0xFFFE is
            // then a plain length.
            bWide = true;
            if (!ReadU8(rest, nFirst))
                return "file ends inside a string length";
            nLength = nFirst;
            if (nFirst == SHORT_LIMIT && !(ReadU16(rest, wLength) && ReadLongLength(rest, wLength, nLength)))
                return "file ends inside a string length";
        } else if (!ReadLongLength(rest, wLength, nLength)) {
            return "file ends inside a string length";
        }
    }
    // 64-bit arithmetic: twice a 32-bit unit count cannot overflow, and the check comes before any allocation.
    uint64_t nBytes = bWide ? nLength * 2 : nLength;
    if (nBytes > rest.size())
        return "string longer than the bytes left";
    std::string_view strBody = rest.substr(0, static_cast<size_t>(nBytes));
    strOut = bWide ? Utf8ToGbk(Utf16LeToUtf8(strBody)) : std::string(strBody);
    rest.remove_prefix(static_cast<size_t>(nBytes));
    bytes = rest;
    return nullptr;
}

void CWarnInfo::Serialize(std::string& strOut) const
{
    AppendU32(strOut, m_dwWarnId);
    AppendU32(strOut, m_dwWarnTime);
    AppendHistoryString(strOut, m_strWarnInfo);
    AppendU32(strOut, static_cast<uint32_t>(m_bRead));
}

const char* CWarnInfo::Deserialize(std::string_view& bytes)
{
    std::string_view rest = bytes;
    uint32_t dwId = 0;
    uint32_t dwTime = 0;
    uint32_t dwRead = 0;
    std::string strInfo;
    if (!ReadU32(rest, dwId) || !ReadU32(rest, dwTime))
        return "file ends inside a record";
    if (const char* pszCause = ReadHistoryString(rest, strInfo))
        return pszCause;
    if (!ReadU32(rest, dwRead))
        return "file ends inside a record";
    m_dwWarnId = dwId;
    m_dwWarnTime = dwTime;
    m_strWarnInfo = std::move(strInfo);
    m_bRead = static_cast<int32_t>(dwRead);
    bytes = rest;
    return nullptr;
}
