/*
 * Lock opens the lock file with flags that refuse links and blocking, checks that it is a regular
 * file, and retries a non-blocking flock until the deadline. The descriptor kept in m_fd holds
 * both the lock and the write count, an 8-byte little-endian number at offset 0 read and written
 * by pread and pwrite.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int CFileLock::Lock(int nWaitMs)
{
    // Drops any lock already held, so a second Lock never leaks a descriptor.
    Unlock();
    // O_NONBLOCK: a pipe put at the lock's path must not stop the program in open().
    int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return EINVAL;
    }
    // The steady clock keeps changes to the wall clock from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        int nError = errno;
        if (nError == EINTR)
            continue;
        // With nWaitMs of zero or less, the lock is tried just once.
        if (nError != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            return nError;
        }
        poll(nullptr, 0, 2); // writes under the lock take milliseconds
    }
    m_fd = fd;
    return 0;
}

void CFileLock::Unlock()
{
    if (m_fd < 0)
        return;
    close(m_fd); // closing the last descriptor of the open file releases the flock
    m_fd = -1;
}

uint64_t CFileLock::ReadWriteCount() const
{
    unsigned char bytes[8] = {};
    // A new, empty lock file gives a short read and therefore a count of 0.
    if (m_fd < 0 || pread(m_fd, bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes)))
        return 0;
    uint64_t qwCount = 0;
    for (int i = 7; i >= 0; --i)
        qwCount = qwCount << 8 | bytes[i];
    return qwCount;
}

uint64_t CFileLock::CountWrite()
{
    uint64_t qwCount = ReadWriteCount() + 1;
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(qwCount >> (8 * i));
    if (m_fd >= 0 && pwrite(m_fd, bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes)))
        return 0;
    return qwCount;
}
