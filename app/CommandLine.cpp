#include "app/CommandLine.h"

#include "app/ProgramVersion.h"

#include <cstring>
#include <string_view>

namespace {
constexpr const char* USAGE = "Usage: vornNotify [--help | --version]\n"
                              "       vornNotify [toolkit options]\n"
                              "\n"
                              "Desktop alarm client of the Orvane monitoring service. Started without options it\n"
                              "shows its login window and stays in the system tray.\n"
                              "\n"
                              "  -h, --help     print this help and exit\n"
                              "      --version  print the version and exit\n"
                              "\n"
                              "The toolkit's standard options are passed on to it, such as -platform NAME,\n"
                              "-display NAME, -style NAME, -session ID and -reverse.\n"
                              "\n"
                              "Files and the administrator's preset server: see vornNotify(1).\n";

// The toolkit's options that take the next argument as their value: those of the application object, of the
// widget application and of the X11 platform plugin, as the toolkit's documentation lists them.
constexpr std::string_view VALUE_OPTIONS[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "style", "stylesheet", "display", "geometry", "name", "title", "icon",
    "visual", "cmap", "im", "fn", "font", "bg", "background", "fg", "foreground", "btn", "button", "inputstyle",
};
// The few that the toolkit also reads as "-style=NAME".
constexpr std::string_view JOINED_VALUE_OPTIONS[] = {"style", "stylesheet", "qmljsdebugger"};
// The toolkit's options that stand alone.
constexpr std::string_view FLAG_OPTIONS[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// The option's name without its one or two leading dashes, or "" when the argument is no option.
std::string_view OptionName(std::string_view strArg)
{
    if (strArg.size() < 2 || strArg[0] != '-')
        return {};
    strArg.remove_prefix(strArg[1] == '-' ? 2 : 1);
    return strArg;
}

template <size_t N> bool IsIn(std::string_view strName, const std::string_view (&names)[N])
{
    for (std::string_view strKnown : names)
        if (strName == strKnown)
            return true;
    return false;
}

// How many arguments the toolkit option at argv[i] takes (1 or 2), 0 when it is none of the toolkit's, -1
// when it needs a value that is missing.
int ToolkitOptionLength(int argc, const char* const argv[], int i)
{
    std::string_view strName = OptionName(argv[i]);
    if (strName.empty())
        return 0;
    if (IsIn(strName, FLAG_OPTIONS))
        return 1;
    size_t nEq = strName.find('=');
    if (nEq != std::string_view::npos)
        return IsIn(strName.substr(0, nEq), JOINED_VALUE_OPTIONS) ? 1 : 0;
    if (!IsIn(strName, VALUE_OPTIONS))
        return 0;
    return i + 1 < argc ? 2 : -1;
}
} // namespace

int HandleCommandLine(int argc, const char* const argv[], FILE* out, FILE* err)
{
    if (argc <= 1)
        return -1;
    auto Is = [](const char* pszArg, const char* pszOption) { return strcmp(pszArg, pszOption) == 0; };
    if (argc == 2 && (Is(argv[1], "--help") || Is(argv[1], "-h"))) {
        fputs(USAGE, out);
        return 0;
    }
    if (argc == 2 && Is(argv[1], "--version")) {
        fprintf(out, "vornNotify %s\n", PROGRAM_VERSION);
        return 0;
    }
    // Toolkit options alone start the program. The first argument that is none of them is named; when every
    // argument is an option of the program's own, the second one is too many.
    int nWrong = 1;
    bool bOwnOption = false;
    while (nWrong < argc) {
        int nLength = ToolkitOptionLength(argc, argv, nWrong);
        if (nLength < 0) {
            fprintf(err, "vornNotify: option '%s' needs a value\n", argv[nWrong]);
            fputs(USAGE, err);
            return 2;
        }
        if (nLength > 0) {
            nWrong += nLength;
            continue;
        }
        if (bOwnOption || !(Is(argv[nWrong], "--help") || Is(argv[nWrong], "-h") || Is(argv[nWrong], "--version")))
            break;
        bOwnOption = true;
        ++nWrong;
    }
    if (nWrong >= argc && !bOwnOption)
        return -1;
    fprintf(err, "vornNotify: unexpected argument '%s'\n", argv[nWrong < argc ? nWrong : 2]);
    fputs(USAGE, err);
    return 2;
}
