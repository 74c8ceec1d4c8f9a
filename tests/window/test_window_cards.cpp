// The chip flow's geometry, the vocabulary card's add and remove rules, and the output-language
// card's counts, canonical order and footer, each against the settings store of the sandbox.
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "platform/cloudkv/FakeCloudKeyValueStore.h"
#include "vocabulary/ICloudWords.h"
#include "vocabulary/MyTerms.h"
#include "window/controls/ChipFlow.h"
#include "window/my/TermsModel.h"
#include "window/settings/OutputLanguages.h"

#include <QSignalSpy>

#include <limits>

namespace {
// Checks layout arithmetic and two settings-backed card models by driving them from C++ without a
// window. The flow test is a pure calculation. The card tests build a model over one shared
// settings object, act on it, then compare what the model reports with what was stored. Two small
// QObject fakes stand in for the synchronisation and the service status. Their members are
// assigned directly, which emits nothing, so a test must change the member first and then emit the
// matching signal by hand.
class FakeSync : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available MEMBER available NOTIFY availableChanged)
    Q_PROPERTY(int localRev MEMBER localRev NOTIFY localRevChanged)
public:
    bool available = true;
    int localRev = 0;
    int edits = 0;
    Q_INVOKABLE void termsEdited() { ++edits; }
signals:
    void availableChanged();
    void localRevChanged();
};

// Starts with the service switch on, under "tr" then "on", so a card built on it is enabled until
// a test empties the map.
class FakeStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap raw MEMBER raw NOTIFY rawChanged)
public:
    QVariantMap raw{{"tr", QVariantMap{{"on", true}}}};
signals:
    void rawChanged();
};

}  // namespace

class TestWindowCards : public QObject {
    Q_OBJECT

    TestSettings settings;

private slots:
    // Qt Test runs this before each test function and again before each data row, so terms or
    // checked languages left in the store by one case cannot change the counts expected by the
    // next.
    void init() { settings.clear(); }

    // The expected values follow from a gap of 8 both between chips and between rows. In a width
    // of 100, two chips of 40 take 40 + 8 + 40 = 88; a third would need 136, so it starts a new
    // row at y = 20 + 8 = 28.
    void flowGeometry_data() {
        QTest::addColumn<QVector<QSizeF>>("sizes");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<QVector<QPointF>>("positions");
        QTest::addColumn<QSizeF>("size");
        const QVector<QSizeF> three{{40, 20}, {40, 20}, {40, 20}};
        // An infinite width never forces a wrap: three chips end at 3 * 40 + 2 * 8 = 136.
        const qreal open = std::numeric_limits<qreal>::infinity();
        QTest::newRow("none") << QVector<QSizeF>{} << qreal(100) << QVector<QPointF>{} << QSizeF(0, 0);
        QTest::newRow("three in 100") << three << qreal(100) << QVector<QPointF>{{0, 0}, {48, 0}, {0, 28}} << QSizeF(88, 48);
        QTest::newRow("three, open width") << three << open << QVector<QPointF>{{0, 0}, {48, 0}, {96, 0}} << QSizeF(136, 20);
        // A chip wider than the row still gets a place at the origin, and the reported width is
        // capped at 100 rather than 150.
        QTest::newRow("one too wide") << QVector<QSizeF>{{150, 20}} << qreal(100) << QVector<QPointF>{{0, 0}} << QSizeF(100, 20);
        // The tallest chip sets the row height: the second row starts at 30 + 8 = 38 and the total
        // is 38 + 20 = 58.
        QTest::newRow("mixed heights") << QVector<QSizeF>{{40, 10}, {40, 30}, {40, 20}} << qreal(100)
                                       << QVector<QPointF>{{0, 0}, {48, 0}, {0, 38}} << QSizeF(88, 58);
        // 46 + 8 + 46 is exactly 100, so a row wraps only when it would exceed the width, not when
        // it equals it.
        QTest::newRow("exact fit") << QVector<QSizeF>{{46, 20}, {46, 20}} << qreal(100) << QVector<QPointF>{{0, 0}, {54, 0}} << QSizeF(100, 20);
    }
    void flowGeometry() {
        QFETCH(QVector<QSizeF>, sizes);
        QFETCH(qreal, width);
        QFETCH(QVector<QPointF>, positions);
        QFETCH(QSizeF, size);
        const ChipFlow::Arrangement a = ChipFlow::arrange(sizes, width, 8);
        QCOMPARE(a.positions, positions);
        QCOMPARE(a.size, size);
    }

    void vocabularyAddRemoveReload_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("hint");
        QTest::newRow("plain") << "Tilvero" << true << "";
        QTest::newRow("trimmed") << " \t新竹 " << true << "";
        // Blank input is refused silently, unlike the rows below, which leave a hint.
        QTest::newRow("only spaces") << "   " << false << "";
        QTest::newRow("ascii arrow") << "新足->新竹" << false << "直接輸入正確的詞就好，不用箭頭。";
        QTest::newRow("arrow") << "新足→新竹" << false << "直接輸入正確的詞就好，不用箭頭。";
        // One character over the limit of 24 that the hint states.
        QTest::newRow("25 characters") << QString(25, QChar(0x5B57)) << false << "不能空白、不能超過 24 字，也不要用引號。";
        QTest::newRow("quotes") << "\"x\"" << false << "不能空白、不能超過 24 字，也不要用引號。";
    }
    void vocabularyAddRemoveReload() {
        QFETCH(QString, typed);
        QFETCH(bool, taken);
        QFETCH(QString, hint);
        FakeSync sync;
        TermsModel terms(settings, &sync);
        QVERIFY(terms.synced());
        QCOMPARE(terms.add(typed), taken);
        QCOMPARE(terms.hint(), hint);
        QCOMPARE(terms.terms().size(), taken ? 1 : 0);
        QCOMPARE(sync.edits, taken ? 1 : 0);  // only a stored edit is synchronised
        if (taken) {
            QCOMPARE(terms.terms().first(), typed.trimmed());
            terms.remove(terms.terms().first());
            QVERIFY(terms.terms().isEmpty());
            // One edit for the add and one for the remove.
            QCOMPARE(sync.edits, 2);
        }
    }

    void vocabularyFollowsTheSync() {
        FakeSync sync;
        TermsModel terms(settings, &sync);
        QVERIFY(terms.add(QStringLiteral("甲")));
        QVERIFY(!terms.add(QStringLiteral("a->b")));
        // The hint left by the refused arrow must survive this call; the next accepted term clears
        // it.
        QVERIFY(!terms.add(QStringLiteral("  ")));  // nothing changes, not even the hint
        QCOMPARE(terms.hint(), QStringLiteral("直接輸入正確的詞就好，不用箭頭。"));
        QVERIFY(terms.add(QStringLiteral("乙")));
        QCOMPARE(terms.hint(), QString());
        QCOMPARE(terms.terms(), (QStringList{QStringLiteral("乙"), QStringLiteral("甲")}));  // newest first
        // Another computer's fix arrives through the synchronised list.
        MyTerms::saveList(settings, MyTerms::kTermsKey, {QStringLiteral("新足→新竹")});
        // The list was written straight to the store, past the model, so the revision signal is
        // what tells the model of it.
        sync.localRev = 1;
        emit sync.localRevChanged();
        QCOMPARE(terms.terms().last(), QStringLiteral("新足→新竹"));
        QCOMPARE(TermsModel::pieces(QStringLiteral("新足→新竹")), (QStringList{QStringLiteral("新足"), QStringLiteral("新竹")}));
        QCOMPARE(TermsModel::pieces(QStringLiteral("甲")), QStringList{QStringLiteral("甲")});
        QSignalSpy synced(&terms, &TermsModel::syncedChanged);
        sync.available = false;
        emit sync.availableChanged();
        QCOMPARE(synced.count(), 1);
        QVERIFY(!terms.synced());
    }

    // The card's folder row speaks to the real synchronisation object by name: the folder it
    // shows, choosing one (as the picker's URL) and clearing it.
    void folderRowDrivesTheSync() {
        FakeCloudKeyValueStore store;
        ICloudWords words(settings, store);
        TermsModel terms(settings, &words);
        QSignalSpy changed(&terms, &TermsModel::folderChanged);
        QCOMPARE(terms.folder(), QString());
        // The "#" is percent-encoded in the URL, as a bare one would start a fragment. The folder
        // therefore matches only if the URL is decoded to a local path, not just stripped of its
        // scheme.
        terms.chooseFolder(QUrl::fromLocalFile(QStringLiteral("/srv/共用 #1")).toString());
        QCOMPARE(words.folder(), QStringLiteral("/srv/共用 #1"));
        QCOMPARE(terms.folder(), QStringLiteral("/srv/共用 #1"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(terms.synced());
        terms.clearFolder();
        QCOMPARE(words.folder(), QString());
        QCOMPARE(terms.folder(), QString());
        QCOMPARE(changed.count(), 2);
        QVERIFY(!terms.synced());
        // Must come before the scope ends, while words and the store it refers to still exist.
        words.waitForQueue();
    }

    void outputLanguageCounts() {
        FakeStatus status;
        OutputLanguages card(settings, &status, [] { return QStringLiteral("zh"); });
        QVERIFY(card.on());
        QCOMPARE(card.count(), 0);
        QCOMPARE(card.footer().value("key").toString(), QStringLiteral("一個都沒勾：不翻譯"));
        card.toggle(QStringLiteral("orig"));
        QCOMPARE(card.count(), 1);
        // The "orig" entry counts as checked but is no translation, so the footer still says that
        // nothing is translated.
        QCOMPARE(card.footer().value("key").toString(), QStringLiteral("一個都沒勾：不翻譯"));
        // Unchecks "orig" again, leaving "ja" as the single language for the next footer.
        card.toggle(QStringLiteral("orig"));
        card.toggle(QStringLiteral("ja"));
        QCOMPARE(card.footer().value("key").toString(), QStringLiteral("只勾了一種語言：固定輸出這個語言，左鍵不會切換"));
        card.toggle(QStringLiteral("ja"));
        // Canonical order whatever the order of the clicks.
        card.toggle(QStringLiteral("en"));
        card.toggle(QStringLiteral("zh"));
        // "en" was clicked before "zh", yet the stored list puts "zh" first.
        QCOMPARE(settings.getString(QStringLiteral("tr.checked")).value_or(QString()), QStringLiteral("zh,en"));
        card.toggle(QStringLiteral("orig"));
        // The footer's key keeps its placeholder unfilled.
        QCOMPARE(card.footer().value("key").toString(), QStringLiteral("切換順序：%@"));
        QVERIFY(card.footer().value("success").toBool());
        const QVariantList rows = card.rows();
        QCOMPARE(rows.first().toMap().value("code").toString(), QStringLiteral("orig"));
        QVERIFY(rows.first().toMap().value("checked").toBool());
        // Unknown stored codes are neither shown nor counted; unknown codes are not toggled.
        settings.set(QStringLiteral("tr.checked"), QStringLiteral("xx,en,,yy"));
        // Only "en" counts: "xx", "yy" and the empty piece are skipped. "orig", checked just
        // before, is gone too, so its state lives in this same setting.
        QCOMPARE(card.count(), 1);
        card.toggle(QStringLiteral("../x"));
        QCOMPARE(card.count(), 1);
        // The service switch off: the card is empty.
        status.raw = {};
        emit status.rawChanged();
        QVERIFY(!card.on());
    }
};

SHUOJIAN_TEST_MAIN(TestWindowCards)
#include "test_window_cards.moc"
