#include "app/vornNotify.h"

#include "app/AppMessageBox.h"
#include "app/vornConfig.h"
#include "log/LogErrorInfo.h"
#include "log/WriteLog.h"
#include "platform/NamedLock.h"
#include "res/StringTable.h"

#include <cstdio>
#include <cstdlib>

CvornNotifyApp theApp;

std::string CvornNotifyApp::InstanceLockName(const std::string& strRunEnv)
{
    return strRunEnv + "-vornnotify - by - kadrel-prov20190421";
}

bool CvornNotifyApp::IsAlreadyRun()
{
    std::string strName = InstanceLockName(theConfig.m_strRunEnv);
    int nError = 0;
    ENamedLock result = AcquireNamedLock(strName, &nError);
    if (result == ENamedLock::AlreadyHeld) {
        WriteLog(__FILE__, __LINE__, LOG_WARN, "IsAlreadyRun, env:%s", strName.c_str());
        LogErrorInfo(0, IDS_ALREADY_RUNNING);
        return true;
    }
    // A lock that cannot be made at all does not keep the user from working, as with a mutex that cannot be
    // created: say why in the log and start.
    if (result == ENamedLock::Failed)
        LogErrorInfo(static_cast<uint32_t>(nError), "create instance lock");
    WriteLog(__FILE__, __LINE__, LOG_DEBUG, "ENV info:%s", strName.c_str());
    return false;
}

bool CvornNotifyApp::InitInstance(const std::function<void()>& runLoginWindow)
{
    // Linux needs neither a socket-layer nor a component-library start, so the two checks that could show
    // messages 103 and 105 have nothing to check here.
    if (IsAlreadyRun()) {
        AppMessageBox(IDS_ALREADY_RUNNING);
        fflush(nullptr);
        std::_Exit(255);
    }
    runLoginWindow();
    return false;
}
