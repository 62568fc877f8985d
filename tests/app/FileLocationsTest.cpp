/*
 * Checks how the program decides where its files live. It covers how XDG base directories are
 * resolved from an injected environment lookup, and whether it runs installed or portable from the
 * directory it sits in. It also covers which program path an autostart entry names once the
 * running file reads as deleted, which configuration file wins, and where history and log go.
 * Fixtures build a temporary tree and pass its paths in place of the real ones. Tests that load a
 * configuration rebind the log to theConfig afterwards, because the log writes through whichever
 * pointers were bound last.
 */
#include "app/FileLocations.h"
#include "app/vornConfig.h"
#include "log/WriteLog.h"
#include "platform/ModulePath.h"
#include "support/TempDir.h"
#include "ui/WarnHistory.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
struct CXdgCase {
    const char* pszName;
    // Variables missing from the map are unset; the lookup below returns nullptr for them, so
    // unset and empty can be told apart.
    std::map<std::string, std::string> env;
    const char* pszConfigHome;
    const char* pszDataHome;
    const char* pszStateHome;
    std::vector<fs::path> configDirs;
};

class XdgDirsTest : public ::testing::TestWithParam<CXdgCase> {};

TEST_P(XdgDirsTest, AbsoluteVariablesOrTheDefaults)
{
    const CXdgCase& c = GetParam();
    CXdgDirs dirs = ResolveXdgDirs(
        [&c](const char* pszName) {
            auto it = c.env.find(pszName);
            // The returned pointer is into the parameter's own string, which outlives the call.
            return it == c.env.end() ? nullptr : it->second.c_str();
        },
        "/home/u");
    EXPECT_EQ(dirs.configHome, fs::path(c.pszConfigHome));
    EXPECT_EQ(dirs.dataHome, fs::path(c.pszDataHome));
    EXPECT_EQ(dirs.stateHome, fs::path(c.pszStateHome));
    EXPECT_EQ(dirs.configDirs, c.configDirs);
}

const std::vector<fs::path> kEtcXdg = {"/etc/xdg"};

// Unset and empty values both fall back to defaults under the home directory and to /etc/xdg. A
// relative home value, "~/s" included, is ignored as a whole. In XDG_CONFIG_DIRS each empty or
// relative entry is dropped and the order of the rest is kept: "::rel:/opt/xdg::/etc/site:" gives
// /opt/xdg then /etc/site, while "etc:./x" leaves nothing and so gives /etc/xdg.
INSTANTIATE_TEST_SUITE_P(
    Env, XdgDirsTest,
    ::testing::Values(
        CXdgCase{"AllUnset", {}, "/home/u/.config", "/home/u/.local/share", "/home/u/.local/state", kEtcXdg},
        CXdgCase{"AllEmpty",
                 {{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}, {"XDG_CONFIG_DIRS", ""}},
                 "/home/u/.config",
                 "/home/u/.local/share",
                 "/home/u/.local/state",
                 kEtcXdg},
        CXdgCase{"AllAbsolute",
                 {{"XDG_CONFIG_HOME", "/c"},
                  {"XDG_DATA_HOME", "/d"},
                  {"XDG_STATE_HOME", "/s"},
                  {"XDG_CONFIG_DIRS", "/a:/b"}},
                 "/c",
                 "/d",
                 "/s",
                 {"/a", "/b"}},
        CXdgCase{"RelativeIgnored",
                 {{"XDG_CONFIG_HOME", "c"},
                  {"XDG_DATA_HOME", "./d"},
                  {"XDG_STATE_HOME", "~/s"},
                  {"XDG_CONFIG_DIRS", "etc:./x"}},
                 "/home/u/.config",
                 "/home/u/.local/share",
                 "/home/u/.local/state",
                 kEtcXdg},
        CXdgCase{"RelativeAndEmptyEntriesDropped",
                 {{"XDG_CONFIG_DIRS", "::rel:/opt/xdg::/etc/site:"}},
                 "/home/u/.config",
                 "/home/u/.local/share",
                 "/home/u/.local/state",
                 {"/opt/xdg", "/etc/site"}}),
    [](const auto& info) { return std::string(info.param.pszName); });

// DecideRunMode(program directory, installed bin directory) gives Installed only when both resolve
// to the same directory. A trailing slash and a symlink to the bin directory still match. A
// different directory, a bin directory that does not exist, or an empty program directory give
// Portable.
TEST(RunMode, InstalledOnlyInTheInstalledBinDirectory)
{
    CTempDir dir;
    fs::create_directories(dir.Path() / "usr" / "bin");
    fs::create_directories(dir.Path() / "build");
    // "bin" links to usr/bin, the way /bin does on a system with a merged /usr.
    fs::create_directory_symlink(dir.Path() / "usr" / "bin", dir.Path() / "bin");
    const std::string strBin = (dir.Path() / "usr" / "bin").string();
    EXPECT_EQ(DecideRunMode(strBin, strBin), ERunMode::Installed);
    EXPECT_EQ(DecideRunMode(strBin, strBin + "/"), ERunMode::Installed);
    EXPECT_EQ(DecideRunMode(strBin, (dir.Path() / "bin").string()), ERunMode::Installed) << "a merged /usr";
    EXPECT_EQ(DecideRunMode((dir.Path() / "build").string(), strBin), ERunMode::Portable);
    EXPECT_EQ(DecideRunMode(strBin, (dir.Path() / "missing").string()), ERunMode::Portable);
    EXPECT_EQ(DecideRunMode("", strBin), ERunMode::Portable) << "the system could not name the program";
    EXPECT_STREQ(RunModeName(ERunMode::Installed), "installed");
    EXPECT_STREQ(RunModeName(ERunMode::Portable), "portable");
}

// After a package upgrade or a rebuild the running program's path reads "... (deleted)"; the autostart entry
// must name a program that starts.
struct CAutoStartPathCase {
    const char* pszName;
    const char* pszModulePath; // under the test's directory; "bin" is the installed bin directory
    bool bFileThere;           // the program's file exists again at the path without the suffix
    const char* pszExpected;   // under the test's directory; "" for none
};

class AutoStartPath : public ::testing::TestWithParam<CAutoStartPathCase> {};

TEST_P(AutoStartPath, NamesAProgramThatStarts)
{
    const CAutoStartPathCase& c = GetParam();
    CTempDir dir;
    fs::create_directories(dir.Path() / "bin");
    // A directory whose own name ends in the mark, so the last case can show that only the end of
    // the whole path is treated as the mark.
    fs::create_directories(dir.Path() / "build" / "a (deleted)");
    if (c.bFileThere) {
        std::string strFile = c.pszModulePath;
        // " (deleted)" is 10 characters long, so "bin/vornNotify (deleted)" becomes
        // "bin/vornNotify", the file that is written.
        if (strFile.ends_with(" (deleted)"))
            strFile.resize(strFile.size() - 10);
        std::ofstream(dir.Path() / strFile) << "program";
    }
    // An empty expectation means AutoStartProgramPath must return an empty string, not the temp
    // directory.
    std::string strExpected = *c.pszExpected ? (dir.Path() / c.pszExpected).string() : "";
    EXPECT_EQ(AutoStartProgramPath((dir.Path() / c.pszModulePath).string(), (dir.Path() / "bin").string()),
              strExpected);
}

// An installed copy gets its path without the mark even while the new file is not yet there,
// because its directory is the installed bin directory. A portable copy gets the stripped path
// only if the file exists again there; otherwise it gets "", so no entry names a program that is
// gone.
INSTANTIATE_TEST_SUITE_P(
    Paths, AutoStartPath,
    ::testing::Values(
        CAutoStartPathCase{"Installed", "bin/vornNotify", true, "bin/vornNotify"},
        CAutoStartPathCase{"InstalledAfterAnUpgrade", "bin/vornNotify (deleted)", true, "bin/vornNotify"},
        CAutoStartPathCase{"InstalledWhileTheUpgradeUnpacks", "bin/vornNotify (deleted)", false, "bin/vornNotify"},
        CAutoStartPathCase{"Portable", "build/vornNotify", true, "build/vornNotify"},
        CAutoStartPathCase{"PortableRebuilt", "build/vornNotify (deleted)", true, "build/vornNotify"},
        CAutoStartPathCase{"PortableRemoved", "build/vornNotify (deleted)", false, ""},
        CAutoStartPathCase{"MarkInsideTheDirectoryName", "build/a (deleted)/vornNotify", true,
                           "build/a (deleted)/vornNotify"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A user, an administrator and the program's own directory, each with a place for vornnotify.conf.
class InstalledFiles : public ::testing::Test {
protected:
    CTempDir dir;
    CXdgDirs xdg;
    // This relies on dir being declared above it, since members are initialized in declaration
    // order.
    std::string strBin = (dir.Path() / "bin").string();

    InstalledFiles()
    {
        fs::create_directories(dir.Path() / "bin");
        xdg.configHome = dir.Path() / "home" / ".config";
        xdg.dataHome = dir.Path() / "home" / "data";
        xdg.stateHome = dir.Path() / "home" / "state";
        // site comes first, so it is the first administrator's directory and beats etc/xdg.
        xdg.configDirs = {dir.Path() / "site", dir.Path() / "etc" / "xdg"};
    }
    // Writes the file where the program looks inside one XDG configuration directory, under its
    // own subdirectory.
    void WriteConfig(const fs::path& base, const std::string& strText) const
    {
        fs::create_directories(base / "vornNotify");
        std::ofstream(base / "vornNotify" / "vornnotify.conf") << strText;
    }
    static unsigned Mode(const fs::path& path)
    {
        struct stat st {};
        // Returns the permission bits, setuid, setgid and sticky included, or 0xFFFFFFFF when stat
        // fails, so a missing directory never equals 0700.
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
    }
};

// The precedence is traced step by step. With no file the user's path is returned. Then the file
// in etc/xdg wins, then site's because it is listed earlier, then the user's file beats both.
TEST_F(InstalledFiles, ConfigurationFromTheUserElseTheFirstAdministratorsFile)
{
    // Nobody wrote one: the user's path, which gives every default.
    EXPECT_EQ(LocateFiles(strBin, strBin, xdg).strConfigFile, (xdg.configHome / "vornNotify/vornnotify.conf").string());
    WriteConfig(dir.Path() / "etc" / "xdg", "SERVER_URL late\n");
    EXPECT_EQ(LocateFiles(strBin, strBin, xdg).strConfigFile,
              (dir.Path() / "etc/xdg/vornNotify/vornnotify.conf").string());
    WriteConfig(dir.Path() / "site", "SERVER_URL first\n");
    EXPECT_EQ(LocateFiles(strBin, strBin, xdg).strConfigFile,
              (dir.Path() / "site/vornNotify/vornnotify.conf").string());
    WriteConfig(xdg.configHome, "SERVER_URL mine\n");
    EXPECT_EQ(LocateFiles(strBin, strBin, xdg).strConfigFile, (xdg.configHome / "vornNotify/vornnotify.conf").string());
    // A file beside the installed program is not the installed program's configuration.
    std::ofstream(dir.Path() / "bin" / "vornnotify.conf") << "SERVER_URL beside\n";
    // The program directory equals the bin directory, so the run is installed and a file beside
    // the program is not read.
    EXPECT_NE(LocateFiles(strBin, strBin, xdg).strConfigFile, strBin + "/vornnotify.conf");
}

TEST_F(InstalledFiles, LoadReadsThePresetAndKeepsHistoryAndLogInPrivateXdgDirectories)
{
    WriteConfig(dir.Path() / "etc" / "xdg", "SERVER_URL 10.0.0.7\nSERVER_PORT 4100\nSRV_TIMEOUT_SEC 5\nLOG_LEVEL 63\n");
    CvornConfig cfg;
    BindLogConfig(&cfg.m_nLogLevel, &cfg.m_strLogPath);
    cfg.Load(LocateFiles(strBin, strBin, xdg));
    BindLogConfig(&theConfig.m_nLogLevel, &theConfig.m_strLogPath);

    EXPECT_EQ(cfg.m_strServerUrl, "10.0.0.7");
    EXPECT_EQ(cfg.m_strServerPort, "4100");
    // The preset's timeout of 5 is expected to come out as 30.
    EXPECT_EQ(cfg.m_nSrvTimeoutSec, 30) << "the same clamps as beside the program";
    EXPECT_EQ(cfg.m_strExeDir, strBin);
    // The history directory keeps a trailing separator, unlike the portable one.
    EXPECT_EQ(cfg.m_strHistoryDir, (xdg.dataHome / "vornNotify").string() + "/");
    EXPECT_EQ(cfg.m_strLogPath, (xdg.stateHome / "vornNotify" / "log").string() + "/");
    EXPECT_EQ(Mode(xdg.dataHome / "vornNotify"), 0700u);
    EXPECT_EQ(Mode(xdg.stateHome / "vornNotify" / "log"), 0700u);

    // The load's own lines are already in the new log directory; the first INFO line names the mode.
    std::string strLog;
    // Every file in the folder is read, since the test does not rebuild the name the log gives its
    // file.
    for (const auto& entry : fs::directory_iterator(xdg.stateHome / "vornNotify" / "log"))
        strLog += CTempDir::ReadFile(entry.path());
    size_t nInfo = strLog.find("[INFO]-");
    ASSERT_NE(nInfo, std::string::npos);
    // 25 is the length of "[INFO]-run mode:installed", so only the start of the first INFO record
    // is compared.
    EXPECT_EQ(strLog.compare(nInfo, 25, "[INFO]-run mode:installed"), 0) << strLog;
    EXPECT_NE(strLog.find("config:" + (dir.Path() / "etc/xdg/vornNotify/vornnotify.conf").string()), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.Path() / "bin")) << "nothing beside the installed program";
}

// Beside the program a value that does not start with a separator is appended to the directory's name, as
// the service's clients have always done it; an installed copy keeps every value inside its data directory.
TEST_F(InstalledFiles, EveryHistoryFileValueStaysInTheDataDirectory)
{
    // For a portable copy the history directory is the bare program directory with no trailing
    // separator. So "h" becomes ".../binh", while values starting with "./", ".\\" or "\\" get a
    // separator. For an installed copy every form lands under the data directory. lexically_normal
    // collapses "./" and doubled separators before comparing.
    const fs::path dataDir = xdg.dataHome / "vornNotify";
    const struct {
        const char* pszValue;
        fs::path installed;
        fs::path portable;
    } cases[] = {
        {".\\WarnHistoryInfo", dataDir / "WarnHistoryInfo", dir.Path() / "bin" / "WarnHistoryInfo"},
        {"./h", dataDir / "h", dir.Path() / "bin" / "h"},
        {"\\h", dataDir / "h", dir.Path() / "bin" / "h"},
        {"h", dataDir / "h", dir.Path() / "binh"},
        {"sub/h", dataDir / "sub" / "h", dir.Path() / "binsub" / "h"},
    };
    std::string strInstalledDir = InstalledLocations(strBin, xdg).strHistoryDir;
    std::string strPortableDir = PortableLocations(strBin).strHistoryDir;
    for (const auto& c : cases) {
        EXPECT_EQ(CWarnHistory::BuildHistoryPath(strInstalledDir, c.pszValue).lexically_normal(), c.installed)
            << c.pszValue;
        EXPECT_EQ(CWarnHistory::BuildHistoryPath(strPortableDir, c.pszValue).lexically_normal(), c.portable)
            << c.pszValue;
    }
}

TEST_F(InstalledFiles, AConfiguredLogPathIsKeptAndNotCreated)
{
    // The configured LOG_PATH is kept as written and its directory is not created.
    const std::string strLogPath = dir.Str() + "/admin-logs/";
    WriteConfig(xdg.configHome, "LOG_PATH " + strLogPath + "\n");
    CvornConfig cfg;
    cfg.Load(LocateFiles(strBin, strBin, xdg));
    EXPECT_EQ(cfg.m_strLogPath, strLogPath);
    EXPECT_FALSE(fs::exists(strLogPath)) << "the log never creates a directory that the configuration names";
}

// The program directory differs from the installed bin directory, so the copy is portable. An
// administrator's file under configDirs is then not read, history stays in the program directory,
// and the log path is the relative default. The XDG data and state directories are never created.
TEST(PortableFiles, EverythingBesideTheProgramAsBefore)
{
    CTempDir dir;
    CXdgDirs xdg;
    xdg.configHome = dir.Path() / "config";
    xdg.dataHome = dir.Path() / "data";
    xdg.stateHome = dir.Path() / "state";
    xdg.configDirs = {dir.Path() / "etc"};
    fs::create_directories(dir.Path() / "etc" / "vornNotify");
    std::ofstream(dir.Path() / "etc" / "vornNotify" / "vornnotify.conf") << "SERVER_URL admin\n";
    fs::create_directories(dir.Path() / "build");
    fs::create_directories(dir.Path() / "usr" / "bin");

    CvornConfig cfg;
    cfg.Load(LocateFiles(dir.Str() + "/build", dir.Str() + "/usr/bin", xdg));
    EXPECT_EQ(cfg.m_strServerUrl, "") << "an administrator's file is for installed copies";
    EXPECT_EQ(cfg.m_strExeDir, dir.Str() + "/build");
    EXPECT_EQ(cfg.m_strHistoryDir, dir.Str() + "/build");
    EXPECT_EQ(cfg.m_strLogPath, ".\\vornNotifyLog\\");
    EXPECT_FALSE(fs::exists(dir.Path() / "data"));
    EXPECT_FALSE(fs::exists(dir.Path() / "state"));
}

// A portable copy started in a shared directory such as /tmp logs into ./vornNotifyLog only when that folder is
// the user's own, and the expired files of its own folder go at start.
class PortableLogFolder : public ::testing::Test {
protected:
    PortableLogFolder() : m_cwd(fs::current_path())
    {
        fs::create_directory(m_dir.Path() / "vornNotifyLog");
        // An old file carrying this program's log name, so that start-time cleanup has an expired
        // file to remove.
        std::ofstream(Folder() / OwnFile("2000-1-1")) << "old";
        // The portable log path is relative, so the working directory decides which folder is
        // used. The destructor changes it back.
        fs::current_path(m_dir.Path());
    }
    ~PortableLogFolder() override
    {
        fs::current_path(m_cwd);
        // Rebinding to theConfig, since the configuration made in StartAndWarn lives only inside
        // its block.
        BindLogConfig(&theConfig.m_nLogLevel, &theConfig.m_strLogPath);
        BindLogKeepDays(&theConfig.m_nLogKeepDays);
    }
    fs::path Folder() const { return m_dir.Path() / "vornNotifyLog"; }
    static std::string OwnFile(const std::string& strDate)
    {
        return "Log(" + GetModuleFileName() + ")" + strDate + ".txt";
    }
    // Starts the program's own configuration in the shared directory and writes one WARN record; returns
    // what the log said on stderr.
    std::string StartAndWarn()
    {
        ::testing::internal::CaptureStderr();
        {
            // It loads from the test binary's own directory. A configuration file there can name
            // another log path, which m_bOtherConfig records so the tests can skip.
            CvornConfig cfg{CvornConfig::LoadForThisProgram{}};
            if (cfg.m_strLogPath != ".\\vornNotifyLog\\")
                m_bOtherConfig = true;
            WriteLog("/src/app/vornConfig.cpp", 1, LOG_WARN, "started");
        }
        return ::testing::internal::GetCapturedStderr();
    }
    CTempDir m_dir;
    fs::path m_cwd;
    bool m_bOtherConfig = false;
};

TEST_F(PortableLogFolder, OwnFolderIsWrittenAndItsExpiredFilesGoAtStart)
{
    // Expects no complaint on stderr, the expired file gone, and a single file left that holds the
    // new record.
    EXPECT_EQ(StartAndWarn(), "");
    if (m_bOtherConfig)
        GTEST_SKIP() << "a vornnotify.conf beside the test names another log folder";
    EXPECT_FALSE(fs::exists(Folder() / OwnFile("2000-1-1")));
    ASSERT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
    EXPECT_NE(CTempDir::ReadFile(fs::directory_iterator(Folder())->path()).find("[WARN]-started"), std::string::npos);
}

TEST_F(PortableLogFolder, FolderOfAnotherUserIsNeitherWrittenNorCleared)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    // The folder is handed to another user's id, which needs root. The program must then refuse to
    // write there: it complains on stderr, writes no file, and leaves the expired file in place.
    ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
    std::string strErr = StartAndWarn();
    if (m_bOtherConfig)
        GTEST_SKIP() << "a vornnotify.conf beside the test names another log folder";
    EXPECT_NE(strErr.find("is not a regular file in a folder of this user, not written"), std::string::npos) << strErr;
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(Folder() / OwnFile("2000-1-1")));
}
} // namespace
