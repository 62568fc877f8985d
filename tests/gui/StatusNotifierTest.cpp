// The tray through StatusNotifierItem, as KDE, XFCE and GNOME's AppIndicator extension show it: the real
// program on an X server of its own (Xvfb) and a private session bus where a watcher of ours stands for the
// desktop's tray. Qt then registers the tray icon as an item on the bus; the test reads the item as a tray
// host would (icon, tip, blinking), clicks it, and takes a command from its exported menu.
#include "app/vornConfig.h"
#include "support/ChildProcess.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"
#include "support/XServer.h"
#include "tools/TestServer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {
// The interface through which every property and method of the item is read or called below; the
// item's object path is fixed at /StatusNotifierItem.
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// The fixture holds the bus connection and the item's service name that every helper uses;
// m_strItem stays empty until the test reads it from the watcher, so the item helpers only work
// after that point.
class StatusNotifier : public ::testing::Test {
protected:
    // Blocks up to 5000 ms for the answer; a timeout or a failed call comes back as the returned
    // message, so callers check its type or its arguments instead of catching anything.
    QDBusMessage Call(const QString& strService, const QString& strPath, const QString& strInterface,
                      const QString& strMethod, const QVariantList& args = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(strService, strPath, strInterface, strMethod);
        call.setArguments(args);
        return m_bus.call(call, QDBus::Block, 5000);
    }
    // Reads one property through org.freedesktop.DBus.Properties.Get, whose single reply argument
    // is a QDBusVariant that is unwrapped here; a reply without arguments gives an invalid
    // QVariant, which the pollers below read as empty and keep waiting on.
    QVariant Property(const QString& strService, const QString& strPath, const QString& strInterface,
                      const QString& strName)
    {
        QDBusMessage reply = Call(strService, strPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                  QStringLiteral("Get"), {strInterface, strName});
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments()[0].value<QDBusVariant>().variant();
    }
    // Only meaningful once m_strItem holds the service name registered with the watcher.
    QVariant ItemProperty(const QString& strName)
    {
        return Property(m_strItem, QStringLiteral("/StatusNotifierItem"), kItemInterface, strName);
    }
    // The tip's text: ToolTip is (icon name, icon pixmaps, title, description).
    QString TipTitle()
    {
        QVariant tip = ItemProperty(QStringLiteral("ToolTip"));
        // With no structure to read, for example while the item is not yet ready, the title is
        // empty and the wait on the tip keeps polling.
        if (!tip.canConvert<QDBusArgument>())
            return {};
        const QDBusArgument arg = tip.value<QDBusArgument>();
        QString strIconName, strTitle, strDescription;
        // QDBusArgument reads strictly in order, so the array of (width, height, bytes) pictures
        // has to be consumed, even though it is discarded, before the title that follows it can be
        // read.
        arg.beginStructure();
        arg >> strIconName;
        arg.beginArray();
        while (!arg.atEnd()) {
            int nWidth = 0, nHeight = 0;
            QByteArray pixels;
            arg.beginStructure();
            arg >> nWidth >> nHeight >> pixels;
            arg.endStructure();
        }
        arg.endArray();
        arg >> strTitle >> strDescription;
        arg.endStructure();
        return strTitle;
    }
    // The pixels of the item's first icon picture, with its size in front.
    QByteArray Icon()
    {
        QVariant icons = ItemProperty(QStringLiteral("IconPixmap"));
        if (!icons.canConvert<QDBusArgument>())
            return {};
        const QDBusArgument arg = icons.value<QDBusArgument>();
        QByteArray first;
        arg.beginArray();
        // Every entry is read so that endArray stays balanced, even though only the first one is
        // kept.
        while (!arg.atEnd()) {
            int nWidth = 0, nHeight = 0;
            QByteArray pixels;
            arg.beginStructure();
            arg >> nWidth >> nHeight >> pixels;
            arg.endStructure();
            // Only the first picture is kept, with its size in front; a 64x64 picture gives
            // "64x64:" followed by its bytes, so a comparison catches a change of size as well as
            // a change of pixels.
            if (first.isEmpty())
                first = QByteArray::number(nWidth) + "x" + QByteArray::number(nHeight) + ":" + pixels;
        }
        arg.endArray();
        return first;
    }
    // Activate takes the click's x and y, passed here as (0, 0); any reply other than a method
    // return fails the test and names the method.
    void ItemCall(const QString& strMethod)
    {
        QDBusMessage reply = Call(m_strItem, QStringLiteral("/StatusNotifierItem"), kItemInterface, strMethod, {0, 0});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << strMethod.toStdString();
    }
    // The top level of the exported menu: (id, label) of each item.
    std::vector<std::pair<int, std::string>> MenuItems(const QString& strMenuPath)
    {
        const QString kMenu = QStringLiteral("com.canonical.dbusmenu");
        // Sent as a host does before it shows the menu; its reply is not checked.
        Call(m_strItem, strMenuPath, kMenu, QStringLiteral("AboutToShow"), {0});
        // Parent 0 is the root, depth -1 asks for all levels and an empty name list asks for every
        // property; the reply is (revision, layout), so the layout is the second argument.
        QDBusMessage reply = Call(m_strItem, strMenuPath, kMenu, QStringLiteral("GetLayout"), {0, -1, QStringList()});
        std::vector<std::pair<int, std::string>> items;
        // An error reply has fewer arguments, so the result is an empty list, which then fails the
        // size check in the test.
        if (reply.arguments().size() < 2)
            return items;
        const QDBusArgument layout = reply.arguments()[1].value<QDBusArgument>();
        int nRoot = 0;
        QVariantMap rootProps;
        layout.beginStructure();
        // The root is (id, properties, children); each child is a variant that wraps its own (id,
        // properties, children) structure, of which only the id and the properties are read.
        layout >> nRoot >> rootProps;
        layout.beginArray();
        while (!layout.atEnd()) {
            QDBusVariant child;
            layout >> child;
            const QDBusArgument item = child.variant().value<QDBusArgument>();
            int nId = 0;
            QVariantMap props;
            item.beginStructure();
            item >> nId >> props;
            item.endStructure();
            // A missing "visible" counts as visible, and a missing "label" gives an empty string;
            // that is how the separator shows up as "" in the expected labels.
            if (props.value(QStringLiteral("visible"), true).toBool())
                items.emplace_back(nId, props.value(QStringLiteral("label")).toString().toStdString());
        }
        layout.endArray();
        layout.endStructure();
        return items;
    }

    CTempDir m_dir;
    CPrivateBus m_privateBus;
    // Starts out as a connection that is not connected; the test replaces it with the private bus
    // connection before any call is made.
    QDBusConnection m_bus{QString()};
    // The service name the program's item registered under, taken from the watcher.
    QString m_strItem;
};

TEST_F(StatusNotifier, TrayIconIsAnItemWithTipBlinkingAndMenu)
{
    CXServer xserver("800x600x24");
    const std::string strDisplay = xserver.Display();
    ASSERT_FALSE(strDisplay.empty()) << "Xvfb started";

    ASSERT_FALSE(m_privateBus.Address().empty());
    // The connection is given a name so that it can be removed by that same name when the test
    // ends.
    m_bus = QDBusConnection::connectToBus(QString::fromStdString(m_privateBus.Address()), QStringLiteral("sni-test"));
    ASSERT_TRUE(m_bus.isConnected());
    CChildProcess watcher(VORN_FAKE_STATUS_WATCHER, {}, "", {m_privateBus.EnvEntry()});
    // The test waits until the watcher reports it is ready, so that it is on the bus before the
    // program is started.
    ASSERT_NE(watcher.ReadUntil("ready").find("ready"), std::string::npos);

    // Port 0 lets the server pick a free port, which its first output line reports.
    CChildProcess server(VORN_TEST_SERVER, {"--port", "0", "--user", "demo:demo123"});
    std::string strListening = server.ReadUntil("\n");
    size_t nColon = strListening.rfind(':');
    ASSERT_NE(strListening.find("listening on"), std::string::npos);
    std::string strPort = strListening.substr(nColon + 1, strListening.find('\n') - nColon - 1);

    std::filesystem::create_directories(m_dir.Path() / "bin");
    std::filesystem::create_directories(m_dir.Path() / "run");
    // Gives the directory owner-only access (0700), the mode expected of a directory used as
    // XDG_RUNTIME_DIR.
    std::filesystem::permissions(m_dir.Path() / "run", std::filesystem::perms::owner_all);
    // The program runs from its own copy in bin, with the configuration file beside it and bin as
    // its working directory.
    std::filesystem::copy_file(VORN_PROGRAM, m_dir.Path() / "bin" / "vornNotify");
    m_dir.Write("bin/vornnotify.conf",
                "SERVER_URL 127.0.0.1\nSERVER_PORT " + strPort + "\nLOG_LEVEL 63\nLOG_PATH ./\nDESKTOP_NOTIFY 0\n");
    // Set only while the login is saved, so that CvornConfig writes into the same config directory
    // the program is given later; it is unset afterwards so the rest of this process is not
    // affected.
    setenv("XDG_CONFIG_HOME", (m_dir.Path() / "config").c_str(), 1);
    {
        CvornConfig remembered;
        // The saved user and password digest let the program log in by itself, which the tip check
        // below depends on.
        ASSERT_EQ(remembered.SaveLoginInfo(1, "demo", PasswordDigest("demo123")), 1);
    }
    unsetenv("XDG_CONFIG_HOME");
    CChildProcess program((m_dir.Path() / "bin" / "vornNotify").string(), {}, (m_dir.Path() / "bin").string(),
                          {"XDG_CONFIG_HOME=" + (m_dir.Path() / "config").string(),
                           "XDG_RUNTIME_DIR=" + (m_dir.Path() / "run").string(), "QT_QPA_PLATFORM=xcb",
                           "DISPLAY=" + strDisplay, m_privateBus.EnvEntry()});

    // The item registers with the watcher, as with a desktop's tray.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Polls the watcher until an item has registered; the first item in its list is taken
            // as the program's.
            QStringList items =
                Property(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                         QStringLiteral("org.kde.StatusNotifierWatcher"),
                         QStringLiteral("RegisteredStatusNotifierItems"))
                    .toStringList();
            if (!items.isEmpty())
                m_strItem = items.first();
            return !m_strItem.isEmpty();
        },
        20000));
    ASSERT_FALSE(m_strItem.isEmpty());
    // "Active" is the status of an item that is shown without asking for attention.
    EXPECT_EQ(ItemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Active"));

    // Logged in by itself: the tip names the user, the icon is the online one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return TipTitle().contains(QString::fromUtf8("已登录：demo")); }, 20000))
        << TipTitle().toStdString();
    // Kept as the reference picture that the blinking must alternate with and must come back to.
    QByteArray online = Icon();
    EXPECT_TRUE(online.startsWith("64x64:")) << online.left(16).toStdString();

    // A click on the item hides the current-warnings window; a warning then blinks the icon.
    ItemCall(QStringLiteral("Activate"));
    // The line written to the server's input makes it send the warning that starts the blinking.
    server.Write("磁盘告警\n");
    std::set<QByteArray> seen;
    // Three changes need at least online, alert, online, alert. Because every sample goes into
    // seen, including an empty read from a failed call, a size of exactly two shows that only two
    // pictures took turns.
    int nChanges = 0;
    QByteArray last = online;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QByteArray now = Icon();
            if (!now.isEmpty() && now != last) {
                ++nChanges;
                last = now;
            }
            seen.insert(now);
            return nChanges >= 3;
        },
        20000))
        << "the icon alternates";
    EXPECT_EQ(seen.size(), 2u) << "between the online and the alert picture";
    // A second click shows the window: the blinking stops on the online picture.
    ItemCall(QStringLiteral("Activate"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Icon() == online; }, 10000));

    // The menu is exported for hosts that show it themselves; its "退 出" ends the program.
    QString strMenuPath = ItemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    // "/NO_DBUSMENU" is the path an item gives when it exports no menu.
    ASSERT_NE(strMenuPath.toStdString(), "/NO_DBUSMENU") << "a tray menu that hosts can show";
    std::vector<std::pair<int, std::string>> items = MenuItems(strMenuPath);
    // Counts only the visible top-level entries that MenuItems returned.
    ASSERT_EQ(items.size(), 5u);
    std::vector<std::string> labels;
    for (const auto& item : items)
        labels.push_back(item.second);
    EXPECT_EQ(labels, (std::vector<std::string>{"设 置", "关 于", "切换账号", "", "退 出"})) << "a separator before Exit";
    // Event takes (id, event name, data, timestamp); a "clicked" event on the fifth entry, the
    // Exit command, must end the program with status 0 within 20 seconds.
    QDBusMessage clicked =
        Call(m_strItem, strMenuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
             {items[4].first, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_EQ(clicked.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(program.Wait(20000), 0) << "the program ended cleanly";

    // Cleanup: the named connection is dropped, and the server's input is closed before it is sent
    // SIGTERM and awaited for up to 5 s.
    QDBusConnection::disconnectFromBus(m_bus.name());
    server.CloseInput();
    kill(server.Pid(), SIGTERM);
    server.Wait(5000);
}
} // namespace
