// The guide's grants step on the real desktop session: accessibility switched on from outside
// (the AT-SPI bus switch, as the desktop's settings do) ticks its row and enables the next button
// within one poll of the permissions monitor, without any action in the window.
#include "platform/audio/PulseAudioDevices.h"
#include "platform/desktop/FakeProgramLauncher.h"
#include "platform/foundation/Defaults.h"
#include "platform/permissions/LinuxPermissionReader.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"
#include "window/onboarding/Onboarding.h"
#include "window/permissions/Permissions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {
bool setA11yEnabled(bool on) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}
}  // namespace

class OnboardingSessionTest : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { QVERIFY(setA11yEnabled(true)); }  // the session's state for later tests

    void accessibilityFromOutsideTicksTheRow() {
        QVERIFY(setA11yEnabled(false));
        QmlHarness h;
        FakeProgramLauncher launcher;
        auto reader = std::make_shared<LinuxPermissionReader>(std::make_shared<PulseAudioDevices>());
        Permissions perm(h.defaults(), reader, launcher,
                         {[] { return true; }, [] { return true; }, [] { return false; }, [] {}});
        Onboarding guide(h.defaults(), perm, nullptr, {});
        guide.next();
        guide.answer(true);
        QCOMPARE(guide.step(), 3);
        QQuickItem* root = h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/window/OnboardingView.qml")),
                                     {{"model", QVariant::fromValue<QObject*>(&guide)}});
        QVERIFY2(root, qPrintable(h.takeWarnings().join('\n')));
        perm.start();
        QVERIFY(TestSupport::waitUntil([&] { return perm.mic(); }, 4000));  // the pipe microphone
        QVERIFY(!perm.ax());
        auto* next = h.find<QQuickItem>("primaryButton");
        auto* tick = h.find<QQuickItem>("tick_ax");
        QVERIFY(next && tick);
        QVERIFY(!next->isEnabled());
        QVERIFY(!tick->property("on").toBool());
        QVERIFY(h.find<QQuickItem>("grantsHint")->isVisible());

        QVERIFY(setA11yEnabled(true));
        // Seen by the next poll (every 1.5 s); two polls' time allows for a loaded machine.
        QVERIFY(TestSupport::waitUntil([&] { return tick->property("on").toBool() && next->isEnabled(); }, TestSupport::kEventLimitMs));
        QVERIFY(!h.find<QQuickItem>("grantsHint")->isVisible());
        QTest::mouseClick(&h.window(), Qt::LeftButton, {}, next->mapToScene(QPointF(next->width() / 2, next->height() / 2)).toPoint());
        QCOMPARE(guide.step(), 4);
        QCOMPARE(h.takeWarnings(), QStringList());
    }
};

int main(int argc, char** argv) {
    TestSupport::sandbox();
    QGuiApplication app(argc, argv);
    OnboardingSessionTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_onboarding_session.moc"
