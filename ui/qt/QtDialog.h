#pragma once

#include "ui/DialogTemplates.h"
#include "ui/WindowLogic.h"

#include <QHash>
#include <QPoint>
#include <QWidget>
#include <optional>

class QEventLoop;

// One window of the program, built from its template: controls placed in dialog units of the dialog font,
// named "ctl_<id>" so that tests find them. User events go to the window's logic.
//
// It is a plain top-level QWidget, not a QDialog run with exec(): hiding a QDialog ends its exec() loop,
// and the current-warnings window must stay in its modal run while it is hidden to the tray.
class CQtDialog : public QWidget {
public:
    CQtDialog(const CDialogTemplate& tmpl, CWindowLogic& logic, bool bTaskbarEntry);

    // Runs the nested event loop until EndRun; returns its code.
    int RunLoop();
    void EndRun(int nResult);
    bool IsEnded() const { return m_bEnded; }
    // Gives the window a taskbar entry of its own or takes it away, keeping it shown, minimised or hidden.
    void SetTaskbarEntry(bool bTaskbarEntry);

    QWidget* Control(int nId) const { return m_controls.value(nId, nullptr); }
    // Where a popup menu opened by the user event being handled belongs: below the clicked button, or at
    // the point of a right click. Empty outside such an event.
    const std::optional<QPoint>& MenuAnchor() const { return m_menuAnchor; }
    CWindowLogic& Logic() { return m_logic; }

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    QWidget* MakeControl(const CCtrlTemplate& c);
    void NameForScreenReaders(const CCtrlTemplate& c, QWidget* pCtrl, QWidget*& pCaption);
    void OpenContextMenu(const QPoint& anchor);
    // Below the control that has the focus, or the window's middle.
    QPoint KeyboardMenuAnchor() const;

    CWindowLogic& m_logic;
    QHash<int, QWidget*> m_controls;
    QEventLoop* m_pLoop = nullptr;
    std::optional<QPoint> m_menuAnchor;
    bool m_bEnded = false;
    int m_nDefaultId = 0; // the push button Enter clicks when the focus is not on a push button
    int m_nResult = IDCANCEL;
};
