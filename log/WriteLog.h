#pragma once

#include <string>

// Level bits: a call passes exactly one; the configured mask may hold any combination.
constexpr int LOG_DEBUG = 0x01;
constexpr int LOG_TRACE = 0x02;
constexpr int LOG_WARN = 0x04;
constexpr int LOG_ERROR = 0x08;
constexpr int LOG_INFO = 0x10;
constexpr int LOG_FATAL = 0x20;

// The log reads its level mask and directory from the configuration object on every call, so it points at
// that object's fields instead of keeping copies. Until something is bound the mask is 0 and nothing is
// written. The pointees must outlive every later WriteLog call; nullptr unbinds.
void BindLogConfig(const int* pnLevelMask, const std::string* pstrLogPath);

// Appends one line to the daily file "<log path>Log(<program file name>)Y-M-D.txt":
//   [source:line-HH:MM:SS.mmm][LEVEL]-message CR LF
// pszFile is the caller's source path; the name after its last '/' or '\' goes into the line. A call whose
// level is not in the mask returns after one test. The message is cut at 1,023 bytes. When the file cannot
// be opened the line is lost, "::CreateFile Error: <errno>" goes to stderr and the next call tries again;
// the log never creates directories. One thread only.
void WriteLog(const char* pszFile, int nLine, int nLevel, const char* pszFormat, ...)
    __attribute__((format(printf, 4, 5)));
