#include "ui/qt/QtDesktopNotifier.h"

#include "log/WriteLog.h"
#include "res/StringTable.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
constexpr uchar URGENCY_CRITICAL = 2;
// A desktop that does not answer within this time is taken as absent; the next warning tries again.
constexpr int CALL_TIMEOUT_MS = 10000;

// The program's icon as the "image-data" hint (iiibiiay: width, height, row stride, alpha, bits per
// sample, channels, RGBA bytes): the program installs no icon theme entry that app_icon could name.
QVariant IconHint()
{
    static const QImage image = QImage(QStringLiteral(":/icons/app.png")).convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument arg;
    arg.beginStructure();
    arg << image.width() << image.height() << static_cast<int>(image.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(image.constBits()), static_cast<qsizetype>(image.sizeInBytes()));
    arg.endStructure();
    return QVariant::fromValue(arg);
}
} // namespace

CQtDesktopNotifier::CQtDesktopNotifier(const QDBusConnection& bus, std::function<void()> onActivated,
                                       std::function<void()> onClosed)
    : m_bus(bus), m_onActivated(std::move(onActivated)), m_onClosed(std::move(onClosed))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(OnNotificationClosed(uint, uint)));
}

QString CQtDesktopNotifier::EscapeBody(const QString& strPlain)
{
    QString strOut;
    strOut.reserve(strPlain.size());
    for (QChar ch : strPlain) {
        if (ch == u'&')
            strOut += QStringLiteral("&amp;");
        else if (ch == u'<')
            strOut += QStringLiteral("&lt;");
        else if (ch == u'>')
            strOut += QStringLiteral("&gt;");
        else
            strOut += ch;
    }
    return strOut;
}

void CQtDesktopNotifier::Notify(const QString& strSummary, const QString& strBody)
{
    m_strSummary = strSummary;
    m_strBody = strBody;
    if (m_bInFlight) {
        m_bPending = true;
        return;
    }
    Send();
}

void CQtDesktopNotifier::Send()
{
    if (!m_bus.isConnected()) {
        ReportFailure(QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(URGENCY_CRITICAL));
    hints.insert(QStringLiteral("image-data"), IconHint());
    call << QStringLiteral("vornNotify") << m_dwShownId << QString() << m_strSummary << EscapeBody(m_strBody)
         << QStringList{kDefaultAction, QString::fromUtf8(IDS_NOTIFY_ACTION)} << hints << -1;
    m_bInFlight = true;
    auto* pWatcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, CALL_TIMEOUT_MS), this);
    connect(pWatcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* p) { OnReply(p); });
}

void CQtDesktopNotifier::OnReply(QDBusPendingCallWatcher* pWatcher)
{
    pWatcher->deleteLater();
    m_bInFlight = false;
    QDBusPendingReply<uint> reply = *pWatcher;
    if (reply.isError()) {
        m_dwShownId = 0;
        m_bPending = false;
        ReportFailure(reply.error().name() + QStringLiteral(": ") + reply.error().message());
        return;
    }
    m_dwShownId = reply.value();
    if (m_bPending) {
        m_bPending = false;
        Send();
    }
}

void CQtDesktopNotifier::ReportFailure(const QString& strWhy)
{
    if (!m_bFailureLogged) {
        m_bFailureLogged = true;
        WriteLog(__FILE__, __LINE__, LOG_WARN, "desktop notification not shown: %s", strWhy.toUtf8().constData());
    }
    QMetaObject::invokeMethod(
        this, [this] { m_onClosed(); }, Qt::QueuedConnection);
}

void CQtDesktopNotifier::OnActionInvoked(uint dwId, const QString& strAction)
{
    if (dwId != 0 && dwId == m_dwShownId && strAction == kDefaultAction)
        m_onActivated();
}

void CQtDesktopNotifier::OnNotificationClosed(uint dwId, uint /*dwReason*/)
{
    // While a call is on its way it replaces this notification or, if the close came first, shows a new
    // one that still counts the whole burst: only a close with nothing on its way ends the burst.
    if (dwId == 0 || dwId != m_dwShownId || m_bInFlight)
        return;
    m_dwShownId = 0;
    m_onClosed();
}
