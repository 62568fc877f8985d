#include "platform/TextCodec.h"

#include <cerrno>
#include <iconv.h>

namespace {
class CConverter {
public:
    CConverter(const char* pszTo, const char* pszFrom, std::string_view strBad)
        : m_cd(iconv_open(pszTo, pszFrom)), m_strBad(strBad)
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
            // EILSEQ or EINVAL (a sequence cut at the end): mark one bad byte and resynchronise after it.
            strOut.append(m_strBad);
            ++pIn;
            --nInLeft;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        return strOut;
    }

private:
    iconv_t m_cd;
    std::string_view m_strBad;
};
} // namespace

std::string GbkToUtf8(std::string_view strGbk)
{
    static CConverter converter("UTF-8", "GBK", "\xEF\xBF\xBD");
    return converter.Convert(strGbk);
}

std::string Utf8ToGbk(std::string_view strUtf8)
{
    static CConverter converter("GBK", "UTF-8", "?");
    return converter.Convert(strUtf8);
}
