#include "app/vornConfig.h"

#include "app/AppMessageBox.h"
#include "app/ConfigFile.h"
#include "log/LogErrorInfo.h"
#include "log/LogText.h"
#include "log/WriteLog.h"
#include "platform/AutoStart.h"
#include "platform/ModulePath.h"
#include "platform/SettingsStore.h"
#include "platform/XdgDirs.h"
#include "res/StringTable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

CvornConfig::CvornConfig() = default;

CvornConfig::CvornConfig(LoadForThisProgram)
{
    // Bound before the load so that the load's own lines already follow the configured level and path.
    BindLogConfig(&m_nLogLevel, &m_strLogPath);
    BindLogKeepDays(&m_nLogKeepDays);
    m_bBoundToLog = true;
    Load(LocateFiles(GetModuleDir(), VORN_INSTALL_BINDIR, GetXdgDirs()));
}

CvornConfig::~CvornConfig()
{
    if (m_bBoundToLog) {
        BindLogKeepDays(nullptr);
        BindLogConfig(nullptr, nullptr);
    }
}

void CvornConfig::Load(const std::string& strExeDir)
{
    Load(PortableLocations(strExeDir));
}

void CvornConfig::Load(const CFileLocations& where)
{
    m_strExeDir = where.strExeDir;
    m_strHistoryDir = where.strHistoryDir;
    m_runMode = where.mode;
    const std::string& strConfigPath = where.strConfigFile;
    // Made before the first log line, which may go into one of them. A directory that cannot be made only loses
    // what would have been written there; the program works on.
    for (const std::string& strDir : where.privateDirs)
        CreatePrivateDirectories(strDir);

    const CConfigDescriptor descriptors[] = {
        {"LOG_LEVEL", CFG_INT, &m_nLogLevel, "44"},
        {"LOG_PATH", CFG_STRING, &m_strLogPath, where.strDefaultLogPath.c_str()},
        {"LOG_KEEP_DAYS", CFG_INT, &m_nLogKeepDays, "30"},
        {"SERVER_URL", CFG_STRING, &m_strServerUrl, ""},
        {"SERVER_PORT", CFG_STRING, &m_strServerPort, "48110"},
        {"SRV_TIMEOUT_SEC", CFG_INT, &m_nSrvTimeoutSec, "120"},
        {"LOGIN_TIMEOUT_SEC", CFG_INT, &m_nLoginTimeoutSec, "5"},
        {"HELLO_TIMER_SEC", CFG_INT, &m_nHelloTimerSec, "5"},
        {"SHOW_WARN_MSG_TIME", CFG_INT, &m_nShowWarnMsgTime, "600"},
        {"RUN_ENV", CFG_STRING, &m_strRunEnv, "default"},
        {"WARN_HISTORY_FILE", CFG_STRING, &m_strWarnHistoryFile, ".\\WarnHistoryInfo"},
        {"MAX_WARN_HISTORY_SHOW", CFG_INT, &m_nMaxWarnHistoryShow, "20"},
        {"AUTO_RECONNECT", CFG_INT, &m_bAutoReconnect, "1"},
        {"SERVER_STRICT", CFG_INT, &m_bServerStrict, "0"},
        {"DESKTOP_NOTIFY", CFG_INT, &m_bDesktopNotify, "1"},
        {"WARN_COMMAND", CFG_STRING, &m_strWarnCommand, ""},
        {"ALERT_SOUND", CFG_STRING, &m_strAlertSound, ""},
        {"REMIND_SEC", CFG_INT, &m_nRemindSec, "0"},
        {"RESTART_ON_CRASH", CFG_INT, &m_bRestartOnCrash, "1"},
        {nullptr, CFG_INT, nullptr, nullptr},
    };
    // A default folder is wherever the program was started (/tmp, a shared drive): only the user's own is
    // written. A folder that LOG_PATH names was chosen by the user or the administrator.
    if (m_bBoundToLog)
        RequireOwnLogFolder(true);
    LoadConfigFile(strConfigPath, descriptors);
    if (m_bBoundToLog) {
        RequireOwnLogFolder(m_strLogPath == where.strDefaultLogPath);
        RemoveExpiredLogsNow();
    }
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "config file:%s", strConfigPath.c_str());

    if (m_nSrvTimeoutSec >= 120)
        m_nSrvTimeoutSec = 120;
    else if (m_nSrvTimeoutSec <= 30)
        m_nSrvTimeoutSec = 30;
    if (m_nLoginTimeoutSec >= 10)
        m_nLoginTimeoutSec = 10;
    else if (m_nLoginTimeoutSec < 5)
        m_nLoginTimeoutSec = 5;
    if (m_nHelloTimerSec >= 30)
        m_nHelloTimerSec = 30;
    else if (m_nHelloTimerSec < 5)
        m_nHelloTimerSec = 5;
    // 0 (or less) keeps the single announcement; anything else is a reminder period within reason.
    m_nRemindSec = m_nRemindSec <= 0 ? 0 : std::clamp(m_nRemindSec, 30, 3600);
    WriteLog(__FILE__, __LINE__, LOG_INFO, "run mode:%s, config:%s, history dir:%s, log path:%s",
             RunModeName(where.mode), strConfigPath.c_str(), m_strHistoryDir.c_str(), m_strLogPath.c_str());
    WriteLog(__FILE__, __LINE__, LOG_INFO, "svr timeout:%d, login timeout:%d, hello timer:%d, env:%s",
             m_nSrvTimeoutSec, m_nLoginTimeoutSec, m_nHelloTimerSec, m_strRunEnv.c_str());

    m_bAutoLogin = 0;
    m_strUserName.clear();
    m_strUserPassMd5.clear();
    m_bAutoLoginMini = 0;
    m_bSystemLoginStart = 0;
    m_bReceWarnPopDlg = 0;
    m_bReceWarnPopMiniMsg = 1;
    m_bHelloTimeoutPopDlg = 1;
}

CvornConfig theConfig{CvornConfig::LoadForThisProgram{}};

namespace {
// Read limits of the stored texts, counting the terminating zero as the readers always have.
constexpr size_t LAST_SERVER_LIMIT = 64;
constexpr size_t LOGIN_TEXT_LIMIT = 512;

// Opens (or creates) the settings store of the run environment. False when it cannot: that is logged, and
// the operation then does nothing.
bool OpenSettingsKey(const std::string& strRunEnv, CSettingsStore& store)
{
    int nStatus = store.Open(strRunEnv);
    if (nStatus != SETTINGS_OK) {
        LogErrorInfo(static_cast<uint32_t>(nStatus), "create reg key");
        return false;
    }
    if (store.IsFirstReportOfDamage())
        WriteLog(__FILE__, __LINE__, LOG_WARN, "settings file %s: %d unreadable line(s) ignored",
                 store.FilePath().c_str(), store.UnreadableLines());
    return true;
}

// One step of a load: true when the value was read; a missing value ends the load silently, any other
// failure is logged with the step's context.
bool LoadStep(int nStatus, const char* pszContext)
{
    if (nStatus == SETTINGS_OK)
        return true;
    if (nStatus != SETTINGS_NOT_FOUND)
        LogErrorInfo(static_cast<uint32_t>(nStatus), pszContext);
    return false;
}

bool LoadFlag(const CSettingsStore& store, const char* pszName, int& nField, const char* pszContext)
{
    int32_t nValue = 0;
    if (!LoadStep(store.QueryInt(pszName, nValue), pszContext))
        return false;
    nField = nValue;
    return true;
}

// The stored path names the program to start. Letter case alone does not make a different program where
// the file system ignores it, but on a Linux file system two such paths are usually two files: they count as
// the same only when they lead to the same file.
bool IsSameProgram(const std::string& strStored, const std::string& strPath)
{
    if (strStored == strPath)
        return true;
    if (strStored.size() != strPath.size() || strcasecmp(strStored.c_str(), strPath.c_str()) != 0)
        return false;
    struct stat stStored{};
    struct stat stPath{};
    return stat(strStored.c_str(), &stStored) == 0 && stat(strPath.c_str(), &stPath) == 0 &&
           stStored.st_dev == stPath.st_dev && stStored.st_ino == stPath.st_ino;
}
} // namespace

void CvornConfig::LoadDynConfig()
{
    CSettingsStore store;
    if (!OpenSettingsKey(m_strRunEnv, store))
        return;
    int32_t nAutoLogin = 0;
    if (!LoadStep(store.QueryInt("auto_login", nAutoLogin), "load auto login flag from reg failed"))
        return;
    std::string strUserName;
    if (!LoadStep(store.QueryText("user_name", strUserName, LOGIN_TEXT_LIMIT), "load user name from reg failed"))
        return;
    m_strUserName = strUserName;
    m_bAutoLogin = nAutoLogin;
    if (m_bAutoLogin != 0) {
        std::string strPassMd5;
        if (!LoadStep(store.QueryText("user_pass_md5", strPassMd5, LOGIN_TEXT_LIMIT),
                      "load user password md5 from reg failed"))
            return;
        m_strUserPassMd5 = strPassMd5;
    }
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "load dyn config from regedit info - auto login:%d, user:%s, passmd5:%s",
             m_bAutoLogin, m_strUserName.c_str(), DigestForLog(m_strUserPassMd5));
}

void CvornConfig::LoadDialogConfig()
{
    CSettingsStore store;
    if (!OpenSettingsKey(m_strRunEnv, store))
        return;
    if (!LoadFlag(store, "auto_login_mini", m_bAutoLoginMini, "load auto login mini from reg failed") ||
        !LoadFlag(store, "sys_login_start", m_bSystemLoginStart, "load sys login start from reg failed") ||
        !LoadFlag(store, "rece_warn_pop_dlg", m_bReceWarnPopDlg, "load pop dlg config from reg failed") ||
        !LoadFlag(store, "rece_warn_pop_mini_msg", m_bReceWarnPopMiniMsg, "load pop mini msg config from reg failed") ||
        !LoadFlag(store, "hello_timeout_pop_dlg", m_bHelloTimeoutPopDlg,
                  "load hello timeout pop dlg config from reg failed"))
        return;
    WriteLog(__FILE__, __LINE__, LOG_TRACE,
             "load dialog config from regedit ok, mini:%d, sys login:%d, pop dlg:%d, pop mini msg:%d, timeout pop:%d",
             m_bAutoLoginMini, m_bSystemLoginStart, m_bReceWarnPopDlg, m_bReceWarnPopMiniMsg, m_bHelloTimeoutPopDlg);
}

void CvornConfig::LoadLastServer()
{
    CSettingsStore store;
    if (!OpenSettingsKey(m_strRunEnv, store))
        return;
    std::string strValue;
    if (!LoadStep(store.QueryText("last_server_ip", strValue, LAST_SERVER_LIMIT),
                  "load last server ip from reg failed"))
        return;
    m_strLastServerIp = strValue;
    strValue.clear();
    if (!LoadStep(store.QueryText("last_server_port", strValue, LAST_SERVER_LIMIT),
                  "load last server port from reg failed"))
        return;
    m_strLastServerPort = strValue;
    WriteLog(__FILE__, __LINE__, LOG_DEBUG, "load server info:%s:%s from regedit", m_strLastServerIp.c_str(),
             m_strLastServerPort.c_str());
}

int CvornConfig::SaveLastServer(const std::string& strIp, const std::string& strPort)
{
    if (strIp == m_strLastServerIp && strPort == m_strLastServerPort)
        return 1;
    CSettingsStore store;
    if (!OpenSettingsKey(m_strRunEnv, store))
        return 0;
    int nStatus = store.SetText("last_server_ip", strIp);
    if (nStatus != SETTINGS_OK) {
        LogErrorInfo(static_cast<uint32_t>(nStatus), "save last server ip to reg failed");
        return 0;
    }
    nStatus = store.SetText("last_server_port", strPort);
    if (nStatus != SETTINGS_OK) {
        LogErrorInfo(static_cast<uint32_t>(nStatus), "save last server port to reg failed");
        return 0;
    }
    return 1;
}

int CvornConfig::SaveLoginInfo(int bAutoLogin, const std::string& strUserName, const std::string& strPassMd5)
{
    CSettingsStore store;
    if (!OpenSettingsKey(m_strRunEnv, store))
        return 0;
    int nStatus = store.SetInt("auto_login", bAutoLogin);
    if (nStatus != SETTINGS_OK) {
        LogErrorInfo(static_cast<uint32_t>(nStatus), "");
        return 0;
    }
    nStatus = store.SetText("user_name", strUserName);
    if (nStatus != SETTINGS_OK) {
        LogErrorInfo(static_cast<uint32_t>(nStatus), "save user name to reg failed");
        return 0;
    }
    if (bAutoLogin != 0) {
        nStatus = store.SetText("user_pass_md5", strPassMd5);
        if (nStatus != SETTINGS_OK) {
            LogErrorInfo(static_cast<uint32_t>(nStatus), "save user password md5 to reg failed");
            return 0;
        }
    } else {
        // The user chose not to be remembered: a digest from an earlier login would still log in as them.
        nStatus = store.DeleteValue("user_pass_md5");
        if (nStatus != SETTINGS_OK && nStatus != SETTINGS_NOT_FOUND) {
            LogErrorInfo(static_cast<uint32_t>(nStatus), "delete user password md5 from reg failed");
            return 0;
        }
    }
    return 1;
}

void CvornConfig::SaveDialogConfig(const CSettingChecks& dlg)
{
    CSettingsStore store;
    if (!OpenSettingsKey(m_strRunEnv, store))
        return;
    struct {
        const char* pszName;
        int* pnField;
        int nValue;
        const char* pszContext;
    } const steps[] = {
        {"auto_login_mini", &m_bAutoLoginMini, dlg.m_bCheckLoginMini, "save login mini to reg failed"},
        {"sys_login_start", &m_bSystemLoginStart, dlg.m_bCheckSysStart, "save sys login start to reg failed"},
        {"rece_warn_pop_dlg", &m_bReceWarnPopDlg, dlg.m_bCheckPopDlg, "save pop dlg config to reg failed"},
        {"rece_warn_pop_mini_msg", &m_bReceWarnPopMiniMsg, dlg.m_bCheckPlaySound,
         "save pop mini msg config to reg failed"},
        {"hello_timeout_pop_dlg", &m_bHelloTimeoutPopDlg, dlg.m_bCheckLostPopDlg,
         "save hello timeout pop dlg config to reg failed"},
    };
    for (const auto& step : steps) {
        *step.pnField = step.nValue;
        int nStatus = store.SetInt(step.pszName, step.nValue);
        if (nStatus != SETTINGS_OK) {
            LogErrorInfo(static_cast<uint32_t>(nStatus), step.pszContext);
            return;
        }
    }
    SetSysAutoLogin();
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "login mini:%d, sys start:%d", m_bAutoLoginMini, m_bSystemLoginStart);
}

void CvornConfig::SetSysAutoLogin()
{
    CAutoStart autoStart;
    int nStatus = autoStart.Open();
    if (nStatus != SETTINGS_OK) {
        LogErrorInfo(static_cast<uint32_t>(nStatus), "create reg key");
        return;
    }
    std::string strValueName = m_strRunEnv + "_sys_auto_login";
    if (m_bSystemLoginStart == 0) {
        autoStart.Delete(strValueName);
        return;
    }
    std::string strPath = AutoStartProgramPath(m_strModulePath.empty() ? GetModulePath() : m_strModulePath,
                                               VORN_INSTALL_BINDIR);
    if (strPath.empty()) {
        // Replaced or removed while running, outside the install prefix: the entry stays as it was.
        LogErrorInfo(ENOENT, "save system auto login to reg failed, the program's file is gone");
        AppMessageBox(IDS_AUTOSTART_FAILED);
        return;
    }
    std::string strStored;
    if (autoStart.Query(strValueName, strStored, PATH_MAX) == SETTINGS_OK) {
        if (IsSameProgram(strStored, strPath))
            return;
        autoStart.Delete(strValueName);
    }
    nStatus = autoStart.Set(strValueName, strPath);
    if (nStatus == SETTINGS_OK) {
        WriteLog(__FILE__, __LINE__, LOG_DEBUG, "set system auto login ok, key:%s, path:%s", strValueName.c_str(),
                 strPath.c_str());
    } else {
        LogErrorInfo(static_cast<uint32_t>(nStatus), "save system auto login to reg failed");
        AppMessageBox(IDS_AUTOSTART_FAILED);
    }
}

std::string& CvornConfig::GetRandomString(std::string& strOut, int n)
{
    // The digit 2 occurs twice, so it is drawn twice as often; the filler only has to look like a password.
    static const char kAlphabet[] =
        "ABC2LoJKMNPQRST?[{]}`~!@_-UVWXYZabcd#$%^*(DEFGH01I)efghijkmnpqrstuvwxyz2O3456789;:',<.>+=";
    static const int nAlphabetLen = static_cast<int>(strlen(kAlphabet));
    strOut.clear();
    for (int i = 0; i < n; ++i)
        strOut += kAlphabet[rand() % nAlphabetLen];
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "get random string:%s", strOut.c_str());
    return strOut;
}
