// The real program's options: answered before the single-instance lock and before Qt needs a display.
#include "platform/NamedLock.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {
struct COptionCase {
    const char* pszName;
    std::vector<std::string> args;
    int nStatus;
    bool bOnStdout; // the text goes to stdout; otherwise to stderr, and stdout stays empty
    std::vector<std::string> texts;
};

class ProgramOptions : public ::testing::TestWithParam<COptionCase> {};

// No display, and another process holds this run environment's lock: a program that went past its options
// would either fail to open a window or show message 104 and end with 255.
TEST_P(ProgramOptions, AnswerWithoutLockOrWindow)
{
    const COptionCase& c = GetParam();
    CTempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.Str().c_str(), 1);
    ASSERT_EQ(AcquireNamedLock("default-vornnotify - by - kadrel-prov20190421", nullptr), ENamedLock::Acquired);
    unsetenv("XDG_RUNTIME_DIR");

    // The shell swaps the streams when the text belongs on stderr, so that one pipe sees each in turn.
    std::string strScript = c.bOnStdout ? "exec \"$0\" \"$@\" 2>/dev/null" : "exec \"$0\" \"$@\" 2>&1 >/dev/null";
    std::vector<std::string> args = {"-c", strScript, VORN_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CChildProcess program("/bin/sh", args, dir.Str(),
                          {"XDG_RUNTIME_DIR=" + dir.Str(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"});
    std::string strOut = program.ReadUntil("\x04", 10000); // everything until the pipe closes
    EXPECT_EQ(program.Wait(10000), c.nStatus);
    for (const std::string& strText : c.texts)
        EXPECT_NE(strOut.find(strText), std::string::npos) << strOut;

    if (!c.bOnStdout) {
        std::vector<std::string> quiet = {"-c", "exec \"$0\" \"$@\" 2>/dev/null", VORN_PROGRAM};
        quiet.insert(quiet.end(), c.args.begin(), c.args.end());
        CChildProcess stdoutOnly("/bin/sh", quiet, dir.Str(), {"DISPLAY=", "QT_QPA_PLATFORM=xcb"});
        EXPECT_EQ(stdoutOnly.ReadUntil("\x04", 10000), "") << "a mistake prints nothing on stdout";
        EXPECT_EQ(stdoutOnly.Wait(10000), c.nStatus);
    }
}

const std::string kUsage = "Usage: vornNotify [--help | --version]";

INSTANTIATE_TEST_SUITE_P(
    Args, ProgramOptions,
    ::testing::Values(
        COptionCase{"Version", {"--version"}, 0, true, {std::string("vornNotify ") + VORN_EXPECTED_VERSION + "\n"}},
        COptionCase{"Help", {"--help"}, 0, true, {kUsage, "--version"}},
        COptionCase{"ShortHelp", {"-h"}, 0, true, {kUsage}},
        COptionCase{"Unknown", {"--frobnicate"}, 2, false, {"unexpected argument '--frobnicate'", kUsage}},
        COptionCase{"Positional", {"file.txt"}, 2, false, {"'file.txt'", kUsage}},
        COptionCase{"ToolkitOptionWithoutValue", {"-platform"}, 2, false, {"'-platform' needs a value", kUsage}},
        COptionCase{"TwoOptions", {"--version", "--help"}, 2, false, {"'--help'", kUsage}},
        COptionCase{"OptionThenJunk", {"--help", "x"}, 2, false, {"'x'", kUsage}},
        COptionCase{"EmptyArgument", {""}, 2, false, {"''", kUsage}}),
    [](const auto& info) { return std::string(info.param.pszName); });
} // namespace
