// The keychain item on the session's real secret service (gnome-keyring in the test session).
#include "cloud/Cloud.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Defaults.h"
#include "platform/keychain/Keychain.h"
#include "tests/support/TestSupport.h"

// Runs against a secret store that outlives the process, so the tests rely on clean-up before and
// after. One test uses the store directly, the other goes through resolveDeviceId.
class KeychainSessionTest : public QObject {
    Q_OBJECT
    Keychain::SecretStore store;
    // Differs from the bundle id under which resolveDeviceId keeps its item, so the two tests do
    // not meet.
    const QString service = QStringLiteral("com.quillfen.saytype.mac.test");
    const QString account = QStringLiteral("deviceId");

private slots:
    // Skipping here skips the whole class. Otherwise both items are removed first, since an
    // interrupted run may have left them behind and the tests begin by expecting none.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the test session (scripts/test-session.sh)");
        (void)store.remove(service, account);
        (void)store.remove(AppInfo::bundleId(), account);
    }
    void cleanupTestCase() {
        (void)store.remove(service, account);  // absent already is fine
        (void)store.remove(AppInfo::bundleId(), account);
    }

    // The order matters: the item must be absent, then added, then refused as a duplicate with its
    // first value intact, then removed.
    void itemRoundTrips() {
        using Keychain::statusOf;
        QCOMPARE(statusOf(store.read(service, account)), Keychain::Status::itemNotFound);
        const QByteArray data("0123456789abcdef");
        QCOMPARE(statusOf(store.add(service, account, data)), Keychain::Status::success);
        const Result<QByteArray> r = store.read(service, account);
        QCOMPARE(statusOf(r), Keychain::Status::success);
        QCOMPARE(r.valueOr(""), data);
        // Adding again leaves the first item as it was.
        const Status again = store.add(service, account, "ffffffffffffffff");
        QCOMPARE(statusOf(again), Keychain::Status::duplicateItem);
        QCOMPARE(again.error().domain, QStringLiteral("NSOSStatusErrorDomain"));
        QCOMPARE(store.read(service, account).valueOr(""), data);
        // Another account is another item.
        QCOMPARE(statusOf(store.read(service, QStringLiteral("other"))), Keychain::Status::itemNotFound);
        QCOMPARE(statusOf(store.remove(service, account)), Keychain::Status::success);
        QCOMPARE(statusOf(store.read(service, account)), Keychain::Status::itemNotFound);
    }

    // Two settings files stand for a settings loss between launches. Only the store links them, so
    // the second id must come from there.
    void deviceIdSurvivesALostSettingsFile() {
        Defaults d1(TestSupport::sandboxRoot() + QStringLiteral("/kc1/settings.json"));
        const Cloud::DeviceIdentity first = Cloud::resolveDeviceId(store, d1);
        QCOMPARE(first.source, DeviceId::Source::created);
        // The fallback of -1 tells "no add was tried" from a successful add, which is 0.
        QCOMPARE(first.addStatus.value_or(-1), 0);
        Defaults d2(TestSupport::sandboxRoot() + QStringLiteral("/kc2/settings.json"));
        const Cloud::DeviceIdentity second = Cloud::resolveDeviceId(store, d2);
        QCOMPARE(second.source, DeviceId::Source::keychain);
        QCOMPARE(second.id, first.id);
        // Reading from the keychain also restores the lost settings copy.
        QCOMPARE(d2.getString(QStringLiteral("deviceIdBackup")).value_or(""), first.id);
    }
};

SHUOJIAN_TEST_MAIN(KeychainSessionTest)
#include "test_keychain_session.moc"
