#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// Replaces the file at path with exactly the given bytes, or leaves it as it was: the bytes go to a
// temporary file in the same directory, are flushed to disk, and the temporary file is renamed over the
// old one. A crash, a full disk or a missing permission therefore never leaves a torn or empty file.
// The new file gets the given mode whatever the umask. Returns 0, or the errno of the step that failed.
int WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Removes the temporary files of WriteFileAtomically for path that a process killed between creating one
// and renaming it left behind (path's file name, ".tmp-" and six characters, in path's directory). Only a
// caller that knows no write of path is under way may call it: a live write's temporary file would go too.
void RemoveLeftoverTemporaryFiles(const std::filesystem::path& path);

// Reads a whole file into strOut. Returns 0, or the errno of the failure (ENOENT for a missing file).
// Reading stops with EFBIG past nMaxBytes, so a huge or endless file cannot exhaust memory. Only a regular
// file is read: a directory gives EISDIR, anything else (a pipe, a device, a socket) EINVAL without ever
// waiting for a writer or a device. When pStat is given it receives the status of the file that was read.
int ReadWholeFile(const std::filesystem::path& path, std::string& strOut, size_t nMaxBytes,
                  struct stat* pStat = nullptr);
