#include "platform/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

void SyncDirectory(const std::filesystem::path& dir)
{
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}
} // namespace

int WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode)
{
    std::string strTemp = path.string() + ".tmp-XXXXXX";
    int fd = mkostemp(strTemp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int nError = fchmod(fd, mode) == 0 ? 0 : errno;
    if (nError == 0)
        nError = WriteAll(fd, bytes);
    if (nError == 0 && fsync(fd) != 0)
        nError = errno;
    if (close(fd) != 0 && nError == 0)
        nError = errno;
    if (nError == 0 && rename(strTemp.c_str(), path.c_str()) != 0)
        nError = errno;
    if (nError != 0) {
        unlink(strTemp.c_str());
        return nError;
    }
    SyncDirectory(path.parent_path());
    return 0;
}

int ReadWholeFile(const std::filesystem::path& path, std::string& strOut, size_t nMaxBytes)
{
    strOut.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char szBuf[4096];
    int nError = 0;
    for (;;) {
        ssize_t n = read(fd, szBuf, sizeof(szBuf));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            nError = errno;
            break;
        }
        if (n == 0)
            break;
        if (strOut.size() + static_cast<size_t>(n) > nMaxBytes) {
            nError = EFBIG;
            break;
        }
        strOut.append(szBuf, static_cast<size_t>(n));
    }
    close(fd);
    return nError;
}
