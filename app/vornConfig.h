#pragma once

#include <string>

// The one configuration object: every value of vornnotify.conf and every persisted setting, as public fields
// that the rest of the program reads directly.
class CvornConfig {
public:
    // Fields at their initial values; nothing is read.
    CvornConfig();
    // The program's own instance: binds the log to its level and path, then runs the load step for the
    // directory of the running executable.
    struct LoadForThisProgram {};
    explicit CvornConfig(LoadForThisProgram);
    virtual ~CvornConfig();
    CvornConfig(const CvornConfig&) = delete;
    CvornConfig& operator=(const CvornConfig&) = delete;

    // Load step: m_strExeDir = strExeDir; reads <strExeDir>/vornnotify.conf (a missing file keeps every
    // default), clamps the three time-outs, logs, and gives the settings-store fields their defaults.
    void Load(const std::string& strExeDir);

    int m_nHistoryVersionRead = 0;
    int m_nHistoryVersionWrite = 1;
    std::string m_strExeDir;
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
    std::string m_strServerUrl;
    std::string m_strServerPort = "48110";
    std::string m_strLastServerIp;
    std::string m_strLastServerPort;
    int m_nSrvTimeoutSec = 120;
    int m_nLoginTimeoutSec = 5;
    int m_nHelloTimerSec = 5;

private:
    bool m_bBoundToLog = false;
};

extern CvornConfig theConfig;
