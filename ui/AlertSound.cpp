/*
 * Vets the configured alert sound once. CheckAlertSound turns the configured text into a local
 * path and asks WhyNotPlayable why it could not be played. If there is a reason, it logs one WARN
 * and returns empty so the built-in sound plays; otherwise it logs the path and returns it.
 * WhyNotPlayable never waits, and it reads only the file's first 12 bytes.
 */
#include "ui/AlertSound.h"

#include "log/WriteLog.h"
#include "platform/ErrorText.h"
#include "platform/PathText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A RIFF file starts with "RIFF", the chunk's size, and its form type, "WAVE" for a wave file.
constexpr size_t RIFF_HEADER_BYTES = 12;

std::string ErrnoText()
{
    // Reads errno at once, so it must be called straight after the failing call, before anything
    // else can change errno.
    return GetSystemErrorText(static_cast<uint32_t>(errno));
}

// Why the file at strPath cannot be the alert sound; empty when it can.
std::string WhyNotPlayable(const std::string& strPath)
{
    if (strPath.empty() || strPath[0] != '/')
        return "not an absolute path";
    // O_NONBLOCK makes opening a FIFO that has no writer return at once instead of waiting; the
    // S_ISREG test then refuses it.
    int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return ErrnoText();
    std::string strWhy;
    struct stat st {};
    unsigned char header[RIFF_HEADER_BYTES];
    if (fstat(fd, &st) != 0) {
        strWhy = ErrnoText();
    } else if (!S_ISREG(st.st_mode)) {
        strWhy = "not a regular file";
    } else {
        // A file shorter than 12 bytes gives a short read and is refused as not RIFF/WAVE, the
        // same as wrong tags.
        ssize_t n = pread(fd, header, sizeof(header), 0);
        if (n < 0)
            strWhy = ErrnoText();
        else if (static_cast<size_t>(n) < sizeof(header) || memcmp(header, "RIFF", 4) != 0 ||
                 memcmp(header + 8, "WAVE", 4) != 0)
            strWhy = "not a RIFF/WAVE file";
    }
    close(fd);
    return strWhy;
}
} // namespace

std::string CheckAlertSound(const std::string& strConfigured)
{
    if (strConfigured.empty())
        return {};
    std::string strPath = ToLocalPath(strConfigured).string();
    std::string strWhy = WhyNotPlayable(strPath);
    if (!strWhy.empty()) {
        WriteLog(__FILE__, __LINE__, LOG_WARN, "alert sound %s cannot be played (%s): the built-in sound plays",
                 strPath.c_str(), strWhy.c_str());
        return {};
    }
    WriteLog(__FILE__, __LINE__, LOG_INFO, "alert sound: %s", strPath.c_str());
    return strPath;
}
