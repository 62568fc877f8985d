#pragma once

#include <string>

// One log file a day adds up over the years: files older than the configured number of days go.

// Removes the daily files of this program that are more than nKeepDays days older than the local date
// nYear-nMonth-nDay (so nKeepDays 30 keeps today's file and the thirty before it); nKeepDays <= 0 keeps
// everything. strLogPath is the LOG_PATH value as the log uses it (either separator; text after the last
// one prefixes the file names). Only names exactly as the log makes them, "<prefix>Log(<strExeName>)Y-M-D.txt"
// with a valid date, in that folder (no subfolder), that are regular files owned by this user go; links,
// other programs' logs and everything else stay. Returns how many were removed.
int RemoveExpiredLogs(const std::string& strLogPath, const std::string& strExeName, int nYear, int nMonth, int nDay,
                      int nKeepDays);
