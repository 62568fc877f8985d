#pragma once

#include "support/PicturePath.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

// Runs action once, from the event loop that is running at the moment cond first holds (polled every 20 ms,
// for at most 10 s): the steps of a session that runs in nested modal loops.
inline void When(std::function<bool()> cond, std::function<void()> action, int nTriesLeft = 500)
{
    QTimer::singleShot(20, [cond, action, nTriesLeft] {
        if (cond())
            action();
        else if (nTriesLeft > 0)
            When(cond, action, nTriesLeft - 1);
        else
            ADD_FAILURE() << "a step of the session never came";
    });
}

// A picture of a window or menu for people to look at, in the test's build directory.
inline void SavePicture(QWidget* pWidget, const char* pszFile)
{
    ASSERT_NE(pWidget, nullptr) << pszFile;
    EXPECT_TRUE(pWidget->grab().save(QString::fromStdString(PicturePath(pszFile)), "PNG")) << pszFile;
}
