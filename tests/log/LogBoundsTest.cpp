/*
 * Checks the bounds that the log writer keeps on records and on day files. Control bytes and
 * backslashes in arguments are escaped so that a record stays on one CRLF-ended line; a cut record
 * never splits an escape; GBK text is written as UTF-8; a new file gets mode 0600; one place
 * writes at most twenty records a second, followed by a summary of what it dropped; and a day's
 * file stops at a cap with a single cap record. The fixture pins a fake clock to 09:08:07.045 and
 * compares the text of the day's file with exact expected records. The global day cap is reset to
 * 0 after each test.
 */
#include "fakes/FakeClock.h"
#include "log/LogText.h"
#include "platform/TextCodec.h"
#include "support/LogCapture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// 2024-05-03 09:08:07.045 UTC (tests run with TZ=UTC).
constexpr int64_t kMay3 = 1714727287;
// Only the file name of "/x/f.cpp" appears in the record header, followed by the line number, the
// time and the level.
const std::string kPrefix = "[f.cpp:1-09:08:07.045][WARN]-";

class LogBoundsTest : public ::testing::Test {
protected:
    // The second argument is in milliseconds, which gives the ".045" seen in every expected
    // header.
    LogBoundsTest() { clock.SetSeconds(kMay3, 45); }
    // The cap is global state, so it is cleared to keep it from limiting later tests.
    ~LogBoundsTest() override { SetLogDayCap(0); }
    std::string Text() const { return log.Text(2024, 5, 3); }
    // Counts CRLF pairs, the record terminator; a bare "\n" inside a record would not add to the
    // count.
    static size_t Lines(const std::string& strText)
    {
        size_t n = 0;
        for (size_t nPos = 0; (nPos = strText.find("\r\n", nPos)) != std::string::npos; nPos += 2)
            ++n;
        return n;
    }

    CFakeClock clock;
    CLogCapture log{-1};
};

// What a server or a forger sends cannot start a record of its own or reach the reader's terminal.
struct EscapeCase {
    const char* pszName;
    // Passed through a %s argument, so the escaping applies to argument text and not only to the
    // format.
    std::string strText;
    // The exact bytes expected in the file for that text.
    std::string strWritten;
};

class LogEscape : public LogBoundsTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(LogEscape, ControlBytesAreWrittenEscapedOnOneLine)
{
    WriteLog("/x/f.cpp", 1, LOG_WARN, "msg:%s|", GetParam().strText.c_str());
    EXPECT_EQ(Text(), kPrefix + "msg:" + GetParam().strWritten + "|\r\n");
    // A single line means the forged CRLF was written as the four characters \r\n and did not
    // start a second record.
    EXPECT_EQ(Lines(Text()), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogEscape,
    ::testing::Values(EscapeCase{"ForgedRecord", "x\r\n[DetectServer.cpp:9-09:08:07.045][INFO]-detect server ok",
                                 "x\\r\\n[DetectServer.cpp:9-09:08:07.045][INFO]-detect server ok"},
                      EscapeCase{"TerminalEscape", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
                      EscapeCase{"TabAndOtherLowBytes", std::string("a\tb\x01\x1f\x7f"), "a\\tb\\x01\\x1f\\x7f"},
                      EscapeCase{"BackslashIsDoubled", "C:\\new\\", "C:\\\\new\\\\"},
                      EscapeCase{"LiteralBackslashNIsNotANewline", "a\\nb\nc", "a\\\\nb\\nc"},
                      EscapeCase{"Utf8AndPrintableStay", "磁盘 100% ~", "磁盘 100% ~"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(LogBoundsTest, NulByteOfACharacterArgumentIsEscaped)
{
    // A NUL passed through %c would otherwise end the C string early; it appears as the four
    // characters \x00.
    WriteLog("/x/f.cpp", 1, LOG_WARN, "%c,%c", 0, 'A');
    EXPECT_EQ(Text(), kPrefix + "\\x00,A\r\n");
}

TEST_F(LogBoundsTest, CutNeverSplitsAnEscape)
{
    // Here the body has room for 1023 bytes. After 1022 x's, one byte is left, so the two-byte \n
    // is dropped whole instead of halved; after 1021 x's, two bytes are left and the four-byte
    // \x1b is dropped.
    std::string strText(1022, 'x');
    WriteLog("/x/f.cpp", 1, LOG_WARN, "%s\n", strText.c_str()); // "\n" needs two bytes where one is left
    EXPECT_EQ(Text(), kPrefix + strText + "\r\n");
    std::string strTwo(1021, 'x');
    WriteLog("/x/f.cpp", 1, LOG_WARN, "%s\x1b", strTwo.c_str()); // "\x1b" needs four where two are left
    EXPECT_EQ(Text(), kPrefix + strText + "\r\n" + kPrefix + strTwo + "\r\n");
}

TEST_F(LogBoundsTest, GbkTextIsWrittenAsUtf8AndNotMadeWhenFilteredOut)
{
    std::string strGbk = Utf8ToGbk("用户甲 磁盘空间不足");
    // The converted bytes must differ from the UTF-8 text, otherwise the test would not show that
    // any conversion happened.
    ASSERT_NE(strGbk, "用户甲 磁盘空间不足");
    WriteLog("/x/f.cpp", 1, LOG_WARN, "user:%s", GbkForLog(LOG_WARN, strGbk).c_str());
    EXPECT_EQ(Text(), kPrefix + "user:用户甲 磁盘空间不足\r\n");
    log.m_nMask = LOG_WARN;
    // With the level masked out, the result is empty, so no conversion is done for a record that
    // would not be written.
    EXPECT_EQ(GbkForLog(LOG_DEBUG, strGbk), "");
    EXPECT_EQ(GbkForLog(LOG_WARN, "\xB2\xE2"), "测");
}

TEST_F(LogBoundsTest, NewFileIsPrivate)
{
    // With the umask cleared, the mode that is checked comes from the writer itself and not from
    // the process's umask.
    mode_t old = umask(0);
    WriteLog("/x/f.cpp", 1, LOG_WARN, "m");
    umask(old);
    struct stat st {};
    // The file name has the form Log(<module>)Y-M-D.txt, with no zero padding.
    ASSERT_EQ(stat((log.m_dir.Path() / ("Log(" + GetModuleFileName() + ")2024-5-3.txt")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogBoundsTest, OnePlaceWritesTwentyRecordsASecondThenOneSummary)
{
    // 25 rounds at 30 ms each take 750 ms. Each place writes records 0 to 19 and drops 5, so 20 +
    // 20 = 40 lines.
    for (int i = 0; i < 25; ++i) {
        WriteLog("/x/f.cpp", 1, LOG_WARN, "flood %d", i);
        WriteLog("/x/other.cpp", 2, LOG_ERROR, "steady %d", i); // another place has its own count
        clock.Advance(30);                                      // 25 x 30 ms: all within the first second
    }
    std::string strText = Text();
    EXPECT_EQ(Lines(strText), 40u);
    EXPECT_NE(strText.find("]-flood 19\r\n"), std::string::npos);
    EXPECT_EQ(strText.find("]-flood 20\r\n"), std::string::npos);
    EXPECT_EQ(strText.find("suppressed"), std::string::npos) << "no summary before the second has ended";

    // The summaries of both places, each stamped 09:08:08.045, come before the next record,
    // including the summary for other.cpp, which writes nothing new.
    clock.SetSeconds(kMay3 + 1, 45); // the place's second has ended: the summary comes before the next record
    WriteLog("/x/f.cpp", 1, LOG_WARN, "later");
    strText = Text();
    std::string strTail = "[f.cpp:1-09:08:08.045][WARN]-... 5 similar records suppressed\r\n"
                          "[other.cpp:2-09:08:08.045][ERROR]-... 5 similar records suppressed\r\n"
                          "[f.cpp:1-09:08:08.045][WARN]-later\r\n";
    ASSERT_GE(strText.size(), strTail.size());
    EXPECT_EQ(strText.substr(strText.size() - strTail.size()), strTail);
}

TEST_F(LogBoundsTest, SummaryComesWithTheNextRecordOfAnyPlaceAndAClockSteppedBackEndsTheWindow)
{
    // 22 records in one second: 20 are written and 2 are held for the summary.
    for (int i = 0; i < 22; ++i)
        WriteLog("/x/f.cpp", 1, LOG_WARN, "flood %d", i);
    clock.SetSeconds(kMay3 - 60, 45); // the wall clock was set back a minute
    // A record from another place is enough to bring out f.cpp's summary, stamped with the
    // stepped-back time; f.cpp's "again" is then written, because the backward step ended its
    // window.
    WriteLog("/x/g.cpp", 7, LOG_WARN, "elsewhere");
    WriteLog("/x/f.cpp", 1, LOG_WARN, "again");
    std::string strText = Text();
    EXPECT_NE(strText.find("[f.cpp:1-09:07:07.045][WARN]-... 2 similar records suppressed\r\n"
                           "[g.cpp:7-09:07:07.045][WARN]-elsewhere\r\n"
                           "[f.cpp:1-09:07:07.045][WARN]-again\r\n"),
              std::string::npos)
        << strText;
    // 20 flood records, 1 summary, "elsewhere" and "again" make 23 lines.
    EXPECT_EQ(Lines(strText), 23u);
}

TEST_F(LogBoundsTest, DayFileStopsAtItsCapWithOneRecordAndTheNextDayStartsAfresh)
{
    constexpr uint64_t kCap = 16 * 1024;
    SetLogDayCap(kCap);
    std::string strBig(900, 'b');
    // 100 ms apart, that is ten records a second, below the per-place rate, so only the cap can
    // stop them.
    for (int i = 0; i < 100; ++i) {
        WriteLog("/x/f.cpp", 1, LOG_WARN, "%d %s", i, strBig.c_str());
        clock.Advance(100);
    }
    std::string strText = Text();
    EXPECT_LE(strText.size(), kCap);
    // Each record is over 900 bytes, so a file stopped by the cap alone ends within 2 KiB of it.
    EXPECT_GT(strText.size(), kCap - 2 * 1024) << "the cap stops the file, not something earlier";
    std::string strCapRecord =
        "][WARN]-log file reached its daily cap of 16384 bytes, later records of the day are dropped\r\n";
    ASSERT_GE(strText.size(), strCapRecord.size());
    EXPECT_EQ(strText.substr(strText.size() - strCapRecord.size()), strCapRecord);
    EXPECT_EQ(strText.find("daily cap"), strText.rfind("daily cap")) << "one cap record";

    // A small record no longer fits either, also after the log is bound again (a restart).
    int nMask = -1;
    // Binding again, as a restart would, must not reopen room in a file that has already reached
    // its cap.
    BindLogConfig(&nMask, &log.m_strPath);
    WriteLog("/x/f.cpp", 2, LOG_WARN, "s");
    EXPECT_LE(Text().size(), kCap);
    EXPECT_EQ(Text().find("]-s\r\n"), std::string::npos);

    // One day later, the writer moves to the file of May 4, which starts with only this record.
    clock.SetSeconds(kMay3 + 86400, 45);
    WriteLog("/x/f.cpp", 3, LOG_WARN, "next day");
    EXPECT_EQ(log.Text(2024, 5, 4), "[f.cpp:3-09:08:07.045][WARN]-next day\r\n");
}
} // namespace
