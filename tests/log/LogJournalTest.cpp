// WARN, ERROR and FATAL records reach the journal through a stderr that systemd connected to it.
#include "fakes/FakeClock.h"
#include "support/LogCapture.h"
#include "log/LogJournal.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// 2024-05-03 09:08:07.045 UTC (tests run with TZ=UTC).
constexpr int64_t kMay3 = 1714727287;

// Where JOURNAL_STREAM points: at the captured stderr itself, at another inode on the same device,
// at a malformed value, or nowhere.
enum class EStream { Stderr, OtherInode, Garbage, Unset };

struct CJournalCase {
    const char* pszName;
    EStream eStream;
    bool bJournal;
};

class LogJournal : public ::testing::TestWithParam<CJournalCase> {
protected:
    LogJournal() { clock.SetSeconds(kMay3, 45); }
    // Clearing the variable keeps one case's setting from leaking into the tests that run after
    // it.
    ~LogJournal() override { unsetenv("JOURNAL_STREAM"); }
    CFakeClock clock;
    CLogCapture log{-1};
};

TEST_P(LogJournal, RecordsThatMatterGoThereWithPriorityAndPlace)
{
    ::testing::internal::CaptureStderr();
    struct stat st {};
    ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
    // After CaptureStderr, descriptor 2 is the capture's stream, so its device and inode, in
    // systemd's "device:inode" form, name exactly the stream this test reads back.
    std::string strStream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    switch (GetParam().eStream) {
    case EStream::Stderr:
        setenv("JOURNAL_STREAM", strStream.c_str(), 1);
        break;
    case EStream::OtherInode: // the variable a shell inherited from the unit, with its own stderr
        // One inode off keeps the device but misses the stream, so the log must compare both
        // numbers before treating stderr as the journal.
        setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1)).c_str(), 1);
        break;
    case EStream::Garbage:
        // A trailing character after the inode must fail the whole value, rather than letting a
        // parsed prefix match.
        setenv("JOURNAL_STREAM", (strStream + "x").c_str(), 1);
        break;
    case EStream::Unset:
        unsetenv("JOURNAL_STREAM");
        break;
    }
    // A raw newline would split one record into two journal entries; the expected text shows it
    // escaped as a backslash and n.
    WriteLog("/src/protocol/DetectServer.cpp", 10, LOG_WARN, "w\nforged");
    WriteLog("/src/protocol/DetectServer.cpp", 11, LOG_INFO, "i");
    WriteLog("/src/ui/vornNotifyDlg.cpp", 12, LOG_ERROR, "e");
    WriteLog("/src/ui/vornNotifyDlg.cpp", 13, LOG_DEBUG, "d");
    WriteLog("/src/app/main.cpp", 14, LOG_FATAL, "f");
    WriteLog("/src/app/main.cpp", 15, LOG_TRACE, "t");
    std::string strErr = ::testing::internal::GetCapturedStderr();
    if (GetParam().bJournal) {
        // Each record carries the syslog-style priority prefix that journald reads (WARN 4, ERROR
        // 3, FATAL 2) and ends in a bare newline; INFO, DEBUG and TRACE never reach stderr.
        EXPECT_EQ(strErr, "<4>[DetectServer.cpp:10-09:08:07.045][WARN]-w\\nforged\n"
                          "<3>[vornNotifyDlg.cpp:12-09:08:07.045][ERROR]-e\n"
                          "<2>[main.cpp:14-09:08:07.045][FATAL]-f\n");
    } else {
        EXPECT_EQ(strErr, "");
    }
    std::string strFile = log.Text(2024, 5, 3);
    EXPECT_EQ(std::count(strFile.begin(), strFile.end(), '\n'), 6) << "the file keeps every record";
}

INSTANTIATE_TEST_SUITE_P(Streams, LogJournal,
                         ::testing::Values(CJournalCase{"StderrIsTheJournal", EStream::Stderr, true},
                                           CJournalCase{"AnotherStream", EStream::OtherInode, false},
                                           CJournalCase{"MalformedVariable", EStream::Garbage, false},
                                           CJournalCase{"NoJournal", EStream::Unset, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });
} // namespace
