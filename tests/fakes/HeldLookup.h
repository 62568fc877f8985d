#pragma once

#include "platform/NameResolver.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A name lookup that the test holds until Release: every name resolves to 127.0.0.1, but not before. It
// gives up after a few seconds, so that a client which waited for it on its own thread fails the test
// (TimedOut) instead of hanging it. Installed for the life of the object.
class CHeldLookup {
public:
    CHeldLookup() : m_pState(std::make_shared<CState>())
    {
        SetNameLookup([pState = m_pState](const std::string& strHost, in_addr& addr) {
            std::unique_lock<std::mutex> lock(pState->mtx);
            pState->asked.push_back(strHost);
            pState->changed.notify_all();
            if (!pState->changed.wait_for(lock, std::chrono::seconds(5), [&] { return pState->bReleased; }))
                pState->bTimedOut = true;
            inet_pton(AF_INET, "127.0.0.1", &addr);
            return 0;
        });
    }
    ~CHeldLookup()
    {
        Release();
        SetNameLookup({});
    }
    CHeldLookup(const CHeldLookup&) = delete;
    CHeldLookup& operator=(const CHeldLookup&) = delete;

    void Release()
    {
        std::lock_guard<std::mutex> lock(m_pState->mtx);
        m_pState->bReleased = true;
        m_pState->changed.notify_all();
    }
    // Waits (a bounded time) until nCount lookups have started; returns the names asked so far.
    std::vector<std::string> Asked(size_t nCount = 0)
    {
        std::unique_lock<std::mutex> lock(m_pState->mtx);
        m_pState->changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_pState->asked.size() >= nCount; });
        return m_pState->asked;
    }
    bool TimedOut()
    {
        std::lock_guard<std::mutex> lock(m_pState->mtx);
        return m_pState->bTimedOut;
    }

private:
    struct CState {
        std::mutex mtx;
        std::condition_variable changed;
        std::vector<std::string> asked;
        bool bReleased = false;
        bool bTimedOut = false;
    };
    std::shared_ptr<CState> m_pState;
};
