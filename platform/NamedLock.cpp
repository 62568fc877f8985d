#include "platform/NamedLock.h"

#include "platform/SafeFileName.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool IsOwnPrivateDir(const std::string& strDir)
{
    struct stat st{};
    return lstat(strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

// Empty when no safe directory can be had.
std::string LockDirectory()
{
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    if (pszRuntime && *pszRuntime == '/') {
        struct stat st{};
        if (stat(pszRuntime, &st) == 0 && S_ISDIR(st.st_mode))
            return pszRuntime;
    }
    std::string strDir = "/tmp/vornNotify-" + std::to_string(getuid());
    mkdir(strDir.c_str(), 0700);
    // Another user could have made the directory first: never lock inside one we do not own alone.
    return IsOwnPrivateDir(strDir) ? strDir : std::string();
}
} // namespace

ENamedLock AcquireNamedLock(std::string_view strName, int* pnError)
{
    auto Fail = [pnError](int nError) {
        if (pnError)
            *pnError = nError;
        return ENamedLock::Failed;
    };
    std::string strDir = LockDirectory();
    if (strDir.empty())
        return Fail(EACCES);
    std::string strPath = strDir + "/" + MakeSafeFileName(strName) + ".lock";
    int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Fail(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int nError = errno;
        close(fd);
        if (nError == EWOULDBLOCK)
            return ENamedLock::AlreadyHeld;
        return Fail(nError);
    }
    // The descriptor is deliberately never closed: the lock lives as long as the process.
    return ENamedLock::Acquired;
}
