// The whole loop on the desktop session: the stand-in serves a feed whose minimum build is above
// this build, so the gate closes and stays closed when the model is made again over the stored
// settings; and the accessibility reading follows the AT-SPI switch flipped by another program.
#include "platform/audio/PulseAudioDevices.h"
#include "platform/desktop/FakeProgramLauncher.h"
#include "platform/desktop/FakeUrlOpener.h"
#include "platform/foundation/Defaults.h"
#include "platform/http/Http.h"
#include "platform/permissions/LinuxPermissionReader.h"
#include "platform/updater/LinuxUpdaterDriver.h"
#include "service/AnnounceModel.h"
#include "service/UpdateManager.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"
#include "window/permissions/Permissions.h"

#include <QProcess>

namespace {
bool switchA11y(bool on) {
    return QProcess::execute("dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                           "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                                           "string:IsEnabled", on ? "variant:boolean:true" : "variant:boolean:false"}) == 0;
}
}  // namespace

class AnnounceGateSessionTest : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { QVERIFY(switchA11y(true)); }

    void gateClosesAndSurvivesRestart() {
        StandIn::Server server;
        server.setDefault("/announcements",
                          StandIn::Reply::json(200, "{\"platform\":\"mac\",\"min_version_code_mac\":\"999999\",\"announcements\":[]}"));
        Http::Session session(QStringLiteral("announce"), 15, 40);
        AnnounceFeed::Source source;
        source.session = &session;
        source.apiBase = server.baseUrl();
        source.deviceId = QStringLiteral("00112233aabbccdd");
        auto fetch = [&source](std::stop_token st) { return AnnounceFeed::fetch(source, st); };
        const QString path = TestSupport::sandboxRoot() + "/gate/settings.json";
        FakeUrlOpener opener;
        UpdateManager updates(std::make_shared<LinuxUpdaterDriver>(), {});
        updates.start();
        {
            Defaults defaults(path);
            AnnounceModel model(defaults, updates, opener, fetch);
            QVERIFY(model.currentBuild().has_value());
            model.start();
            QVERIFY(TestSupport::waitUntil([&] { return model.forced(); }, 10000));
            QCOMPARE(server.count("/announcements"), 1);
        }
        // A new run over the stored settings: closed from the start, without asking again.
        Defaults defaults(path);
        AnnounceModel model(defaults, updates, opener, fetch);
        model.start();
        QVERIFY(model.forced());
        QTest::qWait(200);
        QVERIFY(model.forced());
        QCOMPARE(server.count("/announcements"), 1);
        QVERIFY(!model.canUpdate());  // no check here, no download page in this feed
    }

    void accessibilityFollowsTheSwitch() {
        QVERIFY(switchA11y(true));
        Defaults defaults(TestSupport::sandboxRoot() + "/ax/settings.json");
        FakeProgramLauncher launcher;
        Permissions p(defaults, std::make_shared<LinuxPermissionReader>(std::make_shared<PulseAudioDevices>()), launcher, {});
        p.start();
        QVERIFY(TestSupport::waitUntil([&] { return p.ax() && p.mic(); }));
        QVERIFY(switchA11y(false));
        QVERIFY(TestSupport::waitUntil([&] { return !p.ax(); }, TestSupport::kEventLimitMs));
        QVERIFY(switchA11y(true));
        QVERIFY(TestSupport::waitUntil([&] { return p.ax(); }, TestSupport::kEventLimitMs));
    }
};

SHUOJIAN_GUI_TEST_MAIN(AnnounceGateSessionTest)
#include "test_announce_gate_session.moc"
