#pragma once

#include "log/WriteLog.h"
#include "platform/ModulePath.h"
#include "support/TempDir.h"

#include <string>

// Points the log at a temporary directory with the given mask for the life of the object.
class CLogCapture {
public:
    explicit CLogCapture(int nMask = -1) : m_nMask(nMask), m_strPath(m_dir.Str() + "/")
    {
        BindLogConfig(&m_nMask, &m_strPath);
    }
    ~CLogCapture() { BindLogConfig(nullptr, nullptr); }

    // Everything written into the file of the given date.
    std::string Text(int nYear, int nMonth, int nDay) const
    {
        return m_dir.Read("Log(" + GetModuleFileName() + ")" + std::to_string(nYear) + "-" + std::to_string(nMonth) +
                          "-" + std::to_string(nDay) + ".txt");
    }

    int m_nMask;
    CTempDir m_dir;
    std::string m_strPath;
};
