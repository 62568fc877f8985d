/*
 * Watches the kernel's IPv4 route notifications for a returning default route. Open binds a
 * non-blocking rtnetlink socket to the route group. When the socket is readable,
 * ReadNewDefaultRoute drains it and drops datagrams that IsFromKernel rejects. It scans each
 * remaining datagram with HasNewDefaultRoute.
 */
#include "platform/RouteWatch.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

CRouteWatch::~CRouteWatch()
{
    if (m_hSocket >= 0)
        close(m_hSocket);
}

bool CRouteWatch::Open(int* pnError)
{
    // Opening twice keeps the existing socket.
    if (m_hSocket >= 0)
        return true;
    int hSocket = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_IPV4_ROUTE;
    // errno is stored before close, which could overwrite it; it then holds socket's or bind's
    // error.
    if (hSocket < 0 || bind(hSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (pnError)
            *pnError = errno;
        if (hSocket >= 0)
            close(hSocket);
        return false;
    }
    m_hSocket = hSocket;
    return true;
}

bool CRouteWatch::ReadNewDefaultRoute()
{
    bool bFound = false;
    // Route dumps of a busy machine come in datagrams of up to a page each; 8 KiB holds one whole.
    alignas(nlmsghdr) uint8_t buffer[8192];
    for (;;) {
        sockaddr_nl from{};
        socklen_t nFromLen = sizeof(from);
        // A datagram longer than the buffer arrives cut; the length checks in HasNewDefaultRoute
        // end the scan at the cut message.
        ssize_t nRead = recvfrom(m_hSocket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &nFromLen);
        if (nRead < 0) {
            // ENOBUFS reports lost messages; reading goes on so that the queued ones are still
            // drained.
            if (errno == ENOBUFS) {
                bFound = true;
                continue;
            }
            return bFound; // EAGAIN: nothing more waits; other errors: nothing to read either
        }
        if (nRead == 0)
            return bFound;
        if (!IsFromKernel(from, nFromLen))
            continue;
        bFound = HasNewDefaultRoute(buffer, static_cast<size_t>(nRead)) || bFound;
    }
}

bool IsFromKernel(const sockaddr_nl& from, socklen_t nFromLen)
{
    return nFromLen >= sizeof(sockaddr_nl) && from.nl_family == AF_NETLINK && from.nl_pid == 0;
}

bool HasNewDefaultRoute(const uint8_t* pData, size_t nLen)
{
    size_t nOffset = 0;
    // nOffset grows only by steps checked to fit, so nLen - nOffset never wraps below zero.
    while (nLen - nOffset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        memcpy(&header, pData + nOffset, sizeof(header));
        // A length below the header size would give a step of zero and loop forever.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > nLen - nOffset)
            return false;
        if (header.nlmsg_type == RTM_NEWROUTE && header.nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
            rtmsg route;
            memcpy(&route, pData + nOffset + NLMSG_HDRLEN, sizeof(route));
            if (route.rtm_family == AF_INET && route.rtm_dst_len == 0 && route.rtm_type == RTN_UNICAST)
                return true;
        }
        // Messages are padded to 4 bytes: a length of 61 steps 64.
        size_t nStep = NLMSG_ALIGN(header.nlmsg_len);
        if (nStep > nLen - nOffset)
            return false;
        nOffset += nStep;
    }
    return false;
}
