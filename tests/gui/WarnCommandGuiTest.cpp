#include "ui/WarnCommand.h"
#include "ui/qt/QtWindowSystem.h"

#include "fakes/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {
// The pipe and the pidfd through Qt's socket notifiers: the output and the end arrive from the event loop.
TEST(WarnCommandGui, OutputAndEndArriveThroughTheEventLoop)
{
    CFakeClock clock; // the log's file is that of 2023-11-14
    CLogCapture log;
    CTempDir dir;
    dir.Write("command", "#!/bin/sh\necho \"forwarded $VORN_WARN_ID\"\nexit 4\n");
    std::filesystem::permissions(dir.Path() / "command", std::filesystem::perms::owner_all);
    CQtWindowSystem ws;
    CWarnCommand cmd(ws, EWindow::Login, 77, dir.Str() + "/command");
    cmd.Run({31, 1797134604, "disk full", "demo", "127.0.0.1:48110"});
    EXPECT_EQ(cmd.Running(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cmd.Running() == 0; }, 10000));
    std::string strLog = log.Text(2023, 11, 14);
    EXPECT_NE(strLog.find("output: forwarded 31\r\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("for warning id 31 ended with status 4\r\n"), std::string::npos) << strLog;
}
} // namespace
