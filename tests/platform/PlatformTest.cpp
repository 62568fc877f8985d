/*
 * Exercises the platform helpers: splitting paths at either separator, turning any name into one
 * distinct file name component, GBK and UTF-8 conversion, atomic whole-file writes and bounded
 * reads, and a file lock that also counts writes. Each test works in its own CTempDir, and alarm
 * bounds the cases that could block on a pipe.
 */
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/PathText.h"
#include "platform/SafeFileName.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {
TEST(PathText, BothSeparatorsCount)
{
    EXPECT_EQ(AfterLastSeparator("a\\b/c.cpp"), "c.cpp");
    EXPECT_EQ(AfterLastSeparator("c.cpp"), "c.cpp");
    // A trailing separator leaves an empty name, and a path with no separator has an empty folder
    // part.
    EXPECT_EQ(AfterLastSeparator("dir/"), "");
    EXPECT_EQ(BeforeLastSeparator("/opt/vorn/vornNotify"), "/opt/vorn");
    EXPECT_EQ(BeforeLastSeparator("vornNotify"), "");
    // Backslashes become slashes, so folders configured in Windows style work as local paths.
    EXPECT_EQ(ToLocalPath(".\\vornNotifyLog\\").string(), "./vornNotifyLog/");
}

TEST(SafeFileName, NamesStayOneComponentAndDistinct)
{
    // The list mixes names differing only in case, dot names, separators, a%2Fb beside a/b, an
    // empty name, an embedded NUL, bytes that are not UTF-8, and two long names that differ only
    // past byte 300.
    const std::string kNames[] = {"default", "Default", "..", ".", "../x", "a/b", "a%2Fb", "", "%",
                                  "a b", std::string("n\0l", 3), "\xff\xfe", std::string(300, 'a'),
                                  std::string(300, 'a') + "b"};
    std::set<std::string> seen;
    for (const std::string& strName : kNames) {
        std::string strSafe = MakeSafeFileName(strName);
        EXPECT_FALSE(strSafe.empty());
        EXPECT_NE(strSafe, ".");
        EXPECT_NE(strSafe, "..");
        EXPECT_EQ(strSafe.find('/'), std::string::npos) << strSafe;
        EXPECT_EQ(strSafe.find('\0'), std::string::npos);
        // Names are capped at 200 bytes, yet the two 300-byte names must still come out different.
        EXPECT_LE(strSafe.size(), 200u);
        EXPECT_TRUE(seen.insert(strSafe).second) << "two names share " << strSafe;
    }
    EXPECT_EQ(MakeSafeFileName("default"), "default");
}

TEST(TextCodec, ConvertsBothWays)
{
    const std::string kGbk = "\xb8\xe6\xbe\xaf"; // 告警
    EXPECT_EQ(GbkToUtf8(kGbk), "告警");
    EXPECT_EQ(Utf8ToGbk("告警"), kGbk);
    EXPECT_EQ(GbkToUtf8("abc"), "abc");
}

TEST(TextCodec, BadBytesBecomeReplacementsAndConversionGoesOn)
{
    // A byte that starts no GBK character becomes one replacement sequence, and the bytes after it
    // still convert.
    EXPECT_EQ(GbkToUtf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(GbkToUtf8("a\xb8"), "a\xEF\xBF\xBD") << "a lead byte cut off at the end";
    // In the other direction, a cut-off UTF-8 sequence becomes a question mark.
    EXPECT_EQ(Utf8ToGbk("a\xc3"), "a?");
    EXPECT_EQ(Utf8ToGbk("\xF0\x9F\x98\x80x"), "?x") << "a character GBK lacks";
    std::string strLong(10000, '\xb8');
    EXPECT_FALSE(GbkToUtf8(strLong).empty());
}

TEST(AtomicFile, WritesWithTheModeWhateverTheUmask)
{
    CTempDir dir;
    auto path = dir.Path() / "f";
    mode_t old = umask(0);
    // With umask 0, a mode left to the umask could come out wider, so the 0600 checked below must
    // come from the mode passed in.
    EXPECT_EQ(WriteFileAtomically(path, "one", 0600), 0);
    umask(old);
    EXPECT_EQ(dir.Read("f"), "one");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(WriteFileAtomically(path, "two", 0600), 0);
    EXPECT_EQ(dir.Read("f"), "two");
    // Only f remains, so no temporary file from the write is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no temporary file left";
}

TEST(AtomicFile, FailureLeavesTheOldContentAndNoTemporaryFile)
{
    CTempDir dir;
    // A directory in the file's place makes the final rename fail, for root too.
    std::filesystem::create_directories(dir.Path() / "f" / "keep");
    // The call reports failure, and the directory and its content survive it.
    EXPECT_NE(WriteFileAtomically(dir.Path() / "f", "new", 0600), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "f" / "keep"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    EXPECT_NE(WriteFileAtomically(dir.Path() / "missing" / "f", "new", 0600), 0);
}

TEST(AtomicFile, ReadWholeFileIsBounded)
{
    CTempDir dir;
    dir.Write("f", std::string(5000, 'x'));
    std::string strOut;
    EXPECT_EQ(ReadWholeFile(dir.Path() / "f", strOut, 5000), 0);
    EXPECT_EQ(strOut.size(), 5000u);
    // The limit includes its own value: 5000 bytes read with a limit of 5000 but give EFBIG with
    // 4999.
    EXPECT_EQ(ReadWholeFile(dir.Path() / "f", strOut, 4999), EFBIG);
    EXPECT_EQ(ReadWholeFile(dir.Path() / "none", strOut, 10), ENOENT);
}

TEST(AtomicFile, ReadWholeFileReadsOnlyARegularFileAndNeverWaits)
{
    CTempDir dir;
    ASSERT_EQ(mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.Path() / "dir");
    std::filesystem::create_symlink(dir.Path() / "pipe", dir.Path() / "link");
    std::string strOut = "old";
    alarm(30); // a blocked open would otherwise hang until ctest's timeout
    EXPECT_EQ(ReadWholeFile(dir.Path() / "pipe", strOut, 10), EINVAL);
    EXPECT_EQ(ReadWholeFile(dir.Path() / "link", strOut, 10), EINVAL);
    EXPECT_EQ(ReadWholeFile("/dev/zero", strOut, 10), EINVAL) << "endless, and not a file";
    alarm(0);
    EXPECT_EQ(ReadWholeFile(dir.Path() / "dir", strOut, 10), EISDIR);
    // Every refused read leaves the output empty rather than holding the old text.
    EXPECT_EQ(strOut, "");
}

TEST(FileLock, ExcludesAnotherHolderAndCountsWrites)
{
    CTempDir dir;
    CFileLock first(dir.Path() / "f.lock"), second(dir.Path() / "f.lock");
    ASSERT_EQ(first.Lock(0), 0);
    EXPECT_EQ(first.ReadWriteCount(), 0u) << "a new lock file";
    // Given 20 to wait, the second holder returns EWOULDBLOCK instead of blocking, and it does not
    // hold the lock afterward.
    EXPECT_EQ(second.Lock(20), EWOULDBLOCK);
    EXPECT_FALSE(second.IsHeld());
    EXPECT_EQ(first.CountWrite(), 1u);
    EXPECT_EQ(first.CountWrite(), 2u);
    first.Unlock();
    ASSERT_EQ(second.Lock(0), 0);
    // The write count is kept in the lock file, so the next holder reads the 2 that the first
    // holder counted.
    EXPECT_EQ(second.ReadWriteCount(), 2u);
    struct stat st{};
    ASSERT_EQ(stat((dir.Path() / "f.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    second.Unlock();

    ASSERT_EQ(mkfifo((dir.Path() / "p.lock").c_str(), 0600), 0);
    CFileLock pipe(dir.Path() / "p.lock");
    alarm(30);
    // A pipe at the lock path is refused with EINVAL; alarm bounds the test in case the open
    // blocks.
    EXPECT_EQ(pipe.Lock(0), EINVAL);
    alarm(0);
}
} // namespace
