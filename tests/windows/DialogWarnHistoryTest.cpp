#include "ui/DialogWarnHistory.h"

#include "app/vornConfig.h"
#include "fakes/FakeWindowSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ui/WarnHistory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr EWindow W = EWindow::History;
constexpr uint32_t T0 = 1700000000; // 2023-11-14 22:13:20 UTC

std::string Item(int n, uint32_t dwId, const char* pszTime, bool bRead)
{
    return std::to_string(n) + "、" + std::to_string(dwId) + " - " + pszTime + (bRead ? " - 已读" : " - 未读");
}

class DialogWarnHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        m_config.m_strHistoryDir = m_dir.Str();
    }

    fs::path HistoryFile() const { return m_dir.Path() / "WarnHistoryInfo"; }
    // The file's inode: every write replaces the file by a rename, so an unchanged inode means no write.
    ino_t FileInode() const
    {
        struct stat st {};
        return stat(HistoryFile().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Three warnings in the file: 1001 and 1002 read, 1003 (newest) unread.
    void WriteThreeWarnings()
    {
        CWarnHistory writer(m_config);
        writer.AddWarnHistory(T0, 1001, "disk full");
        writer.AddWarnHistory(T0 + 60, 1002, "cpu;load");
        writer.ReadAllHistoryWarn();
        writer.AddWarnHistory(T0 + 120, 1003, "link down");
    }
    // Runs the viewer on m_history with script inside its modal run; returns the run's result.
    int Run(std::function<void()> script)
    {
        CDialogWarnHistory dlg(m_ws, m_history, m_config, "张三%s", [this] { ++m_nCountChanged; });
        m_ws.OnModal(W, std::move(script));
        return dlg.DoModal();
    }
    const std::vector<std::string>& Items() { return m_ws.Items(W, 1024); }
    const std::string& Detail() { return m_ws.Text(W, 1025); }

    CLogCapture m_log{0};
    CTempDir m_dir;
    CvornConfig m_config;
    CWarnHistory m_history{m_config};
    CFakeWindowSystem m_ws;
    int m_nCountChanged = 0;
};

TEST_F(DialogWarnHistoryTest, EmptyHistoryWithoutFile)
{
    EXPECT_EQ(Run([&] {
                  EXPECT_TRUE(Items().empty());
                  EXPECT_EQ(Detail(), "");
                  EXPECT_EQ(m_ws.Text(W, 1026), "此处只展示最近 20 条告警记录");
                  EXPECT_EQ(m_ws.Text(W, 1021), " 欢迎您：张三%s ");
                  EXPECT_EQ(m_ws.Color(W, 1021), RGB_BLUE);
                  EXPECT_EQ(m_ws.Color(W, 1022), RGB_RED);
                  m_ws.ClickListItem(W, 1024, -1);
                  m_ws.ClickListItem(W, 1024, 0); // a stale index: no item, no record
                  m_ws.Click(W, 1027);
                  EXPECT_EQ(Detail(), "");
                  m_ws.Click(W, IDOK);
              }),
              IDOK);
    EXPECT_FALSE(fs::exists(HistoryFile()));
    EXPECT_EQ(m_nCountChanged, 0);
}

// The viewer opens before the store was used: it loads the file, lists newest first with read marks, and
// shows the newest record's display text with its line breaks.
TEST_F(DialogWarnHistoryTest, OpenLoadsTheFileAndListsNewestFirst)
{
    WriteThreeWarnings();
    Run([&] {
        EXPECT_EQ(Items(), (std::vector<std::string>{Item(1, 1003, "2023-11-14 22:15:20", false),
                                                     Item(2, 1002, "2023-11-14 22:14:20", true),
                                                     Item(3, 1001, "2023-11-14 22:13:20", true)}));
        EXPECT_EQ(Detail(), "告警发生时间：2023-11-14 22:15:20\r\n\r\n告警ID：1003\r\n告警内容：\r\n> link down");
        m_ws.Click(W, IDOK);
    });
}

TEST_F(DialogWarnHistoryTest, DetailOfBytesThatAreNotGbkShowsReplacementCharacters)
{
    m_history.AddWarnHistory(T0, 7, "bad \xFF\xFF end");
    Run([&] {
        EXPECT_NE(Detail().find("> bad \xEF\xBF\xBD"), std::string::npos) << Detail();
        EXPECT_NE(Detail().find(" end"), std::string::npos) << Detail();
        m_ws.Click(W, IDOK);
    });
}

struct CLimitCase {
    const char* pszName;
    int nLimit;
    size_t nItems;
    const char* pszTip;
};
class DialogWarnHistoryLimit : public DialogWarnHistoryTest, public ::testing::WithParamInterface<CLimitCase> {};

// The store holds more records than the limit (it was lowered after they were written): only the newest
// are listed, and the detail still shows the newest record.
TEST_P(DialogWarnHistoryLimit, ListsAtMostTheLimit)
{
    const CLimitCase& c = GetParam();
    for (uint32_t i = 0; i < 5; ++i)
        m_history.AddWarnHistory(T0 + i, 100 + i, "x");
    m_config.m_nMaxWarnHistoryShow = c.nLimit;
    Run([&] {
        ASSERT_EQ(Items().size(), c.nItems);
        if (c.nItems > 0) {
            EXPECT_EQ(Items().front(), Item(1, 104, "2023-11-14 22:13:24", false));
            EXPECT_EQ(Items().back(), Item(static_cast<int>(c.nItems), static_cast<uint32_t>(105 - c.nItems),
                                           ("2023-11-14 22:13:2" + std::to_string(5 - c.nItems)).c_str(), false));
        }
        EXPECT_NE(Detail().find("告警ID：104"), std::string::npos);
        EXPECT_EQ(m_ws.Text(W, 1026), c.pszTip);
        m_ws.Click(W, IDOK);
    });
}

INSTANTIATE_TEST_SUITE_P(Limits, DialogWarnHistoryLimit,
                         ::testing::Values(CLimitCase{"Above", 20, 5, "此处只展示最近 20 条告警记录"},
                                           CLimitCase{"Lowered", 3, 3, "此处只展示最近 3 条告警记录"},
                                           CLimitCase{"One", 1, 1, "此处只展示最近 1 条告警记录"},
                                           CLimitCase{"Zero", 0, 0, "此处只展示最近 0 条告警记录"},
                                           CLimitCase{"Negative", -2, 0, "此处只展示最近 -2 条告警记录"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A mouse click shows the record, relabels its item and marks it read in the file at once, so the mark
// survives the program ending before the store's next change.
TEST_F(DialogWarnHistoryTest, ClickShowsAndMarksTheRecordReadInTheFile)
{
    WriteThreeWarnings();
    m_history.ReadWarnHistory();
    m_history.AddWarnHistory(T0 + 180, 1004, "fan");
    Run([&] {
        m_ws.ClickListItem(W, 1024, 1);
        EXPECT_EQ(Items()[1], Item(2, 1003, "2023-11-14 22:15:20", true));
        EXPECT_EQ(Items()[0], Item(1, 1004, "2023-11-14 22:16:20", false));
        EXPECT_NE(Detail().find("告警ID：1003"), std::string::npos);
        EXPECT_EQ(m_history.GetAt(1)->m_bRead, 1);

        // Already read: shown again, nothing written.
        ino_t nInode = FileInode();
        m_ws.ClickListItem(W, 1024, 2);
        EXPECT_NE(Detail().find("> cpu\r\n>load"), std::string::npos) << Detail();
        EXPECT_EQ(Items()[2], Item(3, 1002, "2023-11-14 22:14:20", true));
        EXPECT_EQ(FileInode(), nInode);
        m_ws.Click(W, IDOK);
    });
    CWarnHistory reloaded(m_config);
    reloaded.ReadWarnHistory();
    int nTotal = 0, nUnread = 0;
    reloaded.GetWarnHistoryCount(nTotal, nUnread);
    EXPECT_EQ(nTotal, 4);
    EXPECT_EQ(nUnread, 1);
    EXPECT_EQ(reloaded.GetAt(0)->m_bRead, 0);
    EXPECT_EQ(m_nCountChanged, 0) << "the opener refreshes its count line when the viewer closes";
}

// Empty space below the items and keyboard moves change neither the detail, nor a label, nor a flag.
TEST_F(DialogWarnHistoryTest, OnlyAMouseClickOnAnItemActs)
{
    WriteThreeWarnings();
    Run([&] {
        const std::vector<std::string> before = Items();
        const std::string strDetail = Detail();
        ino_t nInode = FileInode();
        m_ws.ClickListItem(W, 1024, -1);
        m_ws.SelectListItem(W, 0);
        m_ws.SelectListItem(W, 1);
        EXPECT_EQ(Items(), before);
        EXPECT_EQ(Detail(), strDetail);
        EXPECT_EQ(m_history.GetAt(0)->m_bRead, 0);
        EXPECT_EQ(FileInode(), nInode);
        m_ws.ClickListItem(W, 1024, 0);
        EXPECT_EQ(Items()[0], Item(1, 1003, "2023-11-14 22:15:20", true));
        m_ws.Click(W, IDOK);
    });
}

TEST_F(DialogWarnHistoryTest, MarkAllReadRelabelsWritesOnceAndReportsTheChange)
{
    WriteThreeWarnings();
    m_history.ReadWarnHistory();
    m_history.AddWarnHistory(T0 + 180, 1004, "fan");
    Run([&] {
        ino_t nInode = FileInode();
        m_ws.Click(W, 1027);
        EXPECT_EQ(Items(), (std::vector<std::string>{Item(1, 1004, "2023-11-14 22:16:20", true),
                                                     Item(2, 1003, "2023-11-14 22:15:20", true),
                                                     Item(3, 1002, "2023-11-14 22:14:20", true),
                                                     Item(4, 1001, "2023-11-14 22:13:20", true)}));
        EXPECT_NE(FileInode(), nInode);
        EXPECT_EQ(m_nCountChanged, 1);

        // Now all read: nothing is written, nothing reported, the labels stay.
        nInode = FileInode();
        const std::vector<std::string> before = Items();
        m_ws.Click(W, 1027);
        EXPECT_EQ(FileInode(), nInode);
        EXPECT_EQ(m_nCountChanged, 1);
        EXPECT_EQ(Items(), before);
        m_ws.Click(W, IDOK);
    });
    CWarnHistory reloaded(m_config);
    reloaded.ReadWarnHistory();
    int nTotal = 0, nUnread = 0;
    reloaded.GetWarnHistoryCount(nTotal, nUnread);
    EXPECT_EQ(nTotal, 4);
    EXPECT_EQ(nUnread, 0);
}

// A warning that arrives while the viewer is open enters the store but not the list. Each item still means
// the warning it shows: a click marks that one, not whatever now sits at the item's position in the store.
TEST_F(DialogWarnHistoryTest, WarningArrivingWhileOpenDoesNotShiftTheItems)
{
    WriteThreeWarnings();
    Run([&] {
        m_history.AddWarnHistory(T0 + 300, 2000, "new one");
        ASSERT_EQ(Items().size(), 3u);
        m_ws.ClickListItem(W, 1024, 0);
        EXPECT_EQ(Items()[0], Item(1, 1003, "2023-11-14 22:15:20", true));
        EXPECT_NE(Detail().find("告警ID：1003"), std::string::npos) << Detail();
        EXPECT_EQ(m_history.GetAt(0)->m_dwWarnId, 2000u);
        EXPECT_EQ(m_history.GetAt(0)->m_bRead, 0) << "the new warning was never shown";
        EXPECT_EQ(m_history.GetAt(1)->m_bRead, 1);
        m_ws.ClickListItem(W, 1024, 2);
        EXPECT_NE(Detail().find("告警ID：1001"), std::string::npos) << Detail();
        m_ws.Click(W, IDOK);
    });
}

// The limit keeps the store at three records: a fourth warning evicts the oldest, whose item then has no
// record behind it any more, and a click on it does nothing.
TEST_F(DialogWarnHistoryTest, ClickOnAnItemWhoseRecordWasEvictedDoesNothing)
{
    m_config.m_nMaxWarnHistoryShow = 3;
    WriteThreeWarnings();
    Run([&] {
        m_history.AddWarnHistory(T0 + 300, 2000, "new one");
        const std::vector<std::string> before = Items();
        const std::string strDetail = Detail();
        m_ws.ClickListItem(W, 1024, 2);
        EXPECT_EQ(Items(), before);
        EXPECT_EQ(Detail(), strDetail);
        m_ws.Click(W, 1027);
        EXPECT_EQ(Items()[2], before[2]) << "no record to relabel it from";
        EXPECT_EQ(Items()[0], Item(1, 1003, "2023-11-14 22:15:20", true));
        m_ws.Click(W, IDOK);
    });
}

// OK, the close box and Escape all end the run; none of them writes the file.
TEST_F(DialogWarnHistoryTest, ClosingWritesNothing)
{
    WriteThreeWarnings();
    const ino_t nInode = FileInode();
    EXPECT_EQ(Run([&] { m_ws.Click(W, IDOK); }), IDOK);
    EXPECT_EQ(Run([&] { m_ws.UserClose(W); }), IDCANCEL);
    CDialogWarnHistory dlg(m_ws, m_history, m_config, "", {});
    m_ws.OnModal(W, [&] { dlg.OnEscape(); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(FileInode(), nInode);
}
} // namespace
