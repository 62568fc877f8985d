/*
 * Checks WriteLog's daily file: each record is one line of source file name, line number, clock
 * stamp, level name and message, ended by CR LF, and is written only when its level is in the
 * mask. The fixture stops the fake clock at a fixed second plus 45 ms; CLogCapture takes the mask
 * and gives back a day's file through Text. Other cases cover cutting long messages, a new file at
 * midnight, how the configured path joins the file name, failed opens, when the open handle is
 * kept between lines, and the message LogErrorInfo builds from an error code and a context.
 */
#include "fakes/FakeClock.h"
#include "log/LogErrorInfo.h"
#include "support/LogCapture.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
// 2024-05-03 09:08:07.045 UTC (tests run with TZ=UTC).
constexpr int64_t kMay3 = 1714727287;

class WriteLogTest : public ::testing::Test {
protected:
    WriteLogTest() { clock.SetSeconds(kMay3, 45); }
    CFakeClock clock;
};

TEST_F(WriteLogTest, LineHasPrefixMessageAndCrLf)
{
    CLogCapture log(44);
    WriteLog("/src/protocol/plexa_basic_pkg.cpp", 123, LOG_WARN, "invalid len %u:%s", 5u, "x");
    EXPECT_EQ(log.Text(2024, 5, 3), "[plexa_basic_pkg.cpp:123-09:08:07.045][WARN]-invalid len 5:x\r\n");
}

TEST_F(WriteLogTest, SourceNameAfterEitherSeparatorAndEmptyWithoutOne)
{
    CLogCapture log(-1);
    WriteLog("C:\\src\\vornNotifyDlg.cpp", 1, LOG_INFO, "a");
    // Without either separator the whole path is dropped, leaving an empty name before the colon.
    WriteLog("DetectServer.cpp", 2, LOG_INFO, "b");
    EXPECT_EQ(log.Text(2024, 5, 3), "[vornNotifyDlg.cpp:1-09:08:07.045][INFO]-a\r\n"
                                    "[:2-09:08:07.045][INFO]-b\r\n");
}

struct MaskCase {
    const char* pszName;
    int nMask;
    int nLevel;
    const char* pszExpected; // nullptr: nothing written, no file made
};

class WriteLogMask : public WriteLogTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(WriteLogMask, WritesOnlyLevelsInTheMask)
{
    CLogCapture log(GetParam().nMask);
    WriteLog("/x/f.cpp", 7, GetParam().nLevel, "m");
    if (GetParam().pszExpected) {
        EXPECT_EQ(log.Text(2024, 5, 3), std::string("[f.cpp:7-09:08:07.045][") + GetParam().pszExpected + "]-m\r\n");
    } else {
        // A dropped level must not even create the day's file, so the folder stays empty.
        EXPECT_TRUE(std::filesystem::is_empty(log.m_dir.Path()));
    }
}

// A level outside the named ones is written as UNKNOW, and a level with two bits set takes one
// name, WARN here, not both.
INSTANTIATE_TEST_SUITE_P(
    Levels, WriteLogMask,
    ::testing::Values(MaskCase{"DefaultMaskDropsTrace", 44, LOG_TRACE, nullptr},
                      MaskCase{"DefaultMaskDropsInfo", 44, LOG_INFO, nullptr},
                      MaskCase{"DefaultMaskWritesWarn", 44, LOG_WARN, "WARN"},
                      MaskCase{"DefaultMaskWritesFatal", 44, LOG_FATAL, "FATAL"},
                      MaskCase{"ZeroMaskWritesNothing", 0, LOG_FATAL, nullptr},
                      MaskCase{"AllBitsWriteDebug", -1, LOG_DEBUG, "DEBUG"},
                      MaskCase{"AllBitsWriteTrace", -1, LOG_TRACE, "TRACE"},
                      MaskCase{"AllBitsWriteError", -1, LOG_ERROR, "ERROR"},
                      MaskCase{"UnknownBitIsUnknow", -1, 0x40, "UNKNOW"},
                      MaskCase{"FirstBitNamesTheLevel", -1, LOG_WARN | LOG_INFO, "WARN"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(WriteLogTest, MessageIsCutAt1023Bytes)
{
    CLogCapture log(-1);
    std::string strLong(5000, 'x');
    WriteLog("/f.cpp", 1, LOG_ERROR, "%s", strLong.c_str());
    std::string strText = log.Text(2024, 5, 3);
    std::string strPrefix = "[f.cpp:1-09:08:07.045][ERROR]-";
    // Only the message is cut, to 1023 of its 5000 bytes; the prefix and the CR LF are added
    // outside that limit.
    EXPECT_EQ(strText, strPrefix + std::string(1023, 'x') + "\r\n");
}

TEST_F(WriteLogTest, MidnightStartsANewFileWithoutLeadingZeros)
{
    CLogCapture log(4);
    clock.SetSeconds(1715299199, 999); // 2024-05-09 23:59:59.999
    WriteLog("/f.cpp", 1, LOG_WARN, "before");
    // The expected stamps show this advance is 2 ms, carrying the clock from 23:59:59.999 past
    // midnight to 00:00:00.001.
    clock.Advance(2);
    WriteLog("/f.cpp", 2, LOG_WARN, "after");
    EXPECT_EQ(log.Text(2024, 5, 9), "[f.cpp:1-23:59:59.999][WARN]-before\r\n");
    // Each record goes to the file of its own day, whose name carries month and day without
    // leading zeros.
    EXPECT_EQ(log.Text(2024, 5, 10), "[f.cpp:2-00:00:00.001][WARN]-after\r\n");
}

TEST_F(WriteLogTest, PathWithoutTrailingSeparatorPrefixesTheFileName)
{
    int nMask = -1;
    CTempDir dir;
    // With no trailing separator, the configured path is joined straight to the file name, giving
    // a file that starts with logs inside dir.
    std::string strPath = dir.Str() + "/logs";
    BindLogConfig(&nMask, &strPath);
    WriteLog("/f.cpp", 1, LOG_WARN, "m");
    BindLogConfig(nullptr, nullptr);
    EXPECT_FALSE(dir.Read("logsLog(" + GetModuleFileName() + ")2024-5-3.txt").empty());
}

TEST_F(WriteLogTest, BackslashPathsWorkAsDirectories)
{
    int nMask = -1;
    CTempDir dir;
    std::filesystem::create_directory(dir.Path() / "sub");
    // Backslashes in the configured path are taken as separators, so the record lands in sub.
    std::string strPath = dir.Str() + "\\sub\\";
    BindLogConfig(&nMask, &strPath);
    WriteLog("/f.cpp", 1, LOG_WARN, "m");
    BindLogConfig(nullptr, nullptr);
    EXPECT_FALSE(dir.Read("sub/Log(" + GetModuleFileName() + ")2024-5-3.txt").empty());
}

TEST_F(WriteLogTest, MissingDirectoryLosesTheLineAndRetriesLater)
{
    int nMask = -1;
    CTempDir dir;
    std::string strPath = dir.Str() + "/missing/";
    BindLogConfig(&nMask, &strPath);
    ::testing::internal::CaptureStderr();
    WriteLog("/f.cpp", 1, LOG_WARN, "lost");
    std::string strErr = ::testing::internal::GetCapturedStderr();
    // A failed open prints one stderr line with the errno value, and the record is lost.
    EXPECT_EQ(strErr, "::CreateFile Error: " + std::to_string(ENOENT) + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing")) << "the log never creates directories";

    std::filesystem::create_directory(dir.Path() / "missing");
    // The open is tried again on the next record, so this one is written while the lost one is
    // not.
    WriteLog("/f.cpp", 2, LOG_WARN, "kept");
    BindLogConfig(nullptr, nullptr);
    EXPECT_EQ(dir.Read("missing/Log(" + GetModuleFileName() + ")2024-5-3.txt"),
              "[f.cpp:2-09:08:07.045][WARN]-kept\r\n");
}

// With DEBUG or TRACE in the mask the file is closed after every line, so another program may move it away
// between two lines; otherwise the open file keeps receiving lines.
TEST_F(WriteLogTest, HandleIsClosedAfterEachLineOnlyWithDebugOrTrace)
{
    for (int nMask : {1, 4}) {
        CLogCapture log(nMask | LOG_WARN);
        WriteLog("/f.cpp", 1, LOG_WARN, "one");
        std::string strFile = "Log(" + GetModuleFileName() + ")2024-5-3.txt";
        std::filesystem::rename(log.m_dir.Path() / strFile, log.m_dir.Path() / "moved.txt");
        WriteLog("/f.cpp", 2, LOG_WARN, "two");
        // In the first case the second line reopens by name and creates a fresh file; in the
        // second, the kept handle follows the renamed file.
        if (nMask == 1) {
            EXPECT_EQ(log.m_dir.Read("moved.txt"), "[f.cpp:1-09:08:07.045][WARN]-one\r\n");
            EXPECT_EQ(log.m_dir.Read(strFile), "[f.cpp:2-09:08:07.045][WARN]-two\r\n");
        } else {
            EXPECT_EQ(log.m_dir.Read("moved.txt"),
                      "[f.cpp:1-09:08:07.045][WARN]-one\r\n[f.cpp:2-09:08:07.045][WARN]-two\r\n");
        }
        // The next capture names a new directory, so the kept handle is closed by the change of name.
    }
}

TEST_F(WriteLogTest, NullFormatWritesNothing)
{
    CLogCapture log(-1);
    // A null format writes nothing and does not even create the file.
    WriteLog("/f.cpp", 1, LOG_WARN, nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(log.m_dir.Path()));
}

struct ErrorInfoCase {
    const char* pszName;
    uint32_t dwCode;
    const char* pszContext;
    std::string strExpectedMessage; // empty: no line
};

class LogErrorInfoTest : public WriteLogTest, public ::testing::WithParamInterface<ErrorInfoCase> {};

TEST_P(LogErrorInfoTest, WritesTheFormOfItsArguments)
{
    CLogCapture log(44);
    // Mask 44 lets ERROR records through, and the expected [ERROR] tag shows this is the level
    // LogErrorInfo writes at.
    LogErrorInfo(GetParam().dwCode, GetParam().pszContext);
    std::string strText = log.Text(2024, 5, 3);
    if (GetParam().strExpectedMessage.empty()) {
        EXPECT_EQ(strText, "");
    } else {
        // Only the text after the prefix's closing ]- is compared, since the prefix holds this
        // file's own source name and line.
        EXPECT_EQ(strText.substr(strText.find("]-") + 2), GetParam().strExpectedMessage + "\r\n");
        EXPECT_NE(strText.find("[ERROR]"), std::string::npos);
    }
}

// With neither code nor context no line is written; a context alone follows "error info:", and a
// code adds its number and system text after a bar, with the context first when one is given.
INSTANTIATE_TEST_SUITE_P(
    Forms, LogErrorInfoTest,
    ::testing::Values(ErrorInfoCase{"NoCodeNoContext", 0, "", ""},
                      ErrorInfoCase{"NoCodeWithContext", 0, "create reg key", "error info:create reg key"},
                      ErrorInfoCase{"CodeWithoutContext", ENOENT, "", "error info:2|No such file or directory"},
                      ErrorInfoCase{"CodeWithContext", EACCES, "SendTo", "error info:SendTo|13|Permission denied"},
                      ErrorInfoCase{"CodeWithoutSystemText", 99999, "x", "error info:x|99999|Unknown error 99999"}),
    [](const auto& info) { return std::string(info.param.pszName); });
} // namespace
