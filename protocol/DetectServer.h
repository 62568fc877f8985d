#pragma once

#include "protocol/PacketAuth.h"
#include "protocol/plexa_basic_pkg.h"

#include <cstddef>
#include <cstdint>

// The client's link to the monitoring servers. This part holds the packet-authentication state of a login:
// which clock divisors were tried, and the value q of the latest login magic string, with which the
// server scrambles every body it sends back.
class CDetectServer {
public:
    uint32_t m_dwMagicXor = 0;             // q of the latest MagicStr; 0 until one is built
    int m_nMagicTry = MAGIC_TRY_EXHAUSTED; // divisor in use: 100, 1000, 10000, or -1 when all are used
    uint32_t m_nMagicFlag = 0;             // MAGIC_FLAG_* bits of the divisors used; 0 starts again at 100

    // Picks the next unused divisor (100, then 1000, then 10000), marks it in m_nMagicFlag and stores it in
    // m_nMagicTry; -1 when all three are used (the login request is then not sent).
    void NextMagicTry();

    // Builds the 20-byte login magic string into pOut from the current time t (CurrentTime()) and
    // q = t / nDivisor, stores q in m_dwMagicXor and in dwQ, and logs "MagicStr info" at TRACE. Returns 1;
    // returns 0 and changes nothing when nDivisor is not positive.
    int MakeMagicStr(uint8_t* pOut, int nDivisor, uint32_t& dwQ);

    // Unscrambles a received body of nLen bytes in place with m_dwMagicXor; its last nLen % 4 bytes are
    // not scrambled and stay as they are. Call it after the body's length check, before reading it.
    void XorBody(uint8_t* pBody, size_t nLen) const;

    // Signs an outgoing packet right after pkg.MakeHeader: fills the caller's 19-byte section from the
    // packet's cmd and seq, hands it to pkg.SetSignature (so the section must outlive pkg's MakePkg) and
    // logs "signature info" at TRACE.
    static void MakeSignature(CBasicPkg& pkg, uint8_t (&section)[SIGNATURE_SECTION_LEN]);
};
