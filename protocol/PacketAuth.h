#pragma once

#include "protocol/plexa_basic_pkg.h"

#include <cstddef>
#include <cstdint>

// The arithmetic of packet authentication, without state and without log records: the signature text and
// section, the login magic string and the scrambling of received bodies. CDetectServer (DetectServer.h)
// builds on these with its magic state and log records; the test server uses them to play the other side.

// Shared keys of the service: their characters are part of the protocol.
constexpr char SIGNATURE_KEY[] = "hjwqeru@#@7pmvbzta"; // 18 characters
constexpr char MAGIC_KEY[] = "pLx*rt4826g&^19k53";     // 18 characters; bytes 18 and 19 of MagicStr are 0

// Clock divisors of the login magic string, tried in this order, and their bits in m_nMagicFlag.
constexpr int MAGIC_DIVISOR_FIRST = 100;
constexpr int MAGIC_DIVISOR_SECOND = 1000;
constexpr int MAGIC_DIVISOR_THIRD = 10000;
constexpr uint32_t MAGIC_FLAG_FIRST = 1;
constexpr uint32_t MAGIC_FLAG_SECOND = 2;
constexpr uint32_t MAGIC_FLAG_THIRD = 4;
constexpr int MAGIC_TRY_EXHAUSTED = -1;

// Room for "%u-%u-" and the key with the terminator: 10 + 1 + 10 + 1 + 18 + 1 = 41.
constexpr size_t SIGNATURE_TEXT_BUF_LEN = 48;

// Writes the signature text "<cmd>-<seq>-<SIGNATURE_KEY>" (unsigned decimal, no sign, no leading zeros),
// terminated, into szOut and returns its length without the terminator. No allocation.
size_t FormatSignatureText(char (&szOut)[SIGNATURE_TEXT_BUF_LEN], uint32_t dwCmd, uint32_t dwSeq);

// Fills a 19-byte signature section for CBasicPkg::SetSignature: type 2, the length 16 in HOST order (as
// SetSignature expects; it converts it), and the MD5 of the signature text of dwCmd and dwSeq.
void FillSignatureSection(uint8_t (&section)[SIGNATURE_SECTION_LEN], uint32_t dwCmd, uint32_t dwSeq);

// Writes the 20-byte login magic string for the clock value dwQ (= seconds since 1970 / divisor): the
// magic key with two zero bytes, XORed with dwQ as five little-endian 32-bit words.
void FillMagicStr(uint8_t* pOut, uint32_t dwQ);

// The clock value dwQ of a magic string made by FillMagicStr (the server's view of a login request).
uint32_t MagicStrValue(const uint8_t* pMagic);

// XORs each whole group of four bytes from the start of the body with dwXor as a little-endian 32-bit word
// (byte 4k + j with bits 8j..8j+7); the last nLen % 4 bytes stay as they are. Its own inverse, so the same
// call scrambles a body on the server's side. In place, no allocation.
void XorBodyWith(uint8_t* pBody, size_t nLen, uint32_t dwXor);
