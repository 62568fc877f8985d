/*
 * Provides file helpers for a settings store. WriteFileAtomically writes a temporary file beside
 * the target, syncs it and renames it over the target, so readers see either the old or the new
 * content. RemoveLeftoverTemporaryFiles deletes temporaries that an interrupted write left behind
 * under that naming. ReadWholeFile reads only a regular file, up to a size limit. All three return
 * errno-style codes, with 0 for success.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// Loops because write may take only part of the bytes; EINTR retries, and any other error returns
// its errno.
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
    // Syncing the folder makes the rename itself durable; errors here are ignored.
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}
} // namespace

int WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode)
{
    // The temporary lives in the target's folder so that the rename stays within one file system;
    // mkostemp creates it with mode 0600, hence the fchmod.
    std::string strTemp = path.string() + ".tmp-XXXXXX";
    int fd = mkostemp(strTemp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int nError = fchmod(fd, mode) == 0 ? 0 : errno;
    if (nError == 0)
        nError = WriteAll(fd, bytes);
    // The data is synced before the rename, so a crash cannot leave the target name on a file
    // whose contents never reached the disk.
    if (nError == 0 && fsync(fd) != 0)
        nError = errno;
    if (close(fd) != 0 && nError == 0)
        nError = errno;
    if (nError == 0 && rename(strTemp.c_str(), path.c_str()) != 0)
        nError = errno;
    // On any failure the temporary is removed and the target is left as it was.
    if (nError != 0) {
        unlink(strTemp.c_str());
        return nError;
    }
    SyncDirectory(path.parent_path());
    return 0;
}

void RemoveLeftoverTemporaryFiles(const std::filesystem::path& path)
{
    const std::string strPrefix = path.filename().string() + ".tmp-";
    const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    DIR* pDir = opendir(dir.c_str());
    if (pDir == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* pEntry = readdir(pDir)) {
        std::string_view strName = pEntry->d_name;
        // Exactly six characters after the prefix, matching the XXXXXX that mkostemp fills. Names
        // are collected first and deleted after closedir, so the folder does not change during
        // readdir.
        if (strName.size() == strPrefix.size() + 6 && strName.starts_with(strPrefix))
            names.emplace_back(strName);
    }
    closedir(pDir);
    for (const auto& strName : names)
        unlink((dir / strName).c_str());
}

int ReadWholeFile(const std::filesystem::path& path, std::string& strOut, size_t nMaxBytes, struct stat* pStat)
{
    strOut.clear();
    // Looked at before opening: opening a device can have effects of its own, and a pipe would wait for a
    // writer. The check on the open descriptor catches a file swapped in between.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return EINVAL;
    }
    if (pStat)
        *pStat = st;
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
        // Past nMaxBytes the result is EFBIG, and strOut keeps only the chunks read before the one
        // that overflowed.
        if (strOut.size() + static_cast<size_t>(n) > nMaxBytes) {
            nError = EFBIG;
            break;
        }
        strOut.append(szBuf, static_cast<size_t>(n));
    }
    close(fd);
    return nError;
}
