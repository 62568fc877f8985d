#include "ui/AlertSound.h"

#include "fakes/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// A whole PCM wave file written by hand from the RIFF layout: "RIFF", the size of what follows (36 + data),
// "WAVE"; a 16-byte "fmt " chunk (PCM 1, mono, 8000 Hz, 16000 bytes a second, block 2, 16 bits); a "data"
// chunk of two silent samples.
const std::string kGoodWav("RIFF\x28\x00\x00\x00WAVE"
                           "fmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00"
                           "data\x04\x00\x00\x00\x00\x00\x00\x00",
                           48);

class AlertSoundTest : public ::testing::Test {
protected:
    std::string Log() const { return m_log.Text(2023, 11, 14); }

    CFakeClock m_clock; // the log's file is that of 2023-11-14
    CLogCapture m_log;
    CTempDir m_dir;
};

struct CSoundCase {
    const char* pszName;
    std::function<std::string(const CTempDir&)> make; // writes what the case needs, returns the configured path
    const char* pszWhy;                               // nullptr: the file plays
};

class AlertSoundCheck : public AlertSoundTest, public ::testing::WithParamInterface<CSoundCase> {};

TEST_P(AlertSoundCheck, PlaysTheFileOrWarnsAndFallsBack)
{
    std::string strConfigured = GetParam().make(m_dir);
    std::string strLocal = strConfigured;
    std::replace(strLocal.begin(), strLocal.end(), '\\', '/');
    std::string strPlayed = CheckAlertSound(strConfigured);
    if (!GetParam().pszWhy) {
        EXPECT_EQ(strPlayed, strLocal);
        EXPECT_EQ(Log().find("[WARN]"), std::string::npos) << Log();
        return;
    }
    EXPECT_EQ(strPlayed, "") << "the built-in sound";
    std::string strRecord = "[WARN]-alert sound " + strLocal + " cannot be played (" + GetParam().pszWhy +
                            "): the built-in sound plays\r\n";
    EXPECT_NE(Log().find(strRecord), std::string::npos) << Log();
}

std::string Write(const CTempDir& dir, const std::string& strName, const std::string& strBytes)
{
    dir.Write(strName, strBytes);
    return dir.Str() + "/" + strName;
}

INSTANTIATE_TEST_SUITE_P(
    Files, AlertSoundCheck,
    ::testing::Values(
        CSoundCase{"GoodWav", [](const CTempDir& d) { return Write(d, "siren.wav", kGoodWav); }, nullptr},
        CSoundCase{"GoodWavWithBackslashes",
                   [](const CTempDir& d) {
                       std::string strPath = Write(d, "siren.wav", kGoodWav);
                       std::replace(strPath.begin(), strPath.end(), '/', '\\');
                       return strPath;
                   },
                   nullptr},
        CSoundCase{"Missing", [](const CTempDir& d) { return d.Str() + "/no-such.wav"; }, "No such file or directory"},
        CSoundCase{"Directory", [](const CTempDir& d) { return d.Str(); }, "not a regular file"},
        // A pipe is refused without waiting for a writer.
        CSoundCase{"Fifo",
                   [](const CTempDir& d) {
                       mkfifo((d.Path() / "fifo.wav").c_str(), 0600);
                       return d.Str() + "/fifo.wav";
                   },
                   "not a regular file"},
        CSoundCase{"NotAWav", [](const CTempDir& d) { return Write(d, "notes.wav", "just some text, long enough"); },
                   "not a RIFF/WAVE file"},
        CSoundCase{"RiffOfAnotherForm",
                   [](const CTempDir& d) {
                       return Write(d, "clip.wav",
                                    "RIFF\x04\x00\x00\x00"
                                    "AVI LIST");
                   },
                   "not a RIFF/WAVE file"},
        CSoundCase{"ShorterThanTheHeader", [](const CTempDir& d) { return Write(d, "cut.wav", "RIFF\x28\x00"); },
                   "not a RIFF/WAVE file"},
        CSoundCase{"Empty", [](const CTempDir& d) { return Write(d, "empty.wav", ""); }, "not a RIFF/WAVE file"},
        CSoundCase{"Relative", [](const CTempDir&) { return std::string("sounds/siren.wav"); },
                   "not an absolute path"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(AlertSoundTest, NothingConfiguredIsTheBuiltInSoundWithoutARecord)
{
    EXPECT_EQ(CheckAlertSound(""), "");
    EXPECT_EQ(Log(), "");
}

// Run in a child process: as root the check drops to an unprivileged user first, for whom the file is
// unreadable (root reads any file). Exit code 0 when the built-in sound was chosen with the WARN record.
void CheckUnreadable(const std::string& strPath)
{
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(3);
    if (access(strPath.c_str(), R_OK) == 0)
        _exit(4); // the case would prove nothing
    int nResult = 0;
    {
        CLogCapture log; // a directory of the user the check now runs as
        if (!CheckAlertSound(strPath).empty())
            nResult = 5;
        else if (log.Text(2023, 11, 14)
                     .find("[WARN]-alert sound " + strPath + " cannot be played (Permission denied)") ==
                 std::string::npos)
            nResult = 6;
    }
    _exit(nResult);
}

TEST_F(AlertSoundTest, UnreadableFileIsTheBuiltInSoundWithAWarning)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string strPath = Write(m_dir, "locked.wav", kGoodWav);
    fs::permissions(m_dir.Path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(strPath, fs::perms::none);
    EXPECT_EXIT(CheckUnreadable(strPath), ::testing::ExitedWithCode(0), "");
}
} // namespace
