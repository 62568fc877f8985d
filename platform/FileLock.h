#pragma once

#include <cstdint>
#include <filesystem>

// An advisory lock that the processes of this program take around each read-modify-write of a file they
// share: a small file of its own (the shared file is replaced by renames, so it cannot carry the lock),
// locked with flock. The system drops the lock when its holder dies, also by SIGKILL.
//
// The lock file also counts the writes made under it (a 64-bit number). A holder compares the count with
// the one it saw at its own last read or write: inode, size and time of the shared file can all look the
// same after another process wrote twice within one tick of the file system's clock, the count cannot.
class CFileLock {
public:
    explicit CFileLock(std::filesystem::path path) : m_path(std::move(path)) {}
    ~CFileLock() { Unlock(); }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Opens the lock file (created 0600 when missing) and takes the lock exclusively, waiting at most nWaitMs
    // of real time for another holder; this is the one thread, so the wait is kept short. Returns 0 when
    // held; EWOULDBLOCK when another holder kept it all that time; EINVAL when the path is not a regular
    // file (a pipe or a device is never waited on); another errno when the file cannot be opened.
    int Lock(int nWaitMs);
    // Releases the lock (also done by the destructor). Nothing happens when it is not held.
    void Unlock();
    bool IsHeld() const { return m_fd >= 0; }

    // The count of writes made under the lock; 0 for a new or unreadable lock file. Only while held.
    uint64_t ReadWriteCount() const;
    // Adds one to the count, before the caller writes the shared file, so that a holder killed between the
    // two steps makes the others read once more rather than miss its write. Returns the new count.
    uint64_t CountWrite();

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};
