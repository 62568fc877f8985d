#include "app/AppMessageBox.h"
#include "app/vornNotify.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    SetMessageBoxHandler([](std::string_view strText) {
        QMessageBox::warning(nullptr, QApplication::applicationName(),
                             QString::fromUtf8(strText.data(), static_cast<qsizetype>(strText.size())));
    });
    theApp.InitInstance([] {
        QDialog dialog;
        dialog.setWindowTitle(QString::fromUtf8("Orvane监控系统告警客户端-登录"));
        auto* pLayout = new QVBoxLayout(&dialog);
        pLayout->addWidget(new QLabel(QString::fromUtf8("vornNotify"), &dialog));
        dialog.exec();
    });
    return 0;
}
