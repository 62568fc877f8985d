#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The windows of the program, numbered by their dialog resources.
enum class EWindow : int { About = 100, Login = 102, Wait = 132, Setting = 134, History = 139 };

// End codes of a modal run, and the ids of the OK and Cancel buttons.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr uint32_t RGB_BLACK = 0x000000;
constexpr uint32_t RGB_RED = 0xFF0000;
constexpr uint32_t RGB_BLUE = 0x0000EE;

// The tray icon's pictures: offline (131), online and first blink phase (141), second blink phase (135).
enum class ETrayIcon : int { Offline = 131, Online = 141, Alert = 135 };
enum class ETrayMouse { LeftDown, LeftDoubleClick, RightUp, Other };

class CWindowLogic;

// Everything window logic needs of the window system. The program implements it with Qt widgets; tests
// implement it with a recording fake. Texts are UTF-8. Controls are addressed by the window and the
// control id of the window's layout. Calls for a window that is not running are ignored (and reads give
// empty values), as calls on a destroyed window would be.
class IWindowSystem {
public:
    virtual ~IWindowSystem() = default;

    // Creates the window of logic.Window(), calls OnInitDialog, shows the window (unless the logic hid it),
    // and dispatches every event of the program until EndModal is called for that window; then calls
    // OnDestroy and destroys the window. Runs nest: timers, datagrams and tray events keep arriving inside.
    // Returns the code given to EndModal.
    virtual int RunModal(CWindowLogic& logic) = 0;
    virtual void EndModal(EWindow w, int nResult) = 0;
    // Queues a close request; it is handled (OnClose of the window's logic) after the current handler has
    // returned. False when the window is not running.
    virtual bool PostClose(EWindow w) = 0;

    // Showing also restores and raises the window. It takes the keyboard when the program is the active
    // one or the user asked for it from the tray icon, its menu or the notification; a window that pops up
    // while the user works in another program comes on top without taking the keyboard from it.
    virtual void ShowWindow(EWindow w, bool bShow) = 0;
    // True for a shown window, also when it is minimised: minimising does not hide a window.
    virtual bool IsWindowVisible(EWindow w) = 0;
    // Minimises a window to its taskbar entry; it stays visible in the sense of IsWindowVisible.
    virtual void MinimizeWindow(EWindow w) = 0;
    virtual bool IsWindowMinimized(EWindow w) = 0;
    // The window is the active window of the desktop (it has the keyboard focus).
    virtual bool IsWindowActive(EWindow w) = 0;
    // Asks for the window to be centred on its screen. Where the compositor places windows itself (Wayland),
    // this does nothing.
    virtual void CenterWindow(EWindow w) = 0;

    // Timers by id, per window; starting a running id restarts it with the new period; stopping one that is
    // not running does nothing. Events arrive as OnTimer of the window's logic.
    virtual void SetTimer(EWindow w, int nId, int nMs) = 0;
    virtual void KillTimer(EWindow w, int nId) = 0;

    // A label redraws at once when its text changes.
    virtual void SetControlText(EWindow w, int nCtrl, std::string_view strUtf8) = 0;
    virtual std::string GetControlText(EWindow w, int nCtrl) = 0;
    virtual void EnableControl(EWindow w, int nCtrl, bool bEnable) = 0;
    virtual void ShowControl(EWindow w, int nCtrl, bool bShow) = 0;
    // The text colour the control is drawn in from its next redraw on; the call itself redraws nothing, so a
    // line drawn red stays red on screen until something redraws it.
    virtual void SetControlColor(EWindow w, int nCtrl, uint32_t dwRgb) = 0;
    virtual void SetFocus(EWindow w, int nCtrl) = 0;
    virtual void SetCheck(EWindow w, int nCtrl, int nState) = 0; // 0 unchecked, 1 checked, 2 indeterminate
    virtual int GetCheck(EWindow w, int nCtrl) = 0;

    // List controls: plain text items, single selection.
    virtual void InsertListItem(EWindow w, int nCtrl, int nIndex, std::string_view strUtf8) = 0;
    virtual void SetListItemText(EWindow w, int nCtrl, int nIndex, std::string_view strUtf8) = 0;
    virtual int GetSelectedListItem(EWindow w, int nCtrl) = 0; // -1 when nothing is selected

    // The one tray icon of the program; mouse events on it arrive as OnTrayNotify of the login window. The
    // desktop may have no tray, or gain or lose one while the program runs (a panel restarts): each change
    // arrives as OnTrayAvailable of the login window, and the icon follows by itself.
    virtual bool HasSystemTray() = 0;
    virtual void TrayAdd(ETrayIcon icon, std::string_view strTipUtf8) = 0;
    virtual void TrayModify(ETrayIcon icon, std::string_view strTipUtf8) = 0;
    virtual void TrayDelete() = 0;
    // Shows a popup menu at the cursor and blocks until the user chooses (the item's command) or dismisses
    // it (0). An item {0, ""} is a separator line.
    virtual int TrackPopupMenu(const std::vector<std::pair<int, std::string>>& items) = 0;

    // A desktop notification of the program (critical urgency, the program's icon, a default action), shown
    // by the desktop's notification service; the body is plain text. While one of ours is still shown it is
    // replaced rather than joined by another. The user's default action on it arrives as OnNotifyActivated of
    // the login window; OnNotifyClosed follows when it is no longer shown (closed by the user or the desktop,
    // or never shown because there is no notification service). Returns at once.
    virtual void DesktopNotify(std::string_view strSummaryUtf8, std::string_view strBodyUtf8) = 0;
    // Takes the program's notification off the screen once the user has what it announced in front of him (the
    // current-warnings window came up), so that it neither lingers nor counts the next warning into its burst.
    // Also one whose request is still on its way. OnNotifyClosed does not follow for it: the caller knows.
    // Nothing happens when none is shown.
    virtual void CloseDesktopNotify() = 0;

    // Calls onReadable on the one thread whenever the descriptor has data to read, also inside nested modal
    // runs, until UnwatchSocket. One callback per descriptor.
    virtual void WatchSocket(int fd, std::function<void()> onReadable) = 0;
    virtual void UnwatchSocket(int fd) = 0;

    // The program is asked to end (SIGTERM, SIGINT): ends the modal runs of every window but the login and the
    // current-warnings window, and any open message box or popup menu, as if the user had cancelled them.
    // From then on such runs, boxes and menus end at once. The two main windows end through their own exit
    // path, which the caller starts.
    virtual void EndSecondaryRuns() = 0;

    // Starts the alert sound and returns at once; a sound still playing is replaced. Without an audio
    // device nothing happens.
    virtual void PlayAlertSound() = 0;
};
