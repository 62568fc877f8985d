#pragma once

#include <cstdint>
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
// Binding also forgets the counts of the rate limit below.
void BindLogConfig(const int* pnLevelMask, const std::string* pstrLogPath);

// Whether a record of this level would be written: for callers that must prepare an argument first.
bool IsLogLevelOn(int nLevel);

// The most bytes one day's file may hold (default 64 MiB); the program keeps the default, tests lower it.
void SetLogDayCap(uint64_t nBytes);

// Appends one line to the daily file "<log path>Log(<program file name>)Y-M-D.txt":
//   [source:line-HH:MM:SS.mmm][LEVEL]-message CR LF
// pszFile is the caller's source path; the name after its last '/' or '\' goes into the line. A call whose
// level is not in the mask returns after one test. Bytes below 0x20 in the message are written escaped
// (\r, \n, \t, \xHH), so every record is one line; the message is cut at 1,023 bytes. A new file is created
// with mode 0600. When the file cannot be opened the line is lost, "::CreateFile Error: <errno>" goes to
// stderr and the next call tries again; the log never creates directories. One thread only.
//
// Bounds against floods: one source place (file name and line) writes at most 20 records a second; the
// records it could not write are reported as "... N similar records suppressed" under its name once its
// second has ended. A day's file stops growing at the cap above, with one last record saying so; the next
// day's file starts afresh.
void WriteLog(const char* pszFile, int nLine, int nLevel, const char* pszFormat, ...)
    __attribute__((format(printf, 4, 5)));
