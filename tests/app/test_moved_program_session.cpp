// A copy run from a build tree that is gone now left two things in the user's home: the start at
// login entry naming it, and its address handler made the default in mimeapps.list. The next
// launch of another copy points the first at itself (the user's "on" kept, said once in mic.log,
// only the program changing in it) and removes the second with its one line, every other line of
// the user's file kept. A first launch leaves an entry the user switched off as it is.
#include "E2eProgram.h"
#include "platform/loginitem/AutostartEntry.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

class TestMovedProgramSession : public QObject {
    Q_OBJECT
private slots:
    void launchFollowsTheProgramThatIsGone() {
        StandIn::Server service;
        StandIn::Server::installDefaults(service);
        E2eProgram program(QStringLiteral("moved"));
        program.writeReadySettings({{QStringLiteral("loginItemDefaulted"), E2eProgram::flag(true)}});
        const QString autostartFolder = program.configHome() + QStringLiteral("/autostart");
        const QString autostart = autostartFolder + QStringLiteral("/com.quillfen.saytype.mac.desktop");
        QVERIFY(QDir().mkpath(autostartFolder));
        // The user's own keys: not on GNOME, a start delay, a comment.
        const QString entryText = QStringLiteral("# mine\n[Desktop Entry]\nType=Application\nName=說箋\n"
                                                 "Exec=@exec@ --autostart\n"
                                                 "Terminal=false\nNotShowIn=GNOME;\nX-GNOME-Autostart-Delay=5\nX-GNOME-Autostart-enabled=true\n");
        E2eProgram::writeText(autostart, QString(entryText).replace(QStringLiteral("@exec@"), QStringLiteral("\"/gone/src/build dir/shuojian\"")));
        const QString apps = program.dataHome() + QStringLiteral("/applications");
        QVERIFY(QDir().mkpath(apps));
        const QString handler = apps + QStringLiteral("/com.quillfen.saytype.mac-url-handler.desktop");
        E2eProgram::writeText(handler, QStringLiteral("[Desktop Entry]\nType=Application\nName=Shuojian\n"
                                                      "Exec=\"/gone/src/build dir/shuojian\" %u\n"
                                                      "TryExec=/gone/src/build dir/shuojian\nNoDisplay=true\n"
                                                      "MimeType=x-scheme-handler/shuojian;\nX-Shuojian-Own-Entry=true\n"));
        const QString mimeapps = program.configHome() + QStringLiteral("/mimeapps.list");
        const QString head = QStringLiteral("# mine\r\n[Default Applications]\r\ntext/html=firefox-esr.desktop\r\n");
        const QString tail = QStringLiteral("application/pdf=org.gnome.Evince.desktop\r\n\r\n[Added Associations]\r\na/b=c;\r\n");
        E2eProgram::writeText(mimeapps, head + QStringLiteral("x-scheme-handler/shuojian=com.quillfen.saytype.mac-url-handler.desktop\r\n") +
                                            tail);

        const QString self = QFileInfo(E2eProgram::binary()).canonicalFilePath();
        const QString line = QStringLiteral("登入項目：開機啟動指向的 /gone/src/build dir/shuojian 已不在，改指向這一份 ") + self;
        QVERIFY(program.start(service.baseUrl(), {QStringLiteral("--autostart")}));
        QVERIFY2(TestSupport::waitUntil([&] { return program.log().contains(line); }, 15000), qPrintable(program.log()));
        const AutostartEntry expected(QStringLiteral("com.quillfen.saytype.mac"), self, autostartFolder);
        const QString followed = QString(entryText).replace(
            QStringLiteral("@exec@ --autostart\n"),
            AutostartEntry::execLine({self}) + QStringLiteral(" --autostart\nTryExec=") + self + QLatin1Char('\n'));
        QCOMPARE(E2eProgram::readText(autostart), followed);
        QCOMPARE(expected.state(), LoginItem::State::enabled);
        QVERIFY(TestSupport::waitUntil([&] { return !QFileInfo::exists(handler); }, 5000));
        QCOMPARE(E2eProgram::readText(mimeapps), head + tail);
        program.stop();

        // Said once: the next launch finds the entry naming a program that is there.
        QVERIFY(program.start(service.baseUrl(), {QStringLiteral("--autostart")}));
        QVERIFY(TestSupport::waitUntil([&] { return program.log().count(QStringLiteral("選單列：自建圖示已建立")) == 2; }, 15000));
        program.stop();
        QCOMPARE(program.log().count(QStringLiteral("登入項目：開機啟動")), 1);
        QCOMPARE(E2eProgram::readText(autostart), followed);
    }

    // New settings (a first launch, or the settings deleted) over an entry the user switched off,
    // by the desktop's switch or by hand: it stays off, byte for byte, and is not turned on later.
    void firstLaunchLeavesAnEntrySwitchedOff() {
        StandIn::Server service;
        StandIn::Server::installDefaults(service);
        E2eProgram program(QStringLiteral("switched-off"));
        program.writeReadySettings();  // loginItemDefaulted absent
        const QString autostartFolder = program.configHome() + QStringLiteral("/autostart");
        const QString autostart = autostartFolder + QStringLiteral("/com.quillfen.saytype.mac.desktop");
        QVERIFY(QDir().mkpath(autostartFolder));
        const QString self = QFileInfo(E2eProgram::binary()).canonicalFilePath();
        const QString off = QStringLiteral("[Desktop Entry]\nType=Application\nName=說箋\nExec=") + AutostartEntry::execLine({self}) +
                            QStringLiteral(" --autostart\nX-GNOME-Autostart-enabled=false\n");
        E2eProgram::writeText(autostart, off);
        QVERIFY(program.start(service.baseUrl()));
        QVERIFY2(TestSupport::waitUntil([&] { return program.settings().contains(QStringLiteral("loginItemDefaulted")); }, 15000),
                 qPrintable(program.log()));
        program.stop();
        QCOMPARE(program.settings().value(QStringLiteral("loginItemDefaulted")).toObject(), E2eProgram::flag(true));
        QCOMPARE(E2eProgram::readText(autostart), off);
    }
};

SHUOJIAN_TEST_MAIN(TestMovedProgramSession)
#include "test_moved_program_session.moc"
