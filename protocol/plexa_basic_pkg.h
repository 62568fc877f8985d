#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// One UDP datagram carries exactly one packet:
//   "[" | 68-byte header | signature section (type, 16-bit length S, S bytes) | body | TLV section | "]"
// Every integer is big-endian except the login response's srvip (see DETECT_RSP_OFF_SRVIP). Offsets below
// count from the start marker unless their name says otherwise.

// Framing.
constexpr uint8_t PKG_START_MARKER = 0x5B; // '['
constexpr uint8_t PKG_END_MARKER = 0x5D;   // ']'
constexpr size_t PKG_HEADER_OFFSET = 1;
constexpr size_t PKG_HEADER_LEN = 68;
constexpr size_t PKG_SIGNATURE_OFFSET = 69;      // signature section: type byte
constexpr size_t PKG_SIGNATURE_LEN_OFFSET = 70;  // signature section: 16-bit length S
constexpr size_t PKG_SIGNATURE_DATA_OFFSET = 72; // signature section: S data bytes
constexpr size_t PKG_BASIC_LEN_WITHOUT_SIG = 72; // basiclen = S + 72
constexpr size_t PKG_MIN_LEN_WITHOUT_SIG = 74;   // empty body, TLV section of one zero byte
constexpr uint32_t PKG_MAX_RECV_LEN = 4096;      // longer datagrams are refused by ParsePkg
constexpr int PKG_MAKE_OVERHEAD = 90;            // MakePkg's capacity rule: 90 + S + body + TLV

// Header fields, as offsets inside the 68-byte header (add PKG_HEADER_OFFSET for the packet offset).
constexpr size_t HDR_OFF_CMD = 0;
constexpr size_t HDR_OFF_SEQ = 4;
constexpr size_t HDR_OFF_PKGLEN = 8;
constexpr size_t HDR_OFF_TOBODYLEN = 10;
constexpr size_t HDR_OFF_RET = 12;
constexpr size_t HDR_OFF_ONE = 14; // 16-bit field that every request carries as 1; never read on receipt

// The signature section as the client sends it.
constexpr uint8_t SIGNATURE_TYPE = 2;
constexpr uint16_t SIGNATURE_LEN = 16;                                      // S: an MD5 digest
constexpr size_t SIGNATURE_SECTION_LEN = 3 + SIGNATURE_LEN;                 // 19
constexpr size_t PKG_BASIC_LEN = PKG_BASIC_LEN_WITHOUT_SIG + SIGNATURE_LEN; // 88

// Commands (the same number serves both directions).
constexpr uint32_t CMD_DETECT_SERVER = 400; // login request / login response
constexpr uint32_t CMD_HELLO = 401;         // keepalive / keepalive response
constexpr uint32_t CMD_WARN_INFO = 402;     // warning to acknowledge / its acknowledgement
constexpr uint32_t CMD_PUSH_WARN = 403;     // warning without acknowledgement

// Result codes in a response's header; the client interprets them only for CMD_DETECT_SERVER.
constexpr uint8_t RET_OK = 0;
constexpr uint8_t RET_USER_PASS = 18;   // wrong user name or password
constexpr uint8_t RET_MAGIC_CHECK = 29; // login magic string refused: client clock check, retry coarser

// TLV entries: 2-byte type, 2-byte value length L, L bytes. The only type the client reads:
constexpr uint16_t TLV_ERROR_MSG = 5; // text of a failed response's error
constexpr size_t TLV_ENTRY_HEAD_LEN = 4;

// Results of ParsePkg.
constexpr int PKG_PARSE_OK = 0;
constexpr int PKG_PARSE_BAD_FRAME = 2; // framing, length or signature bounds
constexpr int PKG_PARSE_BAD_TLV = 5;

// Buffers of the packet path (bytes).
constexpr size_t PKG_SEND_BUF_LEN = 1024; // login request, keepalive
constexpr size_t PKG_ACK_BUF_LEN = 512;   // acknowledgement of a warning
constexpr size_t PKG_RECV_BUF_LEN = 1024; // one received datagram

// Login request (CMD_DETECT_SERVER, client -> server). Whole body zero before the fields are written.
constexpr size_t DETECT_REQ_BODY_LEN = 92;
constexpr size_t DETECT_REQ_OFF_USER = 0;
constexpr size_t DETECT_REQ_USER_LEN = 32; // zero-padded; at most 31 name bytes (longer names are cut)
constexpr size_t DETECT_REQ_OFF_PASS = 32;
constexpr size_t DETECT_REQ_PASS_LEN = 40; // 32 lower-case hex digits, zero-padded
constexpr size_t DETECT_REQ_OFF_MAGIC = 72;
constexpr size_t MAGIC_STR_LEN = 20;
constexpr size_t DETECT_REQ_PKG_LEN = 182;
constexpr size_t DETECT_REQ_TOBODYLEN = 180;

// Login response (CMD_DETECT_SERVER, server -> client), unscrambled form.
constexpr size_t DETECT_RSP_BODY_LEN = 59;
constexpr size_t DETECT_RSP_OFF_UID = 0;
constexpr size_t DETECT_RSP_OFF_MASTER_UID = 4;
// The one field in reverse order: read big-endian, its least significant byte is the first octet of the
// dotted address, so 10.0.0.1 travels as the bytes 01 00 00 0A (see FormatSrvIp).
constexpr size_t DETECT_RSP_OFF_SRVIP = 8;
constexpr size_t DETECT_RSP_OFF_PORT = 12; // 16-bit
constexpr size_t DETECT_RSP_OFF_REQIDX = 14;
constexpr size_t DETECT_RSP_OFF_FLAG = 18; // 1: accepted here; else redirect to srvip:port
constexpr size_t DETECT_RSP_OFF_SEQ = 19;  // copy of the header's seq
constexpr size_t DETECT_RSP_OFF_RAND_CHECK = 23;

// Keepalive (CMD_HELLO, client -> server).
constexpr size_t HELLO_REQ_BODY_LEN = 34;
constexpr size_t HELLO_REQ_OFF_HELLO_MS = 0; // 16-bit response time of the last answered keepalive
constexpr size_t HELLO_REQ_OFF_RAND_CHECK = 2;
constexpr size_t HELLO_REQ_OFF_REQIDX = 6;
constexpr size_t HELLO_REQ_OFF_MASTER_UID = 10;
constexpr size_t HELLO_REQ_OFF_UID = 14; // then 16 zero bytes
constexpr size_t HELLO_REQ_PKG_LEN = 124;
constexpr size_t HELLO_REQ_TOBODYLEN = 122;

// Keepalive response (CMD_HELLO, server -> client), unscrambled form.
constexpr size_t HELLO_RSP_BODY_LEN = 48;
constexpr size_t HELLO_RSP_OFF_LAST_RECV = 0;
constexpr size_t HELLO_RSP_OFF_RAND = 4;
constexpr size_t HELLO_RSP_OFF_SEQ = 8; // copy of the header's seq
constexpr size_t HELLO_RSP_OFF_NOTIFY_COUNT = 12;

// Warning texts: a zero-terminated byte string in a fixed field (see CopyWarnText).
constexpr size_t WARN_TEXT_LEN = 512;

// Acknowledged warning (CMD_WARN_INFO, server -> client), unscrambled form.
constexpr size_t WARN_INFO_BODY_LEN = 525;
constexpr size_t WARN_INFO_OFF_SEQ = 0; // copy of the header's seq
constexpr size_t WARN_INFO_OFF_TIME = 4;
constexpr size_t WARN_INFO_OFF_ID = 8;
constexpr size_t WARN_INFO_OFF_TRY_TIMES = 12; // 8-bit
constexpr size_t WARN_INFO_OFF_TEXT = 13;

// Pushed warning (CMD_PUSH_WARN, server -> client), unscrambled form.
constexpr size_t PUSH_WARN_BODY_LEN = 524;
constexpr size_t PUSH_WARN_OFF_SEQ = 0; // copy of the header's seq
constexpr size_t PUSH_WARN_OFF_TIME = 4;
constexpr size_t PUSH_WARN_OFF_ID = 8;
constexpr size_t PUSH_WARN_OFF_TEXT = 12;

// Acknowledgement (CMD_WARN_INFO, client -> server).
constexpr size_t WARN_ACK_BODY_LEN = 56;
constexpr size_t WARN_ACK_OFF_SEQ = 0; // the acknowledgement's own seq
constexpr size_t WARN_ACK_OFF_TIME = 4;
constexpr size_t WARN_ACK_OFF_ID = 8;
constexpr size_t WARN_ACK_OFF_MASTER_UID = 12;
constexpr size_t WARN_ACK_OFF_UID = 16;
constexpr size_t WARN_ACK_OFF_REQIDX = 20; // then 32 zero bytes
constexpr size_t WARN_ACK_PKG_LEN = 146;
constexpr size_t WARN_ACK_TOBODYLEN = 144;

// One TLV entry found by CBasicPkg::FindTlv. pValue points into the caller's section.
struct CTlvEntry {
    uint16_t wType = 0;
    uint16_t wLen = 0; // bytes of value
    uint8_t* pValue = nullptr;
};

// One packet in progress, in either direction. It owns no memory: every pointer refers to the caller's
// header, signature, body, TLV or datagram buffer, which must outlive the object's use. Nothing here
// allocates. Failures are logged as "plexa_basic_pkg" records and reported by the result.
class CBasicPkg {
public:
    // Set by ParsePkg: the received datagram (the header, signature, body and TLV pointers point into it).
    uint8_t* m_pRecvPkg;
    uint32_t m_dwRecvLen;
    // Building: the caller's 68-byte header. Parsing: packet offset 1.
    uint8_t* m_pHeader;
    uint8_t* m_pRecvSignature;   // received signature section (type byte), never verified
    const uint8_t* m_pSignature; // outgoing 19-byte signature section
    uint16_t m_wSignatureLen;    // its S (the length field's host value before conversion)
    uint8_t* m_pRecvBody;        // received body; nullptr when empty
    uint16_t m_wRecvBodyLen;
    const uint8_t* m_pBody; // outgoing body
    uint16_t m_wBodyLen;
    uint8_t* m_pRecvTlv; // received TLV section, tlvnum byte first
    uint16_t m_wRecvTlvLen;
    const uint8_t* m_pTlv; // outgoing TLV section
    uint16_t m_wTlvLen;
    uint32_t m_dwCmd; // host order
    uint32_t m_dwSeq; // host order
    uint8_t m_byRet;

    // Every member zero, as Clear leaves it.
    CBasicPkg() { Clear(); }

    // Sets every member to zero. Senders and receivers call it first.
    void Clear();

    // Zeroes the caller's header, writes dwCmd, the 1 at header offset 14 and the next process-wide
    // sequence number, and remembers header, cmd and seq. The sequence number is never 0.
    void MakeHeader(std::span<uint8_t, PKG_HEADER_LEN> header, uint32_t dwCmd);

    // Remembers the caller's 19-byte signature section: type byte, 16-bit length S written in HOST order
    // (for example by memcpy of a uint16_t), S = 16 digest bytes. Converts the length field to network
    // order in place, so call it once per section.
    void SetSignature(std::span<uint8_t, SIGNATURE_SECTION_LEN> section);

    // Remember the outgoing body and TLV section (not copied). A sender without TLV entries passes 0: the
    // packet then carries the single byte tlvnum 0.
    void SetBody(const uint8_t* pData, uint16_t wLen);
    void SetTlv(const uint8_t* pData, uint16_t wLen);

    // Serialises the packet into pOut. On entry nLen is the capacity of pOut in bytes; it must be at least
    // 90 + S + body + TLV (a bound a little above the real size, kept because callers size buffers by
    // it), else "invalid buf len:%d < %d" is logged at ERROR. On success nLen is the packet length and the
    // result is the packet's seq (never 0); on failure the result is 0, nLen is unchanged and pOut may
    // hold a partial packet. byRet goes into header byte 12 (the client always passes 0). Fails as well,
    // logged at ERROR, when MakeHeader was not called, a set length has no data, or the packet would not
    // fit its 16-bit length field.
    uint32_t MakePkg(uint8_t* pOut, int& nLen, uint8_t byRet);

    // Validates a received datagram of dwLen bytes and fills the members. Returns PKG_PARSE_OK (also when
    // ret is not 0), PKG_PARSE_BAD_FRAME (framing, length or signature bounds) or PKG_PARSE_BAD_TLV, each
    // failure with one ERROR record. Members are meaningful only after PKG_PARSE_OK. When ret is not 0 and
    // the TLV section holds a TLV_ERROR_MSG entry whose last byte is not 0, that byte is overwritten with 0
    // in pPkg (so the text can be logged and used as a C string): hence the mutable buffer. Never reads or
    // writes outside [pPkg, pPkg + dwLen).
    int ParsePkg(uint8_t* pPkg, uint32_t dwLen);

    // 0 if the TLV section (tlvnum byte, then entries) of wLen bytes is well-formed, -1 if not: an empty
    // section, or an entry that does not fit in what is left. Bytes after the last entry are allowed.
    static int CheckTlv(const uint8_t* pSection, uint16_t wLen);

    // The first entry of type wType among the tlvnum entries of the section, or none. Walks only entries
    // that lie wholly inside the wLen bytes, so it is safe on a section that failed CheckTlv.
    static std::optional<CTlvEntry> FindTlv(uint16_t wType, uint8_t* pSection, uint16_t wLen);
};

// The process-wide sequence counter starts at a pseudo-random value in 0..32767 on first use. These two
// calls exist for tests only; the program never calls them.
// Makes the next MakeHeader take dwValue (0 follows the never-zero rule: that header gets 1).
void SetPkgSeqCounter(uint32_t dwValue);
// Makes the next MakeHeader draw a fresh pseudo-random start, as on first use.
void ForgetPkgSeqCounter();
