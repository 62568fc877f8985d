#pragma once

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <memory>
#include <string>

// A session bus of the test's own: dbus-daemon with a configuration that activates no services, so that
// nothing installed on the machine answers in place of the test's fakes. Ended with the object.
class CPrivateBus {
public:
    CPrivateBus()
    {
        m_dir.Write("bus.conf", "<busconfig><type>session</type><listen>unix:dir=" + m_dir.Str() +
                                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                    "<allow own=\"*\"/></policy></busconfig>\n");
        m_pDaemon = std::make_unique<CChildProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--config-file=" + m_dir.Str() + "/bus.conf", "--nofork", "--print-address"});
        std::string strOut = m_pDaemon->ReadUntil("\n", 10000);
        size_t nEnd = strOut.find('\n');
        if (nEnd != std::string::npos)
            m_strAddress = strOut.substr(0, nEnd);
    }
    ~CPrivateBus()
    {
        if (m_pDaemon && m_pDaemon->Pid() > 0) {
            kill(m_pDaemon->Pid(), SIGTERM);
            m_pDaemon->Wait(5000);
        }
    }
    CPrivateBus(const CPrivateBus&) = delete;
    CPrivateBus& operator=(const CPrivateBus&) = delete;

    // The address to connect to; empty when the daemon did not start.
    const std::string& Address() const { return m_strAddress; }
    // The environment entry that points a child process at this bus.
    std::string EnvEntry() const { return "DBUS_SESSION_BUS_ADDRESS=" + m_strAddress; }

private:
    CTempDir m_dir;
    std::unique_ptr<CChildProcess> m_pDaemon;
    std::string m_strAddress;
};
