// The configuration keys as the package documents them: the manual page and the example configuration name
// the same keys, the README's table names none that the manual page lacks, and the example, with its comment
// marks taken away, gives the program's defaults.
#include "app/vornConfig.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace {
const std::string kSourceDir = VORN_TEST_DATA_DIR "/../..";

std::string ReadSource(const std::string& strPath)
{
    std::ifstream file(kSourceDir + "/" + strPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::set<std::string> Matches(const std::string& strText, const std::regex& pattern)
{
    std::set<std::string> keys;
    for (std::sregex_iterator it(strText.begin(), strText.end(), pattern), end; it != end; ++it)
        keys.insert((*it)[1]);
    return keys;
}

// The keys of the manual page: the tags of the CONFIGURATION section's items (".TP" then the tag line).
std::set<std::string> ManualPageKeys()
{
    std::string strPage = ReadSource("dist/vornNotify.1.in");
    size_t nStart = strPage.find(".SH CONFIGURATION");
    size_t nEnd = strPage.find(".SH ", nStart + 1);
    std::string strSection = strPage.substr(nStart, nEnd - nStart);
    std::set<std::string> keys;
    std::regex tagLine(R"(\.TP\n(\.B[IR]? [^\n]*))");
    for (const std::string& strTag : Matches(strSection, tagLine))
        for (const std::string& strKey : Matches(strTag, std::regex(R"(\b([A-Z][A-Z0-9]*_[A-Z0-9_]+)\b)")))
            keys.insert(strKey);
    return keys;
}

std::set<std::string> ExampleKeys()
{
    return Matches(ReadSource("dist/vornnotify.conf.example"), std::regex(R"(\n#([A-Z][A-Z0-9_]+) )"));
}

TEST(ConfigDocs, ManualPageAndExampleNameTheSameKeys)
{
    std::set<std::string> manual = ManualPageKeys();
    EXPECT_EQ(manual, ExampleKeys());
    for (const char* pszKey : {"RESTART_ON_CRASH", "SERVER_STRICT", "AUTO_RECONNECT", "DESKTOP_NOTIFY"})
        EXPECT_TRUE(manual.count(pszKey)) << pszKey;
}

TEST(ConfigDocs, TheReadmeTableNamesOnlyDocumentedKeys)
{
    std::string strReadme = ReadSource("README.md");
    // The key table, before the section's subsections (which have tables of their own).
    size_t nStart = strReadme.find("## Configuration");
    size_t nEnd = strReadme.find("\n### ", nStart + 1);
    std::set<std::string> readme =
        Matches(strReadme.substr(nStart, nEnd - nStart), std::regex(R"(\n\| `([A-Z][A-Z0-9_]+)`)"));
    ASSERT_FALSE(readme.empty());
    std::set<std::string> manual = ManualPageKeys();
    for (const std::string& strKey : readme)
        EXPECT_TRUE(manual.count(strKey)) << strKey << " is in the README's table, not in the manual page";
    EXPECT_TRUE(readme.count("RESTART_ON_CRASH"));
}

// Keys whose example value is an example, not the default (which is empty).
const std::set<std::string> kExampleValues = {"SERVER_URL", "ALERT_SOUND", "WARN_COMMAND"};

TEST(ConfigDocs, TheExampleUncommentedGivesTheDefaults)
{
    std::istringstream example(ReadSource("dist/vornnotify.conf.example"));
    std::string strConf;
    for (std::string strLine; std::getline(example, strLine);) {
        std::smatch key;
        if (std::regex_search(strLine, key, std::regex(R"(^#([A-Z][A-Z0-9_]+) )")) && !kExampleValues.count(key[1]))
            strConf += strLine.substr(1) + "\n";
    }
    ASSERT_NE(strConf.find("RESTART_ON_CRASH 1\n"), std::string::npos) << strConf;
    CTempDir withExample;
    withExample.Write("vornnotify.conf", strConf);
    CTempDir without;
    CvornConfig fromExample;
    fromExample.Load(withExample.Str());
    CvornConfig defaults;
    defaults.Load(without.Str());
    EXPECT_EQ(fromExample.m_nLogLevel, defaults.m_nLogLevel);
    EXPECT_EQ(fromExample.m_strLogPath, defaults.m_strLogPath);
    EXPECT_EQ(fromExample.m_strServerPort, defaults.m_strServerPort);
    EXPECT_EQ(fromExample.m_nSrvTimeoutSec, defaults.m_nSrvTimeoutSec);
    EXPECT_EQ(fromExample.m_nLoginTimeoutSec, defaults.m_nLoginTimeoutSec);
    EXPECT_EQ(fromExample.m_nHelloTimerSec, defaults.m_nHelloTimerSec);
    EXPECT_EQ(fromExample.m_nShowWarnMsgTime, defaults.m_nShowWarnMsgTime);
    EXPECT_EQ(fromExample.m_strRunEnv, defaults.m_strRunEnv);
    EXPECT_EQ(fromExample.m_strWarnHistoryFile, defaults.m_strWarnHistoryFile);
    EXPECT_EQ(fromExample.m_nMaxWarnHistoryShow, defaults.m_nMaxWarnHistoryShow);
    EXPECT_EQ(fromExample.m_bAutoReconnect, defaults.m_bAutoReconnect);
    EXPECT_EQ(fromExample.m_bServerStrict, defaults.m_bServerStrict);
    EXPECT_EQ(fromExample.m_bDesktopNotify, defaults.m_bDesktopNotify);
    EXPECT_EQ(fromExample.m_bRestartOnCrash, defaults.m_bRestartOnCrash);
}
} // namespace
