/*
 * Turns SIGTERM and SIGINT into a call from the Qt event loop. The signal handler only writes one
 * byte into one end of a socket pair, and a QSocketNotifier on the other end reads it and runs
 * onQuit. When the socket pair cannot be created, no handler is installed and the signals keep
 * their default action.
 */
#include "ui/qt/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_fdSignal[2] = {-1, -1};

void OnSignal(int)
{
    char c = 1;
    ssize_t nIgnored = write(g_fdSignal[0], &c, 1); // async-signal-safe; a full pipe already holds a request
    (void)nIgnored;
}
} // namespace

void InstallQuitSignalHandler(std::function<void()> onQuit)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_fdSignal) != 0)
        return;
    auto* pNotifier = new QSocketNotifier(g_fdSignal[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(pNotifier, &QSocketNotifier::activated, pNotifier, [onQuit = std::move(onQuit)] {
        char szBuf[16];
        // Drains every queued byte so the notifier stops firing, and several signals that arrive
        // before the loop wakes give a single onQuit call.
        while (read(g_fdSignal[1], szBuf, sizeof(szBuf)) > 0) {
        }
        onQuit();
    });
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
