#include "app/CommandLine.h"

#include "app/ProgramVersion.h"

#include <cstring>

namespace {
constexpr const char* USAGE = "Usage: vornNotify [--help | --version]\n"
                              "\n"
                              "Desktop alarm client of the Orvane monitoring service. Started without options it\n"
                              "shows its login window and stays in the system tray.\n"
                              "\n"
                              "  -h, --help     print this help and exit\n"
                              "      --version  print the version and exit\n"
                              "\n"
                              "Files and the administrator's preset server: see vornNotify(1).\n";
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
    // Name the first argument that is not an option; when all are, the second one is too many.
    int nWrong = 1;
    while (nWrong < argc && (Is(argv[nWrong], "--help") || Is(argv[nWrong], "-h") || Is(argv[nWrong], "--version")))
        ++nWrong;
    fprintf(err, "vornNotify: unexpected argument '%s'\n", argv[nWrong < argc ? nWrong : 2]);
    fputs(USAGE, err);
    return 2;
}
