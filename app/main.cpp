#include "app/AppId.h"
#include "app/AppMessageBox.h"
#include "app/CommandLine.h"
#include "app/SupervisedStart.h"
#include "app/ProgramVersion.h"
#include "app/vornConfig.h"
#include "app/vornNotify.h"
#include "ui/AlertSound.h"
#include "ui/qt/QtDesktopIdentity.h"
#include "ui/qt/QtSystemEvents.h"
#include "ui/qt/QtWindowSystem.h"
#include "ui/qt/QuitSignals.h"
#include "ui/vornNotifyDlg.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    // Before QApplication, which needs a display, and before the single-instance lock.
    int nStatus = HandleCommandLine(argc, argv, stdout, stderr);
    if (nStatus >= 0)
        return nStatus;
    // Before any toolkit object, and with the toolkit's options still in argv, which the supervisor passes on.
    nStatus = StartSupervised(argc, argv, theConfig.m_bRestartOnCrash != 0);
    if (nStatus >= 0)
        return nStatus;
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QString::fromLatin1(PROGRAM_VERSION));
    SetUpDesktopIdentity(app);
    // The program lives in the tray with every window hidden: that must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.png")));
    {
        CQtWindowSystem ws;
        // Only an installed copy has its icon in the icon theme; a portable one sends the picture.
        const QString strAppId = QString::fromLatin1(APP_ID);
        ws.SetNotificationIdentity(strAppId, theConfig.m_runMode == ERunMode::Installed ? strAppId : QString());
        SetMessageBoxHandler([&ws](std::string_view strText) { ws.ShowMessageBox(strText); });
        theApp.InitInstance([&ws] {
            // Checked once the single-instance rule has let this copy run: a second copy says nothing.
            ws.SetAlertSoundFile(CheckAlertSound(theConfig.m_strAlertSound));
            CvornNotifyDlg dlg(ws);
            InstallQuitSignalHandler([&dlg] { dlg.OnQuitRequest(); });
            CQtSystemEvents systemEvents(ws, [&dlg](ESystemEvent event) { dlg.OnSystemEvent(event); });
            systemEvents.Start();
            dlg.DoModal();
        });
        SetMessageBoxHandler({});
    }
    // On the way out no event loop runs again: what Qt's own classes handed to one for deletion (a sound
    // effect ended while it played) goes now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
