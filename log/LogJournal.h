#pragma once

#include <string_view>

// Desktop sessions run programs as user units whose standard error goes to the systemd journal; there the
// records that matter should show with their priority, so that "journalctl --user -p warning" finds them.

// Whether standard error is the journal: systemd names the stream it connected in JOURNAL_STREAM as
// "<device>:<inode>" (decimal), and the descriptor must still be that stream (a shell started from such a
// unit inherits the variable with a different stderr).
bool IsStderrTheJournal();

// Writes one log record (its text without line end, holding the source file and line) to standard error
// with the sd-daemon priority prefix of its level, "<4>" WARN, "<3>" ERROR, "<2>" FATAL, when standard error
// is the journal. Other levels, and a stderr that is not the journal, get nothing.
void SendToJournal(int nLevel, std::string_view strRecord);
