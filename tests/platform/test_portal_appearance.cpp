// The desktop's colour scheme read from a portal on the session bus: a stand-in portal served on
// a second connection of this process answers Read and sends SettingChanged.
#include "platform/appearance/PortalAppearance.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>

namespace {
// Most cases put a StandInPortal on the bus through serve(), then build a PortalAppearance, wait
// for answered() and compare scheme(). The cases about changes then emit SettingChanged by hand
// and wait for the watcher to follow. The portal is served before the watcher is built, so that
// its first question finds someone to answer. cleanup() takes the portal off the bus again, so
// that one case's portal does not answer the next.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
}

// The class info sets the interface name the slot and signal are exported under; without it Qt
// would make one up from the class name and calls to the portal's interface would not match.
class StandInPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QVariant answer;        // what Read gives for the colour scheme; invalid = a D-Bus error
    bool doubleWrap = true;  // older portals wrap the value in a second variant

public slots:
    // On the bus this takes two strings and returns a variant: Qt fills in the trailing
    // QDBusMessage itself, and it is not part of the signature.
    QDBusVariant Read(const QString& ns, const QString& key, const QDBusMessage& msg) {
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme") || !answer.isValid()) {
            QDBusConnection::sessionBus().send(msg.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                                    QStringLiteral("Requested setting not found")));
            return {};
        }
        // For an answer of 1 the caller gets variant(variant(1)) or variant(1). fromValue() makes
        // the inner QDBusVariant a value to be wrapped; handing it straight to the constructor
        // would copy it instead of nesting it.
        return doubleWrap ? QDBusVariant(QVariant::fromValue(QDBusVariant(answer))) : QDBusVariant(answer);
    }
signals:
    void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

class TestPortalAppearance : public QObject {
    Q_OBJECT
    int serial_ = 0;
    std::unique_ptr<StandInPortal> portal_;
    // Empty while nothing is served, which is how cleanup() knows whether there is a connection to
    // take down.
    QString connName_;

    void serve(QVariant answer, bool doubleWrap) {
        // Connection names are shared by the whole process, and connectToBus() hands back an
        // existing connection of the same name, so each call takes a new one: portal-1, portal-2
        // and so on.
        connName_ = QStringLiteral("portal-%1").arg(++serial_);
        QDBusConnection conn = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connName_);
        QVERIFY(conn.isConnected());
        portal_ = std::make_unique<StandInPortal>();
        portal_->answer = answer;
        portal_->doubleWrap = doubleWrap;
        // The object goes up before the name is claimed, so whoever sees the name on the bus finds
        // the object behind it.
        QVERIFY(conn.registerObject(kPath, portal_.get(), QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(conn.registerService(kService));
    }

private slots:
    // QtTest calls this after each test function and each data row, also after a failed one.
    void cleanup() {
        if (!connName_.isEmpty()) {
            QDBusConnection conn(connName_);
            // Given up explicitly because disconnectFromBus() does not close the connection while
            // a QDBusConnection, here conn, still refers to it.
            conn.unregisterService(kService);
            conn.unregisterObject(kPath);
            QDBusConnection::disconnectFromBus(connName_);
            connName_.clear();
        }
        portal_.reset();
        // Asked over the other connection: the next test starts only once the bus itself has
        // dropped the name, which noPortal() depends on.
        QVERIFY(TestSupport::waitUntil([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(kService); }));
    }

    // The first watcher of the process follows changes too (its slot's QDBusVariant was once not
    // yet known by name then, and the signal was never subscribed). Kept first for that reason.
    void firstWatcherOfTheProcessFollowsChanges() {
        serve(QVariant(uint(2)), true);
        PortalAppearance appearance;
        QVERIFY(TestSupport::waitUntil([&] { return appearance.answered(); }));
        QSignalSpy spy(&appearance, &SystemAppearance::changed);
        emit portal_->SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                     QDBusVariant(QVariant(uint(1))));
        QVERIFY(TestSupport::waitUntil([&] { return appearance.scheme() == SystemAppearance::Scheme::dark; }));
    }

    void firstRead_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("doubleWrap");
        // The enum travels as an int, so it needs no metatype declaration to be a test column.
        QTest::addColumn<int>("scheme");
        QTest::newRow("dark") << QVariant(uint(1)) << true << int(SystemAppearance::Scheme::dark);
        QTest::newRow("dark, one variant") << QVariant(uint(1)) << false << int(SystemAppearance::Scheme::dark);
        QTest::newRow("light") << QVariant(uint(2)) << true << int(SystemAppearance::Scheme::light);
        QTest::newRow("no preference") << QVariant(uint(0)) << true << int(SystemAppearance::Scheme::noPreference);
        QTest::newRow("unknown number") << QVariant(uint(7)) << true << int(SystemAppearance::Scheme::noPreference);
        // Converted to a number, this string would be 1 and so dark; the row expects the type to
        // count, not just the text.
        QTest::newRow("a string is no answer") << QVariant(QStringLiteral("1")) << true << int(SystemAppearance::Scheme::noPreference);
        QTest::newRow("not found") << QVariant() << true << int(SystemAppearance::Scheme::noPreference);
    }
    void firstRead() {
        QFETCH(QVariant, answer);
        QFETCH(bool, doubleWrap);
        QFETCH(int, scheme);
        serve(answer, doubleWrap);
        PortalAppearance appearance;
        // Has to come true for the error and the unusable values too, not only for a usable
        // answer.
        QVERIFY(TestSupport::waitUntil([&] { return appearance.answered(); }));
        QCOMPARE(int(appearance.scheme()), scheme);
        QCOMPARE(appearance.prefersDark(), scheme == int(SystemAppearance::Scheme::dark));
    }

    // Without any portal the answer is an error, and the scheme stays "no preference" (light).
    void noPortal() {
        PortalAppearance appearance;
        QVERIFY(TestSupport::waitUntil([&] { return appearance.answered(); }));
        QCOMPARE(appearance.scheme(), SystemAppearance::Scheme::noPreference);
    }

    // SettingChanged of the colour scheme is followed at once; other settings are ignored.
    void liveChange() {
        serve(QVariant(uint(2)), true);
        PortalAppearance appearance;
        QVERIFY(TestSupport::waitUntil([&] { return appearance.answered(); }));
        QCOMPARE(appearance.scheme(), SystemAppearance::Scheme::light);
        // Created after the first answer, so the change from that read is not counted.
        QSignalSpy spy(&appearance, &SystemAppearance::changed);
        // Right namespace, wrong key; the next one has the right key in the wrong namespace. Both
        // carry 1, the value that means dark for the colour scheme.
        emit portal_->SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"),
                                     QDBusVariant(QVariant(uint(1))));
        emit portal_->SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"),
                                     QDBusVariant(QVariant(uint(1))));
        emit portal_->SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                     QDBusVariant(QVariant(uint(1))));
        QVERIFY(TestSupport::waitUntil([&] { return spy.count() == 1; }));
        QCOMPARE(appearance.scheme(), SystemAppearance::Scheme::dark);
        emit portal_->SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                     QDBusVariant(QVariant(uint(0))));
        // The spy is not cleared, so the count runs on from 1 to 2.
        QVERIFY(TestSupport::waitUntil([&] { return spy.count() == 2; }));
        QCOMPARE(appearance.scheme(), SystemAppearance::Scheme::noPreference);
    }
};

SHUOJIAN_TEST_MAIN(TestPortalAppearance)
#include "test_portal_appearance.moc"
