#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/netlink.h>
#include <sys/socket.h>

// The kernel's word that the machine got a default route again (a network came up, a VPN connected): an
// rtnetlink socket subscribed to IPv4 route changes. Listening needs no privilege. The owner watches the
// socket for readability and calls ReadNewDefaultRoute then.
class CRouteWatch {
public:
    CRouteWatch() = default;
    ~CRouteWatch();
    CRouteWatch(const CRouteWatch&) = delete;
    CRouteWatch& operator=(const CRouteWatch&) = delete;

    // Opens the non-blocking socket. False when the system refuses it; *pnError then holds errno.
    bool Open(int* pnError = nullptr);
    // The socket to watch; -1 when not open.
    int GetSocket() const { return m_hSocket; }
    // Reads every datagram waiting. True when one of them added an IPv4 default route, or when the kernel
    // dropped messages because the socket's buffer overflowed (one of them may have been such a route).
    // Datagrams that another process sent to the socket's port are read and dropped unlooked at.
    bool ReadNewDefaultRoute();

private:
    int m_hSocket = -1;
};

// Whether a datagram's sender address is the kernel's (port id 0). Any local process may send to a netlink
// socket's port, and a forged route message must not make the program reconnect at its command.
bool IsFromKernel(const sockaddr_nl& from, socklen_t nFromLen);

// One datagram of rtnetlink messages: true when one of them adds an IPv4 unicast route with a destination
// of length 0 (a default route), in any table. Truncated or malformed messages end the scan.
bool HasNewDefaultRoute(const uint8_t* pData, size_t nLen);
