#pragma once

#include <functional>
#include <string>

// The application object: start-up and the single-instance rule.
class CvornNotifyApp {
public:
    // Start routine. Refuses a second instance of the same run environment (message box 104, then the process
    // ends at once with status 255); otherwise runs the login window through runLoginWindow, which returns
    // when the window's modal run has ended. Returns false in every case that returns: the caller then ends
    // the process through its normal exit path.
    bool InitInstance(const std::function<void()>& runLoginWindow);

    // True when another process of this user holds the lock of the same run environment.
    bool IsAlreadyRun();

    // Name of the lock for the configured run environment.
    static std::string InstanceLockName(const std::string& strRunEnv);
};

extern CvornNotifyApp theApp;
