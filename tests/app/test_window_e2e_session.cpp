// The main window as the program builds it, read over the accessibility bus: what the composition
// root hands the pages (the captions switch without a speech recogniser, the help page's version
// line and web address) is what a user sees.
#include "E2eProgram.h"
#include "diagnostics/ContactMail.h"
#include "platform/foundation/AppInfo.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QProcess>
#include <QUrl>
#include <QTest>

namespace {
// The dump's line of the first showing object with this role and name: "role|name|states".
QString dumpLine(const QString& dump, const QString& role, const QString& name) {
    for (const QString& line : dump.split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (l.startsWith(role + u'|' + name + u'|'))
            return l;
    }
    return {};
}
}  // namespace

class WindowE2eSessionTest : public QObject {
    Q_OBJECT
    StandIn::Server service_;
    E2eProgram app_{QStringLiteral("window")};

    // Makes the program's windows taller, so the foot of a page shows (objects outside the window
    // are not showing on the bus).
    void tallWindows() {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"),
                                                 QString::number(app_.pid()), QStringLiteral("--onlyvisible")});
        QVERIFY(search.waitForFinished(5000));
        const QStringList ids = QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!ids.isEmpty());
        for (const QString& id : ids)
            QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                       {QStringLiteral("windowsize"), id, QStringLiteral("860"), QStringLiteral("760")}),
                     0);
    }

private slots:
    void initTestCase() {
        StandIn::Server::installDefaults(service_);
        // Captions asked for: the stored setting says on.
        app_.writeReadySettings({{QStringLiteral("subtitles"), E2eProgram::flag(true)}});
        QVERIFY(app_.start(service_.baseUrl()));
        QVERIFY(app_.ui({QStringLiteral("has"), QStringLiteral("我的")}, 20));
    }

    void cleanupTestCase() {
        app_.stop();
        QCOMPARE(app_.exitCode(), 0);
    }

    // No speech recogniser here: the switch shows off whatever is stored, and pressing it (as a
    // screen reader does) changes nothing; the sound switch beside it still works that way.
    void captionsSwitchIsOffAndInactive() {
        const QString kSwitch = QStringLiteral("講話時顯示字幕");
        QVERIFY(app_.ui({QStringLiteral("press"), QStringLiteral("首頁")}));
        QString dump;
        QVERIFY(app_.ui({QStringLiteral("dump")}, 10, &dump));
        const QString line = dumpLine(dump, QStringLiteral("check box"), kSwitch);
        QVERIFY2(!line.isEmpty(), qPrintable(dump));
        QVERIFY2(!line.contains(QLatin1String("checked")), qPrintable(line));
        QVERIFY(app_.ui({QStringLiteral("press"), kSwitch, QStringLiteral("提示音")}));
        QTest::qWait(300);
        QVERIFY(app_.ui({QStringLiteral("dump")}, 10, &dump));
        QVERIFY2(!dumpLine(dump, QStringLiteral("check box"), kSwitch).contains(QLatin1String("checked")), qPrintable(dump));
        QCOMPARE(app_.settings().value(QStringLiteral("subtitles")).toObject().value(QStringLiteral("v")).toBool(), true);

        QVERIFY(app_.ui({QStringLiteral("checked"), QStringLiteral("提示音")}));
        QVERIFY(app_.ui({QStringLiteral("press"), QStringLiteral("提示音")}));
        QVERIFY(app_.ui({QStringLiteral("unchecked"), QStringLiteral("提示音")}));
        QVERIFY(TestSupport::waitUntil(
            [&] { return app_.settings().value(QStringLiteral("sound")).toObject().value(QStringLiteral("v")) == QJsonValue(false); },
            3000));
    }

    // The footer names the short version only; the link is the product's page, not the site root.
    void helpFooterShowsTheVersionAndTheProductPage() {
        QVERIFY(app_.ui({QStringLiteral("press"), QStringLiteral("使用說明")}));
        tallWindows();
        const QString version = QStringLiteral("說箋\u3000版本 ") + ContactMail::cleanVersion(AppInfo::shortVersion());
        QVERIFY(app_.ui({QStringLiteral("has"), version}));
        QVERIFY(app_.ui({QStringLiteral("has"), QUrl(AppInfo::webBase()).host() + QStringLiteral("/saytype")}));
    }
};

SHUOJIAN_TEST_MAIN(WindowE2eSessionTest)
#include "test_window_e2e_session.moc"
