#pragma once

#include "app/FileLocations.h"
#include "app/SettingChecks.h"

#include <string>

// Every value of vornnotify.conf and every persisted setting, as plain fields. Copyable, so that a whole
// configuration can be kept aside and put back (tests restore one after changing it).
struct CvornConfigValues {
    int m_nHistoryVersionRead = 0;
    int m_nHistoryVersionWrite = 1;
    std::string m_strExeDir;
    // The text that m_strWarnHistoryFile is appended to: m_strExeDir, or the XDG data directory with a trailing
    // separator when installed.
    std::string m_strHistoryDir;
    // Portable or installed, as the load step found the program (app/FileLocations.h).
    ERunMode m_runMode = ERunMode::Portable;
    int m_nMaxWarnHistoryShow = 20;
    std::string m_strWarnHistoryFile = ".\\WarnHistoryInfo";
    int m_bHelloTimeoutPopDlg = 1;
    std::string m_strRunEnv = "default";
    int m_nShowWarnMsgTime = 600;
    int m_bReceWarnPopMiniMsg = 1;
    int m_bReceWarnPopDlg = 0;
    int m_bSystemLoginStart = 0;
    int m_bAutoLoginMini = 0;
    std::string m_strUserPassMd5;
    std::string m_strUserName;
    int m_bAutoLogin = 0;
    std::string m_strLogPath = ".\\vornNotifyLog\\";
    int m_nLogLevel = 44;
    // LOG_KEEP_DAYS: daily log files older than this many days are removed; 0 (or less) keeps every one.
    int m_nLogKeepDays = 30;
    std::string m_strServerUrl;
    std::string m_strServerPort = "48110";
    std::string m_strLastServerIp;
    std::string m_strLastServerPort;
    int m_nSrvTimeoutSec = 120;
    int m_nLoginTimeoutSec = 5;
    int m_nHelloTimerSec = 5;
    // AUTO_RECONNECT: 1 logs in again by itself after a lost connection or a failed automatic login; 0 waits
    // for the user.
    int m_bAutoReconnect = 1;
    // 1: take datagrams only from addresses this login sent a request to (SERVER_STRICT).
    int m_bServerStrict = 0;
    int m_bDesktopNotify = 1; // also announce warnings as desktop notifications; 0 = off
    int m_bRestartOnCrash = 1; // start the program again after a crash (app/CrashSupervisor.h); 0 = off
    // REMIND_SEC: while an announced warning has not been seen, sound and notification come again every this
    // many seconds (30..3600); 0 announces once.
    int m_nRemindSec = 0;
    // WARN_COMMAND: absolute path of a program run for each announced warning (ui/WarnCommand.h); empty = none.
    std::string m_strWarnCommand;
    // ALERT_SOUND: a WAV file played instead of the built-in alert sound (ui/AlertSound.h); empty = built-in.
    std::string m_strAlertSound;

    // The program that the auto-start entry starts; empty means the running program's own file.
    std::string m_strModulePath;
};

// The one configuration object: the values as public fields that the rest of the program reads directly, and
// the steps that load and store them.
class CvornConfig : public CvornConfigValues {
public:
    // Fields at their initial values; nothing is read.
    CvornConfig();
    // The program's own instance: binds the log to its level, path and LOG_KEEP_DAYS, then runs the load
    // step for the directory of the running executable; its load also removes the expired log files and
    // lets the log write a default folder only when the user owns it.
    struct LoadForThisProgram {};
    explicit CvornConfig(LoadForThisProgram);
    virtual ~CvornConfig();
    CvornConfig(const CvornConfig&) = delete;
    CvornConfig& operator=(const CvornConfig&) = delete;

    // Load step: m_strExeDir = strExeDir; reads <strExeDir>/vornnotify.conf (a missing file keeps every
    // default), clamps the three time-outs, logs, and gives the settings-store fields their defaults.
    void Load(const std::string& strExeDir);
    // The same load step for the files of either run mode: creates where.privateDirs, reads
    // where.strConfigFile, takes where.strDefaultLogPath as LOG_PATH's default and where.strHistoryDir as
    // m_strHistoryDir, and names the mode and the places in its first INFO line.
    void Load(const CFileLocations& where);

    // The settings store of the run environment m_strRunEnv (platform/SettingsStore.h), opened anew by every
    // operation below and created when missing. A load reads its values in a fixed order and stops at the
    // first one it cannot read: that value and the ones after it keep their current contents. A missing value
    // stops it silently, any other failure is logged.

    // auto_login, user_name and, when auto_login is not 0, user_pass_md5.
    void LoadDynConfig();
    // The five settings-window options.
    void LoadDialogConfig();
    // last_server_ip and last_server_port: the server that answered the last successful login.
    void LoadLastServer();
    // Stores the server that answered a login. Compares with the values loaded at start-up, which this does
    // not change: the same server writes nothing, another one writes both values on every call.
    // Returns 1 when saved or unchanged, 0 when the store failed (logged).
    int SaveLastServer(const std::string& strIp, const std::string& strPort);
    // Stores the remembered login; the digest only when bAutoLogin is not 0, and a digest stored before is
    // removed when it is 0. The fields are not changed. Returns 1 when saved, 0 when the store failed (logged).
    int SaveLoginInfo(int bAutoLogin, const std::string& strUserName, const std::string& strPassMd5);
    // Takes the five options from the settings window into their fields and the store, in the order
    // mini, system start, pop-up, sound, lost-connection notice; stops at the first failed write (logged).
    // When all five are stored, brings the auto-start entry in line with m_bSystemLoginStart.
    void SaveDialogConfig(const CSettingChecks& dlg);
    // Creates, keeps, replaces or deletes the desktop's autostart entry "<m_strRunEnv>_sys_auto_login" so
    // that it starts this program when m_bSystemLoginStart is set and does not exist otherwise. A failed
    // write is logged and shown to the user (message 116).
    void SetSysAutoLogin();
    // strOut = n characters drawn with rand() from the password-filler alphabet; n <= 0 gives "".
    std::string& GetRandomString(std::string& strOut, int n);

private:
    bool m_bBoundToLog = false;
};

extern CvornConfig theConfig;
