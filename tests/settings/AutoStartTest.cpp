/*
 * Tests how CAutoStart writes, reads and removes desktop entries in an autostart directory that a
 * CSettingsEnv sets up for each test. The Exec cases check the exact quoting MakeExecValue
 * produces and that a path given to Set comes back unchanged from Query. The entry cases write
 * files by hand and check that Query gives a path only for an enabled entry whose Exec holds one
 * program and no arguments. The remaining tests cover the full written file and its validation,
 * refused paths, the read-size limit, deletion and value names that must not leave the directory.
 */
#include "platform/AutoStart.h"

#include "platform/SettingsStore.h"
#include "settings/SettingsEnv.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {
// Expected Exec values worked out by hand from the Desktop Entry rules: the path in double quotes with
// " ` $ \ preceded by a backslash and % doubled, then every backslash doubled once more for the string level,
// and a line break written as \n.
struct ExecCase {
    // Test name suffix; the generator lambda at the end of the instantiation returns it, so it
    // must stay letters, digits and underscores as gtest requires.
    const char* pszName;
    // strPath is handed to Set; strExec is the exact expected Exec value, written as a raw string
    // so its backslashes are the ones in the file.
    std::string strPath;
    std::string strExec;
};

class ExecValue : public ::testing::TestWithParam<ExecCase> {};

// Checks the Exec text directly, then writes a real entry and reads it back under the same value
// name, so quoting and parsing must undo each other.
TEST_P(ExecValue, QuotesThePathAndRoundTrips)
{
    const ExecCase& c = GetParam();
    EXPECT_EQ(CAutoStart::MakeExecValue(c.strPath), c.strExec);

    CSettingsEnv env;
    CAutoStart autoStart;
    // Opens with an explicit directory here, while the other tests call Open() and rely on the
    // CSettingsEnv made just before it.
    ASSERT_EQ(autoStart.Open(env.AutoStartDir()), 0);
    ASSERT_EQ(autoStart.Set("default_sys_auto_login", c.strPath), 0);
    std::string strBack;
    // 4096 is the read limit in bytes handed to Query, far above every path in the cases.
    EXPECT_EQ(autoStart.Query("default_sys_auto_login", strBack, 4096), 0);
    EXPECT_EQ(strBack, c.strPath);
}

// Worked example for Backslash: the one backslash gets a backslash before it under the quoting
// rule (two), then each is doubled at the string level, giving the four in the expected value;
// DoubleQuote gets two before its quote the same way.
INSTANTIATE_TEST_SUITE_P(Paths, ExecValue,
                         ::testing::Values(ExecCase{"Plain", "/usr/bin/vornNotify", R"("/usr/bin/vornNotify")"},
                                           ExecCase{"Space", "/opt/my app/vornNotify", R"("/opt/my app/vornNotify")"},
                                           ExecCase{"DoubleQuote", R"(/opt/a"b)", R"("/opt/a\\"b")"},
                                           ExecCase{"DollarAndBacktick", "/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
                                           ExecCase{"Backslash", R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
                                           ExecCase{"Percent", "/opt/100%/v", R"("/opt/100%%/v")"},
                                           ExecCase{"LineBreak", "/opt/new\nline", R"("/opt/new\nline")"},
                                           ExecCase{"Chinese", "/opt/监控/vornNotify", R"("/opt/监控/vornNotify")"}),
                         [](const ::testing::TestParamInfo<ExecCase>& info) {
                             return std::string(info.param.pszName);
                         });

// Entries written by hand, as a desktop's settings tool or a user could leave them.
struct EntryCase {
    // nStatus is what Query must return; strPath is the expected result and is only compared when
    // nStatus is 0.
    const char* pszName;
    std::string strEntry;
    int nStatus;
    std::string strPath;
};

class ReadEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ReadEntry, GivesTheProgramOnlyWhenTheEntryStartsItAlone)
{
    const EntryCase& c = GetParam();
    CSettingsEnv env;
    // The directory and file are made by hand before Open, so Query reads an entry CAutoStart
    // never wrote.
    std::filesystem::create_directories(env.AutoStartDir());
    CSettingsEnv::WriteFile(env.AutoStartDir() / "env_sys_auto_login.desktop", c.strEntry);
    CAutoStart autoStart;
    ASSERT_EQ(autoStart.Open(), 0);
    // The sentinel shows that a failed Query leaves its output string as it was.
    std::string strPath = "unchanged";
    EXPECT_EQ(autoStart.Query("env_sys_auto_login", strPath, 4096), c.nStatus);
    EXPECT_EQ(strPath, c.nStatus == 0 ? c.strPath : "unchanged");
}

// Group header shared by most cases, so each case differs from the next only in its Exec and flag
// lines.
const char* const kHead = "[Desktop Entry]\nType=Application\nName=vornNotify\n";

// Accepted: quoted or plain Exec, spaces around '=', CRLF endings, doubled percent, and an Exec in
// a later group being ignored. Refused with SETTINGS_NOT_FOUND: arguments, field codes, a lone
// percent, an escape in an unquoted value, an unclosed quote, hidden or switched-off entries, no
// Exec, Exec outside the first group, and unreadable bytes.
INSTANTIATE_TEST_SUITE_P(
    Entries, ReadEntry,
    ::testing::Values(
        EntryCase{"Quoted", std::string(kHead) + "Exec=\"/opt/my app/vornNotify\"\n", 0, "/opt/my app/vornNotify"},
        EntryCase{"Unquoted", std::string(kHead) + "Exec=/usr/bin/vornNotify\n", 0, "/usr/bin/vornNotify"},
        EntryCase{"SpacesAroundEqualsAndCrLf", "[Desktop Entry]\r\nExec = \"/opt/a\\\\\"b\"\r\n", 0, "/opt/a\"b"},
        EntryCase{"DoubledPercent", std::string(kHead) + "Exec=\"/opt/100%%/v\"\n", 0, "/opt/100%/v"},
        EntryCase{"LaterGroupIgnored",
                  std::string(kHead) + "Exec=/usr/bin/vornNotify\n[Desktop Action x]\nExec=/bin/other\n", 0,
                  "/usr/bin/vornNotify"},
        EntryCase{"Arguments", std::string(kHead) + "Exec=\"/usr/bin/vornNotify\" --mini\n", SETTINGS_NOT_FOUND, ""},
        EntryCase{"FieldCode", std::string(kHead) + "Exec=/usr/bin/vornNotify %U\n", SETTINGS_NOT_FOUND, ""},
        EntryCase{"LonePercent", std::string(kHead) + "Exec=\"/opt/100%/v\"\n", SETTINGS_NOT_FOUND, ""},
        EntryCase{"EscapedSpaceUnquoted", std::string(kHead) + "Exec=/opt/my\\sapp\n", SETTINGS_NOT_FOUND, ""},
        EntryCase{"OpenQuote", std::string(kHead) + "Exec=\"/usr/bin/vornNotify\n", SETTINGS_NOT_FOUND, ""},
        EntryCase{"Hidden", std::string(kHead) + "Exec=/usr/bin/vornNotify\nHidden=true\n", SETTINGS_NOT_FOUND, ""},
        EntryCase{"SwitchedOff", std::string(kHead) + "Exec=/usr/bin/vornNotify\nX-GNOME-Autostart-enabled=false\n",
                  SETTINGS_NOT_FOUND, ""},
        EntryCase{"NoExec", std::string(kHead), SETTINGS_NOT_FOUND, ""},
        EntryCase{"ExecOutsideTheGroup", "[Other]\nExec=/usr/bin/vornNotify\n", SETTINGS_NOT_FOUND, ""},
        EntryCase{"Garbage", std::string("\x01\xff\x00garbage\n=\n[", 14), SETTINGS_NOT_FOUND, ""}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.pszName); });

// Query before any Set reports SETTINGS_NOT_FOUND; the Set must then create the autostart
// directory itself and write exactly the lines below.
TEST(AutoStart, WritesAValidEntryAndCreatesTheDirectory)
{
    CSettingsEnv env;
    CAutoStart autoStart;
    ASSERT_EQ(autoStart.Open(), 0);
    std::string strPath;
    EXPECT_EQ(autoStart.Query("default_sys_auto_login", strPath, 4096), SETTINGS_NOT_FOUND);
    ASSERT_EQ(autoStart.Set("default_sys_auto_login", "/opt/my app/vornNotify"), 0);
    std::filesystem::path entry = env.AutoStartDir() / "default_sys_auto_login.desktop";
    EXPECT_EQ(env.ReadFile(entry), "[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=vornNotify\n"
                                   "Comment=Receive and announce the warnings of the Orvane monitoring service\n"
                                   "Comment[zh_CN]=接收并提示Orvane监控系统的告警\n"
                                   "Icon=net.vornnotify.vornNotify\n"
                                   "Exec=\"/opt/my app/vornNotify\"\n"
                                   "X-GNOME-Autostart-enabled=true\n");
    // The desktops' own checker, as their start-up settings read the entry.
    std::string strCheck = "desktop-file-validate '" + entry.string() + "' >&2";
    // system returns 0 only when the validator exits 0; its output goes to stderr so it shows in
    // the test log.
    EXPECT_EQ(system(strCheck.c_str()), 0);
}

// Each refused path returns EINVAL: empty, a non-UTF-8 byte pair, a control byte, and the "
// (deleted)" suffix; none of them may leave a file behind.
TEST(AutoStart, RefusesPathsADesktopFileCannotHold)
{
    CSettingsEnv env;
    CAutoStart autoStart;
    ASSERT_EQ(autoStart.Open(), 0);
    EXPECT_EQ(autoStart.Set("v", ""), EINVAL);
    EXPECT_EQ(autoStart.Set("v", "/opt/\xD5\xC5/vornNotify"), EINVAL); // GBK bytes, not UTF-8
    EXPECT_EQ(autoStart.Set("v", "/opt/a\x01/vornNotify"), EINVAL);
    EXPECT_EQ(autoStart.Set("v", "/usr/bin/vornNotify (deleted)"), EINVAL) << "a running program's file that is gone";
    EXPECT_FALSE(std::filesystem::exists(autoStart.EntryPath("v")));
}

// 259 bytes plus the terminator is 260 and fits a limit of 260; the 260-byte path needs 261, so
// Query returns SETTINGS_MORE_DATA.
TEST(AutoStart, PathMustFitTheReadLimitWithItsTerminator)
{
    CSettingsEnv env;
    CAutoStart autoStart;
    ASSERT_EQ(autoStart.Open(), 0);
    std::string strLong = "/" + std::string(258, 'p'); // 259 bytes
    ASSERT_EQ(autoStart.Set("v", strLong), 0);
    std::string strOut;
    EXPECT_EQ(autoStart.Query("v", strOut, 260), 0);
    ASSERT_EQ(autoStart.Set("v", strLong + "p"), 0);
    EXPECT_EQ(autoStart.Query("v", strOut, 260), SETTINGS_MORE_DATA);
}

// Delete of an entry that was never written reports SETTINGS_NOT_FOUND rather than success.
TEST(AutoStart, DeleteRemovesTheEntryAndReportsAMissingOne)
{
    CSettingsEnv env;
    CAutoStart autoStart;
    ASSERT_EQ(autoStart.Open(), 0);
    EXPECT_EQ(autoStart.Delete("v"), SETTINGS_NOT_FOUND);
    ASSERT_EQ(autoStart.Set("v", "/usr/bin/vornNotify"), 0);
    EXPECT_EQ(autoStart.Delete("v"), 0);
    EXPECT_FALSE(std::filesystem::exists(autoStart.EntryPath("v")));
}

// Names holding "/" or ".." must still map to a .desktop file directly in the autostart directory.
TEST(AutoStart, ValueNamesStayInsideTheAutostartDirectory)
{
    CSettingsEnv env;
    CAutoStart autoStart;
    ASSERT_EQ(autoStart.Open(), 0);
    for (const char* pszName : {"../x_sys_auto_login", "a/b_sys_auto_login", ".._sys_auto_login"}) {
        ASSERT_EQ(autoStart.Set(pszName, "/usr/bin/vornNotify"), 0) << pszName;
        EXPECT_EQ(autoStart.EntryPath(pszName).parent_path(), env.AutoStartDir()) << pszName;
        EXPECT_EQ(autoStart.EntryPath(pszName).extension(), ".desktop");
        EXPECT_TRUE(std::filesystem::exists(autoStart.EntryPath(pszName)));
    }
    // Three files for three names, so the mapping does not merge them into one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env.AutoStartDir()), {}), 3);
    // Together with the parent check above, one entry in the config home means no file landed
    // beside the autostart directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env.ConfigHome()), {}), 1);
}
} // namespace
