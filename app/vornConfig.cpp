#include "app/vornConfig.h"

#include "app/ConfigFile.h"
#include "log/WriteLog.h"
#include "platform/ModulePath.h"

CvornConfig::CvornConfig() = default;

CvornConfig::CvornConfig(LoadForThisProgram)
{
    // Bound before the load so that the load's own lines already follow the configured level and path.
    BindLogConfig(&m_nLogLevel, &m_strLogPath);
    m_bBoundToLog = true;
    Load(GetModuleDir());
}

CvornConfig::~CvornConfig()
{
    if (m_bBoundToLog)
        BindLogConfig(nullptr, nullptr);
}

void CvornConfig::Load(const std::string& strExeDir)
{
    m_strExeDir = strExeDir;
    std::string strConfigPath = m_strExeDir + "/vornnotify.conf";

    const CConfigDescriptor descriptors[] = {
        {"LOG_LEVEL", CFG_INT, &m_nLogLevel, "44"},
        {"LOG_PATH", CFG_STRING, &m_strLogPath, ".\\vornNotifyLog\\"},
        {"SERVER_URL", CFG_STRING, &m_strServerUrl, ""},
        {"SERVER_PORT", CFG_STRING, &m_strServerPort, "48110"},
        {"SRV_TIMEOUT_SEC", CFG_INT, &m_nSrvTimeoutSec, "120"},
        {"LOGIN_TIMEOUT_SEC", CFG_INT, &m_nLoginTimeoutSec, "5"},
        {"HELLO_TIMER_SEC", CFG_INT, &m_nHelloTimerSec, "5"},
        {"SHOW_WARN_MSG_TIME", CFG_INT, &m_nShowWarnMsgTime, "600"},
        {"RUN_ENV", CFG_STRING, &m_strRunEnv, "default"},
        {"WARN_HISTORY_FILE", CFG_STRING, &m_strWarnHistoryFile, ".\\WarnHistoryInfo"},
        {"MAX_WARN_HISTORY_SHOW", CFG_INT, &m_nMaxWarnHistoryShow, "20"},
        {nullptr, CFG_INT, nullptr, nullptr},
    };
    LoadConfigFile(strConfigPath, descriptors);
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
