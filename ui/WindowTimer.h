#pragma once

#include "ui/WindowSystem.h"

// One timer of a window, lent to a unit that does a job for the window. The timer stays the window's: its
// events arrive at the window's OnTimer, which hands them to the unit; the unit starts and stops it.
class CWindowTimer {
public:
    CWindowTimer(IWindowSystem& ws, EWindow window, int nId) : m_ws(ws), m_window(window), m_nId(nId) {}

    // Starting a running timer restarts it with the new period.
    void Start(int nMs) { m_ws.SetTimer(m_window, m_nId, nMs); }
    void Stop() { m_ws.KillTimer(m_window, m_nId); }

private:
    IWindowSystem& m_ws;
    EWindow m_window;
    int m_nId;
};
