#pragma once

#include "ui/WindowSystem.h"

// Base of every window's logic: the window it drives, the window system it drives it through, and the
// handlers the window system calls. Handlers run on the one thread, one at a time, except where a handler
// itself enters a nested modal run.
class CWindowLogic {
public:
    CWindowLogic(IWindowSystem& ws, EWindow window) : m_ws(ws), m_window(window) {}
    virtual ~CWindowLogic() = default;
    CWindowLogic(const CWindowLogic&) = delete;
    CWindowLogic& operator=(const CWindowLogic&) = delete;

    EWindow Window() const { return m_window; }
    int DoModal() { return m_ws.RunModal(*this); }

    // The window exists but is not shown yet.
    virtual void OnInitDialog() {}
    // A button or check box was clicked (also Enter: on the focused push button, else on the default one);
    // nId is its control id. Also commands of popup menus. The default ends the run for the OK and Cancel
    // buttons.
    virtual void OnCommand(int nId)
    {
        if (nId == IDOK || nId == IDCANCEL)
            m_ws.EndModal(m_window, nId);
    }
    // The user changed the text of edit control nCtrl; the program's own changes send nothing.
    virtual void OnEditChange(int /*nCtrl*/) {}
    // A mouse click in list control nCtrl; moving the selection with the keyboard sends nothing.
    virtual void OnListClick(int /*nCtrl*/) {}
    // The close box, or a posted close request. The default ends the run with IDCANCEL.
    virtual void OnClose() { m_ws.EndModal(m_window, IDCANCEL); }
    // The Escape key. The default ends the run with IDCANCEL (without OnClose).
    virtual void OnEscape() { m_ws.EndModal(m_window, IDCANCEL); }
    // The window is minimised by the user.
    virtual void OnMinimize() {}
    // The window became the active window: the user focused it, or it was shown and the desktop activated it.
    virtual void OnActivate() {}
    // The window is destroyed at the end of its modal run, however the run ended.
    virtual void OnDestroy() {}
    virtual void OnTimer(int /*nId*/) {}
    // A mouse event on the tray icon (login window only).
    virtual void OnTrayNotify(int /*nIconId*/, ETrayMouse /*mouse*/) {}
    // The desktop's tray appeared or went away (login window only).
    virtual void OnTrayAvailable(bool /*bHasTray*/) {}
    // The user asked for the window's context menu (right click on the window's background, or the menu key).
    virtual void OnContextMenu() {}
    // The user took the default action of the program's desktop notification (login window only).
    virtual void OnNotifyActivated() {}
    // The program's desktop notification is no longer shown (login window only).
    virtual void OnNotifyClosed() {}

protected:
    IWindowSystem& m_ws;
    const EWindow m_window;
};
