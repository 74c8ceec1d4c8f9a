/*
 * Pins the exact results of small rules: random ids, the stored end mode, version labels, two
 * status lines and an upload permission. Apart from the id test, each test reads inputs and
 * expected results from the table its _data slot fills, so a new case is one more row. Only the
 * end mode test goes through the settings object; the others hand values straight to a function
 * and compare what comes back. The two version tests are linked, because a label can come from the
 * build number and is also checked against it.
 */
#include "logic/Rules.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

using OptString = std::optional<QString>;
// QFETCH and addColumn move values through Qt's meta-type system, which does not know this
// optional type until it is declared here.
Q_DECLARE_METATYPE(OptString)

class TestRules : public QObject {
    Q_OBJECT

    Defaults settings{Defaults::standardFile()};

private slots:
    // The set drops repeats, so a final size of 5000 means that no id came twice. If the 20 hex
    // digits are evenly random they carry 80 bits, and a chance repeat among 5000 ids is about 1
    // in 10^17, so a failure points to the generator.
    void randomHexIdShape() {
        static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{20}$"));
        QSet<QString> seen;
        for (int i = 0; i < 5000; ++i) {
            const QString id = randomHexId();
            QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 5000);
    }

    // Only the exact lower-case words select pause or ctrl. Case is not folded, spaces are not
    // trimmed, and a value of another type is not converted; such values fall back to both, just
    // like an absent key.
    void endMode_data() {
        QTest::addColumn<QVariant>("stored");  // invalid: the key is absent
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << QVariant() << int(EndMode::both);
        QTest::newRow("pause") << QVariant(QStringLiteral("pause")) << int(EndMode::pause);
        QTest::newRow("ctrl") << QVariant(QStringLiteral("ctrl")) << int(EndMode::ctrl);
        QTest::newRow("both") << QVariant(QStringLiteral("both")) << int(EndMode::both);
        QTest::newRow("capital Pause") << QVariant(QStringLiteral("Pause")) << int(EndMode::both);
        QTest::newRow("CTRL") << QVariant(QStringLiteral("CTRL")) << int(EndMode::both);
        QTest::newRow("padded") << QVariant(QStringLiteral(" pause")) << int(EndMode::both);
        // A QVariant holding a null QString is still valid, so this row takes the set branch in
        // the test, unlike "absent", which removes the key.
        QTest::newRow("empty") << QVariant(QString()) << int(EndMode::both);
        QTest::newRow("a number") << QVariant(qlonglong(0)) << int(EndMode::both);
        QTest::newRow("a bool") << QVariant(true) << int(EndMode::both);
    }
    void endMode() {
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        Defaults& d = settings;
        // Each row puts the key into its own starting state. A row that fails returns before the
        // removal at the end, and this keeps its leftover value from reaching the next row.
        if (stored.isValid())
            QVERIFY(d.set(QStringLiteral("endMode"), stored));
        else
            d.remove(QStringLiteral("endMode"));
        const EndMode mode = EndMode::current(d);
        QCOMPARE(int(mode), expected);
        // The stored form reads back to the same mode.
        QCOMPARE(int(EndMode::fromString(mode.name())), expected);
        d.remove(QStringLiteral("endMode"));
    }

    // The build is split at dots and empty parts are dropped. A single number n becomes "v1." plus
    // n, padded to two digits. With two parts, a first part of exactly "10" takes the second as
    // the number, and a first part above 10 is used itself. Signs are read as part of a number,
    // but a negative result, a smaller first part, a third part or text that is not a number gives
    // no version.
    void versionFromBuild_data() {
        QTest::addColumn<QString>("build");
        // Table values must have exactly the column's type, so the rows wrap their literals in
        // OptString instead of passing plain strings.
        QTest::addColumn<OptString>("expected");
        const OptString none;
        QTest::newRow("0") << "0" << OptString("v1.00");
        QTest::newRow("7") << "7" << OptString("v1.07");
        QTest::newRow("+7") << "+7" << OptString("v1.07");
        QTest::newRow("42") << "42" << OptString("v1.42");
        QTest::newRow("123") << "123" << OptString("v1.123");
        QTest::newRow("10") << "10" << OptString("v1.10");
        QTest::newRow("-3") << "-3" << none;
        QTest::newRow("10.5") << "10.5" << OptString("v1.05");
        // The empty part between the dots is dropped, which leaves "10" and "5", the same as
        // "10.5".
        QTest::newRow("10..5") << "10..5" << OptString("v1.05");
        QTest::newRow("10.x") << "10.x" << none;
        QTest::newRow("9.3") << "9.3" << none;
        QTest::newRow("11.0") << "11.0" << OptString("v1.11");
        QTest::newRow("12.3") << "12.3" << OptString("v1.12");
        // The second part is not used when the first is above 10, but it must still be a number:
        // "11.0" passes and this does not.
        QTest::newRow("11.x") << "11.x" << none;
        QTest::newRow("1.2.3") << "1.2.3" << none;
        QTest::newRow("empty") << "" << none;
        // Further shapes the rule decides.
        QTest::newRow("10.-5 (negative minor)") << "10.-5" << none;
        QTest::newRow("11.-3 (any minor)") << "11.-3" << OptString("v1.11");
        // The first part is compared as text, so "+10" is not "10". As a number it is not above 10
        // either, so neither branch applies.
        QTest::newRow("+10.5 is not exactly 10") << "+10.5" << none;
        // Dropping the empty part leaves the single number 10, so this follows the one-part rule.
        QTest::newRow("trailing dot") << "10." << OptString("v1.10");
        QTest::newRow("only dots") << "..." << none;
        QTest::newRow("sign alone") << "+" << none;
        QTest::newRow("space") << " 7" << none;
        QTest::newRow("letters") << "abc" << none;
        // The value does not fit in 64 bits, and a number that cannot be read gives no version.
        QTest::newRow("too large") << "99999999999999999999" << none;
    }
    void versionFromBuild() {
        QFETCH(QString, build);
        QFETCH(OptString, expected);
        QCOMPARE(Version::fromBuild(build), expected);
    }

    // A short version that is present and not empty becomes the label as it stands; otherwise the
    // label comes from the build, or is empty if that gives nothing. The mismatch flag needs both
    // sides: it is set only if the build yields a version and that differs from the label.
    void versionLabel_data() {
        QTest::addColumn<OptString>("shortVersion");
        QTest::addColumn<OptString>("build");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("mismatch");
        const OptString missing;
        QTest::newRow("1.42 / 42") << OptString("1.42") << OptString("42") << "v1.42" << false;
        // Build 5 gives "v1.05", which differs from "v1.5" as text. The short version still
        // supplies the label and the flag is raised.
        QTest::newRow("1.5 / 5") << OptString("1.5") << OptString("5") << "v1.5" << true;
        QTest::newRow("2.0 / abc") << OptString("2.0") << OptString("abc") << "v2.0" << false;
        QTest::newRow("empty / 7") << OptString("") << OptString("7") << "v1.07" << false;
        QTest::newRow("missing / missing") << missing << missing << "" << false;
        QTest::newRow("missing / 7") << missing << OptString("7") << "v1.07" << false;
        QTest::newRow("1.5 / missing") << OptString("1.5") << missing << "v1.5" << false;
        QTest::newRow("empty / abc") << OptString("") << OptString("abc") << "" << false;
        QTest::newRow("1.10 / 10.10") << OptString("1.10") << OptString("10.10") << "v1.10" << false;
        QTest::newRow("1.12 / 12.3") << OptString("1.12") << OptString("12.3") << "v1.12" << false;
    }
    void versionLabel() {
        QFETCH(OptString, shortVersion);
        QFETCH(OptString, build);
        QFETCH(QString, label);
        QFETCH(bool, mismatch);
        const Version::Label got = Version::label(shortVersion, build);
        QCOMPARE(got.label, label);
        QCOMPARE(got.mismatch, mismatch);
    }

    // The parts come in a fixed order: read status, source, at most the first four characters of
    // the id, then the optional notes on a mismatch, a temporary id and a write. Expected strings
    // are compared whole, so a changed space or bracket fails the row.
    void deviceIdLogLine_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("mismatch");
        QTest::addColumn<int>("readStatus");
        QTest::addColumn<QVariant>("writeStatus");  // invalid: no write tried
        QTest::addColumn<QString>("expected");
        using S = DeviceId::Source;
        QTest::newRow("keychain, plain") << "abcdef0123" << int(S::keychain) << false << 0 << QVariant()
                                         << "deviceId 鑰匙圈讀取=0 使用來源=keychain 前4碼=abcd";
        QTest::newRow("keychain wins a mismatch")
            << "abcdef0123" << int(S::keychain) << true << 0 << QVariant()
            << "deviceId 鑰匙圈讀取=0 使用來源=keychain 前4碼=abcd 鑰匙圈與備份不一致(以鑰匙圈為準)";
        QTest::newRow("backup, written back")
            << "1234abcd" << int(S::backup) << false << -25300 << QVariant(0)
            << "deviceId 鑰匙圈讀取=-25300 使用來源=backup 前4碼=1234 寫入鑰匙圈=0";
        QTest::newRow("temp, no write")
            << "9f9f9f" << int(S::temp) << false << -25308 << QVariant()
            << "deviceId 鑰匙圈讀取=-25308 使用來源=temp 前4碼=9f9f 本次暫存(不寫入，下次啟動重試)";
        QTest::newRow("new, write failed")
            << "0000ffff" << int(S::created) << false << -25300 << QVariant(-34018)
            << "deviceId 鑰匙圈讀取=-25300 使用來源=new 前4碼=0000 寫入鑰匙圈=-34018(失敗，下次再試)";
        // Any write status other than 0 counts as a failure, whatever its sign.
        QTest::newRow("new, positive write status")
            << "0000ffff" << int(S::created) << false << -25300 << QVariant(7)
            << "deviceId 鑰匙圈讀取=-25300 使用來源=new 前4碼=0000 寫入鑰匙圈=7(失敗，下次再試)";
        // An id shorter than four characters is printed as it is. The row also fixes the order of
        // the three notes, and shows that the temporary note follows from the source even when a
        // write status is given.
        QTest::newRow("short id, everything")
            << "ab" << int(S::temp) << true << 1 << QVariant(5)
            << "deviceId 鑰匙圈讀取=1 使用來源=temp 前4碼=ab 鑰匙圈與備份不一致(以鑰匙圈為準)"
               " 本次暫存(不寫入，下次啟動重試) 寫入鑰匙圈=5(失敗，下次再試)";
        QTest::newRow("empty id") << "" << int(S::backup) << false << 0 << QVariant()
                                  << "deviceId 鑰匙圈讀取=0 使用來源=backup 前4碼=";
    }
    void deviceIdLogLine() {
        QFETCH(QString, id);
        QFETCH(int, source);
        QFETCH(bool, mismatch);
        QFETCH(int, readStatus);
        QFETCH(QVariant, writeStatus);
        QFETCH(QString, expected);
        // The optional keeps "no write tried" apart from a write that returned 0: the first adds
        // nothing to the line, the second adds the status.
        const std::optional<qint32> write =
            writeStatus.isValid() ? std::optional<qint32>(writeStatus.toInt()) : std::nullopt;
        QCOMPARE(DeviceId::logLine(id, DeviceId::Source(source), mismatch, readStatus, write), expected);
    }

    void recentDictation_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<qint64>("chars");
        QTest::addColumn<QString>("expected");
        // The column is qint64, so the count needs the cast; a plain 12 would be an int and would
        // not match the column type.
        QTest::newRow("drain") << "補送成功" << qint64(12) << "最近的聽寫：補送成功（12 字）";
        QTest::newRow("resend") << "重送成功" << qint64(0) << "最近的聽寫：重送成功（0 字）";
        QTest::newRow("large") << "重送成功" << qint64(123456) << "最近的聽寫：重送成功（123456 字）";
    }
    void recentDictation() {
        QFETCH(QString, event);
        QFETCH(qint64, chars);
        QFETCH(QString, expected);
        QCOMPARE(recentDictationLine(event, chars), expected);
    }

    // Only a JSON true under the exact key grants the upload. The 1 and "true" rows matter because
    // QVariant::toBool() would turn both into true, so the rule has to look at the type of the
    // value and not just convert it.
    void localTextUpload_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("empty record") << QByteArray("{}") << false;
        QTest::newRow("true") << QByteArray(R"({"local_text_upload": true})") << true;
        QTest::newRow("true among others") << QByteArray(R"({"plan":"pro","local_text_upload":true,"n":3})") << true;
        QTest::newRow("false") << QByteArray(R"({"local_text_upload": false})") << false;
        QTest::newRow("number 1") << QByteArray(R"({"local_text_upload": 1})") << false;
        QTest::newRow("number 1.0") << QByteArray(R"({"local_text_upload": 1.0})") << false;
        QTest::newRow("string true") << QByteArray(R"({"local_text_upload": "true"})") << false;
        QTest::newRow("null") << QByteArray(R"({"local_text_upload": null})") << false;
        QTest::newRow("array") << QByteArray(R"({"local_text_upload": [true]})") << false;
        QTest::newRow("object") << QByteArray(R"({"local_text_upload": {"on": true}})") << false;
        QTest::newRow("other key") << QByteArray(R"({"local_text": true})") << false;
        QTest::newRow("key case") << QByteArray(R"({"Local_Text_Upload": true})") << false;
    }
    void localTextUpload() {
        QFETCH(QByteArray, json);
        QFETCH(bool, allowed);
        QJsonParseError err {};
        const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
        // Without this check a typing error in a row's JSON would give an empty object, and the
        // rows that expect false would pass without testing their value.
        QCOMPARE(err.error, QJsonParseError::NoError);
        QCOMPARE(localTextUploadAllowed(doc.object().toVariantMap()), allowed);
    }
};

SHUOJIAN_TEST_MAIN(TestRules)
#include "test_rules.moc"
