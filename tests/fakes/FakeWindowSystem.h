#pragma once

#include "ui/DialogTemplates.h"
#include "ui/WindowLogic.h"

#include <algorithm>
#include <deque>
#include <poll.h>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A window system that records what window logic does to it and lets a test drive events by hand: fire a
// timer, click a control, deliver posted close requests, act inside a nested modal run. Nothing waits.
//
// A modal run cannot block in a test, so RunModal calls OnInitDialog, shows the window, then runs the
// script the test registered for that window with OnModal (the events "inside" the nested run), then
// delivers posted close requests until the window has ended. A run whose window is still open after that
// returns -1 and counts in AbandonedRuns().
class CFakeWindowSystem : public IWindowSystem {
public:
    struct CControl {
        std::string strText;
        bool bShown = true;
        bool bEnabled = true;
        uint32_t dwColor = RGB_BLACK;      // the colour of the next redraw
        uint32_t dwDrawnColor = RGB_BLACK; // the colour the text was last drawn in (a text change redraws)
        int nCheck = 0;
        std::vector<std::string> items;
    };
    struct CWindow {
        CWindowLogic* pLogic = nullptr; // set while the window runs
        bool bVisible = false;
        bool bMinimized = false;
        bool bEnded = false;
        int nResult = 0;
        int nFocus = 0;
        int nSelected = -1;
        std::map<int, CControl> controls;
    };

    // --- driving ---
    void OnModal(EWindow w, std::function<void()> script) { m_scripts[w] = std::move(script); }
    void Fire(int nTimer, EWindow w = EWindow::Login)
    {
        if (IsTimerRunning(nTimer, w) && Win(w).pLogic)
            Win(w).pLogic->OnTimer(nTimer);
    }
    void Click(EWindow w, int nCtrl)
    {
        if (Win(w).pLogic)
            Win(w).pLogic->OnCommand(nCtrl);
    }
    // The user clicks item nIndex of a list (-1: empty space, which leaves the selection empty).
    void ClickListItem(EWindow w, int nCtrl, int nIndex)
    {
        Win(w).nSelected = nIndex;
        if (Win(w).pLogic)
            Win(w).pLogic->OnListClick(nCtrl);
    }
    // The user moves the selection with the keyboard: no notification.
    void SelectListItem(EWindow w, int nIndex) { Win(w).nSelected = nIndex; }
    void Type(EWindow w, int nCtrl, const std::string& strText)
    {
        Win(w).controls[nCtrl].strText = strText;
        if (Win(w).pLogic)
            Win(w).pLogic->OnEditChange(nCtrl);
    }
    void SetUserCheck(EWindow w, int nCtrl, int nState) { Win(w).controls[nCtrl].nCheck = nState; }
    void Tray(ETrayMouse mouse, int nIconId = 131)
    {
        if (Win(EWindow::Login).pLogic)
            Win(EWindow::Login).pLogic->OnTrayNotify(nIconId, mouse);
    }
    // The user takes the default action of the desktop notification; the desktop closes it.
    void NotifyActivate()
    {
        if (Win(EWindow::Login).pLogic)
            Win(EWindow::Login).pLogic->OnNotifyActivated();
    }
    void NotifyClose()
    {
        if (Win(EWindow::Login).pLogic)
            Win(EWindow::Login).pLogic->OnNotifyClosed();
    }
    void UserClose(EWindow w)
    {
        if (Win(w).pLogic)
            Win(w).pLogic->OnClose();
    }
    void UserMinimize(EWindow w)
    {
        if (!Win(w).pLogic)
            return;
        Win(w).bMinimized = true;
        m_events.push_back("minimize " + Id(w));
        Win(w).pLogic->OnMinimize();
    }
    // The user focuses the window (the desktop makes it the active one).
    void Activate(EWindow w)
    {
        if (!Win(w).pLogic)
            return;
        m_active = w;
        Win(w).pLogic->OnActivate();
    }
    // Another program takes the focus.
    void Deactivate() { m_active.reset(); }
    // A right click on the window's background.
    void UserContextMenu(EWindow w)
    {
        if (Win(w).pLogic)
            Win(w).pLogic->OnContextMenu();
    }
    // The desktop's tray appears or goes away while the program runs.
    void ChangeTray(bool bHas)
    {
        m_bHasTray = bHas;
        if (Win(EWindow::Login).pLogic)
            Win(EWindow::Login).pLogic->OnTrayAvailable(bHas);
    }
    // Delivers queued close requests, oldest first, including those posted while delivering.
    void DispatchPosted()
    {
        while (!m_posted.empty()) {
            EWindow w = m_posted.front();
            m_posted.pop_front();
            if (Win(w).pLogic && !Win(w).bEnded)
                Win(w).pLogic->OnClose();
        }
    }
    // Waits up to nTimeoutMs for data on a watched socket and delivers one readiness callback; false when
    // nothing arrived in time. A hang-up or an error counts as readiness, as it does for Qt's read notifiers:
    // the reader learns of it from its next read.
    bool PumpSocket(int nTimeoutMs = 1000)
    {
        if (m_sockets.empty())
            return false;
        std::vector<pollfd> fds;
        for (const auto& [fd, fn] : m_sockets)
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), nTimeoutMs) <= 0)
            return false;
        for (const pollfd& p : fds) {
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                auto fn = m_sockets[p.fd];
                fn();
                return true;
            }
        }
        return false;
    }
    size_t WatchedSockets() const { return m_sockets.size(); }
    std::vector<int> WatchedFds() const
    {
        std::vector<int> fds;
        for (const auto& entry : m_sockets)
            fds.push_back(entry.first);
        return fds;
    }
    void ChooseMenu(int nCommand) { m_nMenuChoice = nCommand; }
    // Events while the next popup menu is open (before the choice of ChooseMenu is made).
    void OnMenu(std::function<void()> script) { m_menuScript = std::move(script); }
    void SetHasTray(bool bHas) { m_bHasTray = bHas; }

    // --- reading ---
    const std::string& Text(EWindow w, int nCtrl) { return Win(w).controls[nCtrl].strText; }
    const std::string& Text(int nCtrl) { return Text(EWindow::Login, nCtrl); }
    bool IsShown(EWindow w, int nCtrl) { return Win(w).controls[nCtrl].bShown; }
    bool IsEnabled(EWindow w, int nCtrl) { return Win(w).controls[nCtrl].bEnabled; }
    bool IsEnabled(int nCtrl) { return IsEnabled(EWindow::Login, nCtrl); }
    uint32_t Color(EWindow w, int nCtrl) { return Win(w).controls[nCtrl].dwColor; }
    uint32_t DrawnColor(EWindow w, int nCtrl) { return Win(w).controls[nCtrl].dwDrawnColor; }
    bool IsMinimized(EWindow w) { return Win(w).bMinimized; }
    int MenuCount() const { return m_nMenus; }
    int Check(EWindow w, int nCtrl) { return Win(w).controls[nCtrl].nCheck; }
    const std::vector<std::string>& Items(EWindow w, int nCtrl) { return Win(w).controls[nCtrl].items; }
    int Focus(EWindow w) { return Win(w).nFocus; }
    bool IsRunning(EWindow w) { return Win(w).pLogic != nullptr; }
    bool IsVisible(EWindow w) { return Win(w).bVisible; }
    int TimerPeriod(int nTimer, EWindow w = EWindow::Login)
    {
        auto it = m_timers.find({w, nTimer});
        return it == m_timers.end() ? 0 : it->second;
    }
    bool IsTimerRunning(int nTimer, EWindow w = EWindow::Login) { return TimerPeriod(nTimer, w) != 0; }
    // How often the timer was started (or restarted, which begins its period anew).
    int TimerStarts(int nTimer, EWindow w = EWindow::Login) { return m_timerStarts[{w, nTimer}]; }
    bool TrayShown() const { return m_bTrayShown; }
    ETrayIcon TrayIcon() const { return m_trayIcon; }
    const std::string& TrayTip() const { return m_strTrayTip; }
    int SoundCount() const { return m_nSounds; }
    size_t PostedCount() const { return m_posted.size(); }
    int AbandonedRuns() const { return m_nAbandoned; }
    const std::vector<std::pair<int, std::string>>& LastMenu() const { return m_lastMenu; }
    // Every desktop notification asked for: summary and body.
    const std::vector<std::pair<std::string, std::string>>& Notifications() const { return m_notifications; }
    // Every call that changes what the user sees, in order, e.g. "show 132", "post 102", "end 132 2".
    const std::vector<std::string>& Events() const { return m_events; }

    // --- IWindowSystem ---
    int RunModal(CWindowLogic& logic) override
    {
        EWindow w = logic.Window();
        if (m_bEnding && IsSecondary(w)) {
            m_events.push_back("not run " + Id(w));
            return IDCANCEL;
        }
        CWindow& win = Win(w);
        win = CWindow{};
        for (const CCtrlTemplate& c : GetDialogTemplate(w).controls)
            if (c.nId != IDC_STATIC) {
                CControl& ctrl = win.controls[c.nId];
                ctrl.strText = c.pszText;
                ctrl.bShown = (c.nFlags & CTRL_HIDDEN) == 0;
                ctrl.bEnabled = (c.nFlags & CTRL_DISABLED) == 0;
            }
        win.pLogic = &logic;
        m_events.push_back("run " + Id(w));
        logic.OnInitDialog();
        Win(w).bVisible = true;
        auto it = m_scripts.find(w);
        if (it != m_scripts.end()) {
            auto script = std::move(it->second);
            m_scripts.erase(it);
            script();
        }
        if (!Win(w).bEnded)
            DispatchPosted();
        int nResult = Win(w).bEnded ? Win(w).nResult : -1;
        if (!Win(w).bEnded)
            ++m_nAbandoned;
        logic.OnDestroy();
        Win(w).pLogic = nullptr;
        Win(w).bVisible = false;
        for (auto t = m_timers.begin(); t != m_timers.end();)
            t = t->first.first == w ? m_timers.erase(t) : std::next(t);
        m_events.push_back("destroyed " + Id(w));
        return nResult;
    }
    void EndModal(EWindow w, int nResult) override
    {
        if (!Win(w).pLogic || Win(w).bEnded)
            return;
        Win(w).bEnded = true;
        Win(w).nResult = nResult;
        m_events.push_back("end " + Id(w) + " " + std::to_string(nResult));
    }
    bool PostClose(EWindow w) override
    {
        if (!Win(w).pLogic)
            return false;
        m_posted.push_back(w);
        m_events.push_back("post " + Id(w));
        return true;
    }
    void ShowWindow(EWindow w, bool bShow) override
    {
        if (!Win(w).pLogic)
            return;
        Win(w).bVisible = bShow;
        if (bShow)
            Win(w).bMinimized = false;
        else if (m_active == w)
            m_active.reset();
        m_events.push_back((bShow ? "show " : "hide ") + Id(w));
    }
    bool IsWindowActive(EWindow w) override { return Win(w).pLogic && m_active == w; }
    bool IsWindowVisible(EWindow w) override { return Win(w).pLogic && Win(w).bVisible; }
    void MinimizeWindow(EWindow w) override
    {
        if (!Win(w).pLogic)
            return;
        Win(w).bVisible = true;
        Win(w).bMinimized = true;
        m_events.push_back("minimize " + Id(w));
    }
    bool IsWindowMinimized(EWindow w) override { return Win(w).pLogic && Win(w).bMinimized; }
    void CenterWindow(EWindow w) override { m_events.push_back("center " + Id(w)); }
    void SetTimer(EWindow w, int nId, int nMs) override
    {
        m_timers[{w, nId}] = nMs;
        ++m_timerStarts[{w, nId}];
    }
    void KillTimer(EWindow w, int nId) override { m_timers.erase({w, nId}); }
    void SetControlText(EWindow w, int nCtrl, std::string_view strUtf8) override
    {
        CControl& ctrl = Win(w).controls[nCtrl];
        ctrl.strText = std::string(strUtf8);
        ctrl.dwDrawnColor = ctrl.dwColor;
    }
    std::string GetControlText(EWindow w, int nCtrl) override { return Win(w).controls[nCtrl].strText; }
    void EnableControl(EWindow w, int nCtrl, bool bEnable) override { Win(w).controls[nCtrl].bEnabled = bEnable; }
    void ShowControl(EWindow w, int nCtrl, bool bShow) override { Win(w).controls[nCtrl].bShown = bShow; }
    void SetControlColor(EWindow w, int nCtrl, uint32_t dwRgb) override { Win(w).controls[nCtrl].dwColor = dwRgb; }
    void SetFocus(EWindow w, int nCtrl) override { Win(w).nFocus = nCtrl; }
    void SetCheck(EWindow w, int nCtrl, int nState) override { Win(w).controls[nCtrl].nCheck = nState; }
    int GetCheck(EWindow w, int nCtrl) override { return Win(w).controls[nCtrl].nCheck; }
    void InsertListItem(EWindow w, int nCtrl, int nIndex, std::string_view strUtf8) override
    {
        auto& items = Win(w).controls[nCtrl].items;
        size_t nAt = nIndex < 0 ? 0 : std::min(items.size(), static_cast<size_t>(nIndex));
        items.insert(items.begin() + static_cast<long>(nAt), std::string(strUtf8));
    }
    void SetListItemText(EWindow w, int nCtrl, int nIndex, std::string_view strUtf8) override
    {
        auto& items = Win(w).controls[nCtrl].items;
        if (nIndex >= 0 && static_cast<size_t>(nIndex) < items.size())
            items[static_cast<size_t>(nIndex)] = std::string(strUtf8);
    }
    int GetSelectedListItem(EWindow w, int /*nCtrl*/) override { return Win(w).nSelected; }
    bool HasSystemTray() override { return m_bHasTray; }
    void TrayAdd(ETrayIcon icon, std::string_view strTip) override
    {
        m_bTrayShown = true;
        TrayModify(icon, strTip);
    }
    void TrayModify(ETrayIcon icon, std::string_view strTip) override
    {
        m_trayIcon = icon;
        m_strTrayTip = std::string(strTip);
        m_events.push_back("tray " + std::to_string(static_cast<int>(icon)));
    }
    void TrayDelete() override
    {
        m_bTrayShown = false;
        m_events.push_back("tray deleted");
    }
    int TrackPopupMenu(const std::vector<std::pair<int, std::string>>& items) override
    {
        if (m_bEnding)
            return 0;
        m_lastMenu = items;
        ++m_nMenus;
        if (m_menuScript) {
            auto script = std::move(m_menuScript);
            m_menuScript = nullptr;
            script();
        }
        // Only an item of this menu can be chosen, and never a separator ({0, ""}).
        bool bOffered = std::any_of(items.begin(), items.end(), [this](const auto& item) {
            return item.first == m_nMenuChoice && !item.second.empty();
        });
        int nChoice = m_bEnding || !bOffered ? 0 : m_nMenuChoice;
        m_nMenuChoice = 0;
        return nChoice;
    }
    void DesktopNotify(std::string_view strSummary, std::string_view strBody) override
    {
        m_notifications.emplace_back(std::string(strSummary), std::string(strBody));
    }
    void CloseDesktopNotify() override { m_events.push_back("notify closed"); }
    void EndSecondaryRuns() override
    {
        m_bEnding = true;
        m_events.push_back("end secondary runs");
        for (auto& [w, win] : m_windows)
            if (IsSecondary(w))
                EndModal(w, IDCANCEL);
    }
    void WatchSocket(int fd, std::function<void()> onReadable) override { m_sockets[fd] = std::move(onReadable); }
    void UnwatchSocket(int fd) override { m_sockets.erase(fd); }
    void PlayAlertSound() override { ++m_nSounds; }

private:
    CWindow& Win(EWindow w) { return m_windows[w]; }
    static bool IsSecondary(EWindow w) { return w != EWindow::Login && w != EWindow::Wait; }
    static std::string Id(EWindow w) { return std::to_string(static_cast<int>(w)); }

    std::map<EWindow, CWindow> m_windows;
    std::map<EWindow, std::function<void()>> m_scripts;
    std::map<int, std::function<void()>> m_sockets;
    std::optional<EWindow> m_active; // the desktop's active window, when it is one of ours
    std::map<std::pair<EWindow, int>, int> m_timers;
    std::map<std::pair<EWindow, int>, int> m_timerStarts;
    std::deque<EWindow> m_posted;
    std::vector<std::string> m_events;
    std::vector<std::pair<int, std::string>> m_lastMenu;
    std::vector<std::pair<std::string, std::string>> m_notifications;
    bool m_bHasTray = true;
    bool m_bTrayShown = false;
    ETrayIcon m_trayIcon = ETrayIcon::Offline;
    std::string m_strTrayTip;
    int m_nSounds = 0;
    int m_nMenuChoice = 0;
    int m_nMenus = 0;
    int m_nAbandoned = 0;
    std::function<void()> m_menuScript;
    bool m_bEnding = false;
};
