// The recent card's source over the real queue and history, tied to the dictation controller: the
// card's resend and clear-all leave the controller's queue count (which the tray's "not sent ·
// resend" line reads) and history revision as the queue and the history now are.
#include "app/QueueRecentSource.h"
#include "tests/dictation/DictationRig.h"
#include "tests/support/TestSettings.h"

class QueueRecentSourceTest : public QObject {
    Q_OBJECT
    TestSettings settings;

    static void queueRecording(const QueueStore& queue, const QString& name) {
        QFile f(queue.dir() + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(512, 'a'));
    }

private slots:
    void init() { DictationRig::resetSettings(settings); }

    void cardActionsKeepTheControllerInStep() {
        DictationRig rig(settings);
        for (const char* name : {"rec-1.m4a", "rec-2.m4a", "rec-3.m4a"})
            queueRecording(*rig.queue, QString::fromLatin1(name));
        rig.d->setQueueCount(3);  // as the launch counted them
        bool cleared = false;
        QueueRecentSource source(*rig.resend, rig.d.get(), [&] { cleared = true; });
        int rev = rig.d->historyRev();

        // A resend that brings its text: one less waits, the history changed.
        std::optional<bool> ok;
        source.resend(QStringLiteral("rec-1.m4a"), [&](bool r) { ok = r; });
        QVERIFY(TestSupport::waitUntil([&] { return ok.has_value(); }));
        QVERIFY(*ok);
        QCOMPARE(rig.d->queueCount(), 2);
        QCOMPARE(rig.d->historyRev(), ++rev);

        // A failed resend leaves the count as the queue is.
        rig.resendReply = [](const QString&) -> Cloud::Outcome<Cloud::TranscribeResult> {
            return Cloud::CloudError::http(400);
        };
        ok.reset();
        rig.d->setQueueCount(5);  // whatever it said before
        source.resend(QStringLiteral("rec-2.m4a"), [&](bool r) { ok = r; });
        QVERIFY(TestSupport::waitUntil([&] { return ok.has_value(); }));
        QVERIFY(!*ok);
        QCOMPARE(rig.d->queueCount(), 2);

        // Clear-all: nothing waits any more.
        rev = rig.d->historyRev();
        QVERIFY(source.clearAll());
        QVERIFY(cleared);
        QCOMPARE(rig.d->queueCount(), 0);
        QCOMPARE(rig.d->historyRev(), rev + 1);
    }
};

SHUOJIAN_GUI_TEST_MAIN(QueueRecentSourceTest)
#include "test_queue_recent_source.moc"
