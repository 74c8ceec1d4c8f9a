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

    // A recording whose text reached the field but could not be stored (its name says so) is not
    // "not sent" beside the notice that dictations cannot be saved: the count the card leaves the
    // tray leaves it out, as does the controller's own count.
    void aDeliveredTextIsNotCountedAsNotSent() {
        Paths::DiskCalls full;
        full.write = [](int, const char*, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        DictationRig rig(settings, {}, full);
        queueRecording(*rig.queue, QStringLiteral("rec-aaaaaaaa1.handed.m4a"));
        queueRecording(*rig.queue, QStringLiteral("rec-aaaaaaaa2.m4a"));
        QueueRecentSource source(*rig.resend, rig.d.get(), [] {});
        std::optional<bool> ok;
        source.resend(QStringLiteral("rec-aaaaaaaa2.m4a"), [&](bool r) { ok = r; });
        QVERIFY(TestSupport::waitUntil([&] { return ok.has_value(); }));
        QVERIFY(!*ok);
        QCOMPARE(rig.d->queueCount(), 1);
        rig.d->setQueueCount(2);
        rig.d->refreshQueueCount();
        QCOMPARE(rig.d->queueCount(), 1);
        QCOMPARE(rig.queue->files().size(), 2);
    }

    // A resend from the card that the history cannot keep, or of a recording whose language file
    // cannot be read, fails without a request, and the bar says why once.
    void whatKeptTheTextFromTheListIsTold() {
        Paths::DiskCalls full;
        full.write = [](int, const char*, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        DictationRig rig(settings, {}, full);
        queueRecording(*rig.queue, QStringLiteral("rec-1.m4a"));
        queueRecording(*rig.queue, QStringLiteral("rec-2.m4a"));
        QVERIFY(QDir().mkpath(rig.queue->dir() + QStringLiteral("/rec-2.tr")));
        QueueRecentSource source(*rig.resend, rig.d.get(), [] {});
        QStringList notices;
        connect(rig.d.get(), &Dictation::phaseChanged, this, [&] {
            if (rig.d->phaseValue().is(DictationPhase::notice))
                notices << rig.d->phaseValue().text;
        });
        std::atomic<int> requests{0};
        rig.resendReply = [&](const QString&) -> Cloud::Outcome<Cloud::TranscribeResult> {
            ++requests;
            return Cloud::TranscribeResult{QStringLiteral("好"), {}, {}};
        };
        for (int i = 0; i < 2; ++i) {
            std::optional<bool> ok;
            source.resend(QStringLiteral("rec-1.m4a"), [&](bool r) { ok = r; });
            QVERIFY(TestSupport::waitUntil([&] { return ok.has_value(); }));
            QVERIFY(!*ok);
        }
        QVERIFY(TestSupport::waitUntil([&] { return !notices.isEmpty(); }));
        QCOMPARE(notices.size(), 1);
        QString folder = QFileInfo(rig.history->file()).absolutePath();
        if (folder.startsWith(QDir::homePath() + QLatin1Char('/')))
            folder = QLatin1Char('~') + folder.mid(QDir::homePath().size());
        QCOMPARE(notices[0], L10n::text(QStringLiteral("無法保存聽寫：磁碟已滿（%@）"), folder));

        rig.d->scheduleHide(0.01);
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::idle); }));
        std::optional<bool> ok;
        source.resend(QStringLiteral("rec-2.m4a"), [&](bool r) { ok = r; });
        QVERIFY(TestSupport::waitUntil([&] { return ok.has_value(); }));
        QVERIFY(!*ok);
        QVERIFY(TestSupport::waitUntil([&] { return notices.size() == 2; }));
        QCOMPARE(notices[1], L10n::text(QStringLiteral("有一段錄音先不重送，因為讀不到它的輸出語言：%@"), QStringLiteral("rec-2.tr")));
        QCOMPARE(requests.load(), 0);
        QCOMPARE(rig.queue->files().size(), 2);
        QDir(rig.queue->dir() + QStringLiteral("/rec-2.tr")).removeRecursively();
    }
};

SHUOJIAN_GUI_TEST_MAIN(QueueRecentSourceTest)
#include "test_queue_recent_source.moc"
