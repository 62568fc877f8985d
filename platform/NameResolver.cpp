#include "platform/NameResolver.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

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

    // The lookups running in the whole program, by host name, with every resolver ticket that waits for
    // each: a name service that hangs holds one thread per name, however often the name is asked again.
    struct CWaiter {
        std::weak_ptr<CShared> pShared; // a resolver gone meanwhile gets nothing
        uint64_t nTicket = 0;
    };
    struct CRunning {
        std::mutex mtx;
        std::map<std::string, std::vector<CWaiter>> waiters;
    };
    // Never destroyed: detached lookup threads may still end after main() returned.
    static CRunning& Running()
    {
        static CRunning* s_pRunning = new CRunning;
        return *s_pRunning;
    }
    // Hands one lookup's outcome to every ticket that waits for the host.
    static void Finish(const std::string& strHost, int nError, in_addr addr)
    {
        std::vector<CWaiter> waiters;
        {
            std::lock_guard<std::mutex> lock(Running().mtx);
            auto it = Running().waiters.find(strHost);
            if (it == Running().waiters.end())
                return;
            waiters = std::move(it->second);
            Running().waiters.erase(it);
        }
        for (const CWaiter& waiter : waiters) {
            if (std::shared_ptr<CShared> pShared = waiter.pShared.lock()) {
                CResult result;
                result.nTicket = waiter.nTicket;
                result.nError = nError;
                result.addr = addr;
                pShared->Post(result);
            }
        }
    }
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

CNameResolver::CShared* CNameResolver::Shared()
{
    if (!m_pShared) {
        auto pShared = std::make_shared<CShared>();
        // Not kept without its descriptor, so that a later call makes one once descriptors are free again.
        if (pShared->fd < 0)
            return nullptr;
        m_pShared = std::move(pShared);
    }
    return m_pShared.get();
}

int CNameResolver::GetFd()
{
    CShared* pShared = Shared();
    m_bFdRefused = pShared == nullptr;
    return pShared ? pShared->fd : -1;
}

uint64_t CNameResolver::Start(const std::string& strHost)
{
    CResult result;
    result.nTicket = ++m_nLastTicket;
    // A caller told that there is no descriptor watches none, so a descriptor made now would announce the
    // result to no one: without one the result is there at once.
    if (m_bFdRefused || Shared() == nullptr) {
        result.nError = EAI_SYSTEM;
        m_unannounced.push_back(result);
        return result.nTicket;
    }
    {
        std::lock_guard<std::mutex> lock(CShared::Running().mtx);
        std::vector<CShared::CWaiter>& waiters = CShared::Running().waiters[strHost];
        waiters.push_back({m_pShared, result.nTicket});
        if (waiters.size() > 1)
            return result.nTicket; // the running lookup answers this ticket too
    }
    NameLookupFn fnLookup = InstalledLookup() ? InstalledLookup() : NameLookupFn(LookupIpv4);
    try {
        std::thread([fnLookup = std::move(fnLookup), strHost]() {
            in_addr addr{};
            int nError = fnLookup(strHost, addr);
            CShared::Finish(strHost, nError, addr);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the lookup fails like one that found nothing.
        CShared::Finish(strHost, EAI_AGAIN, in_addr{});
    }
    return result.nTicket;
}

bool CNameResolver::HasUnannouncedResult() const
{
    return !m_unannounced.empty();
}

bool CNameResolver::TakeResult(CResult& out)
{
    if (!m_unannounced.empty()) {
        out = m_unannounced.front();
        m_unannounced.pop_front();
        return true;
    }
    if (!m_pShared)
        return false;
    std::lock_guard<std::mutex> lock(m_pShared->mtx);
    if (m_pShared->done.empty()) {
        uint64_t nCount = 0;
        ssize_t nIgnored = read(m_pShared->fd, &nCount, sizeof(nCount));
        (void)nIgnored; // drained: the descriptor is no longer readable
        return false;
    }
    out = m_pShared->done.front();
    m_pShared->done.pop_front();
    return true;
}
