// GoogleTest main for tests of the Qt windows: one QApplication for the whole binary, rendered offscreen.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    // The tests of what a window manager does run again in a child on an X server their parent started.
    if (qEnvironmentVariableIsEmpty("VORN_GUI_TESTS_ON_X11"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing reaches the desktop of whoever runs the tests (a warning would show as a real notification):
    // the tests that need a session bus start their own and name it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vornNotify-tests");
    QApplication app(argc, argv);
    // Windows are hidden to the tray all the time; that must never end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
