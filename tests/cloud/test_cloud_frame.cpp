// The service client frame: device identity from keychain, settings copy or a new value, the
// device code, and the request set-up as the service sees it.
#include "common/MicLog.h"
#include "cloud/Cloud.h"
#include "cloud/CloudClient.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Defaults.h"
#include "platform/keychain/FakeKeychain.h"
#include "platform/network/FakePathMonitor.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QFile>
#include <QRegularExpression>

#include <thread>

namespace {
// The resolver is never handed this service, account or settings key, so the literals must equal
// the ones it uses itself. The tests seed and inspect the fake keychain and the settings file
// under them.
const QString kService = QStringLiteral("com.quillfen.saytype.mac");
const QString kAccount = QStringLiteral("deviceId");
const QString kBackup = QStringLiteral("deviceIdBackup");
// The injected generator returns this value. Its first four characters are the "feed" in the
// expected log lines.
const QString kFresh = QStringLiteral("feedfacecafebeef");
const QString kStored = QStringLiteral("0123456789abcdef");
const QString kOther = QStringLiteral("aaaabbbbccccdddd");
}  // namespace

class CloudFrameTest : public QObject {
    Q_OBJECT

    Defaults settings{Defaults::standardFile()};
    // Counts up on each call, giving frame-1, frame-2 and so on. The rows share this object, and
    // with one common file the copy saved by one row would be the next row's starting copy.
    int n_ = 0;
    QString freshDefaultsPath() {
        return TestSupport::sandboxRoot() + QStringLiteral("/frame-%1/settings.json").arg(++n_);
    }

private slots:
    // The rows fix the order of sources: a usable keychain item, then a usable settings copy, then
    // a generated id. A generated id is stored only when the keychain said the item is missing;
    // after another read result it is temporary.
    void resolution_data() {
        QTest::addColumn<int>("readStatus");      // what the keychain read gives
        QTest::addColumn<QByteArray>("item");     // stored item (used only with status 0)
        QTest::addColumn<QVariant>("backup");     // settings copy before, invalid = absent
        QTest::addColumn<int>("addStatus");       // what an add gives
        QTest::addColumn<QString>("id");
        // Invalid here means the copy must stay as the row set it up, not that it must have been
        // removed.
        QTest::addColumn<QVariant>("backupAfter");
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("logLine");

        // A default QVariant is invalid, which is how the test tells "no copy" from a copy with an
        // odd value.
        const QVariant none;
        QTest::newRow("first launch") << -25300 << QByteArray() << none << 0 << kFresh << QVariant(kFresh) << true
                                      << "deviceId 鑰匙圈讀取=-25300 使用來源=new 前4碼=feed 寫入鑰匙圈=0";
        // A failed add does not cost the id. It is still returned and saved as the copy, so a
        // later launch that finds no item can take it from there and try the add again.
        QTest::newRow("first launch, add fails") << -25300 << QByteArray() << none << -25308 << kFresh
                                                 << QVariant(kFresh) << false
                                                 << "deviceId 鑰匙圈讀取=-25300 使用來源=new 前4碼=feed "
                                                    "寫入鑰匙圈=-25308(失敗，下次再試)";
        // The copy goes back into the keychain unchanged, so the device keeps its identity after
        // the item is lost.
        QTest::newRow("item deleted, copy kept") << -25300 << QByteArray() << QVariant(kStored) << 0 << kStored
                                                 << QVariant(kStored) << true
                                                 << "deviceId 鑰匙圈讀取=-25300 使用來源=backup 前4碼=0123 寫入鑰匙圈=0";
        QTest::newRow("keychain, no copy") << 0 << kStored.toUtf8() << none << 0 << kStored << QVariant(kStored)
                                           << false << "deviceId 鑰匙圈讀取=0 使用來源=keychain 前4碼=0123";
        // Both values are well formed but differ. The item is used, the copy is overwritten with
        // it, and the log line gains the mismatch note.
        QTest::newRow("keychain wins over edited copy")
            << 0 << kStored.toUtf8() << QVariant(kOther) << 0 << kStored << QVariant(kStored) << false
            << "deviceId 鑰匙圈讀取=0 使用來源=keychain 前4碼=0123 鑰匙圈與備份不一致(以鑰匙圈為準)";
        QTest::newRow("keychain equals copy") << 0 << kStored.toUtf8() << QVariant(kStored) << 0 << kStored
                                              << QVariant(kStored) << false
                                              << "deviceId 鑰匙圈讀取=0 使用來源=keychain 前4碼=0123";
        // This read failure does not tell whether an item exists, so the new id is written neither
        // to the keychain nor to the settings.
        QTest::newRow("locked, no copy") << -25308 << QByteArray() << none << 0 << kFresh << none << false
                                         << "deviceId 鑰匙圈讀取=-25308 使用來源=temp 前4碼=feed "
                                            "本次暫存(不寫入，下次啟動重試)";
        QTest::newRow("locked, copy") << -25308 << QByteArray() << QVariant(kStored) << 0 << kStored
                                      << QVariant(kStored) << false
                                      << "deviceId 鑰匙圈讀取=-25308 使用來源=backup 前4碼=0123";
        // The item has 15 bytes instead of 16. The read succeeded, so this is not the "missing"
        // case: the id is temporary and the short item stays in place.
        QTest::newRow("short item is not replaced") << 0 << QByteArray("0123456789abcde") << none << 0 << kFresh
                                                    << none << false
                                                    << "deviceId 鑰匙圈讀取=0 使用來源=temp 前4碼=feed "
                                                       "本次暫存(不寫入，下次啟動重試)";
        // The value is 16 bytes long, so only its encoding rules it out. The literal is split
        // because a hex escape takes in every hex digit that follows, and "23" would otherwise
        // become part of \xfe.
        QTest::newRow("item not UTF-8") << 0 << QByteArray("\xff\xfe" "23456789abcdef") << QVariant(kStored) << 0
                                        << kStored << QVariant(kStored) << false
                                        << "deviceId 鑰匙圈讀取=0 使用來源=backup 前4碼=0123";
        QTest::newRow("15-character copy ignored") << -25300 << QByteArray() << QVariant(kStored.left(15)) << 0
                                                   << kFresh << QVariant(kFresh) << true
                                                   << "deviceId 鑰匙圈讀取=-25300 使用來源=new 前4碼=feed 寫入鑰匙圈=0";
        // A copy of the wrong length counts as absent. It is replaced from the keychain, but
        // without the mismatch note that a well-formed different copy brings.
        QTest::newRow("17-character copy ignored") << 0 << kStored.toUtf8() << QVariant(kStored + QLatin1Char('0'))
                                                   << 0 << kStored << QVariant(kStored) << false
                                                   << "deviceId 鑰匙圈讀取=0 使用來源=keychain 前4碼=0123";
        // An item is accepted by its length and encoding, not by being hex. The id keeps the
        // newline and carriage return, while the log shows them as "?" so that the entry stays on
        // one line.
        QTest::newRow("control characters in the item") << 0 << QByteArray("a\nb\r456789abcdef") << none << 0
                                                        << QStringLiteral("a\nb\r456789abcdef")
                                                        << QVariant(QStringLiteral("a\nb\r456789abcdef")) << false
                                                        << "deviceId 鑰匙圈讀取=0 使用來源=keychain 前4碼=a?b?";
        // The number has exactly 16 digits, so turning it into text would make it pass the length
        // check. It must be refused for its type.
        QTest::newRow("copy of another type") << -25300 << QByteArray() << QVariant(qint64(1234567890123456))
                                              << 0 << kFresh << QVariant(kFresh) << true
                                              << "deviceId 鑰匙圈讀取=-25300 使用來源=new 前4碼=feed 寫入鑰匙圈=0";
    }
    void resolution() {
        QFETCH(int, readStatus);
        QFETCH(QByteArray, item);
        QFETCH(QVariant, backup);
        QFETCH(int, addStatus);
        QFETCH(QString, id);
        QFETCH(QVariant, backupAfter);
        QFETCH(bool, added);
        QFETCH(QString, logLine);

        FakeKeychain kc;
        // Status 0 needs a real item in the fake. For -25300 nothing is set, since the empty fake
        // gives that result by itself; other statuses are forced.
        if (readStatus == 0)
            kc.put(kService, kAccount, item);
        else if (readStatus != -25300)
            kc.readStatus = readStatus;
        // Left alone for 0, so that the fake really stores the added item and it can be read back
        // below.
        if (addStatus != 0)
            kc.addStatus = addStatus;
        Defaults d(freshDefaultsPath());
        if (backup.isValid())
            d.set(kBackup, backup);

        const Cloud::DeviceIdentity r = Cloud::resolveDeviceId(kc, d, [] { return kFresh; });
        QCOMPARE(r.id, id);
        QCOMPARE(r.logLine(), logLine);
        // With an invalid backupAfter the expected value is the row's own starting copy, which in
        // those rows is absent too.
        QCOMPARE(d.object(kBackup), backupAfter.isValid() ? backupAfter : backup);
        // The row with the failing add has this flag off; its attempt is still counted by the last
        // check.
        if (added)
            QCOMPARE(kc.item(kService, kAccount).value_or("none"), id.toUtf8());
        // An existing item is never replaced, and only a missing item leads to an add.
        if (readStatus == 0)
            QCOMPARE(kc.item(kService, kAccount).value_or("none"), item);
        // Counts attempts rather than successes: one for a missing item, even when the add fails,
        // and none for any other read result.
        QCOMPARE(kc.calls().filter(QStringLiteral("add ")).size(), readStatus == -25300 ? 1 : 0);
    }

    // Plays two launches on one settings file. The first finds the keychain locked; resetting the
    // forced status then lets the fake report the item as missing.
    void secondLaunchAfterTempStoresANewId() {
        FakeKeychain kc;
        kc.readStatus = -25308;
        Defaults d(freshDefaultsPath());
        const auto first = Cloud::resolveDeviceId(kc, d);
        // A copy left by the first launch would make the second one resolve to it instead of
        // creating an id.
        QVERIFY(!d.contains(kBackup));
        kc.readStatus.reset();
        const auto second = Cloud::resolveDeviceId(kc, d);
        // No generator is passed in this test, so the default one runs and two created ids differ.
        QVERIFY(second.id != first.id);
        QCOMPARE(second.source, DeviceId::Source::created);
        QCOMPARE(kc.item(kService, kAccount).value_or(""), second.id.toUtf8());
        QCOMPARE(d.getString(kBackup).value_or(""), second.id);
    }

    void newIdsAreSixteenLowerHexDigits() {
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{16}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = Cloud::newDeviceId();
            QVERIFY2(hex.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        // The set drops duplicates, so a size of 200 means that no two ids were the same.
        QCOMPARE(seen.size(), 200);
    }

    // A non-empty string from the service wins. The other rows share one expected code, because
    // the fallback is worked out from the same device id.
    void deviceCode_data() {
        QTest::addColumn<QVariantMap>("raw");
        QTest::addColumn<QString>("code");
        QTest::newRow("service code") << QVariantMap{{"device_code", "SJ-42"}} << "SJ-42";
        QTest::newRow("empty code") << QVariantMap{{"device_code", ""}} << "148d330ee680";
        QTest::newRow("no record") << QVariantMap{} << "148d330ee680";
        // The number is not turned into "42"; a value that is no string counts as no code.
        QTest::newRow("code of another type") << QVariantMap{{"device_code", 42}} << "148d330ee680";
    }
    void deviceCode() {
        QFETCH(QVariantMap, raw);
        QFETCH(QString, code);
        QCOMPARE(Cloud::deviceCodeFor(raw, kStored), code);
    }

    // The client's identity and the request set-up, as the stand-in receives them.
    void clientIdentityAndRequestSetUp() {
        // The config holds plain pointers to these objects. They are declared before the client,
        // so they are destroyed after it.
        FakeKeychain kc;
        FakePathMonitor monitor;
        StandIn::Server server;
        CloudClient::Config config;
        config.apiBase = server.baseUrl();
        config.keychain = &kc;
        config.defaults = &settings;
        config.monitor = &monitor;
        config.timingFile = NetTiming::defaultFile();
        config.log = &MicLog::write;
        CloudClient client(std::move(config));
        QCOMPARE(client.apiBase(), server.baseUrl());

        // Concurrent first readers all get the one identifier; the keychain is asked once.
        std::vector<std::thread> readers;
        // Sized before the threads start. Each thread writes its own element and the vector never
        // reallocates, so the writes need no lock.
        std::vector<QString> ids(6);
        for (int i = 0; i < 6; ++i)
            readers.emplace_back([&ids, &client, i] { ids[size_t(i)] = client.deviceId(); });
        // Joining makes the threads' writes visible here; ids must not be read earlier.
        for (auto& t : readers)
            t.join();
        for (const QString& id : ids)
            QCOMPARE(id, ids.front());
        QCOMPARE(kc.calls().filter(QStringLiteral("read ")).size(), 1);
        QCOMPARE(kc.item(kService, kAccount).value_or(""), ids.front().toUtf8());

        // Syncing comes before the file is read, so that the identity line has reached it.
        MicLog::sync();
        QFile log(MicLog::fileURL());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList idLines = lines.filter(QStringLiteral("deviceId "));
        QCOMPARE(idLines.size(), 1);
        // Only the end of the line is compared, which leaves room for whatever the log puts in
        // front of the message.
        QVERIFY2(idLines.front().endsWith(QStringLiteral("deviceId 鑰匙圈讀取=-25300 使用來源=new 前4碼=") +
                                          ids.front().left(4) + QStringLiteral(" 寫入鑰匙圈=0")),
                 qPrintable(idLines.front()));

        Http::Request r = client.makeRequest(QStringLiteral("/usage"), "GET", 5);
        r.header("X-Script", "hant");
        QCOMPARE(r.timeout.value_or(-1), 5.0);
        QCOMPARE(r.url, QUrl(server.baseUrl() + QStringLiteral("/usage")));
        QVERIFY(client.session().send(r).ok());
        const auto rec = server.requests("/usage").at(0);
        std::vector<QByteArray> ours;
        // Drops the general HTTP headers by name. What is left must be exactly the client's own
        // header and the one added above, in that order.
        for (const QByteArray& name : rec.headerNames())
            if (!QList<QByteArray>{"Host", "Accept", "Accept-Encoding", "Content-Length"}.contains(name))
                ours.push_back(name);
        QCOMPARE(ours, (std::vector<QByteArray>{"X-Device-Id", "X-Script"}));
        QCOMPARE(rec.header("X-Device-Id").value_or(""), ids.front().toUtf8());

        // The fourth argument sets the spelling of the identity header. HTTP ignores the case of
        // header names but QByteArray comparison does not, so this check would catch a wrong
        // spelling.
        const Http::Request account = client.makeRequest(QStringLiteral("/auth"), "POST", 10, "x-device-id");
        QCOMPARE(account.headers.front().name, QByteArray("x-device-id"));
        QCOMPARE(account.method, QByteArray("POST"));

        QCOMPARE(client.session().requestTimeout(), 15.0);
        QCOMPARE(client.session().resourceTimeout(), 40.0);
        QCOMPARE(client.segmentSession().requestTimeout(), 10.0);
        QCOMPARE(client.segmentSession().resourceTimeout(), 10.0);
        // Comparing addresses shows that these are separate session objects, so the differing
        // timeouts cannot overwrite each other.
        QVERIFY(&client.session() != &client.segmentSession());
        QVERIFY(&client.generalSession() != &client.session());
        QCOMPARE(client.generalSession().requestTimeout(), 60.0);
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in this source file
// rather than in a header.
SHUOJIAN_TEST_MAIN(CloudFrameTest)
#include "test_cloud_frame.moc"
