#pragma once

#include "support/ChildProcess.h"

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

// An X server of the test's own (Xvfb) on a free display. It never resets: by default Xvfb starts over each
// time its last client leaves and refuses the clients that come meanwhile (a short xdotool call is enough to
// leave a tray host that is just starting without a display). Servers that start and end side by side race
// for display numbers: one may report a display whose lock a server just killed still holds, and then exit.
// So the tests' X servers run one at a time (a lock shared by the test processes), a display counts only
// once a client has been let in, and a server that did not get that far is replaced by a new one.
class CXServer {
public:
    explicit CXServer(const std::string& strScreen)
    {
        if (!TakeTurn())
            return;
        for (int nTry = 0; nTry < 3 && m_strDisplay.empty(); ++nTry) {
            m_pXvfb = std::make_unique<CChildProcess>(
                "/usr/bin/Xvfb",
                std::vector<std::string>{"-displayfd", "1", "-screen", "0", strScreen, "-nolisten", "tcp", "-noreset"});
            std::string strOut = m_pXvfb->ReadUntil("\n", 10000);
            if (strOut.find('\n') == std::string::npos)
                continue;
            std::string strNumber = strOut.substr(0, strOut.find('\n'));
            if (AcceptsClient(strNumber))
                m_strDisplay = ":" + strNumber;
        }
    }
    ~CXServer()
    {
        if (m_pXvfb && m_pXvfb->Pid() > 0) {
            kill(m_pXvfb->Pid(), SIGTERM);
            m_pXvfb->Wait(5000);
        }
        if (m_fdTurn >= 0)
            close(m_fdTurn); // ends the turn
    }
    CXServer(const CXServer&) = delete;
    CXServer& operator=(const CXServer&) = delete;

    // ":N", or empty when no server came up.
    const std::string& Display() const { return m_strDisplay; }

private:
    // Waits, bounded, until no other test runs an X server of its own.
    bool TakeTurn()
    {
        m_fdTurn = open("/tmp/vornNotify-tests-xserver.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fdTurn < 0)
            return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (flock(m_fdTurn, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // The server's answer to a connection set-up: its first byte is 1 once the server accepts clients.
    bool AcceptsClient(const std::string& strNumber)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_pXvfb->Wait(0) != -1)
                return false; // it ended: the display was not its own
            if (HandshakeSucceeds("/tmp/.X11-unix/X" + strNumber))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    static bool HandshakeSucceeds(const std::string& strSocket)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strSocket.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        // Little-endian, protocol 11.0, no authorisation.
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        unsigned char cStatus = 0;
        bool bOk = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                   send(fd, setup, sizeof(setup), MSG_NOSIGNAL) == sizeof(setup) && recv(fd, &cStatus, 1, 0) == 1 &&
                   cStatus == 1;
        close(fd);
        return bOk;
    }

    int m_fdTurn = -1;
    std::unique_ptr<CChildProcess> m_pXvfb;
    std::string m_strDisplay;
};
