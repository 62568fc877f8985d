/*
 * Keeps one run environment's typed settings in a private text file. Open prepares the directory
 * and file, fixes their modes, then parses every line through Unescape and ParseInt32 into
 * m_values; the queries only look there. Each change copies m_values, edits the copy and hands it
 * to Rewrite, which serializes it with Escape and writes the file atomically. Only after a
 * successful write does the copy replace m_values. FirstSightOfDamage remembers, for the whole
 * process, which file contents were already found damaged.
 */
#include "platform/SettingsStore.h"

#include "platform/Fnv1a.h"
#include "platform/AtomicFile.h"
#include "platform/SafeFileName.h"
#include "platform/XdgDirs.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// The header is the whole content of a newly created store, and Rewrite starts every file with it.
constexpr const char* FILE_HEADER = "# vornNotify settings. One value a line: \"text <name> <value>\" or "
                                    "\"int <name> <number>\"; \\\\ \\n \\r \\t \\s \\xHH are escapes.\n";

// Length of the valid UTF-8 sequence starting at p (at most nLeft bytes), or 0 when there is none: overlong
// forms, surrogates and code points past U+10FFFF are not valid.
size_t Utf8SequenceLength(const unsigned char* p, size_t nLeft)
{
    unsigned char c = p[0];
    size_t nLen;
    uint32_t nMin;
    uint32_t nCode;
    if (c < 0x80)
        return 1;
    // The lead byte fixes the length, the smallest code point that length may carry, and the
    // payload bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9, at least 0x80, so length 2.
    if ((c & 0xE0) == 0xC0) {
        nLen = 2;
        nMin = 0x80;
        nCode = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        nLen = 3;
        nMin = 0x800;
        nCode = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        nLen = 4;
        nMin = 0x10000;
        nCode = c & 0x07;
    } else {
        // Continuation bytes 0x80..0xBF and leads 0xF8..0xFF start no sequence.
        return 0;
    }
    if (nLeft < nLen)
        return 0;
    for (size_t i = 1; i < nLen; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        nCode = (nCode << 6) | (p[i] & 0x3F);
    }
    // 0xC0 0x80 decodes to 0, below 0x80, and is rejected as overlong; leads 0xF5..0xF7 always
    // decode past 0x10FFFF.
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
        return 0;
    return nLen;
}

void AppendHexEscape(std::string& strOut, unsigned char c)
{
    static const char kHex[] = "0123456789ABCDEF";
    strOut += "\\x";
    strOut += kHex[c >> 4];
    strOut += kHex[c & 0x0F];
}

// bSpaces: escape every space (names, which end at a space); otherwise only a value's last character, which
// an editor could strip unseen.
std::string Escape(std::string_view strText, bool bSpaces)
{
    std::string strOut;
    strOut.reserve(strText.size());
    const auto* p = reinterpret_cast<const unsigned char*>(strText.data());
    size_t n = strText.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c == '\\') {
            strOut += "\\\\";
        } else if (c == '\n') {
            strOut += "\\n";
        } else if (c == '\r') {
            strOut += "\\r";
        } else if (c == '\t') {
            strOut += "\\t";
        } else if (c == ' ' && (bSpaces || i + 1 == n)) {
            strOut += "\\s";
        } else if (c < 0x20 || c == 0x7F) {
            AppendHexEscape(strOut, c);
        } else if (c >= 0x80) {
            // A valid multi-byte sequence is copied whole and skipped past; an invalid lead byte
            // alone is hex-escaped and the next byte is examined afresh.
            size_t nLen = Utf8SequenceLength(p + i, n - i);
            if (nLen == 0) {
                AppendHexEscape(strOut, c);
            } else {
                strOut.append(strText.substr(i, nLen));
                i += nLen;
                continue;
            }
        } else {
            strOut += static_cast<char>(c);
        }
        ++i;
    }
    return strOut;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool Unescape(std::string_view strText, std::string& strOut)
{
    strOut.clear();
    for (size_t i = 0; i < strText.size(); ++i) {
        char c = strText[i];
        if (c != '\\') {
            strOut += c;
            continue;
        }
        // A backslash as the last character is a broken escape.
        if (++i == strText.size())
            return false;
        switch (strText[i]) {
        case '\\':
            strOut += '\\';
            break;
        case 'n':
            strOut += '\n';
            break;
        case 'r':
            strOut += '\r';
            break;
        case 't':
            strOut += '\t';
            break;
        case 's':
            strOut += ' ';
            break;
        case 'x': {
            // With i on the 'x', both hex digits at i + 1 and i + 2 must still lie inside the
            // text.
            if (i + 2 >= strText.size())
                return false;
            int nHigh = HexDigit(strText[i + 1]);
            int nLow = HexDigit(strText[i + 2]);
            if (nHigh < 0 || nLow < 0)
                return false;
            strOut += static_cast<char>(nHigh * 16 + nLow);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

bool ParseInt32(std::string_view strText, int32_t& nOut)
{
    if (strText.empty())
        return false;
    const char* pBegin = strText.data();
    const char* pEnd = pBegin + strText.size();
    // from_chars takes no leading '+' or whitespace and reports values out of range, so
    // "2147483648" fails; the pointer check rejects trailing text such as "12a".
    auto result = std::from_chars(pBegin, pEnd, nOut);
    return result.ec == std::errc() && result.ptr == pEnd;
}

int FixMode(const std::filesystem::path& path, mode_t mode)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return errno;
    // Only the permission bits are compared, and chmod runs only when they differ.
    if ((st.st_mode & 07777) != mode && chmod(path.c_str(), mode) != 0)
        return errno;
    return 0;
}

// Every operation of the program opens the store anew; damage is worth one report per file content.
bool FirstSightOfDamage(const std::filesystem::path& path, std::string_view strContent)
{
    static std::set<std::pair<std::string, uint64_t>> s_seen;
    // The key pairs the path with a hash of the content: the same damage met again returns false,
    // a changed file reports anew.
    return s_seen.emplace(path.string(), Fnv1a64(strContent)).second;
}
} // namespace

int CreatePrivateDirectories(const std::filesystem::path& dir)
{
    std::filesystem::path partial;
    // For an absolute path the first part is "/", whose mkdir fails with EEXIST; existing
    // directories keep their modes, and new ones get 0700 less the umask.
    for (const auto& part : dir) {
        partial /= part;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st{};
    // EEXIST also comes from a file of that name, so the end is checked to be a directory.
    if (stat(dir.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::filesystem::path GetConfigHomeDir()
{
    const char* pszConfig = std::getenv("XDG_CONFIG_HOME");
    if (pszConfig && pszConfig[0] == '/')
        return pszConfig;
    std::filesystem::path home = GetHomeDir();
    // Unlike ResolveXdgDirs, no home gives an empty path, which Open turns into ENOENT.
    return home.empty() ? home : home / ".config";
}

std::filesystem::path GetSettingsStoreDir()
{
    std::filesystem::path home = GetConfigHomeDir();
    return home.empty() ? home : home / "vornNotify";
}

int CSettingsStore::Open(std::string_view strRunEnv)
{
    return Open(GetSettingsStoreDir(), strRunEnv);
}

int CSettingsStore::Open(const std::filesystem::path& dir, std::string_view strRunEnv)
{
    // State is cleared first, so a failed open leaves an empty store whose m_path is empty and
    // whose writes fail.
    m_path.clear();
    m_values.clear();
    m_nUnreadableLines = 0;
    m_bFirstReportOfDamage = false;
    if (dir.empty())
        return ENOENT;

    int nError = CreatePrivateDirectories(dir);
    // The mode is fixed also on an existing directory that CreatePrivateDirectories left as it
    // was.
    if (nError == 0)
        nError = FixMode(dir, 0700);
    if (nError != 0)
        return nError;

    std::string strFileName = MakeSafeFileName(strRunEnv) + FILE_EXTENSION;
    std::filesystem::path path = dir / strFileName;
    // Temporary files of a rewrite are left behind only by a crash between their creation and the rename.
    // They may hold the password digest, so they do not stay. The single-instance rule means no other
    // process writes this store, and no other store's name starts with this one's: safe names hold no '.'.
    RemoveLeftoverTemporaryFiles(path);

    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return errno;
        // A missing file is created with the header alone, then read back like any other.
        nError = WriteFileAtomically(path, FILE_HEADER, 0600);
        if (nError != 0)
            return nError;
    } else if (S_ISDIR(st.st_mode)) {
        return EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        // A pipe or a device would block or feed us endlessly.
        return EINVAL;
    } else {
        nError = FixMode(path, 0600);
        if (nError != 0)
            return nError;
    }

    std::string strContent;
    nError = ReadWholeFile(path, strContent, MAX_FILE_BYTES);
    // Such a file counts as one unreadable line and the store opens empty, so the next rewrite
    // replaces it.
    if (nError == EFBIG) {
        // Far larger than anything this program writes: nonsense, not settings.
        m_nUnreadableLines = 1;
        m_bFirstReportOfDamage = FirstSightOfDamage(path, strContent);
        m_path = path;
        return 0;
    }
    if (nError != 0)
        return nError;

    std::string_view strRest = strContent;
    while (!strRest.empty()) {
        size_t nEnd = strRest.find('\n');
        std::string_view strLine = strRest.substr(0, nEnd);
        strRest = nEnd == std::string_view::npos ? std::string_view() : strRest.substr(nEnd + 1);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.remove_suffix(1);
        if (strLine.empty() || strLine.front() == '#')
            continue;

        // The type ends at the first space and the name at the next; the rest is the value, spaces
        // included: "text a x y" gives the value "x y". A line with no space, such as "text",
        // leaves the name empty and is unreadable.
        size_t nTypeEnd = strLine.find(' ');
        std::string_view strType = strLine.substr(0, nTypeEnd);
        std::string_view strAfterType =
            nTypeEnd == std::string_view::npos ? std::string_view() : strLine.substr(nTypeEnd + 1);
        size_t nNameEnd = strAfterType.find(' ');
        std::string_view strRawName = strAfterType.substr(0, nNameEnd);
        std::string_view strRawValue =
            nNameEnd == std::string_view::npos ? std::string_view() : strAfterType.substr(nNameEnd + 1);

        std::string strName;
        CValue value;
        bool bOk = !strRawName.empty() && Unescape(strRawName, strName);
        if (bOk && strType == "text") {
            value.bText = true;
            bOk = Unescape(strRawValue, value.strText);
        } else if (bOk && strType == "int") {
            // An int line without a value gives an empty text, which ParseInt32 rejects.
            bOk = ParseInt32(strRawValue, value.nInt);
        } else {
            bOk = false;
        }
        if (!bOk) {
            ++m_nUnreadableLines;
            continue;
        }
        m_values.insert_or_assign(std::move(strName), std::move(value));
    }
    if (m_nUnreadableLines > 0)
        m_bFirstReportOfDamage = FirstSightOfDamage(path, strContent);
    m_path = path;
    return 0;
}

int CSettingsStore::QueryText(std::string_view strName, std::string& strOut, size_t nLimit) const
{
    // The transparent comparator std::less<> lets the map be searched with the string_view without
    // building a string.
    auto it = m_values.find(strName);
    if (it == m_values.end())
        return SETTINGS_NOT_FOUND;
    if (!it->second.bText)
        return EINVAL;
    // With nLimit 8, a 7-byte text fits and an 8-byte one does not; nLimit 0 rejects every text.
    if (it->second.strText.size() >= nLimit)
        return SETTINGS_MORE_DATA;
    strOut = it->second.strText;
    return SETTINGS_OK;
}

int CSettingsStore::QueryInt(std::string_view strName, int32_t& nOut) const
{
    auto it = m_values.find(strName);
    if (it == m_values.end())
        return SETTINGS_NOT_FOUND;
    if (it->second.bText)
        return EINVAL;
    nOut = it->second.nInt;
    return SETTINGS_OK;
}

int CSettingsStore::SetText(std::string_view strName, std::string_view strValue)
{
    // The change is made on a copy so that a failed Rewrite leaves m_values untouched.
    auto values = m_values;
    CValue value;
    value.bText = true;
    value.strText = strValue;
    values.insert_or_assign(std::string(strName), std::move(value));
    return Rewrite(values);
}

int CSettingsStore::SetInt(std::string_view strName, int32_t nValue)
{
    auto values = m_values;
    CValue value;
    value.nInt = nValue;
    values.insert_or_assign(std::string(strName), std::move(value));
    return Rewrite(values);
}

int CSettingsStore::DeleteValue(std::string_view strName)
{
    auto values = m_values;
    auto it = values.find(strName);
    if (it == values.end())
        return SETTINGS_NOT_FOUND;
    values.erase(it);
    return Rewrite(values);
}

int CSettingsStore::Rewrite(std::map<std::string, CValue, std::less<>>& values)
{
    if (m_path.empty())
        return EBADF;
    std::string strContent = FILE_HEADER;
    // The map keeps names in byte order, so lines come out sorted, and unreadable lines, never
    // stored, vanish.
    for (const auto& [strName, value] : values) {
        strContent += value.bText ? "text " : "int ";
        strContent += Escape(strName, true);
        strContent += ' ';
        // An empty text writes "text name " with a trailing space; read back, the empty value
        // field gives the empty text.
        strContent += value.bText ? Escape(value.strText, false) : std::to_string(value.nInt);
        strContent += '\n';
    }
    // The directory may have been opened up since the store was opened; the digest must not become readable.
    int nError = FixMode(m_path.parent_path(), 0700);
    if (nError == 0)
        nError = WriteFileAtomically(m_path, strContent, 0600);
    if (nError != 0)
        return nError;
    m_values.swap(values);
    return 0;
}
