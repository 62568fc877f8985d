#include "ui/qt/QtDesktopNotifier.h"

#include "log/WriteLog.h"
#include "res/StringTable.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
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
// sample, channels, RGBA bytes), for a copy whose icon is in no icon theme that app_icon could name.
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

CQtDesktopNotifier::CQtDesktopNotifier(const QDBusConnection& bus, const QString& strDesktopEntry,
                                       const QString& strThemeIcon, std::function<void()> onActivated,
                                       std::function<void()> onClosed)
    : m_bus(bus), m_strDesktopEntry(strDesktopEntry), m_strThemeIcon(strThemeIcon),
      m_onActivated(std::move(onActivated)), m_onClosed(std::move(onClosed))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(OnNotificationClosed(uint, uint)));
    // Another notification daemon may take over (a desktop restarts its own, a user swaps one on a tiling
    // desktop): what the old one could show says nothing about the new one.
    auto* pOwnerWatch = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(pOwnerWatch, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        if (m_markup != EMarkup::Asking)
            m_markup = EMarkup::Unknown;
    });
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
    m_bPending = true;
    SendPending();
}

void CQtDesktopNotifier::SendPending()
{
    if (!m_bPending || m_bInFlight || m_markup == EMarkup::Asking)
        return;
    if (!m_bus.isConnected()) {
        m_bPending = false;
        ReportFailure(QStringLiteral("no session bus"));
        return;
    }
    if (m_markup == EMarkup::Unknown) {
        AskCapabilities();
        return;
    }
    m_bPending = false;
    Send();
}

void CQtDesktopNotifier::AskCapabilities()
{
    m_markup = EMarkup::Asking;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* pWatcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, CALL_TIMEOUT_MS), this);
    connect(pWatcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* p) { OnCapabilities(p); });
}

void CQtDesktopNotifier::OnCapabilities(QDBusPendingCallWatcher* pWatcher)
{
    pWatcher->deleteLater();
    QDBusPendingReply<QStringList> reply = *pWatcher;
    if (reply.isError()) {
        // Asked again with the next notification: the desktop may only be starting.
        m_markup = EMarkup::Unknown;
        if (std::exchange(m_bPending, false))
            ReportFailure(reply.error().name() + QStringLiteral(": ") + reply.error().message());
        return;
    }
    m_markup = reply.value().contains(QStringLiteral("body-markup")) ? EMarkup::Escaped : EMarkup::Plain;
    SendPending();
}

void CQtDesktopNotifier::Send()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(URGENCY_CRITICAL));
    if (!m_strDesktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_strDesktopEntry);
    if (m_strThemeIcon.isEmpty())
        hints.insert(QStringLiteral("image-data"), IconHint());
    call << QStringLiteral("vornNotify") << m_dwShownId << m_strThemeIcon << m_strSummary
         << (m_markup == EMarkup::Escaped ? EscapeBody(m_strBody) : m_strBody)
         << QStringList{kDefaultAction, QString::fromUtf8(IDS_NOTIFY_ACTION)} << hints << -1;
    m_bInFlight = true;
    auto* pWatcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, CALL_TIMEOUT_MS), this);
    connect(pWatcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* p) { OnReply(p); });
}

void CQtDesktopNotifier::OnReply(QDBusPendingCallWatcher* pWatcher)
{
    pWatcher->deleteLater();
    m_bInFlight = false;
    bool bClosed = std::exchange(m_bCloseOnReply, false);
    QDBusPendingReply<uint> reply = *pWatcher;
    if (reply.isError()) {
        m_dwShownId = 0;
        m_bPending = false;
        if (!bClosed)
            ReportFailure(reply.error().name() + QStringLiteral(": ") + reply.error().message());
        return;
    }
    m_dwShownId = reply.value();
    if (bClosed) {
        CloseById(m_dwShownId);
        m_dwShownId = 0;
    }
    SendPending();
}

void CQtDesktopNotifier::Close()
{
    m_bPending = false;
    if (m_bInFlight) {
        m_bCloseOnReply = true;
    } else if (m_dwShownId != 0) {
        CloseById(m_dwShownId);
        m_dwShownId = 0;
    }
}

// Fire and forget: a notification that has gone meanwhile makes the service answer with an error, which
// changes nothing.
void CQtDesktopNotifier::CloseById(uint dwId)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << dwId;
    m_bus.asyncCall(call, CALL_TIMEOUT_MS);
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
