#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A child process with its stdin and stdout on pipes, for tests that need real processes. Every wait is
// bounded; a child still running when the object goes is killed.
class CChildProcess {
public:
    CChildProcess(const std::string& strExe, const std::vector<std::string>& args, const std::string& strCwd = "",
                  const std::vector<std::string>& env = {})
    {
        int inPipe[2], outPipe[2];
        if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // A test killed on its time-out must not leave its servers (buses, X servers) running.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(inPipe[0], 0);
            dup2(outPipe[1], 1);
            if (!strCwd.empty() && chdir(strCwd.c_str()) != 0)
                _exit(126);
            for (const std::string& strVar : env)
                putenv(const_cast<char*>(strVar.c_str()));
            std::vector<char*> argv{const_cast<char*>(strExe.c_str())};
            for (const std::string& strArg : args)
                argv.push_back(const_cast<char*>(strArg.c_str()));
            argv.push_back(nullptr);
            execv(strExe.c_str(), argv.data());
            _exit(127);
        }
        close(inPipe[0]);
        close(outPipe[1]);
        m_fdIn = inPipe[1];
        m_fdOut = outPipe[0];
    }
    ~CChildProcess()
    {
        CloseInput();
        if (m_fdOut >= 0)
            close(m_fdOut);
        if (m_pid > 0 && !m_bReaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    void Write(const std::string& strText)
    {
        if (m_fdIn >= 0 && write(m_fdIn, strText.data(), strText.size()) < 0)
            CloseInput();
    }
    void CloseInput()
    {
        if (m_fdIn >= 0) {
            close(m_fdIn);
            m_fdIn = -1;
        }
    }

    // Reads stdout until it holds strWanted or the time is up; returns everything read so far.
    std::string ReadUntil(const std::string& strWanted, int nTimeoutMs = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        while (m_strOut.find(strWanted) == std::string::npos) {
            int nLeft = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count());
            if (nLeft <= 0)
                break;
            pollfd pfd{m_fdOut, POLLIN, 0};
            if (poll(&pfd, 1, nLeft) <= 0)
                break;
            char szBuf[4096];
            ssize_t n = read(m_fdOut, szBuf, sizeof(szBuf));
            if (n <= 0)
                break;
            m_strOut.append(szBuf, static_cast<size_t>(n));
        }
        return m_strOut;
    }

    // Exit status, or -1 when the child did not end in time (or ended by a signal).
    int Wait(int nTimeoutMs = 10000)
    {
        for (int nWaited = 0; nWaited <= nTimeoutMs; nWaited += 10) {
            int nStatus = 0;
            pid_t r = waitpid(m_pid, &nStatus, WNOHANG);
            if (r == m_pid) {
                m_bReaped = true;
                return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_fdIn = -1;
    int m_fdOut = -1;
    bool m_bReaped = false;
    std::string m_strOut;
};
