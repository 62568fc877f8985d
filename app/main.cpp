#include "app/AppMessageBox.h"
#include "app/vornNotify.h"
#include "ui/qt/QtWindowSystem.h"
#include "ui/qt/QuitSignals.h"
#include "ui/vornNotifyDlg.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The program lives in the tray with every window hidden: that must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.png")));
    CQtWindowSystem ws;
    SetMessageBoxHandler([&ws](std::string_view strText) { ws.ShowMessageBox(strText); });
    theApp.InitInstance([&ws] {
        CvornNotifyDlg dlg(ws);
        InstallQuitSignalHandler([&dlg] { dlg.OnQuitRequest(); });
        dlg.DoModal();
    });
    SetMessageBoxHandler({});
    return 0;
}
