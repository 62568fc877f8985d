#include "ui/qt/QtDesktopIdentity.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QSessionManager>
#include <QTranslator>

namespace {
void RefuseSessionRestart(QSessionManager& manager)
{
    manager.setRestartHint(QSessionManager::RestartNever);
}
} // namespace

void SetUpDesktopIdentity(QApplication& app)
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DESKTOP_FILE_NAME));

    auto* pTranslator = new QTranslator(&app);
    if (pTranslator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(pTranslator);
    else
        delete pTranslator;

    // Left alone, the toolkit answers with "restart if running"; either request may come alone, so both set
    // the hint.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, RefuseSessionRestart, Qt::DirectConnection);
    QObject::connect(&app, &QGuiApplication::saveStateRequest, &app, RefuseSessionRestart, Qt::DirectConnection);
}
