/*
 * Gives each settings test its own world inside one temporary directory: XDG_CONFIG_HOME points at
 * its config subdirectory, the log writes every level into its log subdirectory, and message-box
 * texts pile up in a vector. The destructor undoes these steps in reverse order, and it rebinds
 * the log to theConfig's own fields before the members the log pointed at are destroyed. The path
 * helpers only compute the layout config/vornNotify/<name>.settings and create nothing. Log, Boxes
 * and Mode read back what the code under test left.
 */
#pragma once

#include "app/AppMessageBox.h"
#include "app/vornConfig.h"
#include "log/WriteLog.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

// Per test: a fresh XDG_CONFIG_HOME (not created yet, as on a first start), every log level written to a
// private log directory, and message boxes recorded instead of shown. Everything is put back afterwards.
class CSettingsEnv {
public:
    CSettingsEnv()
    {
        if (const char* psz = std::getenv("XDG_CONFIG_HOME"))
            m_oldConfigHome = psz;
        setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
        std::filesystem::create_directories(m_dir.Path() / "log");
        m_strLogPath = (m_dir.Path() / "log").string() + "/";
        // The log keeps these two pointers rather than copies, so the object must stay where it
        // is; copying is deleted and the destructor rebinds before the members go.
        BindLogConfig(&m_nLogMask, &m_strLogPath);
        SetMessageBoxHandler([this](std::string_view strText) { m_boxes.emplace_back(strText); });
    }
    ~CSettingsEnv()
    {
        SetMessageBoxHandler({});
        BindLogConfig(&theConfig.m_nLogLevel, &theConfig.m_strLogPath);
        if (m_oldConfigHome)
            setenv("XDG_CONFIG_HOME", m_oldConfigHome->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    CSettingsEnv(const CSettingsEnv&) = delete;
    CSettingsEnv& operator=(const CSettingsEnv&) = delete;

    std::filesystem::path Root() const { return m_dir.Path(); }
    std::filesystem::path ConfigHome() const { return m_dir.Path() / "config"; }
    std::filesystem::path StoreDir() const { return ConfigHome() / "vornNotify"; }
    std::filesystem::path StoreFile(const std::string& strSafeName = "default") const
    {
        return StoreDir() / (strSafeName + ".settings");
    }
    std::filesystem::path AutoStartDir() const { return ConfigHome() / "autostart"; }

    // Writes a store file by hand, as an operator or a damaged disk would leave it.
    void WriteStore(const std::string& strContent, const std::string& strSafeName = "default") const
    {
        std::filesystem::create_directories(StoreDir());
        WriteFile(StoreFile(strSafeName), strContent);
    }
    static void WriteFile(const std::filesystem::path& path, const std::string& strContent)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << strContent;
    }
    static std::string ReadFile(const std::filesystem::path& path) { return CTempDir::ReadFile(path); }

    static unsigned Mode(const std::filesystem::path& path)
    {
        struct stat st{};
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // type bits, so a private directory (040700) reads 0700; a failed stat gives 0xFFFFFFFF,
        // which equals no mode.
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
    }

    // Everything logged so far.
    std::string Log() const
    {
        std::string strAll;
        // Files are joined in directory order, which is unspecified; tests only search or count in
        // the result.
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() / "log"))
            strAll += CTempDir::ReadFile(entry.path());
        return strAll;
    }
    static size_t Count(const std::string& strText, const std::string& strPart)
    {
        size_t n = 0;
        // The next search starts one past the last hit, so overlapping matches count: "aa" occurs
        // twice in "aaa".
        for (size_t i = strText.find(strPart); i != std::string::npos; i = strText.find(strPart, i + 1))
            ++n;
        return n;
    }

    const std::vector<std::string>& Boxes() const { return m_boxes; }

private:
    CTempDir m_dir;
    std::optional<std::string> m_oldConfigHome;
    int m_nLogMask = LOG_DEBUG | LOG_TRACE | LOG_WARN | LOG_ERROR | LOG_INFO | LOG_FATAL;
    std::string m_strLogPath;
    std::vector<std::string> m_boxes;
};
