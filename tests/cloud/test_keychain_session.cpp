// The keychain item on the session's real secret service (gnome-keyring in the test session).
#include "cloud/Cloud.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Defaults.h"
#include "platform/keychain/Keychain.h"
#include "tests/support/TestSupport.h"

class KeychainSessionTest : public QObject {
    Q_OBJECT
    Keychain::SecretStore store;
    const QString service = QStringLiteral("com.quillfen.saytype.mac.test");
    const QString account = QStringLiteral("deviceId");

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the test session (scripts/test-session.sh)");
        store.remove(service, account);
        store.remove(AppInfo::bundleId(), account);
    }
    void cleanupTestCase() {
        store.remove(service, account);
        store.remove(AppInfo::bundleId(), account);
    }

    void itemRoundTrips() {
        QCOMPARE(store.read(service, account).status, Keychain::Status::itemNotFound);
        const QByteArray data("0123456789abcdef");
        QCOMPARE(store.add(service, account, data), Keychain::Status::success);
        const Keychain::ReadResult r = store.read(service, account);
        QCOMPARE(r.status, Keychain::Status::success);
        QCOMPARE(r.data.value_or(""), data);
        // Adding again leaves the first item as it was.
        QCOMPARE(store.add(service, account, "ffffffffffffffff"), Keychain::Status::duplicateItem);
        QCOMPARE(store.read(service, account).data.value_or(""), data);
        // Another account is another item.
        QCOMPARE(store.read(service, QStringLiteral("other")).status, Keychain::Status::itemNotFound);
        QCOMPARE(store.remove(service, account), Keychain::Status::success);
        QCOMPARE(store.read(service, account).status, Keychain::Status::itemNotFound);
    }

    void deviceIdSurvivesALostSettingsFile() {
        Defaults d1(TestSupport::sandboxRoot() + QStringLiteral("/kc1/settings.json"));
        const Cloud::DeviceIdentity first = Cloud::resolveDeviceId(store, d1);
        QCOMPARE(first.source, DeviceId::Source::created);
        QCOMPARE(first.addStatus.value_or(-1), 0);
        Defaults d2(TestSupport::sandboxRoot() + QStringLiteral("/kc2/settings.json"));
        const Cloud::DeviceIdentity second = Cloud::resolveDeviceId(store, d2);
        QCOMPARE(second.source, DeviceId::Source::keychain);
        QCOMPARE(second.id, first.id);
        QCOMPARE(d2.getString(QStringLiteral("deviceIdBackup")).value_or(""), first.id);
    }
};

SHUOJIAN_TEST_MAIN(KeychainSessionTest)
#include "test_keychain_session.moc"
