/*
 * Tests how CvornConfig loads and saves its persisted settings through a store file and an
 * autostart entry, with a CSettingsEnv giving each test its own directories, a captured log and a
 * record of message boxes shown. Loads read values in a fixed order and stop at the first one that
 * is missing or unreadable, logging only read errors; the digest is loaded only with auto-login on
 * and is never logged. SaveDialogConfig copies checks into fields one by one as it writes them,
 * then writes or removes the autostart entry for m_strModulePath. Write-failure tests cap the file
 * size with RLIMIT_FSIZE and ignore SIGXFSZ, restoring both afterwards.
 */
#include "app/vornConfig.h"

#include "platform/SettingsStore.h"
#include "res/StringTable.h"
#include "settings/SettingsEnv.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {
constexpr const char* DIGEST = "0123456789abcdef0123456789abcdef";

class PersistedSettings : public ::testing::Test {
protected:
    // Declared before cfg, so the environment is set up before cfg is constructed.
    CSettingsEnv env;
    CvornConfig cfg; // the fields' initial values are the defaults the loads start from

    // Runs all three loads; each reads its own values, so a stop in one does not stop the others.
    void LoadAll()
    {
        cfg.LoadDynConfig();
        cfg.LoadDialogConfig();
        cfg.LoadLastServer();
    }
    // Raw store text, used to see whether a save rewrote the file.
    std::string StoreText() const { return env.ReadFile(env.StoreFile()); }
};

// With no store yet, a load creates its directory as 0700 and the file as 0600, logs nothing and
// leaves every default; only the two notice options default to 1.
TEST_F(PersistedSettings, FirstStartCreatesTheStoreLogsNothingAndKeepsTheDefaults)
{
    LoadAll();
    EXPECT_TRUE(std::filesystem::is_regular_file(env.StoreFile()));
    EXPECT_EQ(env.Mode(env.StoreDir()), 0700u);
    EXPECT_EQ(env.Mode(env.StoreFile()), 0600u);
    EXPECT_EQ(cfg.m_bAutoLogin, 0);
    EXPECT_EQ(cfg.m_strUserName, "");
    EXPECT_EQ(cfg.m_strUserPassMd5, "");
    EXPECT_EQ(cfg.m_bAutoLoginMini, 0);
    EXPECT_EQ(cfg.m_bSystemLoginStart, 0);
    EXPECT_EQ(cfg.m_bReceWarnPopDlg, 0);
    EXPECT_EQ(cfg.m_bReceWarnPopMiniMsg, 1);
    EXPECT_EQ(cfg.m_bHelloTimeoutPopDlg, 1);
    EXPECT_EQ(cfg.m_strLastServerIp, "");
    EXPECT_EQ(cfg.m_strLastServerPort, "");
    EXPECT_EQ(env.Log(), "");
}

// The load starts with auto_login; with it absent the load ends at once, so the stored user name
// is skipped and, being missing rather than unreadable, nothing is logged.
TEST_F(PersistedSettings, AStoreWithOnlyTheUserNameLoadsNothing)
{
    env.WriteStore("text user_name alice\n");
    cfg.LoadDynConfig();
    EXPECT_EQ(cfg.m_strUserName, "");
    EXPECT_EQ(cfg.m_bAutoLogin, 0);
    EXPECT_EQ(env.Log(), "");
}

TEST_F(PersistedSettings, TheDigestIsLoadedOnlyWithAutoLoginAndNeverLogged)
{
    // With auto_login 0 the digest stays empty even though the store holds it.
    for (int nAutoLogin : {0, 1}) {
        CvornConfig one;
        env.WriteStore("int auto_login " + std::to_string(nAutoLogin) + "\ntext user_name bob\ntext user_pass_md5 " +
                       DIGEST + "\n");
        one.LoadDynConfig();
        EXPECT_EQ(one.m_bAutoLogin, nAutoLogin);
        EXPECT_EQ(one.m_strUserName, "bob");
        EXPECT_EQ(one.m_strUserPassMd5, nAutoLogin ? DIGEST : "");
    }
    std::string strLog = env.Log();
    // The summary line is logged for a completed load; an empty digest shows as nothing and a
    // present one as eight asterisks.
    EXPECT_NE(strLog.find("]-load dyn config from regedit info - auto login:0, user:bob, passmd5:\r\n"),
              std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("[vornConfig.cpp:"), std::string::npos);
    EXPECT_NE(strLog.find("auto login:1, user:bob, passmd5:********\r\n"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find(DIGEST), std::string::npos) << "the digest logs in like the password";
}

// Order is auto_login, user_name, user_pass_md5: the first two load and the missing third ends the
// load quietly.
TEST_F(PersistedSettings, AMissingDigestKeepsNameAndFlagButEndsTheLoad)
{
    env.WriteStore("int auto_login 1\ntext user_name carol\n");
    cfg.LoadDynConfig();
    EXPECT_EQ(cfg.m_bAutoLogin, 1);
    EXPECT_EQ(cfg.m_strUserName, "carol");
    EXPECT_EQ(cfg.m_strUserPassMd5, "");
    EXPECT_EQ(env.Log(), "");
}

// Dialog order is auto_login_mini, sys_login_start, rece_warn_pop_dlg, rece_warn_pop_mini_msg,
// hello_timeout_pop_dlg. The first store lacks sys_login_start, so only the first value loads and
// the later ones keep their defaults although present.
TEST_F(PersistedSettings, DialogOptionsLoadInOrderUpToTheFirstMissingOne)
{
    env.WriteStore("int auto_login_mini 1\nint rece_warn_pop_dlg 1\nint rece_warn_pop_mini_msg 0\n");
    cfg.LoadDialogConfig();
    EXPECT_EQ(cfg.m_bAutoLoginMini, 1);
    EXPECT_EQ(cfg.m_bSystemLoginStart, 0);
    EXPECT_EQ(cfg.m_bReceWarnPopDlg, 0);
    EXPECT_EQ(cfg.m_bReceWarnPopMiniMsg, 1);
    EXPECT_EQ(env.Log(), "");

    env.WriteStore("int auto_login_mini 1\nint sys_login_start 1\nint rece_warn_pop_dlg 1\n"
                   "int rece_warn_pop_mini_msg 0\nint hello_timeout_pop_dlg 0\n");
    cfg.LoadDialogConfig();
    EXPECT_EQ(cfg.m_bSystemLoginStart, 1);
    EXPECT_EQ(cfg.m_bReceWarnPopDlg, 1);
    EXPECT_EQ(cfg.m_bReceWarnPopMiniMsg, 0);
    EXPECT_EQ(cfg.m_bHelloTimeoutPopDlg, 0);
    EXPECT_NE(env.Log().find("[TRACE]-load dialog config from regedit ok, mini:1, sys login:1, pop dlg:1, "
                             "pop mini msg:0, timeout pop:0\r\n"),
              std::string::npos)
        << env.Log();
}

// A value that is there but cannot be read is logged with the step's context, and the load ends there.
struct ReadErrorCase {
    const char* pszName;
    std::string strStore;
    // Selects which load the case runs, called through a pointer to member.
    void (CvornConfig::*pLoad)();
    // Expected text after "error info:": the step's message, the error code and for 22 its text.
    std::string strLogged;
};

class ReadError : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadError, IsLoggedWithItsContextAndEndsTheLoad)
{
    const ReadErrorCase& c = GetParam();
    CSettingsEnv env;
    CvornConfig cfg;
    // hello_timeout_pop_dlg is last in the dialog order and defaults to 1, so its staying 1 shows
    // the load stopped before it.
    env.WriteStore(c.strStore + "int hello_timeout_pop_dlg 0\n");
    (cfg.*c.pLoad)();
    std::string strLog = env.Log();
    EXPECT_EQ(CSettingsEnv::Count(strLog, "[ERROR]-error info:" + c.strLogged), 1u) << strLog;
    // The whole log holds one line break, so the error line is the only line written.
    EXPECT_EQ(CSettingsEnv::Count(strLog, "\r\n"), 1u) << "nothing else is logged: " << strLog;
    EXPECT_EQ(cfg.m_bHelloTimeoutPopDlg, 1) << "values after the failed one are not loaded";
}

// 64 characters, one more than the 63 that still load.
const std::string kIp64(64, '1');

// Type mismatches, such as a text value where an int is read, expect code 22; the too-long text
// cases expect code 234.
INSTANTIATE_TEST_SUITE_P(
    Loads, ReadError,
    ::testing::Values(
        ReadErrorCase{"AutoLogin", "text auto_login 1\n", &CvornConfig::LoadDynConfig,
                      "load auto login flag from reg failed|22|Invalid argument"},
        ReadErrorCase{"UserName", "int auto_login 1\nint user_name 7\n", &CvornConfig::LoadDynConfig,
                      "load user name from reg failed|22|"},
        ReadErrorCase{"UserNameTooLong", "int auto_login 1\ntext user_name " + std::string(512, 'u') + "\n",
                      &CvornConfig::LoadDynConfig, "load user name from reg failed|234|"},
        ReadErrorCase{"Digest", "int auto_login 1\ntext user_name a\nint user_pass_md5 5\n",
                      &CvornConfig::LoadDynConfig, "load user password md5 from reg failed|22|"},
        ReadErrorCase{"Mini", "text auto_login_mini 1\n", &CvornConfig::LoadDialogConfig,
                      "load auto login mini from reg failed|22|"},
        ReadErrorCase{"SysStart", "int auto_login_mini 1\ntext sys_login_start 1\n", &CvornConfig::LoadDialogConfig,
                      "load sys login start from reg failed|22|"},
        ReadErrorCase{"PopDlg", "int auto_login_mini 1\nint sys_login_start 1\ntext rece_warn_pop_dlg 1\n",
                      &CvornConfig::LoadDialogConfig, "load pop dlg config from reg failed|22|"},
        ReadErrorCase{"PopMiniMsg",
                      "int auto_login_mini 1\nint sys_login_start 1\nint rece_warn_pop_dlg 1\n"
                      "text rece_warn_pop_mini_msg 1\n",
                      &CvornConfig::LoadDialogConfig, "load pop mini msg config from reg failed|22|"},
        ReadErrorCase{"LastServerIpTooLong", "text last_server_ip " + kIp64 + "\n", &CvornConfig::LoadLastServer,
                      "load last server ip from reg failed|234|"},
        ReadErrorCase{"LastServerPortTooLong", "text last_server_ip 1.2.3.4\ntext last_server_port " + kIp64 + "\n",
                      &CvornConfig::LoadLastServer, "load last server port from reg failed|234|"}),
    [](const ::testing::TestParamInfo<ReadErrorCase>& info) { return std::string(info.param.pszName); });

// The last dialog value failing still leaves the earlier ones loaded and keeps its own default of
// 1.
TEST_F(PersistedSettings, TimeoutNoticeReadErrorIsLoggedAndKeepsTheDefault)
{
    env.WriteStore("int auto_login_mini 1\nint sys_login_start 0\nint rece_warn_pop_dlg 1\n"
                   "int rece_warn_pop_mini_msg 0\ntext hello_timeout_pop_dlg 0\n");
    cfg.LoadDialogConfig();
    EXPECT_EQ(cfg.m_bReceWarnPopMiniMsg, 0);
    EXPECT_EQ(cfg.m_bHelloTimeoutPopDlg, 1);
    EXPECT_NE(env.Log().find("error info:load hello timeout pop dlg config from reg failed|22|"), std::string::npos);
}

// 63 characters load and are logged with the port; a fresh CvornConfig then shows that a
// 64-character ip fails, and the load ends before the port.
TEST_F(PersistedSettings, LastServerOfSixtyThreeCharactersLoadsAndSixtyFourDoesNot)
{
    const std::string strIp63(63, '9');
    env.WriteStore("text last_server_ip " + strIp63 + "\ntext last_server_port 48110\n");
    cfg.LoadLastServer();
    EXPECT_EQ(cfg.m_strLastServerIp, strIp63);
    EXPECT_EQ(cfg.m_strLastServerPort, "48110");
    EXPECT_NE(env.Log().find("[DEBUG]-load server info:" + strIp63 + ":48110 from regedit\r\n"), std::string::npos);

    CvornConfig other;
    env.WriteStore("text last_server_ip " + strIp63 + "9\ntext last_server_port 48110\n");
    other.LoadLastServer();
    EXPECT_EQ(other.m_strLastServerIp, "");
    EXPECT_EQ(other.m_strLastServerPort, "");
    EXPECT_NE(env.Log().find("error info:load last server ip from reg failed|234|"), std::string::npos);
}

// The start-up values are what SaveLastServer compares with; a hand-written comment line in the store shows
// whether the file was rewritten (the program never writes that line).
TEST_F(PersistedSettings, SaveLastServerComparesWithTheValuesLoadedAtStartUp)
{
    // The marker line survives only as long as the file is not rewritten.
    const std::string strMarked = "# marker\ntext last_server_ip 10.0.0.1\ntext last_server_port 48110\n";
    env.WriteStore(strMarked);
    cfg.LoadLastServer();
    // Same server as loaded: returns 1 without writing, on every call.
    EXPECT_EQ(cfg.SaveLastServer("10.0.0.1", "48110"), 1);
    EXPECT_EQ(cfg.SaveLastServer("10.0.0.1", "48110"), 1);
    EXPECT_EQ(StoreText(), strMarked) << "the start-up server writes nothing";

    EXPECT_EQ(cfg.SaveLastServer("10.0.0.2", "48111"), 1);
    EXPECT_EQ(StoreText().find("# marker"), std::string::npos);
    EXPECT_NE(StoreText().find("text last_server_ip 10.0.0.2\n"), std::string::npos);
    EXPECT_NE(StoreText().find("text last_server_port 48111\n"), std::string::npos);
    // The fields keep the start-up values after a save, so later saves still compare against them.
    EXPECT_EQ(cfg.m_strLastServerIp, "10.0.0.1");
    EXPECT_EQ(cfg.m_strLastServerPort, "48110");

    // The stored server now equals the new one, but the comparison is with the start-up values, so
    // it is written again and the marker goes.
    env.WriteStore("# marker\n" + StoreText());
    EXPECT_EQ(cfg.SaveLastServer("10.0.0.2", "48111"), 1);
    EXPECT_EQ(StoreText().find("# marker"), std::string::npos) << "a new server is written every time";

    EXPECT_EQ(cfg.SaveLastServer("10.0.0.1", "48111"), 1) << "the port alone differs";
    CvornConfig next;
    next.LoadLastServer();
    EXPECT_EQ(next.m_strLastServerIp, "10.0.0.1");
    EXPECT_EQ(next.m_strLastServerPort, "48111");
}

TEST_F(PersistedSettings, SavedLoginComesBackAndForgettingItRemovesTheDigest)
{
    // Saving returns 1 but leaves cfg's fields alone; a new CvornConfig reads the saved values,
    // including a non-ASCII name.
    EXPECT_EQ(cfg.SaveLoginInfo(1, "张三", DIGEST), 1);
    EXPECT_EQ(cfg.m_strUserName, "") << "the save leaves the fields alone";
    CvornConfig next;
    next.LoadDynConfig();
    EXPECT_EQ(next.m_bAutoLogin, 1);
    EXPECT_EQ(next.m_strUserName, "张三");
    EXPECT_EQ(next.m_strUserPassMd5, DIGEST);
    EXPECT_EQ(env.Mode(env.StoreFile()), 0600u);

    // Saving with auto-login off removes the digest from the file, not only from what a load
    // returns.
    EXPECT_EQ(cfg.SaveLoginInfo(0, "李四", DIGEST), 1);
    EXPECT_EQ(StoreText().find(DIGEST), std::string::npos);
    CvornConfig after;
    after.LoadDynConfig();
    EXPECT_EQ(after.m_bAutoLogin, 0);
    EXPECT_EQ(after.m_strUserName, "李四");
    EXPECT_EQ(after.m_strUserPassMd5, "");
    EXPECT_EQ(env.Mode(env.StoreDir()), 0700u);
    EXPECT_EQ(env.Mode(env.StoreFile()), 0600u);
}

TEST_F(PersistedSettings, AStoreThatCannotBeOpenedIsLoggedAndSavesFail)
{
    std::filesystem::create_directories(env.ConfigHome());
    // A file at the store directory's place makes opening the store fail with code 20.
    CSettingsEnv::WriteFile(env.StoreDir(), "a file where the directory belongs");
    cfg.LoadDynConfig();
    EXPECT_EQ(cfg.SaveLastServer("10.0.0.1", "48110"), 0);
    EXPECT_EQ(cfg.SaveLoginInfo(1, "bob", DIGEST), 0);
    CSettingChecks checks;
    checks.m_bCheckLoginMini = 1;
    checks.m_bCheckSysStart = 1;
    cfg.SaveDialogConfig(checks);
    EXPECT_EQ(cfg.m_bAutoLoginMini, 0) << "nothing is taken when the store cannot be opened";
    EXPECT_EQ(cfg.m_bSystemLoginStart, 0);
    EXPECT_FALSE(std::filesystem::exists(env.AutoStartDir()));
    // Four errors: the load, both saves and the dialog save; the dialog fields stay unchanged and
    // no entry or box appears.
    EXPECT_EQ(CSettingsEnv::Count(env.Log(), "[ERROR]-error info:create reg key|20|Not a directory\r\n"), 4u)
        << env.Log();
    EXPECT_TRUE(env.Boxes().empty());
}

TEST_F(PersistedSettings, AGarbageStoreLoadsDefaultsIsLoggedOnceAndTheNextSaveRepairsIt)
{
    using namespace std::string_literals;
    // Bytes that form no valid store line.
    env.WriteStore("\x7f"
                   "ELF\x02\x01\x01\0\0\0 auto_login 1\nint\nint  \n\\\\\\\n\xff\xfe text"s);
    LoadAll();
    EXPECT_EQ(cfg.m_bAutoLogin, 0);
    EXPECT_EQ(cfg.m_bReceWarnPopMiniMsg, 1);
    // Three loads read the bad store but the unreadable lines are logged once.
    EXPECT_EQ(CSettingsEnv::Count(env.Log(), "unreadable line(s) ignored"), 1u) << env.Log();

    // The save rewrites the whole store with valid lines, so the next load logs nothing and a
    // fresh store sees 0 unreadable lines.
    EXPECT_EQ(cfg.SaveLoginInfo(1, "bob", DIGEST), 1);
    CvornConfig next;
    next.LoadDynConfig();
    EXPECT_EQ(next.m_strUserName, "bob");
    EXPECT_EQ(next.m_strUserPassMd5, DIGEST);
    EXPECT_EQ(CSettingsEnv::Count(env.Log(), "unreadable line(s) ignored"), 1u);
    CSettingsStore store;
    ASSERT_EQ(store.Open("default"), 0);
    EXPECT_EQ(store.UnreadableLines(), 0) << StoreText();
}

// Check to field mapping: login mini, sys start and pop dlg to their fields, play sound to pop
// mini msg, lost pop dlg to hello timeout; the trace line follows the saves.
TEST_F(PersistedSettings, SaveDialogConfigTakesTheFiveChecksInOrder)
{
    CSettingChecks checks;
    checks.m_bCheckLoginMini = 1;
    checks.m_bCheckSysStart = 0;
    checks.m_bCheckPopDlg = 1;
    checks.m_bCheckPlaySound = 0;
    checks.m_bCheckLostPopDlg = 0;
    cfg.SaveDialogConfig(checks);
    EXPECT_EQ(cfg.m_bAutoLoginMini, 1);
    EXPECT_EQ(cfg.m_bSystemLoginStart, 0);
    EXPECT_EQ(cfg.m_bReceWarnPopDlg, 1);
    EXPECT_EQ(cfg.m_bReceWarnPopMiniMsg, 0);
    EXPECT_EQ(cfg.m_bHelloTimeoutPopDlg, 0);
    EXPECT_NE(env.Log().find("[TRACE]-login mini:1, sys start:0\r\n"), std::string::npos);

    CvornConfig next;
    next.LoadDialogConfig();
    EXPECT_EQ(next.m_bAutoLoginMini, 1);
    EXPECT_EQ(next.m_bReceWarnPopDlg, 1);
    EXPECT_EQ(next.m_bReceWarnPopMiniMsg, 0);
    EXPECT_EQ(next.m_bHelloTimeoutPopDlg, 0);
}

// A disk that fills up after the first value: the second value's field is already taken, the ones after it
// are not, and the auto-start entry is left alone.
TEST_F(PersistedSettings, SaveDialogConfigStopsAtTheFirstFailedWrite)
{
    {
        // Padding keeps the size limit far above the length of the log lines, which it limits too.
        CSettingsStore store;
        ASSERT_EQ(store.Open("default"), 0);
        ASSERT_EQ(store.SetText("padding", std::string(4000, 'p')), 0);
        // Stored as 0 so writing 1 keeps the file size: that write fits the limit set to the
        // current size, while adding the sys_login_start line grows the file and fails with 27.
        ASSERT_EQ(store.SetInt("auto_login_mini", 0), 0);
    }
    // Set so the autostart step has a path, though the failed save ends before it.
    cfg.m_strModulePath = (env.Root() / "vornNotify").string();
    CSettingChecks checks;
    checks.m_bCheckLoginMini = 1;
    checks.m_bCheckSysStart = 1;
    checks.m_bCheckPopDlg = 1;
    checks.m_bCheckPlaySound = 0;
    checks.m_bCheckLostPopDlg = 0;

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ ends the process by default; ignoring it makes the oversized write fail with an
    // error instead.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    limit.rlim_cur = std::filesystem::file_size(env.StoreFile()); // room for a rewrite of the same size only
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    cfg.SaveDialogConfig(checks);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    // Login mini and sys start fields are taken, the second before its failed write; pop dlg and
    // the rest are not.
    EXPECT_EQ(cfg.m_bAutoLoginMini, 1);
    EXPECT_EQ(cfg.m_bSystemLoginStart, 1);
    EXPECT_EQ(cfg.m_bReceWarnPopDlg, 0);
    EXPECT_EQ(cfg.m_bReceWarnPopMiniMsg, 1);
    EXPECT_FALSE(std::filesystem::exists(env.AutoStartDir()));
    std::string strLog = env.Log();
    EXPECT_NE(strLog.find("error info:save sys login start to reg failed|27|File too large\r\n"), std::string::npos)
        << strLog;
    // The trace line after the five saves is never reached.
    EXPECT_EQ(strLog.find("login mini:"), std::string::npos);
    CvornConfig next;
    next.LoadDialogConfig();
    EXPECT_EQ(next.m_bAutoLoginMini, 1) << "the value written before the failure is stored";
    EXPECT_EQ(next.m_bSystemLoginStart, 0);
}

TEST_F(PersistedSettings, SaveLoginInfoReportsAFailedWrite)
{
    ASSERT_EQ(cfg.SaveLoginInfo(1, "bob", DIGEST), 1);
    {
        // Padding keeps the size limit far above the length of the log lines, which it limits too.
        CSettingsStore store;
        ASSERT_EQ(store.Open("default"), 0);
        ASSERT_EQ(store.SetText("padding", std::string(4000, 'p')), 0);
    }
    std::string strBefore = StoreText();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    // The limit is the current size, so a longer user name cannot be written.
    limit.rlim_cur = strBefore.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int nSaved = cfg.SaveLoginInfo(1, "a much longer user name than before", DIGEST);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(nSaved, 0);
    EXPECT_NE(env.Log().find("error info:save user name to reg failed|27|"), std::string::npos) << env.Log();
    // After the failed write the store is byte for byte as before.
    EXPECT_EQ(StoreText(), strBefore) << "the old login stays readable";
}

TEST_F(PersistedSettings, RunEnvironmentsWithPathCharactersStayInsideTheirDirectories)
{
    // Run environments holding "/" or ".." must still give one store and one entry each, inside
    // their own directories.
    for (const char* pszRunEnv : {"../x", "a/b"}) {
        CvornConfig one;
        one.m_strRunEnv = pszRunEnv;
        one.m_strModulePath = "/usr/bin/vornNotify";
        EXPECT_EQ(one.SaveLoginInfo(0, pszRunEnv, ""), 1);
        CSettingChecks checks;
        checks.m_bCheckSysStart = 1;
        one.SaveDialogConfig(checks);
    }
    size_t nStores = 0;
    size_t nEntries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(env.ConfigHome())) {
        if (entry.is_directory())
            continue;
        if (entry.path().parent_path() == env.StoreDir())
            ++nStores;
        else if (entry.path().parent_path() == env.AutoStartDir() && entry.path().extension() == ".desktop")
            ++nEntries;
        else
            ADD_FAILURE() << "written outside its directory: " << entry.path();
    }
    // Counted before cfg loads below, which would create the default environment's store.
    EXPECT_EQ(nStores, 2u);
    EXPECT_EQ(nEntries, 2u);
    for (const char* pszRunEnv : {"../x", "a/b"}) {
        CvornConfig one;
        one.m_strRunEnv = pszRunEnv;
        one.LoadDynConfig();
        EXPECT_EQ(one.m_strUserName, pszRunEnv);
    }
    cfg.LoadDynConfig();
    // The default environment's store is separate, so it holds no user name.
    EXPECT_EQ(cfg.m_strUserName, "") << "the default run environment has its own store";
}

class AutoStartSetting : public PersistedSettings {
protected:
    // A real file, so the entry checks see an existing program.
    std::filesystem::path program;

    void SetUp() override
    {
        std::filesystem::create_directories(env.Root() / "bin");
        program = env.Root() / "bin" / "vornNotify";
        CSettingsEnv::WriteFile(program, "program");
        cfg.m_strModulePath = program.string();
    }
    void Save(int bSysStart)
    {
        CSettingChecks checks;
        checks.m_bCheckSysStart = bSysStart;
        cfg.SaveDialogConfig(checks);
    }
    std::filesystem::path Entry() const { return env.AutoStartDir() / "default_sys_auto_login.desktop"; }
    // The exact text SaveDialogConfig writes; strExtra appends lines after it.
    static std::string EntryFor(const std::string& strPath, const std::string& strExtra = "")
    {
        return "[Desktop Entry]\nType=Application\nName=vornNotify\n"
               "Comment=Receive and announce the warnings of the Orvane monitoring service\n"
               "Comment[zh_CN]=接收并提示Orvane监控系统的告警\nIcon=net.vornnotify.vornNotify\nExec=\"" +
               strPath +
               "\"\nX-GNOME-Autostart-enabled=true\n" + strExtra;
    }
    // One success line is logged per entry actually written.
    size_t Writes() const { return CSettingsEnv::Count(env.Log(), "[DEBUG]-set system auto login ok"); }
};

// Later saves with an unchanged entry write nothing; the store still records sys_login_start as 1.
TEST_F(AutoStartSetting, IsWrittenOnceThenKept)
{
    Save(1);
    EXPECT_EQ(env.ReadFile(Entry()), EntryFor(program.string()));
    EXPECT_NE(env.Log().find("set system auto login ok, key:default_sys_auto_login, path:" + program.string() + "\r\n"),
              std::string::npos);
    Save(1);
    Save(1);
    EXPECT_EQ(Writes(), 1u);
    EXPECT_TRUE(env.Boxes().empty());
    EXPECT_NE(StoreText().find("int sys_login_start 1\n"), std::string::npos);
}

// On a file system that ignores letter case both spellings are one file; a second link stands in for that.
TEST_F(AutoStartSetting, AnotherLetterCaseOfTheSameFileIsKept)
{
    // A hard link gives a second name for the same file, so the hand-written entry is left as it
    // is.
    std::filesystem::path same = env.Root() / "bin" / "VORNNOTIFY";
    std::filesystem::create_hard_link(program, same);
    std::filesystem::create_directories(env.AutoStartDir());
    const std::string strEntry = EntryFor(same.string(), "# hand-written\n");
    CSettingsEnv::WriteFile(Entry(), strEntry);
    Save(1);
    EXPECT_EQ(env.ReadFile(Entry()), strEntry);
    EXPECT_EQ(Writes(), 0u);
}

// On Linux the other spelling is usually another file: starting it would start the wrong program.
TEST_F(AutoStartSetting, AnotherLetterCaseOfAnotherFileIsReplaced)
{
    // A separate file under another spelling, so the entry is rewritten for the real program.
    std::filesystem::path other = env.Root() / "bin" / "VornNotify";
    CSettingsEnv::WriteFile(other, "older copy");
    std::filesystem::create_directories(env.AutoStartDir());
    CSettingsEnv::WriteFile(Entry(), EntryFor(other.string()));
    Save(1);
    EXPECT_EQ(env.ReadFile(Entry()), EntryFor(program.string()));
    EXPECT_EQ(Writes(), 1u);
}

// Writes counts three: the first save, the move and the re-enable.
TEST_F(AutoStartSetting, IsReplacedWhenTheProgramMovesOrTheUserSwitchedItOff)
{
    Save(1);
    std::filesystem::path moved = env.Root() / "new place" / "vornNotify";
    std::filesystem::create_directories(moved.parent_path());
    std::filesystem::rename(program, moved);
    cfg.m_strModulePath = moved.string();
    Save(1);
    EXPECT_EQ(env.ReadFile(Entry()), EntryFor(moved.string()));

    // What a desktop's start-up settings write when the user turns the entry off there.
    CSettingsEnv::WriteFile(Entry(), EntryFor(moved.string(), "Hidden=true\n"));
    Save(1);
    EXPECT_EQ(env.ReadFile(Entry()), EntryFor(moved.string())) << "saving with the option on turns it on again";
    EXPECT_EQ(Writes(), 3u);
}

// A rebuild replaced the running program's file: the kernel's " (deleted)" mark never reaches the entry.
TEST_F(AutoStartSetting, AReplacedProgramIsWrittenWithoutTheDeletedMark)
{
    // The suffix is stripped because the file without it exists, and no box is shown.
    cfg.m_strModulePath = program.string() + " (deleted)";
    Save(1);
    EXPECT_EQ(env.ReadFile(Entry()), EntryFor(program.string()));
    EXPECT_TRUE(env.Boxes().empty());
}

TEST_F(AutoStartSetting, AProgramWhoseFileIsGoneWritesNoEntry)
{
    // With the file gone the suffix cannot be stripped, so no entry is written and one failure box
    // is shown.
    std::filesystem::remove(program);
    cfg.m_strModulePath = program.string() + " (deleted)";
    Save(1);
    EXPECT_FALSE(std::filesystem::exists(Entry()));
    ASSERT_EQ(env.Boxes().size(), 1u);
    EXPECT_EQ(env.Boxes()[0], IDS_AUTOSTART_FAILED);
}

// Removing an entry that is already gone logs no error.
TEST_F(AutoStartSetting, IsRemovedWhenSwitchedOff)
{
    Save(1);
    ASSERT_TRUE(std::filesystem::exists(Entry()));
    Save(0);
    EXPECT_FALSE(std::filesystem::exists(Entry()));
    Save(0);
    EXPECT_FALSE(std::filesystem::exists(Entry()));
    EXPECT_EQ(CSettingsEnv::Count(env.Log(), "[ERROR]"), 0u);
}

TEST_F(AutoStartSetting, AFailedWriteIsLoggedAndShownButTheSettingsStaySaved)
{
    std::filesystem::create_directories(env.ConfigHome());
    // A file at the autostart directory's place makes the entry write fail with code 20.
    CSettingsEnv::WriteFile(env.AutoStartDir(), "a file where the directory belongs");
    Save(1);
    EXPECT_NE(env.Log().find("error info:save system auto login to reg failed|20|Not a directory\r\n"),
              std::string::npos)
        << env.Log();
    ASSERT_EQ(env.Boxes().size(), 1u);
    EXPECT_EQ(env.Boxes()[0], IDS_AUTOSTART_FAILED);
    // The trace line and the stored sys_login_start 1 show the settings were saved despite the
    // entry failing.
    EXPECT_NE(env.Log().find("login mini:0, sys start:1\r\n"), std::string::npos);
    CvornConfig next;
    next.LoadDialogConfig();
    EXPECT_EQ(next.m_bSystemLoginStart, 1);
}

TEST(RandomString, DrawsFromTheFillerAlphabetWithRand)
{
    CSettingsEnv env;
    CvornConfig cfg;
    const std::string strAlphabet =
        "ABC2LoJKMNPQRST?[{]}`~!@_-UVWXYZabcd#$%^*(DEFGH01I)efghijkmnpqrstuvwxyz2O3456789;:',<.>+=";
    // The length matches the modulus used below, so rand() % 89 indexes every character.
    ASSERT_EQ(strAlphabet.size(), 89u);

    // Same seed twice, so the expected characters must come from the same rand() sequence
    // GetRandomString draws.
    srand(7);
    std::string strExpected;
    for (int i = 0; i < 200; ++i)
        strExpected += strAlphabet[static_cast<size_t>(rand() % 89)];
    srand(7);
    std::string strOut = "old";
    // Returns a reference to the string it was given, whose old contents are replaced.
    EXPECT_EQ(&cfg.GetRandomString(strOut, 200), &strOut);
    EXPECT_EQ(strOut, strExpected);

    EXPECT_EQ(cfg.GetRandomString(strOut, 6).size(), 6u);
    for (char c : strOut)
        EXPECT_NE(strAlphabet.find(c), std::string::npos) << c;
    EXPECT_NE(env.Log().find("[TRACE]-get random string:" + strOut + "\r\n"), std::string::npos);
    // Zero and negative lengths both give an empty string.
    EXPECT_EQ(cfg.GetRandomString(strOut, 0), "");
    EXPECT_EQ(cfg.GetRandomString(strOut, -3), "");
}
} // namespace
