#include "platform/NameResolver.h"

#include <deque>
#include <mutex>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {
NameLookupFn& InstalledLookup()
{
    static NameLookupFn s_fnLookup;
    return s_fnLookup;
}
} // namespace

// What a lookup thread shares with the resolver: it outlives the resolver while a lookup still runs.
struct CNameResolver::CShared {
    CShared() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~CShared()
    {
        if (fd >= 0)
            close(fd);
    }
    void Post(const CResult& result)
    {
        std::lock_guard<std::mutex> lock(mtx);
        done.push_back(result);
        uint64_t nOne = 1;
        ssize_t nIgnored = fd >= 0 ? write(fd, &nOne, sizeof(nOne)) : 0;
        (void)nIgnored; // the counter only has to be nonzero
    }

    int fd;
    std::mutex mtx;
    std::deque<CResult> done;
};

int LookupIpv4(const std::string& strHost, in_addr& addr)
{
    if (strHost.empty())
        return EAI_NONAME;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* pResult = nullptr;
    int nGai = getaddrinfo(strHost.c_str(), nullptr, &hints, &pResult);
    if (nGai == 0 && (pResult == nullptr || pResult->ai_addr == nullptr))
        nGai = EAI_NONAME;
    if (nGai == 0)
        addr = reinterpret_cast<const sockaddr_in*>(pResult->ai_addr)->sin_addr;
    if (pResult != nullptr)
        freeaddrinfo(pResult);
    return nGai;
}

void SetNameLookup(NameLookupFn fnLookup)
{
    InstalledLookup() = std::move(fnLookup);
}

CNameResolver::CNameResolver() = default;

CNameResolver::~CNameResolver() = default;

CNameResolver::CShared& CNameResolver::Shared()
{
    if (!m_pShared)
        m_pShared = std::make_shared<CShared>();
    return *m_pShared;
}

int CNameResolver::GetFd()
{
    return Shared().fd;
}

uint64_t CNameResolver::Start(const std::string& strHost)
{
    CResult result;
    result.nTicket = ++m_nLastTicket;
    if (Shared().fd < 0) {
        result.nError = EAI_SYSTEM;
        m_pShared->Post(result);
        return result.nTicket;
    }
    NameLookupFn fnLookup = InstalledLookup() ? InstalledLookup() : NameLookupFn(LookupIpv4);
    try {
        std::thread([pShared = m_pShared, fnLookup = std::move(fnLookup), strHost, result]() mutable {
            result.nError = fnLookup(strHost, result.addr);
            pShared->Post(result);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the lookup fails like one that found nothing.
        result.nError = EAI_AGAIN;
        m_pShared->Post(result);
    }
    return result.nTicket;
}

bool CNameResolver::TakeResult(CResult& out)
{
    std::lock_guard<std::mutex> lock(Shared().mtx);
    if (m_pShared->done.empty()) {
        uint64_t nCount = 0;
        ssize_t nIgnored = m_pShared->fd >= 0 ? read(m_pShared->fd, &nCount, sizeof(nCount)) : 0;
        (void)nIgnored; // drained: the descriptor is no longer readable
        return false;
    }
    out = m_pShared->done.front();
    m_pShared->done.pop_front();
    return true;
}
