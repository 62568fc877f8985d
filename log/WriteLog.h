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
// Binding also forgets the counts of the rate limit below and closes the file the log kept open.
void BindLogConfig(const int* pnLevelMask, const std::string* pstrLogPath);

// Binds LOG_KEEP_DAYS the same way: daily files older than that many days are removed (log/LogRetention.h)
// when the log starts the file of a new day, and by RemoveExpiredLogsNow. nullptr (the start) removes none.
void BindLogKeepDays(const int* pnKeepDays);
// Removes the expired daily files for today at once, also when no record is written today.
void RemoveExpiredLogsNow();

// With bRequire the day's file is written only when its folder is a directory (not a link) that this user
// owns: the default folder of a copy started in a shared directory such as /tmp may be anyone's.
void RequireOwnLogFolder(bool bRequire);

// Whether a record of this level would be written: for callers that must prepare an argument first.
bool IsLogLevelOn(int nLevel);

// The most bytes one day's file may hold (default 64 MiB); the program keeps the default, tests lower it.
void SetLogDayCap(uint64_t nBytes);

// Appends one line to the daily file "<log path>Log(<program file name>)Y-M-D.txt":
//   [source:line-HH:MM:SS.mmm][LEVEL]-message CR LF
// pszFile is the caller's source path; the name after its last '/' or '\' goes into the line. A call whose level is not
// in the mask returns after one test. Bytes below 0x20 and DEL in the message are written escaped (\r, \n, \t, \xHH)
// and a backslash doubled, so every record is one line; the message is cut at 1,023 bytes. A new file is created with
// mode 0600. When the file cannot be opened the line is lost, "::CreateFile Error: <errno>" goes to stderr and the next
// call tries again; the log never creates directories. Only the log's own file is written: never one reached through a
// symbolic link, a pipe, a device or another user's file; such a path is named on stderr once and the records go on
// without the file (each call tries again). WARN, ERROR and FATAL records also go to the journal when stderr is the
// journal (log/LogJournal.h). One thread only.
//
// Bounds against floods: one source place (file name and line) writes at most 20 records a second; the
// records it could not write are reported as "... N similar records suppressed" under its name once its
// second has ended. A day's file stops growing at the cap above, with one last record saying so; the next
// day's file starts afresh.
void WriteLog(const char* pszFile, int nLine, int nLevel, const char* pszFormat, ...)
    __attribute__((format(printf, 4, 5)));
