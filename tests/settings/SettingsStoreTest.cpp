/*
 * Tests CSettingsStore through the file it keeps under the redirected config home. Each test gets
 * a fresh CSettingsEnv and a store that is not open yet; Reopen builds a second store on the same
 * file, so values are checked as written to disk and not as held in memory. The tests cover the
 * file's place and modes, exact round trips, parsing a hand-written file, read limits and type
 * mismatches, and deletion. They also cover leftovers from an interrupted rewrite, a rewrite that
 * fails, garbage and oversized files, occupied paths, and the mapping of run environment names
 * onto file names.
 */
#include "platform/SettingsStore.h"

#include "settings/SettingsEnv.h"

#include <csignal>
#include <set>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {
class SettingsStore : public ::testing::Test {
protected:
    // Declared before store, so XDG_CONFIG_HOME already points into the temporary directory when
    // store is built, and store is destroyed before the environment is restored and the directory
    // removed.
    CSettingsEnv env;
    CSettingsStore store;

    // A fresh store object on the same file, as the next operation of the program sees it.
    CSettingsStore Reopen(const std::string& strRunEnv = "default") const
    {
        CSettingsStore fresh;
        EXPECT_EQ(fresh.Open(strRunEnv), 0);
        return fresh;
    }
};

TEST_F(SettingsStore, OpenCreatesPrivateDirectoryAndFileInConfigHome)
{
    // The config home did not exist before this call, so the 0700 checks show that Open created
    // every level itself with a private mode.
    ASSERT_EQ(store.Open("default"), 0);
    EXPECT_EQ(store.FilePath(), env.StoreFile());
    EXPECT_TRUE(std::filesystem::is_regular_file(env.StoreFile()));
    EXPECT_EQ(env.Mode(env.ConfigHome()), 0700u);
    EXPECT_EQ(env.Mode(env.StoreDir()), 0700u);
    EXPECT_EQ(env.Mode(env.StoreFile()), 0600u);
    std::string strText;
    int32_t nValue = 0;
    EXPECT_EQ(store.QueryText("user_name", strText, 512), SETTINGS_NOT_FOUND);
    EXPECT_EQ(store.QueryInt("auto_login", nValue), SETTINGS_NOT_FOUND);
}

TEST(ConfigHome, FollowsXdgConfigHomeOnlyWhenAbsolute)
{
    // No fixture here: env only restores XDG_CONFIG_HOME, while HOME is saved and restored by
    // hand. Only EXPECT is used, so the restore at the end always runs.
    CSettingsEnv env; // puts XDG_CONFIG_HOME back afterwards
    std::optional<std::string> oldHome;
    if (const char* psz = std::getenv("HOME"))
        oldHome = psz;
    setenv("HOME", "/home/someone", 1);
    struct Case {
        const char* pszXdg;
        const char* pszExpected;
    } const cases[] = {
        {"/srv/cfg", "/srv/cfg"},
        {"relative/cfg", "/home/someone/.config"},
        {"", "/home/someone/.config"},
        {nullptr, "/home/someone/.config"},
    };
    // An absolute XDG_CONFIG_HOME is used as is; relative, empty and unset values all fall back to
    // HOME/.config.
    for (const Case& c : cases) {
        if (c.pszXdg)
            setenv("XDG_CONFIG_HOME", c.pszXdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(GetConfigHomeDir(), std::filesystem::path(c.pszExpected)) << (c.pszXdg ? c.pszXdg : "(unset)");
        EXPECT_EQ(GetSettingsStoreDir(), std::filesystem::path(c.pszExpected) / "vornNotify");
    }
    if (oldHome)
        setenv("HOME", oldHome->c_str(), 1);
    else
        unsetenv("HOME");
}

// Values that need every escape the format has; each must come back byte for byte from a fresh open, and the
// file must stay one line per value.
TEST_F(SettingsStore, TextsRoundTripExactlyWhateverTheirBytes)
{
    struct Case {
        std::string strName;
        std::string strValue;
    } const cases[] = {
        {"plain", "alice"},
        {"chinese", "张三"},
        {"backslash", "C:\\Users\\x\\"},
        {"line_breaks", "a\nb\r\nc"},
        {"tab", "a\tb"},
        {"spaces", "  lead and trail  "},
        {"empty", ""},
        {"zero_byte", std::string("a\0b", 3)},
        {"gbk_bytes", "\xD5\xC5\xC8\xFD"},
        {"bad_utf8", "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE4\xB8"},
        {"escape_lookalike", "\\x41\\s\\n"},
        {"name with spaces\\", "v"},
    };
    ASSERT_EQ(store.Open("default"), 0);
    for (const Case& c : cases)
        ASSERT_EQ(store.SetText(c.strName, c.strValue), 0) << c.strName;

    // Reading through a fresh store proves each value survived the file, not just the first
    // store's memory.
    CSettingsStore fresh = Reopen();
    EXPECT_EQ(fresh.UnreadableLines(), 0);
    for (const Case& c : cases) {
        // Preset so that a call that reports success without writing is caught.
        std::string strOut = "unchanged";
        EXPECT_EQ(fresh.QueryText(c.strName, strOut, 512), 0) << c.strName;
        EXPECT_EQ(strOut, c.strValue) << c.strName;
    }
    std::string strFile = env.ReadFile(env.StoreFile());
    // Twelve cases give thirteen newlines; the raw breaks in line_breaks and the odd name must
    // therefore be escaped, not written out.
    EXPECT_EQ(CSettingsEnv::Count(strFile, "\n"), std::size(cases) + 1); // the header and one line per value
    EXPECT_EQ(strFile.find('\r'), std::string::npos);
    EXPECT_EQ(strFile.find('\0'), std::string::npos);
    // Valid UTF-8 is written unescaped in the form "text <name> <value>".
    EXPECT_NE(strFile.find("text chinese 张三\n"), std::string::npos) << "UTF-8 text stays readable: " << strFile;
}

TEST_F(SettingsStore, IntegersRoundTripOverTheWholeRange)
{
    ASSERT_EQ(store.Open("default"), 0);
    const int32_t values[] = {0, 1, -1, INT32_MAX, INT32_MIN};
    for (int32_t n : values)
        ASSERT_EQ(store.SetInt("n" + std::to_string(n), n), 0);
    CSettingsStore fresh = Reopen();
    for (int32_t n : values) {
        int32_t nOut = 12345;
        EXPECT_EQ(fresh.QueryInt("n" + std::to_string(n), nOut), 0);
        EXPECT_EQ(nOut, n);
    }
}

// The file below is written by hand from the format's description: CR LF endings, comments, escapes, a
// repeated name, a text line without a value field, and integers at and past the 32-bit bounds.
TEST_F(SettingsStore, ReadsAHandWrittenFileAndSkipsOnlyItsBrokenLines)
{
    // Eight lines are unreadable: too_big, plus, spaced, hex, pi, bad_escape, cut_escape and the
    // text line with an empty name. The comment, the blank line, "text empty" and the last line
    // without a break are all accepted.
    env.WriteStore("# written by hand\r\n"
                   "\r\n"
                   "text user_name first\r\n"
                   "text user_name Zhang\\sSan\\x21\r\n"
                   "text empty\n"
                   "int max 2147483647\n"
                   "int min -2147483648\n"
                   "int too_big 2147483648\n"
                   "int plus +1\n"
                   "int spaced  1\n"
                   "int hex 0x10\n"
                   "float pi 3.14\n"
                   "text bad_escape a\\qb\n"
                   "text cut_escape a\\x4\n"
                   "text \n"
                   "text last_line_without_break yes");
    ASSERT_EQ(store.Open("default"), 0);
    EXPECT_EQ(store.UnreadableLines(), 8);
    EXPECT_TRUE(store.IsFirstReportOfDamage());

    std::string strText;
    int32_t n = 0;
    // The repeated name resolves to its later line, with \s and \x21 decoded.
    EXPECT_EQ(store.QueryText("user_name", strText, 512), 0);
    EXPECT_EQ(strText, "Zhang San!");
    EXPECT_EQ(store.QueryText("empty", strText, 512), 0);
    EXPECT_EQ(strText, "");
    EXPECT_EQ(store.QueryText("last_line_without_break", strText, 512), 0);
    EXPECT_EQ(strText, "yes");
    EXPECT_EQ(store.QueryInt("max", n), 0);
    EXPECT_EQ(n, INT32_MAX);
    EXPECT_EQ(store.QueryInt("min", n), 0);
    EXPECT_EQ(n, INT32_MIN);
    // A broken line leaves its name absent under either type, not stored as the other one.
    for (const char* pszBroken : {"too_big", "plus", "spaced", "hex", "pi", "bad_escape", "cut_escape"}) {
        EXPECT_EQ(store.QueryInt(pszBroken, n), SETTINGS_NOT_FOUND) << pszBroken;
        EXPECT_EQ(store.QueryText(pszBroken, strText, 512), SETTINGS_NOT_FOUND) << pszBroken;
    }

    // The same damage is reported once per process, not by every operation that opens the store.
    EXPECT_FALSE(Reopen().IsFirstReportOfDamage());
}

TEST_F(SettingsStore, TextMustFitTheReadLimitWithItsTerminator)
{
    ASSERT_EQ(store.Open("default"), 0);
    ASSERT_EQ(store.SetText("ip63", std::string(63, '1')), 0);
    ASSERT_EQ(store.SetText("ip64", std::string(64, '1')), 0);
    std::string strOut = "kept";
    // The limit includes the terminator: 63 characters fit in 64, while 64 need 65.
    EXPECT_EQ(store.QueryText("ip63", strOut, 64), 0);
    EXPECT_EQ(strOut.size(), 63u);
    strOut = "kept";
    EXPECT_EQ(store.QueryText("ip64", strOut, 64), SETTINGS_MORE_DATA);
    // A value that does not fit leaves the output untouched.
    EXPECT_EQ(strOut, "kept");
    EXPECT_EQ(store.QueryText("ip64", strOut, 65), 0);
}

TEST_F(SettingsStore, ReadingAValueAsTheOtherTypeIsAnErrorNotAMissingValue)
{
    ASSERT_EQ(store.Open("default"), 0);
    ASSERT_EQ(store.SetText("t", "1"), 0);
    ASSERT_EQ(store.SetInt("i", 1), 0);
    std::string strOut;
    int32_t n = 0;
    // A value stored as the other type gives EINVAL, so callers can tell it apart from
    // SETTINGS_NOT_FOUND.
    EXPECT_EQ(store.QueryInt("t", n), EINVAL);
    EXPECT_EQ(store.QueryText("i", strOut, 512), EINVAL);
}

TEST_F(SettingsStore, DeleteRemovesOneValueAndReportsAMissingOne)
{
    ASSERT_EQ(store.Open("default"), 0);
    ASSERT_EQ(store.SetText("a", "1"), 0);
    ASSERT_EQ(store.SetText("b", "2"), 0);
    EXPECT_EQ(store.DeleteValue("a"), 0);
    EXPECT_EQ(store.DeleteValue("a"), SETTINGS_NOT_FOUND);
    CSettingsStore fresh = Reopen();
    std::string strOut;
    EXPECT_EQ(fresh.QueryText("a", strOut, 512), SETTINGS_NOT_FOUND);
    EXPECT_EQ(fresh.QueryText("b", strOut, 512), 0);
}

TEST_F(SettingsStore, ModesAreMadePrivateAgainOnOpenAndOnEveryRewrite)
{
    // Modes are loosened before Open, as another tool might leave them, to show that Open tightens
    // them again.
    env.WriteStore("text user_pass_md5 0123456789abcdef0123456789abcdef\n");
    std::filesystem::permissions(env.StoreDir(), std::filesystem::perms(0755));
    std::filesystem::permissions(env.StoreFile(), std::filesystem::perms(0644));
    ASSERT_EQ(store.Open("default"), 0);
    EXPECT_EQ(env.Mode(env.StoreDir()), 0700u);
    EXPECT_EQ(env.Mode(env.StoreFile()), 0600u);

    // Loosened once more after Open, so only the rewrite done by SetInt can restore 0700 and 0600.
    std::filesystem::permissions(env.StoreDir(), std::filesystem::perms(0777));
    std::filesystem::permissions(env.StoreFile(), std::filesystem::perms(0666));
    ASSERT_EQ(store.SetInt("auto_login", 1), 0);
    EXPECT_EQ(env.Mode(env.StoreDir()), 0700u);
    EXPECT_EQ(env.Mode(env.StoreFile()), 0600u);
}

// A crash between writing the temporary file and the rename leaves the temporary file beside the old one.
TEST_F(SettingsStore, LeftoverTemporaryFileLeavesOldValuesAndIsRemoved)
{
    env.WriteStore("text last_server_ip 10.0.0.1\n");
    // Named like the rewrite's temporary file for this store; it holds a newer value cut off
    // mid-line.
    std::filesystem::path temp = env.StoreDir() / "default.settings.tmp-Ab12Cd";
    CSettingsEnv::WriteFile(temp, "text last_server_ip 10.0.0.9\ntext last_ser");
    // The temporary file of a different store must survive this store's cleanup.
    std::filesystem::path otherStore = env.StoreDir() / "other.settings.tmp-Ab12Cd";
    CSettingsEnv::WriteFile(otherStore, "not ours");

    ASSERT_EQ(store.Open("default"), 0);
    std::string strIp;
    EXPECT_EQ(store.QueryText("last_server_ip", strIp, 64), 0);
    EXPECT_EQ(strIp, "10.0.0.1");
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_TRUE(std::filesystem::exists(otherStore));
}

// A full disk (here: a file-size limit, which holds for root too) makes the write fail before its rename.
TEST_F(SettingsStore, FailedRewriteKeepsTheOldFileAndTheOldValues)
{
    ASSERT_EQ(store.Open("default"), 0);
    ASSERT_EQ(store.SetText("user_name", "alice"), 0);
    std::string strBefore = env.ReadFile(env.StoreFile());

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Without ignoring SIGXFSZ, going past the limit would kill the test process; ignored, the
    // write fails with EFBIG instead.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int nStatus = store.SetText("user_name", std::string(1000, 'b'));
    // Restored at once, before any check, so the test framework's own output is not capped at 200
    // bytes.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(nStatus, EFBIG);
    EXPECT_EQ(env.ReadFile(env.StoreFile()), strBefore);
    std::string strName;
    EXPECT_EQ(store.QueryText("user_name", strName, 2000), 0);
    EXPECT_EQ(strName, "alice");
    // Only the store file remains, so the failed temporary file was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env.StoreDir()), {}), 1)
        << "no temporary file is left behind";
}

TEST_F(SettingsStore, GarbageIsNotFoundAndTheNextWriteLeavesAWholeValidFile)
{
    std::string strGarbage;
    // 131 is odd, so every 256 consecutive bytes cover each byte value once, newline included; the
    // garbage therefore splits into many broken lines.
    for (int i = 0; i < 4096; ++i)
        strGarbage += static_cast<char>((i * 131 + 7) % 256);
    env.WriteStore(strGarbage + "\nint auto_login 1\n" + strGarbage);
    ASSERT_EQ(store.Open("default"), 0);
    EXPECT_GT(store.UnreadableLines(), 0);
    int32_t n = 0;
    EXPECT_EQ(store.QueryInt("auto_login", n), 0) << "a readable line survives the damage around it";
    ASSERT_EQ(store.SetText("user_name", "bob"), 0);

    CSettingsStore fresh = Reopen();
    // The rewrite drops the unreadable lines but keeps the one readable value found among them.
    EXPECT_EQ(fresh.UnreadableLines(), 0);
    std::string strName;
    EXPECT_EQ(fresh.QueryText("user_name", strName, 512), 0);
    EXPECT_EQ(strName, "bob");
    EXPECT_EQ(fresh.QueryInt("auto_login", n), 0);
}

TEST_F(SettingsStore, AHugeFileCountsAsDamageAndIsReplacedByTheNextWrite)
{
    // At MAX_FILE_BYTES plus the first line, the whole file counts as one unreadable line, and
    // even its valid first line is not read.
    env.WriteStore("int auto_login 1\n" + std::string(CSettingsStore::MAX_FILE_BYTES, '#'));
    ASSERT_EQ(store.Open("default"), 0);
    EXPECT_EQ(store.UnreadableLines(), 1);
    int32_t n = 0;
    EXPECT_EQ(store.QueryInt("auto_login", n), SETTINGS_NOT_FOUND);
    ASSERT_EQ(store.SetInt("auto_login", 0), 0);
    EXPECT_LT(std::filesystem::file_size(env.StoreFile()), 1000u);
    EXPECT_EQ(Reopen().UnreadableLines(), 0);
}

TEST_F(SettingsStore, OpenFailsWithTheSystemErrorWhenThePlaceIsTaken)
{
    // A directory where the store file belongs makes Open fail with EISDIR; the store then stays
    // closed, and a write gets EBADF.
    std::filesystem::create_directories(env.StoreFile());
    EXPECT_EQ(store.Open("default"), EISDIR);
    EXPECT_EQ(store.SetText("a", "b"), EBADF);

    std::filesystem::remove(env.StoreFile());
    std::filesystem::remove(env.StoreDir());
    // A plain file where the store directory belongs gives ENOTDIR.
    CSettingsEnv::WriteFile(env.StoreDir(), "a file where the directory belongs");
    EXPECT_EQ(store.Open("default"), ENOTDIR);
}

// Run environments come from the operator's configuration file: none may lead outside the store directory,
// and no two may share a file.
TEST_F(SettingsStore, EveryRunEnvironmentGetsItsOwnFileInsideTheStoreDirectory)
{
    // Traversal attempts, separators, an encoded slash, an absolute path, a newline, empty and dot
    // names, and two long names that differ only in their 301st character must all map to separate
    // files.
    const std::string runEnvs[] = {"default",
                                   "../x",
                                   "a/b",
                                   "..",
                                   ".",
                                   "",
                                   "a%2Fb",
                                   "/etc/passwd",
                                   "x\ny",
                                   std::string(300, 'z'),
                                   std::string(300, 'z') + "1"};
    std::set<std::filesystem::path> files;
    for (const std::string& strRunEnv : runEnvs) {
        CSettingsStore one;
        ASSERT_EQ(one.Open(strRunEnv), 0) << strRunEnv;
        ASSERT_EQ(one.SetText("run_env", strRunEnv), 0);
        EXPECT_EQ(one.FilePath().parent_path(), env.StoreDir()) << strRunEnv;
        files.insert(one.FilePath());
    }
    EXPECT_EQ(files.size(), std::size(runEnvs));
    size_t nFiles = 0;
    // Counting every file under the config home also shows that no temporary files were left.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(env.ConfigHome())) {
        if (entry.is_directory())
            continue;
        ++nFiles;
        EXPECT_EQ(entry.path().parent_path(), env.StoreDir()) << "written outside the store directory";
    }
    EXPECT_EQ(nFiles, std::size(runEnvs));
    for (const std::string& strRunEnv : runEnvs) {
        std::string strOut;
        // Opening the same run environment again finds its own value, so the name mapping is the
        // same on every open.
        EXPECT_EQ(Reopen(strRunEnv).QueryText("run_env", strOut, 512), 0);
        EXPECT_EQ(strOut, strRunEnv);
    }
}
} // namespace
