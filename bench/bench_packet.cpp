// The packet path against its baselines: building the signed requests, parsing and unscrambling a warning,
// next to a memcpy of the same datagram and one MD5 of a signature text. The log is not bound, so every
// log call costs its mask test, as with the default level.
#include "protocol/ByteOrder.h"
#include "protocol/DetectServer.h"
#include "protocol/Md5.h"
#include "protocol/PacketAuth.h"
#include "protocol/PkgBody.h"
#include "protocol/plexa_basic_pkg.h"

#include <benchmark/benchmark.h>
#include <cstring>

namespace {
// Each round builds a complete CMD_DETECT_SERVER datagram from nothing: header, signature section,
// a body with the magic string, user name and password hash, an empty TLV part, and then MakePkg
// joins them into out.
void BM_BuildLoginRequest(benchmark::State& state)
{
    CDetectServer ds;
    const char* pszPassMd5 = "5ebe2294ecd0e0f08eab7690d2a6ee69";
    uint8_t out[PKG_SEND_BUF_LEN];
    for (auto _ : state) {
        CBasicPkg pkg;
        pkg.Clear();
        uint8_t header[PKG_HEADER_LEN];
        pkg.MakeHeader(header, CMD_DETECT_SERVER);
        uint8_t signature[SIGNATURE_SECTION_LEN];
        CDetectServer::MakeSignature(pkg, signature);
        uint8_t body[DETECT_REQ_BODY_LEN] = {};
        // Clearing the flag before NextMagicTry means every round starts the magic step from the
        // same flag value, so each round does the same work.
        ds.m_nMagicFlag = 0;
        ds.NextMagicTry();
        uint32_t dwQ = 0;
        ds.MakeMagicStr(body + DETECT_REQ_OFF_MAGIC, ds.m_nMagicTry, dwQ);
        CopyTextField(body + DETECT_REQ_OFF_USER, DETECT_REQ_USER_LEN, "alice");
        CopyTextField(body + DETECT_REQ_OFF_PASS, DETECT_REQ_PASS_LEN, pszPassMd5);
        pkg.SetBody(body, sizeof(body));
        pkg.SetTlv(nullptr, 0);
        // nLen goes in as the room in out and comes back as the built length, so it has to be
        // reset to the buffer size every round.
        int nLen = sizeof(out);
        // Keeping MakePkg's result and clobbering memory stops the compiler from dropping the
        // build or its writes into out.
        benchmark::DoNotOptimize(pkg.MakePkg(out, nLen, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildLoginRequest);

// The keepalive has the same frame as the login request, with a CMD_HELLO body of fixed big-endian
// fields in place of the magic string and text fields.
void BM_BuildKeepalive(benchmark::State& state)
{
    uint8_t out[PKG_SEND_BUF_LEN];
    for (auto _ : state) {
        CBasicPkg pkg;
        pkg.Clear();
        uint8_t header[PKG_HEADER_LEN];
        pkg.MakeHeader(header, CMD_HELLO);
        uint8_t signature[SIGNATURE_SECTION_LEN];
        CDetectServer::MakeSignature(pkg, signature);
        uint8_t body[HELLO_REQ_BODY_LEN] = {};
        WriteBe16(body + HELLO_REQ_OFF_HELLO_MS, 37);
        WriteBe32(body + HELLO_REQ_OFF_RAND_CHECK, 0xA1B2C3D4);
        WriteBe32(body + HELLO_REQ_OFF_REQIDX, 0x11);
        WriteBe32(body + HELLO_REQ_OFF_MASTER_UID, 0x22);
        WriteBe32(body + HELLO_REQ_OFF_UID, 0x33);
        pkg.SetBody(body, sizeof(body));
        pkg.SetTlv(nullptr, 0);
        int nLen = sizeof(out);
        benchmark::DoNotOptimize(pkg.MakePkg(out, nLen, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildKeepalive);

// A CMD_WARN_INFO datagram as it arrives: 88 + 525 + 1 + 1 = 615 bytes, body scrambled.
struct CWarnDatagram {
    uint8_t buf[PKG_RECV_BUF_LEN];
    int nLen = 0;
    // The key that scrambles the body; the parse benchmark hands the same value to its client as
    // m_dwMagicXor.
    uint32_t dwQ = 17000000;

    // Built once, outside any timing, so each benchmark starts from the same bytes.
    CWarnDatagram()
    {
        CBasicPkg pkg;
        uint8_t header[PKG_HEADER_LEN], signature[SIGNATURE_SECTION_LEN];
        pkg.MakeHeader(header, CMD_WARN_INFO);
        CDetectServer::MakeSignature(pkg, signature);
        uint8_t body[WARN_INFO_BODY_LEN] = {};
        WriteBe32(body + WARN_INFO_OFF_SEQ, pkg.m_dwSeq);
        WriteBe32(body + WARN_INFO_OFF_TIME, 1700000123);
        WriteBe32(body + WARN_INFO_OFF_ID, 1234);
        memset(body + WARN_INFO_OFF_TEXT, 'w', 300);
        // The body is scrambled before SetBody, so the datagram carries it the way one arrives
        // from the server.
        XorBodyWith(body, sizeof(body), dwQ);
        pkg.SetBody(body, sizeof(body));
        nLen = sizeof(buf);
        pkg.MakePkg(buf, nLen, 0);
    }
};

void BM_ParseUnscrambleWarning(benchmark::State& state)
{
    CWarnDatagram dgram;
    CDetectServer ds;
    ds.m_dwMagicXor = dgram.dwQ;
    for (auto _ : state) {
        CBasicPkg pkg;
        pkg.Clear();
        // The parsed body pointer lies inside dgram.buf, so XorBody below changes the stored
        // datagram itself between rounds.
        int nResult = pkg.ParsePkg(dgram.buf, static_cast<uint32_t>(dgram.nLen));
        // Unscrambling in place twice a round would be free to fold away; once per round flips the body
        // back and forth, which is the same work.
        ds.XorBody(pkg.m_pRecvBody, pkg.m_wRecvBodyLen);
        benchmark::DoNotOptimize(nResult);
        benchmark::ClobberMemory();
    }
    // Counting all 615 bytes of the datagram each round gives a rate that can be set beside the
    // memcpy baseline.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dgram.nLen);
}
BENCHMARK(BM_ParseUnscrambleWarning);

void BM_MemcpyWarningDatagram(benchmark::State& state)
{
    CWarnDatagram dgram;
    uint8_t dst[PKG_RECV_BUF_LEN];
    auto nLen = static_cast<size_t>(dgram.nLen);
    for (auto _ : state) {
        // Marking the source as used before each copy keeps the compiler from treating the copy as
        // known and moving it out of the loop.
        benchmark::DoNotOptimize(dgram.buf);
        memcpy(dst, dgram.buf, nLen);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dgram.nLen);
}
BENCHMARK(BM_MemcpyWarningDatagram);

// The text is formatted once, outside the loop, so only the MD5 digest of it is timed.
void BM_Md5SignatureText(benchmark::State& state)
{
    char szText[SIGNATURE_TEXT_BUF_LEN];
    size_t nLen = FormatSignatureText(szText, CMD_HELLO, 12345);
    uint8_t digest[MD5_DIGEST_LEN];
    for (auto _ : state) {
        benchmark::DoNotOptimize(szText);
        Md5Digest(digest, szText, nLen);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_Md5SignatureText);
} // namespace
