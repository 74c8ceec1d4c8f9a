// The resend card's notes, the front application and the two on/off lookups.
#include "common/L10n.h"
#include "dictation/ErrorNotes.h"
#include "platform/foundation/Defaults.h"
#include "platform/workspace/FakeWorkspace.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using Cloud::CloudError;
using Cloud::ServiceError;

// The notes table has a ServiceError column, and QTest identifies column types through Qt's
// metatype system. The macro has to stand at global scope, ahead of the first addColumn or QFETCH
// that names the type.
Q_DECLARE_METATYPE(ServiceError)

class ErrorNotesTest : public QObject {
    Q_OBJECT

    TestSettings settings;
    QString tableRoot;

    // The cache is cleared after the setting changes, so the next lookup cannot be answered from
    // the table of the previous row's language.
    void useLanguage(const QString& code) {
        settings.set(QStringLiteral("language"), code);
        L10n::clearCache();
    }

private slots:
    void initTestCase() {
        // A small English table, so that a translated note shows which parts were looked up.
        tableRoot = TestSupport::sandboxRoot() + QStringLiteral("/res");
        // QFile::open creates the file but not its folders, so the l10n folder has to exist first.
        QVERIFY(QDir().mkpath(tableRoot + QStringLiteral("/l10n")));
        // The keys are the Chinese source strings themselves, with %@ where the status or detail
        // goes. The two halves of a note are separate keys and the " · " between them is in none,
        // so an English note proves that each half was looked up alone.
        QJsonObject en{{"雲端暫時出錯（%@）", "Cloud error (%@)"},
                       {"已自動重試 3 次", "retried 3 times"},
                       {"連不上雲端（%@）", "Cannot reach the cloud (%@)"},
                       {"雲端回應看不懂", "Unreadable reply"},
                       {"沒有網路", "Offline"},
                       {"恢復後會自動辨識", "will transcribe when back"}};
        QFile f(tableRoot + QStringLiteral("/l10n/en.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(en).toJson());
        // Closing flushes the buffered JSON, so a lookup in a later row reads a complete table.
        f.close();
        qputenv("SHUOJIAN_RESOURCE_DIR", tableRoot.toUtf8());
    }
    // Runs after every data row, even one that stopped at a failed compare, so an English row
    // cannot leak its language into the next test.
    void cleanup() { useLanguage(QStringLiteral("zh")); }

    void notes_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<ServiceError>("error");
        QTest::addColumn<QString>("note");
        const QString zh = QStringLiteral("zh"), en = QStringLiteral("en");
        // 408, 500, 502 and 503 get the retry half. 404, 409 and 499 do not, and 499 beside 500
        // pins the boundary.
        QTest::newRow("503 was retried") << zh << ServiceError(CloudError::http(503)) << "雲端暫時出錯（503） · 已自動重試 3 次";
        QTest::newRow("500 was retried") << zh << ServiceError(CloudError::http(500)) << "雲端暫時出錯（500） · 已自動重試 3 次";
        QTest::newRow("408 was retried") << zh << ServiceError(CloudError::http(408)) << "雲端暫時出錯（408） · 已自動重試 3 次";
        QTest::newRow("499 was not") << zh << ServiceError(CloudError::http(499)) << "雲端暫時出錯（499）";
        QTest::newRow("404 was not") << zh << ServiceError(CloudError::http(404)) << "雲端暫時出錯（404）";
        // The detail string replaces %@ unchanged, code included, and no retry half is added.
        QTest::newRow("net") << zh << ServiceError(CloudError::net(QStringLiteral("逾時 -1001"))) << "連不上雲端（逾時 -1001）";
        QTest::newRow("bad reply") << zh << ServiceError(CloudError::badReply()) << "雲端回應看不懂";
        QTest::newRow("offline") << zh << ServiceError(CloudError::offline()) << "沒有網路 · 恢復後會自動辨識";
        QTest::newRow("segments retry is a 409") << zh << ServiceError(CloudError::segmentsRetry()) << "雲端暫時出錯（409）";
        // From here three errors expect an empty note. The bare URL error has the same code,
        // -1001, as the "net" row's text, yet gets none because it is not wrapped as a CloudError.
        QTest::newRow("cancellation") << zh << ServiceError(Cloud::cancellationError()) << "";
        QTest::newRow("URL error itself") << zh << ServiceError(Error(ErrorDomain::url, -1001)) << "";
        QTest::newRow("file error") << zh << ServiceError(Error::posix(2)) << "";
        // Each half is looked up on its own; the joint is not.
        QTest::newRow("en 502") << en << ServiceError(CloudError::http(502)) << "Cloud error (502) · retried 3 times";
        QTest::newRow("en offline") << en << ServiceError(CloudError::offline()) << "Offline · will transcribe when back";
        QTest::newRow("en net") << en << ServiceError(CloudError::net(QStringLiteral("x -1004"))) << "Cannot reach the cloud (x -1004)";
        QTest::newRow("en segments retry") << en << ServiceError(CloudError::segmentsRetry()) << "Cloud error (409)";
    }
    void notes() {
        QFETCH(QString, language);
        QFETCH(ServiceError, error);
        QFETCH(QString, note);
        useLanguage(language);
        QCOMPARE(ErrorNotes::cloudErrorText(error), note);
    }

    // The front application is returned when its id differs from ours by exact comparison. An
    // empty id therefore counts as different from a real one, two empty ids count as the same
    // application, and a change of case makes a different one.
    void frontApplication_data() {
        QTest::addColumn<bool>("hasFront");
        QTest::addColumn<QString>("frontId");
        QTest::addColumn<QString>("ownId");
        QTest::addColumn<bool>("returned");
        QTest::newRow("another application") << true << "org.gnome.gedit" << "com.quillfen.saytype.mac" << true;
        QTest::newRow("this application") << true << "com.quillfen.saytype.mac" << "com.quillfen.saytype.mac" << false;
        QTest::newRow("no front application") << false << "" << "com.quillfen.saytype.mac" << false;
        QTest::newRow("front without id, ours with one") << true << "" << "com.quillfen.saytype.mac" << true;
        QTest::newRow("both without id") << true << "" << "" << false;
        QTest::newRow("ids differ only in case") << true << "COM.QUILLFEN.SAYTYPE.MAC" << "com.quillfen.saytype.mac" << true;
    }
    void frontApplication() {
        QFETCH(bool, hasFront);
        QFETCH(QString, frontId);
        QFETCH(QString, ownId);
        QFETCH(bool, returned);
        FakeWorkspace ws;
        ws.ownId = ownId;
        // Without this assignment the workspace keeps an empty front, which is the "no front
        // application" row.
        if (hasFront)
            ws.front = RunningApp{4242, frontId, QStringLiteral("Editor"), 0x1200007, 99};
        const auto app = ErrorNotes::frontmostOtherApp(ws);
        // Checked before the dereference below, which is valid only when an application came back.
        QCOMPARE(app.has_value(), returned);
        if (returned)
            QCOMPARE(*app, *ws.front);
    }

    // This lookup is on unless a real boolean false is stored: an absent key, the string "false"
    // and the number 0 all read as true. It uses a settings file of its own, apart from the shared
    // settings.
    void onByDefaultSettings() {
        Defaults d(TestSupport::sandboxRoot() + QStringLiteral("/lookups/settings.json"));
        QCOMPARE(ErrorNotes::defaultsBool(QStringLiteral("subtitles"), d), true);  // absent
        d.set(QStringLiteral("sound"), QStringLiteral("false"));
        QCOMPARE(ErrorNotes::defaultsBool(QStringLiteral("sound"), d), true);      // a string
        d.set(QStringLiteral("sound"), 0);
        QCOMPARE(ErrorNotes::defaultsBool(QStringLiteral("sound"), d), true);      // a number
        d.set(QStringLiteral("sound"), false);
        QCOMPARE(ErrorNotes::defaultsBool(QStringLiteral("sound"), d), false);
        d.set(QStringLiteral("sound"), true);
        QCOMPARE(ErrorNotes::defaultsBool(QStringLiteral("sound"), d), true);
    }

    // The opposite default to defaultsBool: only a real boolean true switches segmenting on. The
    // number 1 and the string "true" stay off, though QVariant would convert both to true.
    void segmentingSwitch_data() {
        QTest::addColumn<QVariantMap>("raw");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("absent") << QVariantMap{} << false;
        QTest::newRow("true") << QVariantMap{{"seg_asr", true}} << true;
        QTest::newRow("false") << QVariantMap{{"seg_asr", false}} << false;
        QTest::newRow("number 1") << QVariantMap{{"seg_asr", 1}} << false;
        QTest::newRow("string true") << QVariantMap{{"seg_asr", "true"}} << false;
        // A JSON true arrives as a boolean QVariant, so a parsed reply passes the same strict type
        // check as the literal map above.
        QTest::newRow("from JSON") << QJsonDocument::fromJson(R"({"seg_asr": true})").object().toVariantMap() << true;
    }
    void segmentingSwitch() {
        QFETCH(QVariantMap, raw);
        QFETCH(bool, enabled);
        QCOMPARE(ErrorNotes::segAsrEnabled(raw), enabled);
    }
};

SHUOJIAN_TEST_MAIN(ErrorNotesTest)
#include "test_error_notes.moc"
