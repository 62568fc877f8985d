// Desktop notifications on the wire: the real Qt window system and login window, logged in to the test
// server on loopback, talking to a fake notification server of ours on a private session bus. Saves the
// recorded call of a notification and a picture drawn from its fields into the test's directory.
#include "app/vornConfig.h"
#include "gui/GuiSteps.h"
#include "platform/TextCodec.h"
#include "support/ConfigGuard.h"
#include "support/LogCapture.h"
#include "support/PrivateBus.h"
#include "tools/TestServer.h"
#include "ui/qt/QtDialog.h"
#include "ui/qt/QtWindowSystem.h"
#include "ui/vornNotifyDlg.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <filesystem>
#include <gtest/gtest.h>

namespace {
// Members are built in declaration order, so the private bus exists before the constructor body
// connects to it. The destructor body runs before any member is destroyed, so the connection is
// dropped while m_ws still holds it.
class NotifyWire : public ::testing::Test {
protected:
    NotifyWire()
    {
        // Qt shares connections by name, so each fixture takes a fresh name from the static
        // counter; reusing a name would hand back the connection of an earlier test.
        m_bus = QDBusConnection::connectToBus(QString::fromStdString(m_privateBus.Address()),
                                              QStringLiteral("notify-wire-%1").arg(++s_nConnections));
        // Configuration and history both go into this test's temporary directory; the destructor
        // unsets the variable again.
        setenv("XDG_CONFIG_HOME", (m_dir.Path() / "config").c_str(), 1);
        theConfig.m_strHistoryDir = m_dir.Str();
    }
    ~NotifyWire() override
    {
        QDBusConnection::disconnectFromBus(m_bus.name());
        unsetenv("XDG_CONFIG_HOME");
    }

    void StartFakeServer(std::vector<std::string> args = {})
    {
        // The fake server is started with the private bus's environment entry, so it joins the
        // same bus. Waiting for its "ready" line means later calls find it there.
        m_pFake = std::make_unique<CChildProcess>(VORN_FAKE_NOTIFY_SERVER, std::move(args), "",
                                                  std::vector<std::string>{m_privateBus.EnvEntry()});
        ASSERT_NE(m_pFake->ReadUntil("ready").find("ready"), std::string::npos);
    }
    // A call on the fake server's control object, over the same connection that carries the notifications:
    // the bus keeps one connection's messages in order, so every Notify sent before is recorded by then.
    QDBusMessage Control(const QString& strMethod, const QVariantList& args = {})
    {
        // The fake server holds the standard notifications name and also offers a separate control
        // interface at /control.
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/control"),
                                           QStringLiteral("org.vornnotify.FakeNotifications"), strMethod);
        call.setArguments(args);
        // Blocks for up to 5000 ms; an error or time-out fails the current test, but the reply is
        // still returned to the caller.
        QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << strMethod.toStdString();
        return reply;
    }
    QJsonArray Recorded()
    {
        // The first reply argument is JSON text listing every Notify call. A missing argument
        // gives an empty string, whose parse result yields an empty array.
        return QJsonDocument::fromJson(Control(QStringLiteral("Recorded")).arguments().value(0).toString().toUtf8())
            .array();
    }
    QList<uint> Ids(const QString& strMethod)
    {
        QDBusMessage reply = Control(strMethod);
        // An empty reply gives an empty list instead of casting an argument that is not there.
        return reply.arguments().isEmpty() ? QList<uint>{} : qdbus_cast<QList<uint>>(reply.arguments()[0]);
    }
    // How many notifications the fake server currently counts as on screen.
    int ShownCount() { return static_cast<int>(Ids(QStringLiteral("Shown")).size()); }

    // Runs a whole session of the login window against the test server; script runs once the
    // current-warnings window is up, and ends the session with Exit() when it is done.
    void RunSession(std::function<void()> script)
    {
        // The one account matches what the login step types into the edits: "demo" and "demo123".
        CTestServerOptions options;
        options.users.push_back({"demo", PasswordDigest("demo123")});
        m_pServer = std::make_unique<CTestServer>(options);
        ASSERT_TRUE(m_pServer->IsOpen());
        theConfig.m_strServerUrl = "127.0.0.1";
        theConfig.m_strServerPort = std::to_string(m_pServer->GetPort());
        m_ws.SetNotificationBus(m_bus);
        // The server's socket is served from the window system's event loop, and a 50 ms timer
        // drives Tick, so server and client run on this one thread.
        m_ws.WatchSocket(m_pServer->GetSocket(), [this] { m_pServer->HandleDatagrams(); });
        QTimer serverTick;
        QObject::connect(&serverTick, &QTimer::timeout, [this] { m_pServer->Tick(); });
        serverTick.start(50);
        // m_pDlg points at this stack object only while DoModal runs. Exit dereferences it, so
        // Exit must only be called from inside the session.
        CClosingCountDlg dlg(m_ws);
        m_pDlg = &dlg;
        // A step that never comes must not leave the session running until the test's time-out.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            ADD_FAILURE() << "the session did not end";
            Exit();
        });
        watchdog.start(30000);
        // The step for the current-warnings window is registered before the login button 1005 is
        // clicked, so it is already waiting when the login completes.
        When([&] { return m_ws.Dialog(EWindow::Login) != nullptr; },
             [&] {
                 QTest::keyClicks(qobject_cast<QLineEdit*>(m_ws.Dialog(EWindow::Login)->Control(1002)), "demo");
                 QTest::keyClicks(qobject_cast<QLineEdit*>(m_ws.Dialog(EWindow::Login)->Control(1003)), "demo123");
                 When([&] { return m_ws.IsWindowVisible(EWindow::Wait); }, script);
                 QTest::mouseClick(qobject_cast<QPushButton*>(m_ws.Dialog(EWindow::Login)->Control(1005)),
                                   Qt::LeftButton);
             });
        // Returns once Exit ends the dialog, called either from the script or from the watchdog.
        dlg.DoModal();
        m_pDlg = nullptr;
        // The server object lives on until the fixture is destroyed; only its socket stops being
        // served here.
        m_ws.UnwatchSocket(m_pServer->GetSocket());
    }
    void Exit() { m_pDlg->OnCommand(ID_MENU_EXIT); }
    bool WarningShown(const std::string& strUtf8)
    {
        // Gives false when control 1010 is missing or is not a plain text edit.
        auto* pText = qobject_cast<QPlainTextEdit*>(m_ws.Dialog(EWindow::Wait)->Control(1010));
        return pText && pText->toPlainText().contains(QString::fromStdString(strUtf8));
    }

    static int s_nConnections;
    CConfigGuard m_configGuard;
    CPrivateBus m_privateBus;
    // Starts as an unconnected connection with an empty name; the constructor replaces it.
    QDBusConnection m_bus{QString()};
    std::unique_ptr<CChildProcess> m_pFake;
    CTempDir m_dir;
    std::unique_ptr<CTestServer> m_pServer;
    CQtWindowSystem m_ws;
    // The login window, counting the notification service's word that our notification has gone.
    class CClosingCountDlg : public CvornNotifyDlg {
    public:
        using CvornNotifyDlg::CvornNotifyDlg;
        // The base handling runs first, then the count rises, so a test that sees the count has
        // already had the dialog's own reaction.
        void OnNotifyClosed() override
        {
            CvornNotifyDlg::OnNotifyClosed();
            ++m_nClosed;
        }
        int m_nClosed = 0;
    };
    // Null outside RunSession.
    CClosingCountDlg* m_pDlg = nullptr;
};
int NotifyWire::s_nConnections = 0;

// What a server that reads markup would show: the icon from the image-data hint, the summary, the body.
void SavePicture(const QJsonObject& call, const std::string& strFile)
{
    // A 420×110 card: the icon scaled into 48×48 at (12,12), the bold summary at (72,28), and the
    // body laid out as HTML, 336 wide, from (68,38).
    QImage card(420, 110, QImage::Format_ARGB32);
    card.fill(QColor(0xf4, 0xf4, 0xf4));
    QPainter painter(&card);
    QJsonObject image = call["hints"].toObject()["image-data"].toObject();
    // The icon image wraps these bytes without copying them. Both are locals, so the bytes outlive
    // drawImage; the row stride comes from the hint.
    QByteArray pixels = QByteArray::fromBase64(image["data"].toString().toLatin1());
    QImage icon(reinterpret_cast<const uchar*>(pixels.constData()), image["width"].toInt(), image["height"].toInt(),
                image["rowstride"].toInt(), QImage::Format_RGBA8888);
    painter.drawImage(QRect(12, 12, 48, 48), icon);
    QFont bold = painter.font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.drawText(QPoint(72, 28), call["summary"].toString());
    QTextDocument body;
    // setHtml reads the body as markup, the way a markup-reading server would.
    body.setHtml(call["body"].toString());
    body.setTextWidth(336);
    painter.translate(68, 38);
    body.drawContents(&painter);
    painter.end();
    EXPECT_TRUE(card.save(QString::fromStdString(PicturePath(strFile))));
}

TEST_F(NotifyWire, OneWarningThenABurstThenTheDefaultAction)
{
    StartFakeServer();
    // The warning holds <, >, & and quotes. The expected body escapes the first three and leaves
    // the quotes as they are.
    const std::string kWarning = "磁盘告警 <sda1> & \"/data\" 使用率 95%";
    bool bDone = false;
    RunSession([&] {
        // The server sends GBK, and the recorded fields come back as UTF-8 text, so the check
        // covers the conversion too.
        m_pServer->PushWarnInfo(Utf8ToGbk(kWarning));
        When([&] { return Recorded().size() == 1; },
             [&] {
                 QJsonObject call = Recorded()[0].toObject();
                 QFile json(QString::fromStdString(PicturePath("notification.json")));
                 EXPECT_TRUE(json.open(QIODevice::WriteOnly));
                 json.write(QJsonDocument(call).toJson());
                 json.close();
                 SavePicture(call, "notification.png");
                 EXPECT_EQ(call["app_name"].toString(), QStringLiteral("vornNotify"));
                 EXPECT_EQ(call["replaces_id"].toInteger(), 0);
                 EXPECT_EQ(call["summary"].toString(), QString::fromUtf8("Orvane监控：收到新告警"));
                 EXPECT_EQ(call["body"].toString(),
                           QString::fromUtf8("磁盘告警 &lt;sda1&gt; &amp; \"/data\" 使用率 95%"));
                 EXPECT_EQ(call["hints"].toObject()["urgency"].toObject()["byte"].toInt(), 2) << "critical, as a byte";
                 QJsonObject image = call["hints"].toObject()["image-data"].toObject();
                 EXPECT_EQ(image["channels"].toInt(), 4);
                 // The pixel data must be exactly rowstride × height bytes long.
                 EXPECT_EQ(QByteArray::fromBase64(image["data"].toString().toLatin1()).size(),
                           image["rowstride"].toInt() * image["height"].toInt());
                 EXPECT_TRUE(call["actions"].toArray().contains(QStringLiteral("default")));
                 // The server has answered and its answer is on its way: the dismissal waits a turn of the event
                 // loop, so that it is of a notification the program knows.
                 When([] { return true; },
                      [&, call] {
                          // The user dismisses it; ten warnings then come at once.
                          Control(QStringLiteral("Dismiss"),
                                  {QVariant::fromValue(static_cast<uint>(call["id"].toInteger()))});
                          // The burst only starts after the dialog has been told of the dismissal,
                          // so calls[1] must be a new notification.
                          When([&] { return m_pDlg->m_nClosed == 1; },
                               [&] {
                                   for (int n = 1; n <= 10; ++n)
                                       m_pServer->PushWarnInfo(Utf8ToGbk("告警 " + std::to_string(n)));
                                   // The burst is done once the last recorded summary carries the
                                   // count 10.
                                   When(
                                       [&] {
                                           QJsonArray calls = Recorded();
                                           return calls.last().toObject()["summary"].toString().contains(
                                               QStringLiteral(" 10 "));
                                       },
                                       [&] {
                                           QJsonArray calls = Recorded();
                                           ASSERT_GE(calls.size(), 2);
                                           // At most the first call plus one per warning; fewer
                                           // when warnings that arrive while a call is on its way
                                           // are merged.
                                           EXPECT_LE(calls.size(), 11);
                                           uint dwBurstId = static_cast<uint>(calls[1].toObject()["id"].toInteger());
                                           EXPECT_EQ(calls[1].toObject()["replaces_id"].toInteger(), 0)
                                               << "the first was dismissed";
                                           // Every later call replaces the first burst
                                           // notification's id, which keeps one notification on
                                           // screen.
                                           for (int i = 2; i < calls.size(); ++i)
                                               EXPECT_EQ(calls[i].toObject()["replaces_id"].toInteger(), dwBurstId)
                                                   << i;
                                           EXPECT_EQ(ShownCount(), 1) << "one notification on screen";
                                           EXPECT_EQ(calls.last().toObject()["summary"].toString(),
                                                     QString::fromUtf8("Orvane监控：收到 10 条新告警"));
                                           EXPECT_EQ(calls.last().toObject()["body"].toString(),
                                                     QString::fromUtf8("告警 10"));
                                           // The user puts the window away, then clicks the notification.
                                           QTest::mouseClick(
                                               qobject_cast<QPushButton*>(m_ws.Dialog(EWindow::Wait)->Control(1012)),
                                               Qt::LeftButton);
                                           // Offscreen there is no tray: the window waits minimised on the taskbar.
                                           auto Shown = [&] {
                                               // Shown means visible and not minimised.
                                               return m_ws.IsWindowVisible(EWindow::Wait) &&
                                                      !m_ws.IsWindowMinimized(EWindow::Wait);
                                           };
                                           EXPECT_FALSE(Shown());
                                           // Invoking the default action of the burst notification
                                           // must bring the window back.
                                           Control(QStringLiteral("InvokeAction"),
                                                   {QVariant::fromValue(dwBurstId), QStringLiteral("default")});
                                           When(Shown, [&] {
                                               bDone = true;
                                               Exit();
                                           });
                                       });
                               });
                      });
             });
    });
    // Set only by the final step; a session ended by the watchdog leaves it false.
    EXPECT_TRUE(bDone);
}

// Login-window logic that counts the ends of notifications the window system reports.
class CClosedCounter : public CWindowLogic {
public:
    using CWindowLogic::CWindowLogic;
    void OnNotifyClosed() override { ++m_nClosed; }
    int m_nClosed = 0;
};

// Drives DesktopNotify and the logic directly, without a login session.
TEST_F(NotifyWire, WhileACallIsOnItsWayOnlyTheNewestWaitsAndACloseDoesNotEndTheBurst)
{
    StartFakeServer();
    m_ws.SetNotificationBus(m_bus);
    CClosedCounter logic(m_ws, EWindow::Login);
    bool bDone = false;
    // Builds the single-argument list that Dismiss takes.
    auto Uint = [](uint n) { return QVariantList{QVariant::fromValue(n)}; };
    QTimer::singleShot(0, [&] {
        m_ws.DesktopNotify("1", "a");
        // Shown by the desktop; the next step runs once the answer, already on its way, has been taken.
        When([&] { return ShownCount() == 1; },
             [&] {
                 // An always-true condition defers the step by one turn of the event loop.
                 When([] { return true; },
                      [&] {
                          // While the answer to 2 is held back, 3 and then 4 queue behind it, and
                          // only the newest, 4, is kept.
                          Control(QStringLiteral("Hold"));
                          m_ws.DesktopNotify("2", "b"); // sent, answer held back
                          m_ws.DesktopNotify("3", "c");
                          m_ws.DesktopNotify("4", "d");
                          Control(QStringLiteral("Dismiss"), Uint(1)); // the user closes the first meanwhile
                          Control(QStringLiteral("Release"));
                          When([&] { return Recorded().size() == 3; },
                               [&] {
                                   QJsonArray calls = Recorded();
                                   EXPECT_EQ(calls[1].toObject()["body"].toString(), QStringLiteral("b"));
                                   // 2 replaces 1 because it was sent before the dismissal of 1
                                   // was known.
                                   EXPECT_EQ(calls[1].toObject()["replaces_id"].toInteger(), 1);
                                   EXPECT_EQ(calls[2].toObject()["body"].toString(), QStringLiteral("d"))
                                       << "c never went out";
                                   // 4 replaces the id the server gave 2, not 1.
                                   EXPECT_EQ(calls[2].toObject()["replaces_id"].toInteger(),
                                             calls[1].toObject()["id"].toInteger());
                                   EXPECT_EQ(logic.m_nClosed, 0)
                                       << "the burst goes on in the notification that replaced it";
                                   // Dismissing the newest notification ends the burst, which the
                                   // logic counts once.
                                   Control(QStringLiteral("Dismiss"),
                                           Uint(static_cast<uint>(calls[2].toObject()["id"].toInteger())));
                                   When([&] { return logic.m_nClosed == 1; },
                                        [&] {
                                            bDone = true;
                                            m_ws.EndModal(EWindow::Login, IDOK);
                                        });
                               });
                      });
             });
    });
    EXPECT_EQ(logic.DoModal(), IDOK);
    EXPECT_TRUE(bDone);
    // Checked after the modal loop: nothing more went out after 4.
    EXPECT_EQ(Recorded().size(), 3);
}

// How a notification names the program and its text, for the two kinds of copy and the two kinds of server.
struct CIdentityCase {
    const char* pszName;
    bool bInstalled; // the icon is in the icon theme
    bool bMarkup;    // the server announces body-markup
};

// The notify fixture with a case parameter.
class NotifyIdentity : public NotifyWire, public ::testing::WithParamInterface<CIdentityCase> {};

TEST_P(NotifyIdentity, DesktopEntryIconAndBodyAsTheServerReadsIt)
{
    const CIdentityCase& c = GetParam();
    // With --no-markup the fake server does not announce body-markup.
    StartFakeServer(c.bMarkup ? std::vector<std::string>{} : std::vector<std::string>{"--no-markup"});
    const QString kAppId = QStringLiteral("net.vornnotify.vornNotify");
    // An installed copy names its icon; a portable copy passes an empty icon name and must send
    // the image-data hint instead.
    m_ws.SetNotificationIdentity(kAppId, c.bInstalled ? kAppId : QString());
    m_ws.SetNotificationBus(m_bus);
    CClosedCounter logic(m_ws, EWindow::Login);
    // The literal "&amp;" must be escaped again for a markup server and passed through unchanged
    // to a plain one.
    const QString kBody = QString::fromUtf8("磁盘告警 <sda1> & \"/data\" 使用率 95% &amp;");
    QTimer::singleShot(0, [&] {
        m_ws.DesktopNotify("1", kBody.toStdString());
        // 1 and 2 are both asked for before the capabilities answer arrives.
        m_ws.DesktopNotify("2", kBody.toStdString()); // waits for the answer about the service's capabilities
        // 3 goes out only after 2 is recorded and shown, once the capabilities are known.
        When([&] { return Recorded().size() == 1 && ShownCount() == 1; },
             [&] {
                 m_ws.DesktopNotify("3", kBody.toStdString());
                 When([&] { return Recorded().size() == 2; }, [&] { m_ws.EndModal(EWindow::Login, IDOK); });
             });
    });
    EXPECT_EQ(logic.DoModal(), IDOK);
    QJsonArray calls = Recorded();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].toObject()["summary"].toString(), QStringLiteral("2")) << "only the newest waited";
    // One capability query serves all three notifications.
    EXPECT_EQ(Control(QStringLiteral("CapabilityQueries")).arguments().value(0).toUInt(), 1u) << "asked once";
    for (const QJsonValue& value : calls) {
        QJsonObject call = value.toObject();
        QJsonObject hints = call["hints"].toObject();
        EXPECT_EQ(hints["desktop-entry"].toString(), kAppId);
        EXPECT_EQ(call["app_icon"].toString(), c.bInstalled ? kAppId : QString());
        EXPECT_EQ(hints.contains(QStringLiteral("image-data")), !c.bInstalled) << "the picture for a portable copy";
        EXPECT_EQ(hints["urgency"].toObject()["byte"].toInt(), 2);
        EXPECT_EQ(call["body"].toString(),
                  c.bMarkup ? QString::fromUtf8("磁盘告警 &lt;sda1&gt; &amp; \"/data\" 使用率 95% &amp;amp;") : kBody);
    }
}

// All four combinations of installed or portable copy and markup or plain server.
INSTANTIATE_TEST_SUITE_P(Cases, NotifyIdentity,
                         ::testing::Values(CIdentityCase{"InstalledMarkupServer", true, true},
                                           CIdentityCase{"InstalledPlainServer", true, false},
                                           CIdentityCase{"PortableMarkupServer", false, true},
                                           CIdentityCase{"PortablePlainServer", false, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(NotifyWire, CloseTakesTheShownOneAwayAlsoWhileItsCallIsOnItsWay)
{
    StartFakeServer();
    m_ws.SetNotificationBus(m_bus);
    CClosedCounter logic(m_ws, EWindow::Login);
    bool bDone = false;
    QTimer::singleShot(0, [&] {
        // Checked later: CloseCalls begins with id 1 alone, so this close sent nothing.
        m_ws.CloseDesktopNotify(); // nothing shown: no call
        m_ws.DesktopNotify("1", "a");
        When([&] { return ShownCount() == 1; },
             [&] {
                 When([] { return true; }, // the answer, already on its way, is taken
                      [&] {
                          m_ws.CloseDesktopNotify();
                          When([&] { return ShownCount() == 0; },
                               [&] {
                                   EXPECT_EQ(Ids(QStringLiteral("CloseCalls")), QList<uint>{1});
                                   // The next one is new, not a replacement; closed before its answer came, it
                                   // goes as soon as its id is known, and the one waiting behind it never goes out.
                                   Control(QStringLiteral("Hold"));
                                   m_ws.DesktopNotify("2", "b");
                                   m_ws.DesktopNotify("3", "c");
                                   m_ws.CloseDesktopNotify();
                                   Control(QStringLiteral("Release"));
                                   // The second close call is the one for 2.
                                   When([&] { return Ids(QStringLiteral("CloseCalls")).size() == 2; },
                                        [&] {
                                            bDone = true;
                                            m_ws.EndModal(EWindow::Login, IDOK);
                                        });
                               });
                      });
             });
    });
    EXPECT_EQ(logic.DoModal(), IDOK);
    EXPECT_TRUE(bDone);
    QJsonArray calls = Recorded();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].toObject()["body"].toString(), QStringLiteral("b"));
    // 2 was sent as a new notification, since 1 had been closed.
    EXPECT_EQ(calls[1].toObject()["replaces_id"].toInteger(), 0);
    EXPECT_EQ(Ids(QStringLiteral("CloseCalls")),
              (QList<uint>{1, static_cast<uint>(calls[1].toObject()["id"].toInteger())}));
    EXPECT_EQ(ShownCount(), 0);
    // Closes the program asked for itself are not reported to the logic.
    EXPECT_EQ(logic.m_nClosed, 0) << "the caller closed it and knows";
}

TEST_F(NotifyWire, SwitchedOffSendsNothing)
{
    StartFakeServer();
    // The warning must still reach the window; only the desktop notification is switched off.
    theConfig.m_bDesktopNotify = 0;
    bool bDone = false;
    RunSession([&] {
        m_pServer->PushWarnInfo(Utf8ToGbk("磁盘告警"));
        // Nothing is checked until the warning is in text box 1010, so the empty record is not
        // just an early look.
        When([&] { return WarningShown("磁盘告警"); },
             [&] {
                 EXPECT_EQ(Recorded().size(), 0);
                 bDone = true;
                 Exit();
             });
    });
    EXPECT_TRUE(bDone);
}

// Whether the notification bus itself can be reached.
struct CNoServiceCase {
    const char* pszName;
    bool bBusUp;
};

class NotifyWithoutService : public NotifyWire, public ::testing::WithParamInterface<CNoServiceCase> {};

TEST_P(NotifyWithoutService, NothingShownAndOneLogLine)
{
    CLogCapture log;
    // With the bus up, the private bus has no fake server, so the notifications name has no owner;
    // otherwise the connection goes to a socket path that does not exist.
    QDBusConnection bus =
        GetParam().bBusUp
            ? m_bus
            : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
    // Makes sure each case is really what its name says.
    ASSERT_EQ(bus.isConnected(), GetParam().bBusUp);
    m_ws.SetNotificationBus(bus);
    CClosedCounter logic(m_ws, EWindow::Login);
    QTimer::singleShot(0, [&] {
        m_ws.DesktopNotify("a", "first");
        // Each failed attempt is reported to the logic as a close, so the steps move on at counts
        // 1 and then 2.
        When([&] { return logic.m_nClosed == 1; },
             [&] {
                 m_ws.DesktopNotify("b", "second");
                 When([&] { return logic.m_nClosed == 2; }, [&] { m_ws.EndModal(EWindow::Login, IDOK); });
             });
    });
    EXPECT_EQ(logic.DoModal(), IDOK);
    std::string strLog;
    // Gathers every file the log capture wrote.
    for (const auto& entry : std::filesystem::directory_iterator(log.m_dir.Path()))
        strLog += CTempDir::ReadFile(entry.path());
    size_t nFirst = strLog.find("desktop notification not shown");
    EXPECT_NE(nFirst, std::string::npos);
    // A second search, starting after the first hit, must find nothing: two failed attempts give
    // one log line.
    EXPECT_EQ(strLog.find("desktop notification not shown", nFirst + 1), std::string::npos) << strLog;
    // Only the connection made here is dropped; the destructor drops m_bus.
    if (!GetParam().bBusUp)
        QDBusConnection::disconnectFromBus(bus.name());
}

// NameWithoutOwner uses the private bus with no fake server on it; NoBus cannot connect at all.
INSTANTIATE_TEST_SUITE_P(Cases, NotifyWithoutService,
                         ::testing::Values(CNoServiceCase{"NameWithoutOwner", true}, CNoServiceCase{"NoBus", false}),
                         [](const auto& info) { return std::string(info.param.pszName); });
} // namespace
