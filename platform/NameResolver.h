#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>

// A host-name lookup as the resolver runs it: on a thread of its own, blocking for as long as the name
// service takes. Returns 0 with the first IPv4 address, or a getaddrinfo error code (EAI_*).
using NameLookupFn = std::function<int(const std::string& strHost, in_addr& addr)>;

// getaddrinfo for IPv4, first address.
int LookupIpv4(const std::string& strHost, in_addr& addr);

// The lookup that later CNameResolver::Start calls use: LookupIpv4 unless a test installs another (it must
// be safe to call from another thread). An empty function puts LookupIpv4 back. One-thread use.
void SetNameLookup(NameLookupFn fnLookup);

// Looks host names up without blocking the one thread, which only starts a lookup and later takes its
// result. A lookup runs on a thread of its own; when it ends, its result is queued and GetFd() becomes
// readable, so the thread's event loop can watch the descriptor like a socket. Lookups of one host name
// share the lookup that is running for it, also across resolvers, so a name service that hangs holds one
// thread per name. Destroying the resolver never waits for a lookup: one still running finishes on its own
// and its result is dropped.
class CNameResolver {
public:
    struct CResult {
        uint64_t nTicket = 0; // as Start returned it
        int nError = 0;       // 0 or an EAI_* code
        in_addr addr{};
    };

    CNameResolver();
    ~CNameResolver();
    CNameResolver(const CNameResolver&) = delete;
    CNameResolver& operator=(const CNameResolver&) = delete;

    // Readable while a result of a running lookup waits; -1 when the descriptor could not be made (no
    // descriptor left). Each call that finds none tries again, and a caller that watches the descriptor
    // asks again before it relies on one; until a call gives one, lookups do not run (see Start).
    int GetFd();
    // Starts looking strHost up; returns the lookup's ticket, never 0. Without a descriptor (GetFd gave -1,
    // or none can be made now) nothing would announce the result: it fails with EAI_SYSTEM at once,
    // HasUnannouncedResult() is then true and the caller takes it without waiting for the descriptor.
    uint64_t Start(const std::string& strHost);
    // True while a result waits that the descriptor does not announce.
    bool HasUnannouncedResult() const;
    // Takes the oldest finished lookup; false when none waits.
    bool TakeResult(CResult& out);

private:
    struct CShared;
    // Made at first use, not with the object: a server client made while no descriptor can be had still
    // gets a resolver once there is one. nullptr while the descriptor cannot be made.
    CShared* Shared();
    std::shared_ptr<CShared> m_pShared;
    std::deque<CResult> m_unannounced;
    bool m_bFdRefused = false; // the last GetFd() gave -1
    uint64_t m_nLastTicket = 0;
};
