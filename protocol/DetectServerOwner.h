#pragma once

#include <cstdint>
#include <string_view>

// Why a login attempt failed, as a value the owner can decide on; the text shown to the user says the same
// in words.
enum class ELoginFailure {
    Refused,      // wrong user name or password (ret 18)
    ClockRefused, // the server refused the clock with every divisor (ret 29)
    ServerError,  // any other ret, a malformed answer, or a redirect chain that did not end
    Timeout,      // no answer within LOGIN_TIMEOUT_SEC
    NetworkError, // the request could not be sent
};

struct CLoginFailure {
    ELoginFailure eKind = ELoginFailure::ServerError;
    int nRet = 0; // the server's return code; 0 when the server did not answer with one
};

// What the server client needs of its owner, the login window. The client calls these from its receive
// handler; OnLoginOk does not return until the logged-in period is over, so every later datagram is handled
// by a receive call nested inside it.
class IDetectServerOwner {
public:
    virtual ~IDetectServerOwner() = default;

    // Set to 1 by the client just before it reports an error response, so the status line is drawn red.
    int m_bStatusError = 0;

    // The login attempt failed; strUtf8Text says why (a string-table text, or "系统错误").
    virtual void ShowLoginError(std::string_view strUtf8Text) = 0;
    // Follows each ShowLoginError of the client: the same failure as a value.
    virtual void OnLoginFailed(const CLoginFailure& failure) = 0;
    // A server accepted the login. Returns when the current-warnings window has ended.
    virtual void OnLoginOk() = 0;
    // Nonzero when the owner can take a warning now.
    virtual int IsWarnDlgReady() = 0;
    // One warning: pszText is the warning's zero-terminated GBK text (valid only during the call, at most
    // 512 bytes), dwTime the server's time of the warning in seconds since 1970, dwId its id.
    virtual void OnReceiveWarn(const char* pszText, uint32_t dwTime, uint32_t dwId) = 0;
};
