#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One warning as the history keeps it. The texts are GBK bytes, exactly as the server sent them, so that
// history files move unchanged between the clients of the service; they become UTF-8 only on the screen.
class CWarnInfo {
public:
    uint32_t m_dwWarnId = 0;   // two records are the same warning when their ids are equal
    uint32_t m_dwWarnTime = 0; // the server's time of the warning, seconds since 1970 UTC
    std::string m_strWarnInfo; // the display text built by CWarnHistory::FormatWarnInfo, not the raw text
    int32_t m_bRead = 0;       // 0 unread, anything else read; the store writes only 0 and 1

    // Appends the record in the history file's layout: id, time (both unsigned 32-bit little-endian),
    // the display text as a length-prefixed string, the read flag (32-bit little-endian).
    void Serialize(std::string& strOut) const;

    // Reads one record from the front of bytes and advances bytes past it. Returns nullptr, or a short
    // ASCII text saying why the bytes do not hold a whole record; bytes then stay where the record began
    // and the record is left as it was. Never reads past the end of bytes.
    const char* Deserialize(std::string_view& bytes);
};

// The history file's string encoding (length prefix, then the bytes; no terminator):
//   n < 255            one byte n
//   255 <= n < 0xFFFE  0xFF, then n as 16-bit
//   n >= 0xFFFE        0xFF, 0xFFFF as 16-bit, then n as 32-bit
// Other clients of the service may also write the wide form: 0xFF, 0xFFFE as 16-bit, a second length in the
// encoding above counting UTF-16 units, then that many UTF-16LE units. This client never writes it.
void AppendHistoryString(std::string& strOut, std::string_view strBytes);

// Reads one encoded string from the front of bytes into strOut (a wide string is converted to GBK) and
// advances bytes past it. Returns nullptr, or a short ASCII text saying why it cannot: the bytes end inside
// the prefix, or the declared length is larger than the bytes left. In that case nothing is allocated for
// the declared length and bytes is left as it was.
const char* ReadHistoryString(std::string_view& bytes, std::string& strOut);

// Little-endian 32-bit fields of the history file.
void AppendU32(std::string& strOut, uint32_t dwValue);
// Returns false (bytes unchanged) when fewer than four bytes are left.
bool ReadU32(std::string_view& bytes, uint32_t& dwValue);
