#include "log/LogErrorInfo.h"

#include "log/WriteLog.h"
#include "platform/ErrorText.h"

void LogErrorInfo(uint32_t dwCode, std::string strContext)
{
    if (dwCode == 0) {
        if (!strContext.empty())
            WriteLog(__FILE__, __LINE__, LOG_ERROR, "error info:%s", strContext.c_str());
        return;
    }
    // The code is always logged, also when the system has no text for it.
    std::string strText = GetSystemErrorText(dwCode);
    if (!strContext.empty())
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "error info:%s|%d|%s", strContext.c_str(), static_cast<int>(dwCode),
                 strText.c_str());
    else
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "error info:%d|%s", static_cast<int>(dwCode), strText.c_str());
}
