#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Texts as log records may show them. The log is UTF-8, one record a line.

// A text in the service's code page (GBK: user names, warning texts, the server's error text) as UTF-8.
// Empty when nLevel is not written, so that a filtered-out record costs no conversion.
std::string GbkForLog(int nLevel, std::string_view strGbk);

// The password digest logs in as well as the password does: records show only whether there is one.
const char* DigestForLog(std::string_view strPassMd5);

// Copies strText into pOut (nCapacity bytes) with every byte below 0x20 and DEL written as an escape: \r, \n,
// \t, or \xHH; a backslash is doubled, so a literal "\n" in the text reads "\\n" and never passes for an
// escaped newline. A text from the network can then neither start a forged record nor send the reader's
// terminal an escape sequence. Stops before an escape that would not fit whole; returns the bytes written.
size_t EscapeControls(std::string_view strText, char* pOut, size_t nCapacity);
