/*
 * Checks the configuration reader in two layers: LoadConfigFile, driven by a table of descriptors
 * that point at local variables, and CvornConfig::Load, which reads vornnotify.conf from the
 * directory it is given into its members. Each test writes its file into a fresh CTempDir, so no
 * case sees another's file. Syntax cases compare three values after loading; other cases check
 * that paths which are not regular files give -1 yet still apply every default, that a missing
 * file leaves exactly the defaults, and that the three timeouts are kept inside their ranges.
 */
#include "app/ConfigFile.h"
#include "app/vornConfig.h"
#include "support/TempDir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// One syntax case: the whole text of the file and the values LOG_LEVEL, LOG_PATH and SERVER_PORT
// must hold after loading.
struct CConfigCase {
    const char* pszName;
    std::string strFile;
    int nLogLevel;
    std::string strLogPath;
    std::string strServerPort;
};

class LoadConfigFileTest : public ::testing::TestWithParam<CConfigCase> {};

// The variables start at values no default has, so a case that expects a default shows the default
// was written rather than the variable left alone; a readable file gives 0 whatever it contains.
TEST_P(LoadConfigFileTest, ReadsKeysAsTheSyntaxSays)
{
    CTempDir dir;
    dir.Write("c.conf", GetParam().strFile);
    int nLevel = -7;
    std::string strPath = "unset", strPort = "unset";
    // Each descriptor names a key, its kind, the variable to fill and its default as text; the
    // entry with a null key ends the table.
    const CConfigDescriptor descriptors[] = {
        {"LOG_LEVEL", CFG_INT, &nLevel, "44"},
        {"LOG_PATH", CFG_STRING, &strPath, ".\\vornNotifyLog\\"},
        {"SERVER_PORT", CFG_STRING, &strPort, "48110"},
        {nullptr, CFG_INT, nullptr, nullptr},
    };
    EXPECT_EQ(LoadConfigFile(dir.Str() + "/c.conf", descriptors), 0);
    EXPECT_EQ(nLevel, GetParam().nLogLevel);
    EXPECT_EQ(strPath, GetParam().strLogPath);
    EXPECT_EQ(strPort, GetParam().strServerPort);
}

// The LOG_PATH default, byte for byte as the descriptors give it.
const std::string kDefPath = ".\\vornNotifyLog\\";

// A key is the first blank-separated token and its value the second, the rest of the line ignored;
// a key without value gives an empty string or 0; numbers are read in base ten up to the first
// non-digit, so '0x2c' gives 0, and a too-large one gives 2147483647; CR before LF is dropped, a
// lone CR stays.
INSTANTIATE_TEST_SUITE_P(
    Syntax, LoadConfigFileTest,
    ::testing::Values(
        CConfigCase{"EmptyFileKeepsDefaults", "", 44, kDefPath, "48110"},
        CConfigCase{"EqualsSignMakesOneToken", "LOG_LEVEL=1\n", 44, kDefPath, "48110"},
        CConfigCase{"KeyWithoutValueGivesEmpty", "LOG_LEVEL\nLOG_PATH\n", 0, "", "48110"},
        CConfigCase{"KeysAreCaseSensitive", "log_level 1\n", 44, kDefPath, "48110"},
        CConfigCase{"TrailingCommentIgnored", "SERVER_PORT 9000 # test port\n", 44, kDefPath, "9000"},
        CConfigCase{"ValueCutAtSpace", "LOG_PATH /var/my logs/\n", 44, "/var/my", "48110"},
        CConfigCase{"HashKeyIsComment", "#LOG_LEVEL 1\n# LOG_LEVEL 2\n", 44, kDefPath, "48110"},
        CConfigCase{"ValueMayStartWithHash", "SERVER_PORT #1\n", 44, kDefPath, "#1"},
        CConfigCase{"LastLineWithoutBreak", "LOG_LEVEL 3", 3, kDefPath, "48110"},
        CConfigCase{"LaterOccurrenceWins", "LOG_LEVEL 3\nLOG_LEVEL 5\n", 5, kDefPath, "48110"},
        CConfigCase{"CrLfNeverReachesTheValue", "LOG_PATH /l/\r\nSERVER_PORT 1\r\n", 44, "/l/", "1"},
        CConfigCase{"LoneCrBelongsToTheToken", "SERVER_PORT 1\r2\n", 44, kDefPath, "1\r2"},
        CConfigCase{"TabsAndLeadingBlanks", " \t LOG_LEVEL\t\t7 \n", 7, kDefPath, "48110"},
        CConfigCase{"AtoiStopsAtNonDigit", "LOG_LEVEL 12abc\n", 12, kDefPath, "48110"},
        CConfigCase{"HexTextGivesZero", "LOG_LEVEL 0x2c\n", 0, kDefPath, "48110"},
        CConfigCase{"NegativeNumber", "LOG_LEVEL -1\n", -1, kDefPath, "48110"},
        CConfigCase{"HugeNumberStopsAtIntMax", "LOG_LEVEL 99999999999999\n", 2147483647, kDefPath, "48110"},
        CConfigCase{"HighBytesAreOrdinary", "LOG_PATH /\xe6\x97\xa5\xe5\xbf\x97/\n", 44, "/\xe6\x97\xa5\xe5\xbf\x97/",
                    "48110"},
        // 1,023 characters a read: the rest of the line is read as a line of its own, so its first token
        // acts as a key.
        CConfigCase{"LongLineSplitsIntoPieces", "SERVER_PORT " + std::string(1011, 'x') + "LOG_LEVEL 9\n", 9,
                    kDefPath, std::string(1011, 'x')}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Anything but a regular file counts as a file that cannot be opened: a pipe at the path would otherwise
// block the start until some writer comes, before any window exists.
struct CUnreadableCase {
    // make creates whatever the case needs inside the temporary directory and returns the path
    // LoadConfigFile is to read.
    const char* pszName;
    std::function<std::string(const CTempDir&)> make; // returns the path to read
};

class LoadConfigFileUnreadable : public ::testing::TestWithParam<CUnreadableCase> {};

// The variables start at 0 and empty, so the expected 44 and path show the defaults are applied
// even when the file cannot be read.
TEST_P(LoadConfigFileUnreadable, GivesMinusOneWithDefaults)
{
    CTempDir dir;
    int nLevel = 0;
    std::string strPath;
    const CConfigDescriptor descriptors[] = {
        {"LOG_LEVEL", CFG_INT, &nLevel, "44"},
        {"LOG_PATH", CFG_STRING, &strPath, ".\\vornNotifyLog\\"},
        {nullptr, CFG_INT, nullptr, nullptr},
    };
    EXPECT_EQ(LoadConfigFile(GetParam().make(dir), descriptors), -1);
    EXPECT_EQ(nLevel, 44);
    EXPECT_EQ(strPath, ".\\vornNotifyLog\\");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LoadConfigFileUnreadable,
    ::testing::Values(CUnreadableCase{"Missing", [](const CTempDir&) { return std::string("/nonexistent/dir/c.conf"); }},
                      CUnreadableCase{"Directory",
                                      [](const CTempDir& dir) {
                                          std::filesystem::create_directory(dir.Path() / "c.conf");
                                          return dir.Str() + "/c.conf";
                                      }},
                      CUnreadableCase{"Fifo",
                                      [](const CTempDir& dir) {
                                          // A FIFO with no writer: opening it for reading would
                                          // block, so this case would hang unless the loader
                                          // refuses it first.
                                          mkfifo((dir.Path() / "c.conf").c_str(), 0600);
                                          return dir.Str() + "/c.conf";
                                      }}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Without vornnotify.conf both the executable and history directories are the directory given and
// every member keeps its default; the last check sums four flags, so each must be 0.
TEST(vornConfigLoad, NoFileGivesExactlyTheDefaults)
{
    CTempDir dir;
    CvornConfig cfg;
    cfg.Load(dir.Str());
    EXPECT_EQ(cfg.m_strExeDir, dir.Str());
    EXPECT_EQ(cfg.m_strHistoryDir, dir.Str());
    EXPECT_EQ(cfg.m_nLogLevel, 44);
    EXPECT_EQ(cfg.m_strLogPath, ".\\vornNotifyLog\\");
    EXPECT_EQ(cfg.m_nLogKeepDays, 30);
    EXPECT_EQ(cfg.m_strServerUrl, "");
    EXPECT_EQ(cfg.m_strServerPort, "48110");
    EXPECT_EQ(cfg.m_nSrvTimeoutSec, 120);
    EXPECT_EQ(cfg.m_nLoginTimeoutSec, 5);
    EXPECT_EQ(cfg.m_nHelloTimerSec, 5);
    EXPECT_EQ(cfg.m_nShowWarnMsgTime, 600);
    EXPECT_EQ(cfg.m_strRunEnv, "default");
    EXPECT_EQ(cfg.m_strWarnHistoryFile, ".\\WarnHistoryInfo");
    EXPECT_EQ(cfg.m_nMaxWarnHistoryShow, 20);
    EXPECT_EQ(cfg.m_bDesktopNotify, 1);
    EXPECT_EQ(cfg.m_strWarnCommand, "");
    EXPECT_EQ(cfg.m_strAlertSound, "");
    EXPECT_EQ(cfg.m_bReceWarnPopMiniMsg, 1);
    EXPECT_EQ(cfg.m_bHelloTimeoutPopDlg, 1);
    EXPECT_EQ(cfg.m_bAutoLogin + cfg.m_bAutoLoginMini + cfg.m_bSystemLoginStart + cfg.m_bReceWarnPopDlg, 0);
}

// Every key written is read back as written, with no range applied: LOG_KEEP_DAYS 0 stays 0 and
// SHOW_WARN_MSG_TIME 5 stays 5.
TEST(vornConfigLoad, ReadsEveryKeyFromTheExeDirectory)
{
    CTempDir dir;
    dir.Write("vornnotify.conf", "LOG_LEVEL 63\nLOG_PATH /tmp/l/\nSERVER_URL 127.0.0.1\nSERVER_PORT 4000\n"
                                 "SHOW_WARN_MSG_TIME 5\nRUN_ENV test\nWARN_HISTORY_FILE ./h\nMAX_WARN_HISTORY_SHOW 3\n"
                                 "DESKTOP_NOTIFY 0\nLOG_KEEP_DAYS 0\nWARN_COMMAND /usr/local/bin/forward\n"
                                 "ALERT_SOUND \\opt\\sounds\\siren.wav\n");
    CvornConfig cfg;
    cfg.Load(dir.Str());
    EXPECT_EQ(cfg.m_nLogLevel, 63);
    EXPECT_EQ(cfg.m_strLogPath, "/tmp/l/");
    EXPECT_EQ(cfg.m_strServerUrl, "127.0.0.1");
    EXPECT_EQ(cfg.m_strServerPort, "4000");
    EXPECT_EQ(cfg.m_nShowWarnMsgTime, 5);
    EXPECT_EQ(cfg.m_strRunEnv, "test");
    EXPECT_EQ(cfg.m_strWarnHistoryFile, "./h");
    EXPECT_EQ(cfg.m_nMaxWarnHistoryShow, 3);
    EXPECT_EQ(cfg.m_bDesktopNotify, 0);
    EXPECT_EQ(cfg.m_nLogKeepDays, 0);
    EXPECT_EQ(cfg.m_strWarnCommand, "/usr/local/bin/forward");
    EXPECT_EQ(cfg.m_strAlertSound, "\\opt\\sounds\\siren.wav"); // separators are turned where it is used
}

// One range case: the key, the value written for it, and the value the member must hold.
struct CClampCase {
    const char* pszKey;
    int nValue;
    int nExpected;
};

class vornConfigClamp : public ::testing::TestWithParam<CClampCase> {};

// The file holds only the one key; the member is picked by the key's name, and any key other than
// the first two is read as HELLO_TIMER_SEC.
TEST_P(vornConfigClamp, TimeoutsStayInTheirRanges)
{
    CTempDir dir;
    dir.Write("vornnotify.conf", std::string(GetParam().pszKey) + " " + std::to_string(GetParam().nValue) + "\n");
    CvornConfig cfg;
    cfg.Load(dir.Str());
    std::string strKey = GetParam().pszKey;
    int nActual = strKey == "SRV_TIMEOUT_SEC" ? cfg.m_nSrvTimeoutSec
                  : strKey == "LOGIN_TIMEOUT_SEC" ? cfg.m_nLoginTimeoutSec
                                                  : cfg.m_nHelloTimerSec;
    EXPECT_EQ(nActual, GetParam().nExpected);
}

// The bounds, as the cases give them: SRV_TIMEOUT_SEC 30 to 120, LOGIN_TIMEOUT_SEC 5 to 10,
// HELLO_TIMER_SEC 5 to 30; a value outside goes to the nearer bound, so 500 gives 120 and -5 gives
// 5.
INSTANTIATE_TEST_SUITE_P(
    Ranges, vornConfigClamp,
    ::testing::Values(CClampCase{"SRV_TIMEOUT_SEC", 10, 30}, CClampCase{"SRV_TIMEOUT_SEC", 30, 30},
                      CClampCase{"SRV_TIMEOUT_SEC", 31, 31}, CClampCase{"SRV_TIMEOUT_SEC", 119, 119},
                      CClampCase{"SRV_TIMEOUT_SEC", 500, 120}, CClampCase{"LOGIN_TIMEOUT_SEC", 4, 5},
                      CClampCase{"LOGIN_TIMEOUT_SEC", 5, 5}, CClampCase{"LOGIN_TIMEOUT_SEC", 9, 9},
                      CClampCase{"LOGIN_TIMEOUT_SEC", 11, 10}, CClampCase{"HELLO_TIMER_SEC", 4, 5},
                      CClampCase{"HELLO_TIMER_SEC", 29, 29}, CClampCase{"HELLO_TIMER_SEC", 31, 30},
                      CClampCase{"HELLO_TIMER_SEC", -5, 5}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so a leading minus becomes
        // 'm': HELLO_TIMER_SEC with -5 is named HELLO_TIMER_SEC_m5.
        std::string strValue = std::to_string(info.param.nValue);
        if (strValue[0] == '-')
            strValue[0] = 'm';
        return std::string(info.param.pszKey) + "_" + strValue;
    });
} // namespace
