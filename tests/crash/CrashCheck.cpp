// Helper of scripts/crash-test.sh, which kills the program at random moments: reads the files that a kill
// may have caught in the middle of a write the way the program reads them, and prepares a remembered login.
//
//   crash_check remember USER PASSWORD    stores a remembered login in the settings store of RUN_ENV default
//                                         under $XDG_CONFIG_HOME, as the login window does
//   crash_check files HISTORY SETTINGS    exit 0 when each file that exists reads whole: the history with
//                                         its magic, header and every declared record; the settings store
//                                         without an unreadable line. Prints what they hold.
#include "app/vornConfig.h"
#include "platform/AtomicFile.h"
#include "platform/SettingsStore.h"
#include "tools/TestServer.h"
#include "ui/WarnHistory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Returns false when the file exists but is not a whole history.
bool CheckHistory(const fs::path& path)
{
    std::string strBytes;
    int nError = ReadWholeFile(path, strBytes, 64 * 1024 * 1024);
    if (nError == ENOENT) {
        printf("history: none\n");
        return true;
    }
    if (nError != 0) {
        printf("history: cannot read, errno %d\n", nError);
        return false;
    }
    CWarnHistoryFile file = ParseWarnHistoryFile(strBytes);
    if (!file.bMagicOk || !file.bHeaderOk || file.pszDamage != nullptr ||
        file.records.size() != static_cast<size_t>(std::max(file.nCount, 0))) {
        printf("history: damaged (%s at %zu, %zu of %d records)\n", file.pszDamage ? file.pszDamage : "bad header",
               file.nDamageOffset, file.records.size(), file.nCount);
        return false;
    }
    printf("history: %zu records\n", file.records.size());
    return true;
}

// The store is read from a copy: opening it fixes modes and removes temporary files, which would hide
// what the kill left.
bool CheckSettings(const fs::path& path)
{
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        printf("settings: none\n");
        return true;
    }
    fs::path dir = fs::temp_directory_path() / ("crash-check-" + std::to_string(getpid()));
    fs::create_directories(dir, ec);
    fs::copy_file(path, dir / "copy.settings", fs::copy_options::overwrite_existing, ec);
    CSettingsStore store;
    int nError = ec ? ec.value() : store.Open(dir, "copy");
    bool bOk = nError == 0 && store.UnreadableLines() == 0;
    std::string strUser;
    store.QueryText("user_name", strUser, 64);
    printf("settings: %s, user %s\n", bOk ? "whole" : "damaged", strUser.c_str());
    fs::remove_all(dir, ec);
    return bOk;
}
} // namespace

int main(int argc, char** argv)
{
    std::string strCommand = argc > 1 ? argv[1] : "";
    if (strCommand == "remember" && argc == 4) {
        CvornConfig config;
        return config.SaveLoginInfo(1, argv[2], PasswordDigest(argv[3])) == 1 ? 0 : 1;
    }
    if (strCommand == "files" && argc == 4) {
        bool bHistory = CheckHistory(argv[2]);
        bool bSettings = CheckSettings(argv[3]);
        return bHistory && bSettings ? 0 : 1;
    }
    fprintf(stderr, "usage: crash_check remember USER PASSWORD | crash_check files HISTORY SETTINGS\n");
    return 2;
}
