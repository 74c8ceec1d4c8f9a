// A copy run from a build tree that is gone now left two things in the user's home: the start at
// login entry naming it, and its address handler made the default in mimeapps.list. The next
// launch of another copy points the first at itself (the user's "on" kept, said once in mic.log)
// and removes the second with its one line, every other line of the user's file kept.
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
        E2eProgram::writeText(autostart, QStringLiteral("[Desktop Entry]\nType=Application\nName=說箋\n"
                                                        "Exec=\"/gone/src/build dir/shuojian\" --autostart\n"
                                                        "Terminal=false\nX-GNOME-Autostart-enabled=true\n"));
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
        QCOMPARE(E2eProgram::readText(autostart).toUtf8(), expected.contents());
        QCOMPARE(expected.state(), LoginItem::State::enabled);
        QVERIFY(TestSupport::waitUntil([&] { return !QFileInfo::exists(handler); }, 5000));
        QCOMPARE(E2eProgram::readText(mimeapps), head + tail);
        program.stop();

        // Said once: the next launch finds the entry naming a program that is there.
        QVERIFY(program.start(service.baseUrl(), {QStringLiteral("--autostart")}));
        QVERIFY(TestSupport::waitUntil([&] { return program.log().count(QStringLiteral("選單列：自建圖示已建立")) == 2; }, 15000));
        program.stop();
        QCOMPARE(program.log().count(QStringLiteral("登入項目：開機啟動")), 1);
        QCOMPARE(E2eProgram::readText(autostart).toUtf8(), expected.contents());
    }
};

SHUOJIAN_TEST_MAIN(TestMovedProgramSession)
#include "test_moved_program_session.moc"
