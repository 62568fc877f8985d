/*
 * Tests the warning-history store through its public interface. The interface covers loading the
 * history file, adding, evicting, marking read and rewriting, plus the path builder and the
 * string-prefix helpers. Each fixture test points the store's history directory and the log at a
 * fresh temporary directory. It then writes file bytes from hex fixtures or from the Header/Record
 * helpers, and checks the list in memory, the bytes written back and the lines logged. SetUp binds
 * logging to the fixture's members and TearDown binds it back to the global config, so those
 * members must live until TearDown has run.
 */
#include "ui/WarnHistory.h"

#include "app/vornConfig.h"
#include "fakes/FakeClock.h"
#include "log/WriteLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Bytes from a hand-written hex text: '#' starts a comment, every other token is one byte.
std::string HexFixture(const std::string& strName)
{
    // The VORN_TEST_DATA environment variable overrides the build-time data directory; the
    // fixtures sit in its "history" subfolder.
    const char* pszData = std::getenv("VORN_TEST_DATA");
    std::string strText = CTempDir::ReadFile(fs::path(pszData ? pszData : VORN_TEST_DATA_DIR) / "history" / strName);
    // An empty read means the fixture is missing or empty; failing here names the file rather than
    // letting a later size check fail without it.
    EXPECT_FALSE(strText.empty()) << strName;
    std::string strBytes;
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        // Drops everything from the first '#'; a line without '#' gets npos from find, and
        // substr(0, npos) keeps the whole line.
        std::istringstream tokens(strLine.substr(0, strLine.find('#')));
        std::string strToken;
        // Each whitespace-separated token is parsed in base 16 and cut to one byte by the char
        // cast; a token that is not hex makes stoi throw, which fails the test.
        while (tokens >> strToken)
            strBytes += static_cast<char>(std::stoi(strToken, nullptr, 16));
    }
    return strBytes;
}

// Little-endian 32-bit encoding: shift binds tighter than &, so step i takes byte i; 0x01020304
// gives bytes 04 03 02 01.
std::string Le32(uint32_t dwValue)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(dwValue >> (8 * i) & 0xFF);
    return s;
}

// The header as laid out on disk, built field by field.
std::string Header(int32_t nCount, uint32_t dwVersion = 1)
{
    // One marker byte, a 26-byte magic text, then version and count as little-endian 32-bit
    // values: 1 + 26 + 4 + 4 = 35 bytes. The file-size, offset-27 and offset-52 checks below rely
    // on this length.
    return std::string("\x1A") + "518)q947!@#%#@%630274%8^19" + Le32(dwVersion) + Le32(static_cast<uint32_t>(nCount));
}

// Builds a record as id, time, a one-byte text length, the text, then a 32-bit read flag. For
// example, Record(1, 10, "kept", 1) is 4 + 4 + 1 + 4 + 4 = 17 bytes.
std::string Record(uint32_t dwId, uint32_t dwTime, const std::string& strText, uint32_t dwRead)
{
    // Only the one-byte length form is built here; the Len255 prefix case shows that 255 bytes and
    // more take a longer prefix.
    EXPECT_LT(strText.size(), 255u);
    return Le32(dwId) + Le32(dwTime) + static_cast<char>(strText.size()) + strText + Le32(dwRead);
}

// Raw GBK bytes of the three labels that FormatWarnInfo writes before the time, the id and the
// text, so the expected strings compare byte for byte.
const std::string GBK_TIME_LABEL = "\xB8\xE6\xBE\xAF\xB7\xA2\xC9\xFA\xCA\xB1\xBC\xE4\xA3\xBA";
const std::string GBK_ID_LABEL = "\xB8\xE6\xBE\xAF" "ID" "\xA3\xBA";
const std::string GBK_TEXT_LABEL = "\xB8\xE6\xBE\xAF\xC4\xDA\xC8\xDD\xA3\xBA";

class WarnHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store writes its file into "prog" under the temporary directory, so the folder must
        // exist before any write.
        fs::create_directories(ExeDir());
        fs::create_directories(m_dir.Path() / "log");
        m_strLogPath = (m_dir.Path() / "log").string() + "/";
        // Every level is enabled so the TRACE, DEBUG and INFO lines checked below reach the
        // temporary log folder; the pointers stay in use until TearDown rebinds them.
        BindLogConfig(&m_nLogMask, &m_strLogPath);
        // Each CWarnHistory is built from m_config, so tests change the limit or file name before
        // constructing one.
        m_config.m_strHistoryDir = ExeDir().string();
    }
    void TearDown() override { BindLogConfig(&theConfig.m_nLogLevel, &theConfig.m_strLogPath); }

    fs::path ExeDir() const { return m_dir.Path() / "prog"; }
    fs::path HistoryFile() const { return ExeDir() / "WarnHistoryInfo"; }
    void WriteHistory(const std::string& strBytes) const { std::ofstream(HistoryFile(), std::ios::binary) << strBytes; }
    std::string ReadHistory() const { return CTempDir::ReadFile(HistoryFile()); }

    // Joins every file in the log folder, whatever its name, so the checks do not depend on how
    // the log names its files.
    std::string Log() const
    {
        std::string strAll;
        for (const auto& entry : fs::directory_iterator(m_dir.Path() / "log"))
            strAll += CTempDir::ReadFile(entry.path());
        return strAll;
    }
    bool Logged(const std::string& strText) const { return Log().find(strText) != std::string::npos; }

    // Ids in list order; the tests below show the list holds the newest record first, the reverse
    // of the file's order.
    std::vector<uint32_t> Ids(const CWarnHistory& history) const
    {
        std::vector<uint32_t> ids;
        for (const CWarnInfo& record : history.GetList())
            ids.push_back(record.m_dwWarnId);
        return ids;
    }

    CFakeClock m_clock{1700000000000LL};
    CTempDir m_dir;
    int m_nLogMask = LOG_DEBUG | LOG_TRACE | LOG_WARN | LOG_ERROR | LOG_INFO | LOG_FATAL;
    std::string m_strLogPath;
    CvornConfig m_config;
};

// Loads a hand-written 81-byte file and checks that writing it back reproduces every byte,
// including odd values such as id 0xFFFFFFFF, time 0, empty text and read flag 2.
TEST_F(WarnHistoryTest, HandWrittenFileLoadsAndIsWrittenBackByteForByte)
{
    const std::string strFixture = HexFixture("three-records.hex");
    // 81 = 35-byte header + records of 16, 17 and 13 bytes, matching the record ends 51, 68 and 81
    // used by the cut test: 4+4+1+3+4 for "abc", 4+4+1+4+4 for the four GBK bytes, 4+4+1+0+4 for
    // the empty text.
    ASSERT_EQ(strFixture.size(), 81u);
    WriteHistory(strFixture);

    CWarnHistory history(m_config);
    history.ReadWarnHistory();
    // The file's first record (id 7, logged as "warn:0") ends up last in the list, so loading
    // reverses the file order.
    ASSERT_EQ(Ids(history), (std::vector<uint32_t>{0xFFFFFFFFu, 0x01020304u, 7u}));
    const CWarnInfo& newest = *history.GetAt(0);
    EXPECT_EQ(newest.m_dwWarnTime, 0u);
    EXPECT_EQ(newest.m_strWarnInfo, "");
    // A read flag of 2 is kept as it stands; the unread count below is 1 for flags 2, 0 and 1, so
    // any non-zero flag counts as read.
    EXPECT_EQ(newest.m_bRead, 2);
    EXPECT_EQ(history.GetAt(1)->m_strWarnInfo, "\xB8\xE6\xBE\xAF");
    EXPECT_EQ(history.GetAt(1)->m_dwWarnTime, 1600000000u);
    EXPECT_EQ(history.GetAt(1)->m_bRead, 0);
    EXPECT_EQ(history.GetAt(2)->m_strWarnInfo, "abc");
    EXPECT_EQ(history.GetAt(2)->m_dwWarnTime, 1700000000u);
    EXPECT_EQ(history.GetAt(2)->m_bRead, 1);
    EXPECT_EQ(history.GetAt(3), nullptr);
    int nTotal = -1, nUnread = -1;
    history.GetWarnHistoryCount(nTotal, nUnread);
    EXPECT_EQ(nTotal, 3);
    EXPECT_EQ(nUnread, 1);
    // The header's version field is stored into the config on load.
    EXPECT_EQ(m_config.m_nHistoryVersionRead, 1);
    EXPECT_TRUE(Logged("[vornNotifyDlg.cpp:"));
    EXPECT_TRUE(Logged("read warn history records count:3, from:" + HistoryFile().string()));
    EXPECT_TRUE(Logged("warn:0 info - 7 - 1700000000 - abc"));
    EXPECT_TRUE(Logged("warn:2 info - 4294967295 - 0 - \r\n"));

    // Removing the file first shows WriteWarnHistory rebuilds it from the list in memory.
    fs::remove(HistoryFile());
    EXPECT_EQ(history.WriteWarnHistory(), 1);
    EXPECT_EQ(ReadHistory(), strFixture);
    EXPECT_TRUE(Logged("write :3 warning recoreds info to file:" + HistoryFile().string()));
}

TEST_F(WarnHistoryTest, ReadsEveryPrefixFormIncludingWideStrings)
{
    WriteHistory(HexFixture("prefix-forms.hex"));
    CWarnHistory history(m_config);
    history.ReadWarnHistory();
    ASSERT_EQ(Ids(history), (std::vector<uint32_t>{4, 3, 2, 1}));
    EXPECT_EQ(history.GetAt(0)->m_strWarnInfo, "A\xA3\xAC" "B");
    EXPECT_EQ(history.GetAt(0)->m_bRead, 1);
    EXPECT_EQ(history.GetAt(1)->m_strWarnInfo, "\xB8\xE6\xBE\xAF");
    EXPECT_EQ(history.GetAt(2)->m_strWarnInfo, "hi");
    EXPECT_EQ(history.GetAt(3)->m_strWarnInfo, "abc");
    EXPECT_EQ(history.GetAt(3)->m_dwWarnTime, 10u);
    // A header version of 7 is loaded and reported rather than rejected.
    EXPECT_EQ(m_config.m_nHistoryVersionRead, 7);
}

// FormatWarnInfo lays out the time label and local time, a blank line, the id label with the
// decimal id, then the text label. The text goes on a new line after "> ", and each ';' becomes
// "\r\n>" with no space, so "a;b;;c" gives "> a", ">b", ">", ">c".
TEST_F(WarnHistoryTest, FormatWarnInfoBuildsGbkLabelsLocalTimeAndLines)
{
    // Tests run with TZ=UTC, so local time is UTC here.
    EXPECT_EQ(CWarnHistory::FormatWarnInfo(42, 1700000000, "disk full"),
              GBK_TIME_LABEL + "2023-11-14 22:13:20\r\n\r\n" + GBK_ID_LABEL + "42\r\n" + GBK_TEXT_LABEL +
                  "\r\n> disk full");
    // Three semicolons: three more lines, each starting with '>'.
    std::string strInfo = CWarnHistory::FormatWarnInfo(4294967295u, 0, "a;b;;c");
    // The id is printed unsigned, so 4294967295 does not turn negative.
    EXPECT_EQ(strInfo, GBK_TIME_LABEL + "1970-01-01 00:00:00\r\n\r\n" + GBK_ID_LABEL + "4294967295\r\n" +
                           GBK_TEXT_LABEL + "\r\n> a\r\n>b\r\n>\r\n>c");
    // GBK warning text passes through as bytes.
    std::string strGbk = CWarnHistory::FormatWarnInfo(1, 0, "\xB8\xE6\xBE\xAF");
    // The last 8 bytes are "\r\n> " (4 bytes) plus the 4 GBK text bytes, unchanged.
    EXPECT_EQ(strGbk.substr(strGbk.size() - 8), "\r\n> \xB8\xE6\xBE\xAF");
}

TEST_F(WarnHistoryTest, FirstAdditionCreatesFileWithOneRecord)
{
    CWarnHistory history(m_config);
    history.ReadWarnHistory();
    // Loading with no file present leaves the log empty.
    EXPECT_EQ(Log(), ""); // a missing file is not an error
    // AddWarnHistory takes the time before the id, and returns 1 when the list changed.
    EXPECT_EQ(history.AddWarnHistory(1700000000, 9, "cpu;high"), 1);

    std::string strInfo = GBK_TIME_LABEL + "2023-11-14 22:13:20\r\n\r\n" + GBK_ID_LABEL + "9\r\n" + GBK_TEXT_LABEL +
                          "\r\n> cpu\r\n>high";
    std::string strFile = ReadHistory();
    // 35 header bytes, id, time, one length byte, the text and the flag; the stored text is the
    // formatted one, short enough for the one-byte length form.
    EXPECT_EQ(strFile.size(), 35u + 4 + 4 + 1 + strInfo.size() + 4);
    EXPECT_EQ(strFile, Header(1) + Record(9, 1700000000, strInfo, 0));
    // The warnings' texts are the user's alone.
    EXPECT_EQ(fs::status(HistoryFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(Logged("[TRACE]-add new warn info - 9 - 1700000000 - cpu;high to history"));
    // Nothing beside the file and its lock: the temporary file was renamed, not left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(ExeDir()), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_regular_file(ExeDir() / "WarnHistoryInfo.lock"));
}

// The default limit of 20 applies: after 21 distinct ids, id 1 is gone and the list runs 21 down
// to 2.
TEST_F(WarnHistoryTest, TwentyFirstDistinctWarningEvictsTheOldest)
{
    CWarnHistory history(m_config);
    for (uint32_t id = 1; id <= 21; ++id)
        ASSERT_EQ(history.AddWarnHistory(1000 + id, id, "w"), 1);
    std::vector<uint32_t> expected;
    // With an unsigned counter this stops once id is 1, before it could wrap below zero.
    for (uint32_t id = 21; id >= 2; --id)
        expected.push_back(id);
    EXPECT_EQ(Ids(history), expected);
    EXPECT_TRUE(Logged("[INFO]-warn history count over:20, remove oldest"));

    CWarnHistory reloaded(m_config);
    reloaded.ReadWarnHistory();
    EXPECT_EQ(Ids(reloaded), expected);
    // The new one is the last record of the file.
    std::string strFile = ReadHistory();
    // The file holds the formatted text, so the expected record is built with FormatWarnInfo, not
    // the raw "w".
    std::string strLast = Record(21, 1021, CWarnHistory::FormatWarnInfo(21, 1021, "w"), 0);
    EXPECT_EQ(strFile.substr(strFile.size() - strLast.size()), strLast);
}

// A known id is only replaced when its new time is strictly later; the replacement moves to the
// front and becomes unread again.
TEST_F(WarnHistoryTest, SameIdNeedsALaterTimeAndThenMovesToTheFrontUnread)
{
    CWarnHistory history(m_config);
    history.AddWarnHistory(100, 5, "first");
    history.AddWarnHistory(200, 6, "other");
    // Both records are marked read first, so the later m_bRead checks can tell the replaced record
    // (unread) from the untouched one.
    ASSERT_EQ(history.ReadAllHistoryWarn(), 2);
    std::string strBefore = ReadHistory();

    // Refused additions return 0 and leave the file byte for byte as before.
    EXPECT_EQ(history.AddWarnHistory(100, 5, "again"), 0);
    EXPECT_EQ(history.AddWarnHistory(99, 5, "older"), 0);
    EXPECT_EQ(ReadHistory(), strBefore);
    EXPECT_EQ(Ids(history), (std::vector<uint32_t>{6, 5}));
    // The log prints the stored time first, then the rejected one: "100 >= 99".
    EXPECT_TRUE(Logged("[WARN]-warn too old 100 >= 100, warn id:5"));
    EXPECT_TRUE(Logged("[WARN]-warn too old 100 >= 99, warn id:5"));

    EXPECT_EQ(history.AddWarnHistory(101, 5, "newer"), 1);
    EXPECT_EQ(Ids(history), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(history.GetAt(0)->m_dwWarnTime, 101u);
    EXPECT_EQ(history.GetAt(0)->m_strWarnInfo, CWarnHistory::FormatWarnInfo(5, 101, "newer"));
    EXPECT_EQ(history.GetAt(0)->m_bRead, 0);
    EXPECT_EQ(history.GetAt(1)->m_bRead, 1);
    EXPECT_TRUE(Logged("[TRACE]-update warn info - 5 - 101 - newer to history"));
    CWarnHistory reloaded(m_config);
    reloaded.ReadWarnHistory();
    EXPECT_EQ(Ids(reloaded), (std::vector<uint32_t>{5, 6}));
}

// The limit is lowered to 5 after 20 records were saved. Loading keeps all 20, and each addition
// then evicts only one oldest record, so the size stays at 20 rather than dropping to 5. Adding
// ids 50 and 51 evicts ids 1 and 2, leaving 3 last.
TEST_F(WarnHistoryTest, LoweredLimitKeepsALoadedLongerHistoryAtItsSize)
{
    {
        CWarnHistory history(m_config);
        for (uint32_t id = 1; id <= 20; ++id)
            history.AddWarnHistory(id, id, "w");
    }
    m_config.m_nMaxWarnHistoryShow = 5;
    CWarnHistory history(m_config);
    history.ReadWarnHistory();
    EXPECT_EQ(history.GetList().size(), 20u);
    history.AddWarnHistory(50, 50, "w");
    EXPECT_EQ(history.GetList().size(), 20u);
    history.AddWarnHistory(51, 51, "w");
    EXPECT_EQ(history.GetList().size(), 20u);
    EXPECT_EQ(Ids(history).front(), 51u);
    EXPECT_EQ(Ids(history).back(), 3u);
    EXPECT_TRUE(Logged("warn history count over:5, remove oldest"));
}

// With a limit of 0 an addition still returns 1, but it is evicted at once; the file is written
// with only a zero-count header.
TEST_F(WarnHistoryTest, LimitZeroStoresAnEmptyHistory)
{
    m_config.m_nMaxWarnHistoryShow = 0;
    CWarnHistory history(m_config);
    EXPECT_EQ(history.AddWarnHistory(100, 1, "gone"), 1);
    EXPECT_TRUE(history.GetList().empty());
    EXPECT_EQ(ReadHistory(), Header(0));
}

// Counts 0 and -1 load nothing, even with a record following. The count is logged as a signed
// value, and such a file is not reported as damaged.
TEST_F(WarnHistoryTest, ZeroOrNegativeCountLoadsNothing)
{
    for (int32_t nCount : {0, -1}) {
        WriteHistory(Header(nCount) + Record(1, 2, "x", 0));
        CWarnHistory history(m_config);
        history.ReadWarnHistory();
        EXPECT_TRUE(history.GetList().empty()) << nCount;
        EXPECT_TRUE(Logged("read warn history records count:" + std::to_string(nCount) + ", from:")) << nCount;
    }
    EXPECT_FALSE(Logged("damaged"));
}

// SetCurWarnRead needs both the id and its time to match a record. With an empty list it returns 0
// and creates no file.
TEST_F(WarnHistoryTest, SetCurWarnReadMarksTheAnnouncedWarningOnce)
{
    CWarnHistory history(m_config);
    EXPECT_EQ(history.SetCurWarnRead(0, 0), 0);
    EXPECT_FALSE(fs::exists(HistoryFile()));

    history.AddWarnHistory(100, 5, "a");
    history.AddWarnHistory(200, 6, "b");
    EXPECT_EQ(history.SetCurWarnRead(5, 0), 0); // its display time is over
    EXPECT_EQ(history.SetCurWarnRead(5, 100), 1);
    EXPECT_TRUE(Logged("[TRACE]-set cur warn:5 read"));
    CWarnHistory reloaded(m_config);
    reloaded.ReadWarnHistory();
    // After reloading, index 1 is id 5 (the older record) and index 0 is id 6, which is still
    // unread.
    EXPECT_EQ(reloaded.GetAt(1)->m_bRead, 1);
    EXPECT_EQ(reloaded.GetAt(0)->m_bRead, 0);

    fs::remove(HistoryFile());
    // Id 5 is already read, so nothing changes, 0 comes back and the removed file is not written
    // again.
    EXPECT_EQ(history.SetCurWarnRead(5, 100), 0);
    EXPECT_EQ(history.SetCurWarnRead(77, 100), 1); // not in the list: nothing to write, but the caller refreshes
    EXPECT_FALSE(fs::exists(HistoryFile()));
}

// ReadAllHistoryWarn returns how many records it turned from unread to read, and writes the file
// only when that is more than zero.
TEST_F(WarnHistoryTest, ReadAllHistoryWarnWritesOnlyWhenSomethingChanged)
{
    CWarnHistory history(m_config);
    EXPECT_EQ(history.ReadAllHistoryWarn(), 0);
    EXPECT_TRUE(Logged("[TRACE]-read all history warn, change:0"));
    EXPECT_FALSE(fs::exists(HistoryFile()));

    history.AddWarnHistory(1, 1, "a");
    history.AddWarnHistory(2, 2, "b");
    history.AddWarnHistory(3, 3, "c");
    // MarkRead(id, time) returns 1 only when it turns a record with that id and time from unread
    // to read.
    EXPECT_EQ(history.MarkRead(2, 2), 1);
    EXPECT_EQ(history.MarkRead(2, 2), 0) << "already read";
    EXPECT_EQ(history.MarkRead(2, 3), 0) << "another warning with that id";
    // Only ids 1 and 3 were still unread, hence 2.
    EXPECT_EQ(history.ReadAllHistoryWarn(), 2);
    EXPECT_TRUE(Logged("read all history warn, change:2"));
    int nTotal = 0, nUnread = -1;
    history.GetWarnHistoryCount(nTotal, nUnread);
    EXPECT_EQ(nTotal, 3);
    EXPECT_EQ(nUnread, 0);

    fs::remove(HistoryFile());
    // Nothing is left unread, so no write happens and the removed file stays absent.
    EXPECT_EQ(history.ReadAllHistoryWarn(), 0);
    EXPECT_FALSE(fs::exists(HistoryFile()));
}

// The read flag set on id 3 must survive a later addition and the reload; the file keeps the list
// order reversed, giving 4, 2, 1, 3 back.
TEST_F(WarnHistoryTest, RoundTripKeepsOrderAndFlags)
{
    CWarnHistory history(m_config);
    history.AddWarnHistory(10, 3, "c");
    history.AddWarnHistory(20, 1, "a");
    history.AddWarnHistory(30, 2, "b");
    history.MarkRead(3, 10);
    history.AddWarnHistory(40, 4, "d");

    CWarnHistory reloaded(m_config);
    reloaded.ReadWarnHistory();
    ASSERT_EQ(Ids(reloaded), (std::vector<uint32_t>{4, 2, 1, 3}));
    // Walks the original list beside the reloaded one; the ids check above already proved both
    // hold four records.
    auto itA = history.GetList().begin();
    for (const CWarnInfo& record : reloaded.GetList()) {
        EXPECT_EQ(record.m_dwWarnTime, itA->m_dwWarnTime);
        EXPECT_EQ(record.m_strWarnInfo, itA->m_strWarnInfo);
        EXPECT_EQ(record.m_bRead, itA->m_bRead);
        ++itA;
    }
    EXPECT_EQ(reloaded.GetAt(3)->m_bRead, 1);

    // A list that is not empty is not loaded again.
    fs::remove(HistoryFile());
    // The list is not empty, so ReadWarnHistory does nothing and keeps 4 records although the file
    // is gone.
    reloaded.ReadWarnHistory();
    EXPECT_EQ(reloaded.GetList().size(), 4u);
    reloaded.Clear();
    EXPECT_TRUE(reloaded.GetList().empty());
}

// Cuts the 81-byte fixture at every offset from 0 to 80 and checks that only whole records load. A
// cut at 60 counts only the end at 51, so one record, id 7, the file's first and the list's last.
TEST_F(WarnHistoryTest, FileCutAtEveryOffsetLoadsTheWholeRecordsBeforeTheCut)
{
    const std::string strFull = HexFixture("three-records.hex");
    const size_t recordEnds[] = {51, 68, 81};
    for (size_t nCut = 0; nCut < strFull.size(); ++nCut) {
        m_clock.Advance(1000); // past the log's limit of records a second from one place
        WriteHistory(strFull.substr(0, nCut));
        CWarnHistory history(m_config);
        history.ReadWarnHistory();
        size_t nWhole = static_cast<size_t>(std::count_if(std::begin(recordEnds), std::end(recordEnds),
                                                          [nCut](size_t nEnd) { return nEnd <= nCut; }));
        ASSERT_EQ(history.GetList().size(), nWhole) << "cut at " << nCut;
        if (nWhole > 0) {
            EXPECT_EQ(history.GetList().back().m_dwWarnId, 7u) << "cut at " << nCut;
        }
    }
    // Cuts before offset 27 fail the magic check, and cuts from 27 to 34 end inside the header
    // before the count is read (0 of 0). Later cuts report the start of the broken record, 51, and
    // name which field the cut fell in.
    EXPECT_TRUE(Logged("check magic string failed"));
    EXPECT_TRUE(Logged("damaged at offset:27, file ends inside the header, loaded 0 of 0 records"));
    EXPECT_TRUE(Logged("damaged at offset:51, file ends inside a record, loaded 1 of 3 records"));
    EXPECT_TRUE(Logged("damaged at offset:51, file ends inside a string length, loaded 1 of 3 records"));
    EXPECT_TRUE(Logged("damaged at offset:51, string longer than the bytes left, loaded 1 of 3 records"));
}

// One malformed tail for the parameterised test; pszName names the instance and pszCause is the
// reason expected in the log.
struct CLyingFile {
    const char* pszName;
    std::string strTail; // after the header declaring two records and one whole record
    const char* pszCause;
};

class LyingFileTest : public WarnHistoryTest, public ::testing::WithParamInterface<CLyingFile> {};

// A length the bytes cannot hold must stop the load before anything is allocated for it; under ASan an
// allocation of 4 GiB (or 8 GiB for the wide form) would fail the test.
TEST_P(LyingFileTest, StopsWithoutReadingPastTheEndAndKeepsEarlierRecords)
{
    // The second record's id 2 and time 20, so each tail starts at that record's string length.
    const std::string strId = Le32(2) + Le32(20);
    WriteHistory(Header(2) + Record(1, 10, "kept", 1) + strId + GetParam().strTail);
    CWarnHistory history(m_config);
    history.ReadWarnHistory();
    ASSERT_EQ(Ids(history), (std::vector<uint32_t>{1}));
    EXPECT_EQ(history.GetAt(0)->m_strWarnInfo, "kept");
    // 52 = 35-byte header + 17-byte "kept" record, the offset where the broken second record
    // begins.
    EXPECT_TRUE(Logged(std::string("damaged at offset:52, ") + GetParam().pszCause + ", loaded 1 of 2 records"));
}

// Each tail either claims a string longer than the bytes after it, in the narrow or the wide form,
// ends inside the length prefix, or ends before the read flag.
INSTANTIATE_TEST_SUITE_P(
    History, LyingFileTest,
    ::testing::Values(CLyingFile{"ShortLength", std::string("\x05" "ab", 3), "string longer than the bytes left"},
                      CLyingFile{"Length16", std::string("\xFF\x00\x01" "ab", 5), "string longer than the bytes left"},
                      CLyingFile{"Length32Max", std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF" "ab", 9),
                                 "string longer than the bytes left"},
                      CLyingFile{"WideLength32Max", std::string("\xFF\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF" "ab", 12),
                                 "string longer than the bytes left"},
                      CLyingFile{"WideOddBytes", std::string("\xFF\xFE\xFF\x02" "abc", 7),
                                 "string longer than the bytes left"},
                      CLyingFile{"CutInWidePrefix", std::string("\xFF\xFE\xFF\xFF\x01", 5),
                                 "file ends inside a string length"},
                      CLyingFile{"NoReadFlag", std::string("\x01" "a" "\x01\x00", 4), "file ends inside a record"}),
    [](const ::testing::TestParamInfo<CLyingFile>& info) { return std::string(info.param.pszName); });

// The header count 0x7FFFFFFF is far above the two records present; both load in reversed order
// and the shortfall is logged.
TEST_F(WarnHistoryTest, HugeCountWithFewRecordsLoadsWhatIsThere)
{
    WriteHistory(Header(0x7FFFFFFF) + Record(1, 10, "a", 0) + Record(2, 20, "b", 0));
    CWarnHistory history(m_config);
    history.ReadWarnHistory();
    EXPECT_EQ(Ids(history), (std::vector<uint32_t>{2, 1}));
    EXPECT_TRUE(Logged("loaded 2 of 2147483647 records"));
}

TEST_F(WarnHistoryTest, ForeignFileIsNotLoadedAndTheNextChangeReplacesIt)
{
    // Byte 26 is the last byte of the magic text (the marker is byte 0), so this changes the magic
    // only.
    std::string strForeign = Header(1) + Record(1, 10, "a", 0);
    strForeign[26] = 'X';
    WriteHistory(strForeign);
    CWarnHistory history(m_config);
    history.ReadWarnHistory();
    EXPECT_TRUE(history.GetList().empty());
    EXPECT_TRUE(Logged("[WARN]-invalid warn history file:" + HistoryFile().string() + ", check magic string failed"));
    // The first addition replaces the unloaded file with a fresh one-record file.
    history.AddWarnHistory(5, 5, "x");
    EXPECT_EQ(ReadHistory(), Header(1) + Record(5, 5, CWarnHistory::FormatWarnInfo(5, 5, "x"), 0));
}

TEST_F(WarnHistoryTest, UnreadableFileIsLoggedAndLeftAlone)
{
    fs::create_directory(HistoryFile()); // reading a directory fails with EISDIR
    CWarnHistory history(m_config);
    history.ReadWarnHistory();
    EXPECT_TRUE(history.GetList().empty());
    // The errno value is logged between bars; 21 is EISDIR on Linux.
    EXPECT_TRUE(Logged("[ERROR]-error info:open warn history file failed|21|"));
    EXPECT_TRUE(Logged("[WARN]-open file:" + HistoryFile().string() + " failed"));
}

TEST_F(WarnHistoryTest, DiskFullDuringRewriteKeepsTheOldFileAndTheChangeInMemory)
{
    // A history bigger than the file-size limit below: the rewrite fails part-way, as on a full disk.
    std::string strBig(2 * 1024 * 1024, 'x');
    // One record with a 2 MiB text, so a rewrite of this history cannot fit under the 1 MiB size
    // limit set below.
    std::string strOld = Header(1) + Le32(1) + Le32(10) + "\xFF\xFF\xFF" + Le32(static_cast<uint32_t>(strBig.size())) +
                         strBig + Le32(0);
    WriteHistory(strOld);
    CWarnHistory history(m_config);
    history.ReadWarnHistory();
    ASSERT_EQ(history.GetList().size(), 1u);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 1024 * 1024;
    // By default SIGXFSZ ends the process at the size limit; ignoring it makes the write fail with
    // EFBIG instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Both calls change the list and return 1 even though their writes fail; the changes stay in
    // memory.
    int nAdded = history.AddWarnHistory(20, 2, "new");
    int nSetRead = history.SetCurWarnRead(2, 20);
    // Limit and handler are restored before any check, so the rest of the run writes normally.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(nAdded, 1);
    EXPECT_EQ(nSetRead, 1);
    EXPECT_EQ(Ids(history), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(history.GetAt(0)->m_bRead, 1);
    // EXPECT_TRUE on == avoids printing two 2 MiB strings if this fails.
    EXPECT_TRUE(ReadHistory() == strOld);
    EXPECT_TRUE(Logged("[WARN]-write warn history to file:" + HistoryFile().string()));
    EXPECT_TRUE(Logged("[ERROR]-error info:27|")); // EFBIG
    // Only the old file and the lock remain, so the partly written file was not left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(ExeDir()), fs::directory_iterator()), 2) << "file and lock only";

    // The next change that can be written carries the kept one along.
    EXPECT_EQ(history.ReadAllHistoryWarn(), 1);
    CWarnHistory reloaded(m_config);
    reloaded.ReadWarnHistory();
    EXPECT_EQ(Ids(reloaded), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(reloaded.GetAt(0)->m_bRead, 1);
}

// Run in a child process: as root the test drops to an unprivileged user, for whom the directory is read-only.
void WriteIntoReadOnlyDirectory(const fs::path& exeDir, const std::string& strOld)
{
    // Exit codes 3 to 6 tell which step failed, since EXPECT_EXIT sees only the child's exit code.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(3);
    CvornConfig config;
    config.m_strHistoryDir = exeDir.string();
    CWarnHistory history(config);
    history.ReadWarnHistory();
    if (history.GetList().size() != 3)
        _exit(4);
    if (history.AddWarnHistory(1800000000, 99, "new") != 1 || history.GetList().size() != 4)
        _exit(5);
    if (CTempDir::ReadFile(exeDir / "WarnHistoryInfo") != strOld)
        _exit(6);
    // _exit ends the child without running the test framework's exit handlers.
    _exit(0);
}

TEST_F(WarnHistoryTest, WriteIntoReadOnlyDirectoryKeepsTheOldFile)
{
    // The threadsafe death-test style starts the child from a fresh run of the test binary, not a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string strOld = HexFixture("three-records.hex");
    WriteHistory(strOld);
    // Others get search permission on the temporary directory so an unprivileged child can reach
    // "prog".
    fs::permissions(m_dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(HistoryFile(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // Nobody may write "prog": the addition still returns 1 and the list reaches 4, but the file
    // there must stay unchanged.
    fs::permissions(ExeDir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
    BindLogConfig(nullptr, nullptr); // the child may not be allowed to write the log
    EXPECT_EXIT(WriteIntoReadOnlyDirectory(ExeDir(), strOld), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadHistory(), strOld);
    // Write access is restored so the temporary directory can be removed.
    fs::permissions(ExeDir(), fs::perms::owner_all);
}

struct CPathCase {
    const char* pszName;
    const char* pszValue;
    const char* pszExpected; // under the directory /opt/prog
};

class HistoryPathTest : public ::testing::TestWithParam<CPathCase> {};

TEST_P(HistoryPathTest, JoinsDirectoryAndValueAsTheServiceClientsDo)
{
    // As the cases show, backslashes become '/' and a leading ".\", "./", "\", "/" or "..\" is
    // dropped, putting the rest under the directory. A value without one is appended to the
    // directory text itself, so "hist" gives "/opt/proghist" and ".hist" gives "/opt/prog.hist".
    EXPECT_EQ(CWarnHistory::BuildHistoryPath("/opt/prog", GetParam().pszValue).string(), GetParam().pszExpected);
}

INSTANTIATE_TEST_SUITE_P(History, HistoryPathTest,
                         ::testing::Values(CPathCase{"Default", ".\\WarnHistoryInfo", "/opt/prog/WarnHistoryInfo"},
                                           CPathCase{"DotSlash", "./h", "/opt/prog/h"},
                                           CPathCase{"Backslash", "\\h", "/opt/prog/h"},
                                           CPathCase{"Slash", "/h", "/opt/prog/h"},
                                           CPathCase{"SubDirectory", ".\\sub\\h", "/opt/prog/sub/h"},
                                           CPathCase{"DotDot", "..\\h", "/opt/prog/h"},
                                           CPathCase{"Bare", "hist", "/opt/proghist"},
                                           CPathCase{"DottedName", ".hist", "/opt/prog.hist"}),
                         [](const ::testing::TestParamInfo<CPathCase>& info) { return std::string(info.param.pszName); });

// The bare name is joined to the "prog" directory text, so the file lands beside it as "proghist"
// in the temporary directory.
TEST_F(WarnHistoryTest, BareValueNamesAFileBesideTheProgramDirectory)
{
    m_config.m_strWarnHistoryFile = "hist";
    CWarnHistory history(m_config);
    history.AddWarnHistory(1, 1, "a");
    EXPECT_TRUE(fs::is_regular_file(m_dir.Path() / "proghist"));
    EXPECT_FALSE(fs::exists(HistoryFile()));
}

struct CPrefixCase {
    const char* pszName;
    size_t nLength;
    std::string strPrefix;
};

class HistoryStringTest : public ::testing::TestWithParam<CPrefixCase> {};

// Encodes a run of 'z' bytes, checks the expected prefix and total size, then decodes it. Decoding
// must return nullptr, give back the same text and use up the whole view.
TEST_P(HistoryStringTest, PrefixFormDependsOnLengthAndReadsBack)
{
    std::string strText(GetParam().nLength, 'z');
    std::string strEncoded;
    AppendHistoryString(strEncoded, strText);
    EXPECT_EQ(strEncoded.substr(0, GetParam().strPrefix.size()), GetParam().strPrefix);
    EXPECT_EQ(strEncoded.size(), GetParam().strPrefix.size() + GetParam().nLength);

    std::string_view bytes = strEncoded;
    std::string strBack;
    EXPECT_EQ(ReadHistoryString(bytes, strBack), nullptr);
    EXPECT_EQ(strBack, strText);
    EXPECT_TRUE(bytes.empty());
}

// The lengths sit on either side of the points where the prefix form grows, 254/255 and
// 65533/65534, plus the empty string and one length past 65535.
INSTANTIATE_TEST_SUITE_P(History, HistoryStringTest,
                         ::testing::Values(CPrefixCase{"Empty", 0, std::string("\x00", 1)},
                                           CPrefixCase{"Len254", 254, "\xFE"},
                                           CPrefixCase{"Len255", 255, std::string("\xFF\xFF\x00", 3)},
                                           CPrefixCase{"Len65533", 65533, "\xFF\xFD\xFF"},
                                           CPrefixCase{"Len65534", 65534, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
                                           CPrefixCase{"Len70000", 70000, std::string("\xFF\xFF\xFF\x70\x11\x01\x00", 7)}),
                         [](const ::testing::TestParamInfo<CPrefixCase>& info) { return std::string(info.param.pszName); });

// Wide-form strings are decoded and returned as GBK bytes.
TEST(HistoryString, WideFormConvertsUtf16ToGbk)
{
    struct {
        std::string strEncoded;
        std::string strGbk;
    } cases[] = {
        {std::string("\xFF\xFE\xFF\x00", 4), ""},
        {std::string("\xFF\xFE\xFF\x02\x4A\x54\x66\x8B", 8), "\xB8\xE6\xBE\xAF"},
        // The second length in its 32-bit form.
        {std::string("\xFF\xFE\xFF\xFF\xFF\xFF\x01\x00\x00\x00" "A\x00", 12), "A"},
        // A lone surrogate is not a character: it becomes a replacement, never a crash.
        {std::string("\xFF\xFE\xFF\x02\x00\xD8" "B\x00", 8), "?B"},
    };
    for (const auto& c : cases) {
        std::string_view bytes = c.strEncoded;
        // Starting from "junk" shows that the output is replaced, not appended to.
        std::string strOut = "junk";
        // Every case must use up the whole view, including the empty string and the one carrying a
        // lone surrogate.
        EXPECT_EQ(ReadHistoryString(bytes, strOut), nullptr);
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(strOut, c.strGbk);
    }
}
} // namespace
