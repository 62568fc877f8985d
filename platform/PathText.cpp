/*
 * Splits configuration path text at its last '\' or '/' and turns it into a file-system path; both
 * separators count, so "a\b/c" splits as "a\b" and "c".
 */
#include "platform/PathText.h"

#include <algorithm>

namespace {
std::string_view::size_type LastSeparator(std::string_view strPath)
{
    auto it = std::find_if(strPath.rbegin(), strPath.rend(), IsPathSeparator);
    // For "a\b/c" the match is one step from rbegin, so rend() - it is 4 and the index is 3.
    return it == strPath.rend() ? std::string_view::npos : static_cast<std::string_view::size_type>(strPath.rend() - it - 1);
}
} // namespace

std::string_view AfterLastSeparator(std::string_view strPath)
{
    auto nPos = LastSeparator(strPath);
    return nPos == std::string_view::npos ? strPath : strPath.substr(nPos + 1);
}

std::string_view BeforeLastSeparator(std::string_view strPath)
{
    auto nPos = LastSeparator(strPath);
    return nPos == std::string_view::npos ? std::string_view() : strPath.substr(0, nPos);
}

std::filesystem::path ToLocalPath(std::string_view strPath)
{
    std::string strLocal(strPath);
    std::replace(strLocal.begin(), strLocal.end(), '\\', '/');
    return std::filesystem::path(strLocal);
}
