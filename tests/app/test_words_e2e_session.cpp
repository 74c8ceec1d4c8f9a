// Two copies of the program, as on two computers (separate homes), whose settings name one shared
// vocabulary folder (the one the user's sync tool keeps in step): a term added in one copy's
// vocabulary card (through the accessibility bus) reaches the other copy within seconds, and the other way round; once in step the
// shared file is left alone (no write loop between the two).
#include "E2eProgram.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

namespace {
const QString kField = QStringLiteral("輸入常用詞，例如 Tilvero、新竹");
const QString kAdd = QStringLiteral("加入");

// The program's own vocabulary list (the manual terms) as its settings file holds it.
QStringList manualTerms(const E2eProgram& p) {
    const QString json = p.settings().value(QStringLiteral("manual")).toObject().value(QStringLiteral("v")).toString();
    QStringList out;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.toUtf8()).array())
        out << v.toString();
    return out;
}
}  // namespace

class WordsE2eSessionTest : public QObject {
    Q_OBJECT
    StandIn::Server service_;
    E2eProgram one_{QStringLiteral("one")};
    E2eProgram two_{QStringLiteral("two")};
    QString shared_ = TestSupport::sandboxRoot() + QStringLiteral("/shared-words");

    QString sharedFile() const { return shared_ + QStringLiteral("/shuojian.words.v1.json"); }

    // Brings p's main window to the front (a second start asks for that), opens the vocabulary
    // card of the My page, fills its field and presses its add button.
    void addTerm(E2eProgram& p, const QString& term) {
        QCOMPARE(p.runSecond({}), 0);
        QVERIFY(p.ui({QStringLiteral("press"), QStringLiteral("我的")}));
        if (!p.ui({QStringLiteral("has"), kAdd}, 1, nullptr, true))  // the card opens on a press
            QVERIFY(p.ui({QStringLiteral("press"), QStringLiteral("我的詞庫*")}));
        QVERIFY(p.ui({QStringLiteral("settext"), kField, term}));
        QVERIFY(p.ui({QStringLiteral("press"), kAdd}));
        QVERIFY2(TestSupport::waitUntil([&] { return manualTerms(p).contains(term); }, 5000),
                 qPrintable(manualTerms(p).join(QLatin1Char(','))));
    }

private slots:
    void initTestCase() {
        QVERIFY(QDir().mkpath(shared_));
        StandIn::Server::installDefaults(service_);
        for (E2eProgram* p : {&one_, &two_}) {
            p->writeReadySettings({{QStringLiteral("words.syncFolder"), E2eProgram::text(shared_)}});
            QVERIFY(p->start(service_.baseUrl()));
        }
        for (E2eProgram* p : {&one_, &two_})
            QVERIFY(p->ui({QStringLiteral("has"), QStringLiteral("我的")}, 20));
    }

    void cleanupTestCase() {
        for (E2eProgram* p : {&one_, &two_}) {
            p->stop();
            QCOMPARE(p->exitCode(), 0);
        }
    }

    void aTermAddedOnOneReachesTheOther() {
        const QString term = QStringLiteral("tilvero");
        addTerm(one_, term);
        QElapsedTimer t;
        t.start();
        // The card's edit delay (3 s), the write, the other side's folder watch and merge.
        QVERIFY2(TestSupport::waitUntil([&] { return manualTerms(two_).contains(term); }, 10000), qPrintable(state()));
        qInfo("converged %lld ms after the add", qint64(t.elapsed()));
        QVERIFY(E2eProgram::readText(sharedFile()).contains(term));
    }

    void andTheOtherWayRound() {
        const QString term = QStringLiteral("新竹巨城");
        addTerm(two_, term);
        QVERIFY(TestSupport::waitUntil([&] { return manualTerms(one_).contains(term); }, 10000));
        QVERIFY(manualTerms(one_).contains(QStringLiteral("tilvero")));
        QVERIFY(manualTerms(two_).contains(QStringLiteral("tilvero")));
    }

    // In step, neither copy writes the shared file again: each one's own write comes back to it
    // as a change and ends there.
    void noWriteLoop() {
        QTest::qWait(500);
        const QDateTime before = QFileInfo(sharedFile()).lastModified();
        QTest::qWait(5000);
        QCOMPARE(QFileInfo(sharedFile()).lastModified(), before);
    }

private:
    QString state() const {
        return QStringLiteral("one: ") + manualTerms(one_).join(QLatin1Char(',')) + QStringLiteral(" two: ") +
               manualTerms(two_).join(QLatin1Char(',')) + QStringLiteral(" shared: ") + E2eProgram::readText(sharedFile());
    }
};

SHUOJIAN_TEST_MAIN(WordsE2eSessionTest)
#include "test_words_e2e_session.moc"
