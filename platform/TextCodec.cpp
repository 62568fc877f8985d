#include "platform/TextCodec.h"

#include <cerrno>
#include <iconv.h>

namespace {
class CConverter {
public:
    // pfnBadLength: how many input bytes one unconvertible character takes, so that it is replaced once.
    CConverter(const char* pszTo, const char* pszFrom, std::string_view strBad,
               size_t (*pfnBadLength)(const char*, size_t))
        : m_cd(iconv_open(pszTo, pszFrom)), m_strBad(strBad), m_pfnBadLength(pfnBadLength)
    {
    }
    ~CConverter()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    CConverter(const CConverter&) = delete;
    CConverter& operator=(const CConverter&) = delete;

    std::string Convert(std::string_view strIn)
    {
        std::string strOut;
        if (m_cd == reinterpret_cast<iconv_t>(-1)) {
            strOut.assign(strIn);
            return strOut;
        }
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        strOut.reserve(strIn.size() * 2);
        char* pIn = const_cast<char*>(strIn.data());
        size_t nInLeft = strIn.size();
        char szChunk[256];
        while (nInLeft > 0) {
            char* pOut = szChunk;
            size_t nOutLeft = sizeof(szChunk);
            size_t nRes = iconv(m_cd, &pIn, &nInLeft, &pOut, &nOutLeft);
            strOut.append(szChunk, sizeof(szChunk) - nOutLeft);
            if (nRes != static_cast<size_t>(-1) || errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (a sequence cut at the end): mark the character and resynchronise after it.
            strOut.append(m_strBad);
            size_t nSkip = m_pfnBadLength(pIn, nInLeft);
            pIn += nSkip;
            nInLeft -= nSkip;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        return strOut;
    }

private:
    iconv_t m_cd;
    std::string_view m_strBad;
    size_t (*m_pfnBadLength)(const char*, size_t);
};

size_t OneByte(const char*, size_t) { return 1; }

// A well-formed UTF-8 character that GBK lacks (an emoji, say) is skipped whole; a malformed byte alone.
size_t Utf8CharLength(const char* p, size_t nLeft)
{
    auto lead = static_cast<unsigned char>(p[0]);
    size_t nLen = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (nLen > nLeft)
        return 1;
    for (size_t i = 1; i < nLen; ++i)
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80)
            return 1;
    return nLen;
}
} // namespace

std::string GbkToUtf8(std::string_view strGbk)
{
    static CConverter converter("UTF-8", "GBK", "\xEF\xBF\xBD", OneByte);
    return converter.Convert(strGbk);
}

std::string Utf8ToGbk(std::string_view strUtf8)
{
    static CConverter converter("GBK", "UTF-8", "?", Utf8CharLength);
    return converter.Convert(strUtf8);
}
