// Which command lines start the program, which answer at once and which are mistakes, read from the streams
// the program writes to.
#include "app/CommandLine.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Rewinds before reading, since the stream's position sits after whatever the program wrote; then
// reads byte by byte to the end, so the text comes back whole whatever bytes it holds.
std::string ReadAll(FILE* file)
{
    std::string strText;
    rewind(file);
    for (int c; (c = fgetc(file)) != EOF;)
        strText += static_cast<char>(c);
    return strText;
}

// One row of the table: the arguments, the status HandleCommandLine must return (0 where it
// answers, 2 where it refuses) and a piece of the expected error text.
struct CCommandLineCase {
    const char* pszName;
    std::vector<const char*> args; // after the program's name
    int nStatus;                   // -1: the program starts
    const char* pszErr;            // a text that stderr holds; "" when stderr stays empty
};

class CommandLine : public ::testing::TestWithParam<CCommandLineCase> {};

// argv[0] is the program's name, as a real start passes it; the two temporary files take the place
// of stdout and stderr so both texts can be read back after the call.
TEST_P(CommandLine, StartsAnswersOrRefuses)
{
    const CCommandLineCase& c = GetParam();
    std::vector<const char*> argv = {"vornNotify"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(HandleCommandLine(static_cast<int>(argv.size()), argv.data(), out, err), c.nStatus);
    std::string strOut = ReadAll(out);
    std::string strErr = ReadAll(err);
    fclose(out);
    fclose(err);
    // An empty pszErr demands an empty stderr; any other text need only appear somewhere in it, so
    // the message may carry more words around it.
    if (*c.pszErr == '\0')
        EXPECT_EQ(strErr, "");
    else
        EXPECT_NE(strErr.find(c.pszErr), std::string::npos) << strErr;
    // Only status 0 writes an answer, and that answer names the program, as both --help and
    // --version must.
    if (c.nStatus != 0)
        EXPECT_EQ(strOut, "") << "only an answer goes to stdout";
    else
        EXPECT_NE(strOut.find("vornNotify"), std::string::npos);
}

// Toolkit options take the next argument as their value even when it looks like an option, so
// '-qwindowtitle --help' starts; a value joined by '=' is accepted for -style but refused for
// -platform, and an own option must stand alone.
INSTANTIATE_TEST_SUITE_P(
    Args, CommandLine,
    ::testing::Values(
        CCommandLineCase{"NoArguments", {}, -1, ""},
        CCommandLineCase{"Help", {"--help"}, 0, ""},
        CCommandLineCase{"Version", {"--version"}, 0, ""},
        CCommandLineCase{"Platform", {"-platform", "offscreen"}, -1, ""},
        CCommandLineCase{"PlatformTwoDashes", {"--platform", "offscreen"}, -1, ""},
        CCommandLineCase{"SessionFromTheSessionManager", {"-session", "10d2f4a1b0c3000170000000010"}, -1, ""},
        CCommandLineCase{"DisplayAndStyle", {"-display", ":1", "-style", "fusion", "-reverse"}, -1, ""},
        CCommandLineCase{"StyleJoined", {"-style=fusion"}, -1, ""},
        CCommandLineCase{"ValueThatLooksLikeAnOption", {"-qwindowtitle", "--help"}, -1, ""},
        CCommandLineCase{"PlatformWithoutValue", {"-platform"}, 2, "option '-platform' needs a value"},
        CCommandLineCase{"ValueLeftOffAfterOthers", {"-reverse", "-display"}, 2, "option '-display' needs a value"},
        CCommandLineCase{"PlatformJoinedIsNotTheToolkits", {"-platform=offscreen"}, 2, "'-platform=offscreen'"},
        CCommandLineCase{"UnknownAfterToolkitOption", {"-platform", "xcb", "--frobnicate"}, 2,
                         "unexpected argument '--frobnicate'"},
        CCommandLineCase{"Positional", {"file.txt"}, 2, "unexpected argument 'file.txt'"},
        CCommandLineCase{"DashesAlone", {"--"}, 2, "unexpected argument '--'"},
        CCommandLineCase{"HelpWithToolkitOption", {"--help", "-platform", "xcb"}, 2, "unexpected argument"},
        CCommandLineCase{"TwoOwnOptions", {"--version", "--help"}, 2, "unexpected argument '--help'"},
        CCommandLineCase{"OwnOptionThenJunk", {"--help", "x"}, 2, "unexpected argument 'x'"}),
    [](const auto& info) { return std::string(info.param.pszName); });
} // namespace
