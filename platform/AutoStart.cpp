/*
 * Reads and writes XDG autostart desktop entries that stand in for named values holding a program
 * path. Query reads the entry with a size cap, ProgramOfEntry scans its [Desktop Entry] group,
 * UnescapeString undoes the desktop string escapes, and ParseSoleProgram accepts a single argument
 * with its field codes resolved. MakeExecValue applies the same two layers in reverse, so a path
 * that Set writes comes back unchanged from Query. Each method except Open and MakeExecValue
 * returns EBADF until Open has set m_dir.
 */
#include "platform/AutoStart.h"

#include "platform/AtomicFile.h"
#include "platform/SafeFileName.h"
#include "platform/SettingsStore.h"

#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace {
// Byte by byte: ASCII controls other than tab, LF and CR fail, as does DEL, and each multi-byte
// sequence is decoded and checked for its continuation bytes, overlong form, range and surrogates.
bool IsValidUtf8WithoutControls(std::string_view strText)
{
    const auto* p = reinterpret_cast<const unsigned char*>(strText.data());
    size_t n = strText.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
                return false;
            ++i;
            continue;
        }
        // The lead byte gives the length (110xxxxx 2, 1110xxxx 3, 11110xxx 4); a stray
        // continuation byte or a byte from 0xF8 up gives 0 and fails, as does a sequence cut short
        // by the end.
        size_t nLen = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (nLen == 0 || n - i < nLen)
            return false;
        // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        uint32_t nCode = c & (0x7F >> nLen);
        for (size_t k = 1; k < nLen; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            nCode = (nCode << 6) | (p[i + k] & 0x3F);
        }
        // The smallest code point each length may carry, which rejects overlong forms: C0 80
        // decodes to 0, below 0x80, and fails.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (nCode < kMin[nLen] || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
            return false;
        i += nLen;
    }
    return true;
}

std::string_view Trim(std::string_view strText)
{
    while (!strText.empty() && (strText.front() == ' ' || strText.front() == '\t'))
        strText.remove_prefix(1);
    // A trailing CR is dropped so that files with CRLF line ends parse like LF ones.
    while (!strText.empty() && (strText.back() == ' ' || strText.back() == '\t' || strText.back() == '\r'))
        strText.remove_suffix(1);
    return strText;
}

// Undoes the escapes of a desktop file string value.
bool UnescapeString(std::string_view strText, std::string& strOut)
{
    strOut.clear();
    for (size_t i = 0; i < strText.size(); ++i) {
        if (strText[i] != '\\') {
            strOut += strText[i];
            continue;
        }
        // A backslash as the last character has nothing to escape, so the value is rejected.
        if (++i == strText.size())
            return false;
        switch (strText[i]) {
        case 's':
            strOut += ' ';
            break;
        case 'n':
            strOut += '\n';
            break;
        case 't':
            strOut += '\t';
            break;
        case 'r':
            strOut += '\r';
            break;
        case '\\':
            strOut += '\\';
            break;
        default:
            // Any other escaped character rejects the whole value rather than being kept as it
            // stands.
            return false;
        }
    }
    return true;
}

// The program of an Exec command line that holds nothing else; false for anything else.
bool ParseSoleProgram(std::string_view strExec, std::string& strProgram)
{
    std::string strArg;
    size_t i = 0;
    strExec = Trim(strExec);
    if (strExec.empty())
        return false;
    if (strExec[0] == '"') {
        for (i = 1;; ++i) {
            if (i >= strExec.size())
                return false;
            char c = strExec[i];
            if (c == '"')
                break;
            if (c == '\\') {
                if (i + 1 >= strExec.size())
                    return false;
                char cNext = strExec[i + 1];
                if (cNext != '"' && cNext != '`' && cNext != '$' && cNext != '\\')
                    return false;
                strArg += cNext;
                ++i;
                continue;
            }
            strArg += c;
        }
        ++i;
    } else {
        while (i < strExec.size() && strExec[i] != ' ' && strExec[i] != '\t')
            strArg += strExec[i++];
    }
    // Anything after the first argument means the program would get arguments, so the line is
    // refused.
    if (!Trim(strExec.substr(i)).empty())
        return false;
    // Field codes are expanded after unquoting: "%%" is a literal '%', any other '%' a code.
    strProgram.clear();
    // "%%f" yields "%f", while a lone "%f" or a trailing "%" is refused.
    for (size_t k = 0; k < strArg.size(); ++k) {
        if (strArg[k] == '%') {
            if (k + 1 >= strArg.size() || strArg[k + 1] != '%')
                return false;
            ++k;
        }
        strProgram += strArg[k];
    }
    // A quoted empty argument "" is refused here.
    return !strProgram.empty();
}

// The program that an entry starts at log-in, or false.
bool ProgramOfEntry(std::string_view strContent, std::string& strProgram)
{
    bool bInGroup = false;
    bool bHaveExec = false;
    // An entry counts as switched on unless the group says otherwise, in any order of keys.
    bool bEnabled = true;
    std::string strExec;
    while (!strContent.empty()) {
        size_t nEnd = strContent.find('\n');
        std::string_view strLine = Trim(strContent.substr(0, nEnd));
        // The last line is processed even without a final newline.
        strContent = nEnd == std::string_view::npos ? std::string_view() : strContent.substr(nEnd + 1);
        if (strLine.empty() || strLine.front() == '#')
            continue;
        if (strLine.front() == '[') {
            // Keys are read only inside [Desktop Entry]; other groups' keys are skipped.
            bInGroup = strLine == "[Desktop Entry]";
            continue;
        }
        if (!bInGroup)
            continue;
        size_t nEq = strLine.find('=');
        if (nEq == std::string_view::npos)
            continue;
        std::string_view strKey = Trim(strLine.substr(0, nEq));
        std::string_view strValue = Trim(strLine.substr(nEq + 1));
        if (strKey == "Exec") {
            // A later Exec replaces an earlier one; one that fails to unescape rejects the whole
            // entry.
            if (!UnescapeString(strValue, strExec))
                return false;
            bHaveExec = true;
        } else if ((strKey == "Hidden" && strValue == "true") ||
                   (strKey == "X-GNOME-Autostart-enabled" && strValue == "false")) {
            bEnabled = false;
        }
    }
    return bHaveExec && bEnabled && ParseSoleProgram(strExec, strProgram);
}
} // namespace

int CAutoStart::Open()
{
    // An empty config home gives ENOENT before any path is built.
    std::filesystem::path home = GetConfigHomeDir();
    if (home.empty())
        return ENOENT;
    return Open(home / "autostart");
}

int CAutoStart::Open(const std::filesystem::path& dir)
{
    // Stores the directory without checking it; Set creates it when missing.
    m_dir = dir;
    return 0;
}

std::filesystem::path CAutoStart::EntryPath(std::string_view strValueName) const
{
    return m_dir / (MakeSafeFileName(strValueName) + ".desktop");
}

int CAutoStart::Query(std::string_view strValueName, std::string& strPath, size_t nLimit) const
{
    if (m_dir.empty())
        return EBADF;
    std::string strContent;
    int nError = ReadWholeFile(EntryPath(strValueName), strContent, MAX_FILE_BYTES);
    // A file over MAX_FILE_BYTES counts as no entry, like a missing one.
    if (nError == ENOENT || nError == EFBIG)
        return SETTINGS_NOT_FOUND;
    if (nError != 0)
        return nError;
    std::string strProgram;
    if (!ProgramOfEntry(strContent, strProgram))
        return SETTINGS_NOT_FOUND;
    // Equality also fails, leaving room for a terminating zero: a 10-byte path with nLimit 10
    // gives SETTINGS_MORE_DATA.
    if (strProgram.size() >= nLimit)
        return SETTINGS_MORE_DATA;
    strPath = std::move(strProgram);
    return SETTINGS_OK;
}

std::string CAutoStart::MakeExecValue(std::string_view strProgramPath)
{
    // Example: /a"b%c becomes "/a\"b%%c", then "/a\\"b%%c" once the backslash is escaped again
    // below.
    std::string strQuoted = "\"";
    for (char c : strProgramPath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            strQuoted += '\\';
        else if (c == '%')
            strQuoted += '%';
        strQuoted += c;
    }
    strQuoted += '"';

    // Newline, tab and CR, which Set allows in a path, are escaped so that the Exec value stays on
    // one line.
    std::string strValue;
    for (char c : strQuoted) {
        if (c == '\\')
            strValue += "\\\\";
        else if (c == '\n')
            strValue += "\\n";
        else if (c == '\t')
            strValue += "\\t";
        else if (c == '\r')
            strValue += "\\r";
        else
            strValue += c;
    }
    return strValue;
}

int CAutoStart::Set(std::string_view strValueName, std::string_view strProgramPath)
{
    if (m_dir.empty())
        return EBADF;
    if (strProgramPath.empty() || !IsValidUtf8WithoutControls(strProgramPath) ||
        strProgramPath.ends_with(" (deleted)"))
        return EINVAL;
    // Creates m_dir when it is missing, so that the entry can be written.
    int nError = CreatePrivateDirectories(m_dir);
    if (nError != 0)
        return nError;
    std::string strEntry = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=vornNotify\n"
                           "Comment=Receive and announce the warnings of the Orvane monitoring service\n"
                           "Comment[zh_CN]=接收并提示Orvane监控系统的告警\n"
                           "Icon=net.vornnotify.vornNotify\n"
                           "Exec=" +
                           MakeExecValue(strProgramPath) +
                           "\n"
                           "X-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomically(EntryPath(strValueName), strEntry, 0644);
}

int CAutoStart::Delete(std::string_view strValueName) const
{
    if (m_dir.empty())
        return EBADF;
    if (unlink(EntryPath(strValueName).c_str()) != 0)
        return errno == ENOENT ? SETTINGS_NOT_FOUND : errno;
    return SETTINGS_OK;
}
