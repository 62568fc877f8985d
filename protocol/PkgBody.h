#pragma once

#include "protocol/plexa_basic_pkg.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Field helpers for the command bodies whose offsets plexa_basic_pkg.h names. None of them reads or writes
// outside the field it is given, and none allocates.

// Copies strText into a zero-padded text field of nFieldLen bytes, keeping at least one terminating zero:
// at most nFieldLen - 1 bytes are copied, so a user name longer than 31 bytes is cut at 31 in its 32-byte
// field. Returns the number of bytes copied.
size_t CopyTextField(uint8_t* pField, size_t nFieldLen, std::string_view strText);

// Room for the dotted text of an IPv4 address, terminator included.
constexpr size_t SRV_IP_TEXT_LEN = 16;

// Renders the login response's srvip, read as a big-endian 32-bit value at DETECT_RSP_OFF_SRVIP, as dotted
// text "%d.%d.%d.%d" least significant byte first: the bytes 01 00 00 0A give "10.0.0.1".
void FormatSrvIp(uint32_t dwSrvIp, char (&szOut)[SRV_IP_TEXT_LEN]);

// Copies the warning text of a 512-byte text field (WARN_INFO_OFF_TEXT or PUSH_WARN_OFF_TEXT) into
// szOut as a C string: up to its first zero byte, or all 512 bytes when the field holds none (the text is
// then cut at the field's end rather than read past it). Returns the text's length in bytes.
size_t CopyWarnText(const uint8_t* pField, char (&szOut)[WARN_TEXT_LEN + 1]);
