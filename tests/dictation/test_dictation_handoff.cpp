// The controller's result hand-off over fakes: the outcomes of a sent recording (inserted, pasted,
// held, not editable, cancelled, a service error, blank text), the held and resend cards' timers and
// buttons, the card's resend of the queue, and the end of a background drain.
#include "tests/dictation/DictationRig.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSettings.h"

#include "audio/CafRecovery.h"
#include "common/L10n.h"
#include "platform/media/Decode.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <cmath>
#include <csignal>
#include <future>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(DictationInserter::Result)

namespace {

using Reply = Cloud::Outcome<Cloud::TranscribeResult>;

Reply text(const QString& t) { return Cloud::TranscribeResult{t, {}, {}}; }

// A path as the bar shows it.
QString shown(const QString& path) {
    const QString home = QDir::homePath();
    return path.startsWith(home + QLatin1Char('/')) ? QLatin1Char('~') + path.mid(home.size()) : path;
}

// The texts of the notices the bar showed, in order.
struct Notices {
    QStringList texts;
    explicit Notices(Dictation& d) {
        QObject::connect(&d, &Dictation::phaseChanged, &d, [this, &d] {
            if (d.phaseValue().is(DictationPhase::notice))
                texts << d.phaseValue().text;
        });
    }
};

DictationInserter::Result delivered(DictationInserter::Result::How how, bool card = false, bool noTarget = false) {
    DictationInserter::Result r;
    r.how = how;
    r.card = card;
    r.noTarget = noTarget;
    return r;
}

}  // namespace

class DictationHandoffTest : public QObject {
    Q_OBJECT

    TestSettings settings;

private slots:
    void init() {
        DictationRig::resetSettings(settings);
        settings.remove(QStringLiteral("last.text"));
    }

    void outcomes_data() {
        QTest::addColumn<int>("kind");  // 0 text, 1 cancelled, 2 service error
        QTest::addColumn<QString>("reply");
        QTest::addColumn<DictationInserter::Result>("result");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("phaseText");
        QTest::addColumn<QString>("overlay");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<int>("queued");
        // What delivery was told: a start drops what an earlier text may have left, a sent
        // recording has the clipboard read ahead, and a text that does not come drops it.
        QTest::addColumn<QStringList>("inserter");
        using R = DictationInserter::Result;
        const QString none = L10n::text(QStringLiteral("這段話已保存，可重送"));
        const QStringList delivers{"drop", "prefetch", "deliver"}, drops{"drop", "prefetch", "drop"};
        QTest::newRow("inserted") << 0 << "你好 " << delivered(R::insert) << "done" << "" << "show 0" << QStringList{"你好"} << 0
                                  << delivers;
        QTest::newRow("pasted") << 0 << "你好" << delivered(R::paste) << "done" << "" << "show 0" << QStringList{"你好"} << 0
                                << delivers;
        QTest::newRow("held") << 0 << "你好" << delivered(R::keep, true) << "held" << "你好" << "show 1" << QStringList{"你好"} << 0
                              << delivers;
        QTest::newRow("not editable") << 0 << "你好" << delivered(R::keep, true, true) << "held" << "你好" << "show 1"
                                      << QStringList{"你好"} << 0 << delivers;
        QTest::newRow("cancelled") << 1 << "" << delivered(R::insert) << "resend" << none << "show 1" << QStringList{} << 1
                                   << drops;
        QTest::newRow("service error") << 2 << "" << delivered(R::insert) << "resend" << none << "show 1" << QStringList{} << 1
                                       << drops;
        QTest::newRow("blank text") << 0 << " \n\t " << delivered(R::insert) << "error"
                                    << L10n::text(QStringLiteral("沒有聽到內容，請再說一次")) << "show 0" << QStringList{} << 0
                                    << drops;
    }
    void outcomes() {
        QFETCH(int, kind);
        QFETCH(QString, reply);
        QFETCH(DictationInserter::Result, result);
        QFETCH(QString, phase);
        QFETCH(QString, phaseText);
        QFETCH(QString, overlay);
        QFETCH(QStringList, history);
        QFETCH(int, queued);
        QFETCH(QStringList, inserter);
        std::function<Reply()> answer = [&]() -> Reply {
            if (kind == 1)
                return Cloud::ServiceError(Cloud::cancellationError());
            if (kind == 2)
                return Cloud::CloudError::http(500);
            return text(reply);
        };
        HandoffRig rig(settings, &answer);
        rig.inserter.result = result;
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.d->phaseValue().name() == phase; }));
        const DictationPhase& p = rig.d->phaseValue();
        QCOMPARE(p.c == DictationPhase::resend ? p.title : p.text, phaseText);
        QCOMPARE(rig.overlay.calls.last(), overlay);
        QCOMPARE(rig.historyTexts(), history);
        QCOMPARE(rig.queue->files().size(), queued);
        QVERIFY(rig.inFlight.snapshot().isEmpty());
        QCOMPARE(rig.d->lastText(), history.isEmpty() ? QString() : history[0]);
        QCOMPARE(rig.inserter.texts, history);
        QCOMPARE(rig.inserter.calls, inserter);
        if (phase == QLatin1String("done")) {
            QCOMPARE(rig.d->doneLabel(), QStringLiteral("已送出"));
            QCOMPARE(rig.d->lastHow(), result.how == DictationInserter::Result::insert ? QStringLiteral("直接插入")
                                                                                      : QStringLiteral("貼上"));
            QCOMPARE(rig.sound.played().count(QStringLiteral("Glass")), 1);
            QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::idle); }));
            QCOMPARE(rig.overlay.calls.last(), QStringLiteral("hide"));
        }
        if (phase == QLatin1String("held")) {
            QCOMPARE(rig.d->heldNotEditable(), result.noTarget);
            QCOMPARE(rig.d->lastHow(), QStringLiteral("先留著"));
        }
        if (kind == 1) {
            QCOMPARE(rig.d->phaseValue().note, QString());
            QCOMPARE(rig.log.count(QStringLiteral("佇列：已取消，錄音保存（不重試）")), 1);
        }
        if (kind == 2) {
            QVERIFY(!rig.d->phaseValue().note.isEmpty());
            QCOMPARE(rig.log.count(QStringLiteral("佇列：雲端失敗，錄音已保存（佇列 1 段）")), 1);
        }
        if (phase == QLatin1String("error"))
            QVERIFY(rig.sound.played().count(QStringLiteral("Glass")) == 0);
    }

    // A sent recording leaves the queue only once the history holds its text: a process killed
    // while the history is being written (the new file complete, not yet in place) relaunches
    // with the recording still queued; afterwards the text is stored and the queue empty.
    void recordingLeavesOnlyOnceItsTextIsStored() {
        std::function<Reply()> answer = [] { return text(QStringLiteral("去台北")); };
        std::unique_ptr<DictHistory> history;
        QStringList atCrash;
        HandoffRig rig(settings, &answer, [&](Dictation::Env& e) {
            const QString queueDir = e.queue->dir();
            const QString file = queueDir + QStringLiteral("-watched/history.json");
            Paths::DiskCalls disk;
            disk.fsync = [&atCrash, queueDir, file](int fd) {
                const std::vector<DictHistory::Entry> stored = DictHistory(file).load(QDateTime::currentDateTimeUtc());
                atCrash << QStringLiteral("queued %1, stored %2").arg(QueueStore(queueDir).files().size()).arg(stored.size());
                return ::fsync(fd);
            };
            history = std::make_unique<DictHistory>(file, disk);
            e.history = history.get();
        });
        rig.inserter.result = delivered(DictationInserter::Result::insert);
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::done); }));
        QCOMPARE(atCrash, QStringList{QStringLiteral("queued 1, stored 0")});
        QVERIFY(rig.queue->files().isEmpty());
        QCOMPARE(history->load(QDateTime::currentDateTimeUtc()).size(), size_t(1));
    }

    // A take that could not move into the queue keeps its crash backup; once its text is stored
    // the backup goes too, so no recovery at the next launch queues the delivered dictation again.
    void keptBackupGoesOnceTheTextIsStored() {
        std::function<Reply()> answer = [] { return text(QStringLiteral("好")); };
        HandoffRig rig(settings, &answer);
        rig.inserter.result = delivered(DictationInserter::Result::insert);
        QDir(rig.queue->dir()).removeRecursively();
        QFile blocker(rig.queue->dir());  // a queue path that is no folder: nothing moves in
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::done); }));
        QCOMPARE(rig.log.count(QStringLiteral("佇列：錄音沒能移進佇列，保留備份")), 1);
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("好")});
        QVERIFY(!QFileInfo::exists(Recorder::backupPath(rig.d->recId())));
        QVERIFY(!QFileInfo::exists(*rig.recorder(0)->url()));
        QFile::remove(rig.queue->dir());
    }

    // A dictation whose text the history cannot keep (a full disk, a history file that cannot be
    // read): the text reaches the field once, and nothing afterwards puts it there again or sends
    // the recording again: not the drain, not the card's resend, not the recent list's. The user
    // is told once why dictations cannot be saved, with the path. A relaunch once the history can
    // save stores the text once: from beside the recording without a request, or, where nothing
    // could be written there, with one request and never into the field.
    void aTextTheHistoryCannotKeepReachesTheFieldOnce_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<bool>("sidecarLost");  // nothing could be written beside the recording either
        QTest::newRow("full disk") << QByteArray("injected") << false;
        QTest::newRow("full disk, the queue's disk too") << QByteArray("injected") << true;
        QTest::newRow("tmpfs full disk") << QByteArray("tmpfs") << false;
        QTest::newRow("unreadable history") << QByteArray("unreadable") << false;
    }
    void aTextTheHistoryCannotKeepReachesTheFieldOnce() {
        QFETCH(QByteArray, kind);
        QFETCH(bool, sidecarLost);
        const bool unreadable = kind == "unreadable";
        if (unreadable)
            SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        static int n = 0;
        FullDisk disk(unreadable ? QByteArray("injected") : kind,
                      TestSupport::sandboxRoot() + QStringLiteral("/handoff-disk-%1").arg(++n));
        if (!disk.whyNot().isEmpty())
            QSKIP(qPrintable(disk.whyNot()));
        std::function<Reply()> answer = [] { return text(QStringLiteral("去台北 ")); };
        const QString file = disk.folder() + QStringLiteral("/history/history.json");
        std::unique_ptr<DictHistory> history;
        std::unique_ptr<QueueResend> resend;
        std::atomic<int> requests{0};
        HandoffRig rig(settings, &answer, [&](Dictation::Env& e) {
            history = std::make_unique<DictHistory>(file, disk.calls());
            QueueResend::Env re;
            re.queue = e.queue;
            re.inFlight = e.inFlight;
            re.history = history.get();
            re.settings = e.defaults;
            re.sleep = [](std::stop_token, double) { return true; };
            re.transcribe = [&requests](const Cloud::TranscribeRequest&, std::stop_token) {
                ++requests;
                return Reply(Cloud::TranscribeResult{QStringLiteral("去台北"), {}, {}});
            };
            resend = std::make_unique<QueueResend>(std::move(re));
            e.history = history.get();
            e.resend = resend.get();
        });
        rig.inserter.result = delivered(DictationInserter::Result::insert);
        Notices notices(*rig.d);
        QVERIFY(history->add(QStringLiteral("舊的")));
        const QByteArray native = QFile::encodeName(file);
        if (unreadable)
            QCOMPARE(::chmod(native.constData(), 0), 0);
        else
            QVERIFY(disk.fill());
        const QString told = unreadable
            ? L10n::text(QStringLiteral("無法保存聽寫：讀不到 %@"), shown(file))
            : L10n::text(QStringLiteral("無法保存聽寫：磁碟已滿（%@）"), shown(QFileInfo(file).absolutePath()));

        QVERIFY(rig.dictate());
        QCOMPARE(rig.inserter.texts, QStringList{QStringLiteral("去台北")});
        QCOMPARE(rig.queue->files().size(), 1);
        const QString queued = rig.queue->files().first();
        // The name says the text went out: a relaunch that finds no ".text" still knows.
        QVERIFY(QueueStore::handedOut(queued));
        QCOMPARE(rig.log.count(QStringLiteral("最近紀錄：存檔失敗（3 字）")), 1);
        // Once the done mark has gone, the bar says why.
        QVERIFY(TestSupport::waitUntil([&] { return notices.texts.size() == 1; }, 4000));
        QCOMPARE(notices.texts, QStringList{told});

        // The drain, the card's resend and the recent list's resend: no request, no paste.
        rig.d->drainQueue();
        resend->waitForTasks();
        QVERIFY(TestSupport::waitUntil([&] { return !resend->draining(); }));
        rig.d->scheduleHide(0.01);
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::idle); }));
        // Its text was delivered: while the history's notice stands it is not "not sent", so no
        // resend card offers it; a resend of the queue still hands nothing out.
        rig.d->refreshQueueCount();
        QCOMPARE(rig.d->queueCount(), 0);
        QVERIFY(rig.phaseIs(DictationPhase::idle));
        const QueueResend::Summary all = resend->resendAll({});
        QVERIFY(all.texts.isEmpty());
        QCOMPARE(all.remaining, 0);
        QCOMPARE(resend->resendFile(QFileInfo(queued).fileName(), {}), std::optional<QString>());
        QCOMPARE(requests.load(), 0);
        QCOMPARE(rig.inserter.texts, QStringList{QStringLiteral("去台北")});
        rig.d->dismissHeld();
        QTest::qWait(50);
        QCOMPARE(notices.texts, QStringList{told});

        // The relaunch, with the history able to save again.
        if (unreadable)
            QCOMPARE(::chmod(native.constData(), 0600), 0);
        else
            disk.free();
        if (sidecarLost)
            QVERIFY(QFile::remove(QueueStore::sidecar(queued, QStringLiteral("text"))));
        rig.d.reset();
        resend.reset();
        QueueInFlight memory;  // the new process remembers nothing
        DictHistory relaunchedHistory(file);
        QueueResend::Env re;
        re.queue = rig.queue.get();
        re.inFlight = &memory;
        re.history = &relaunchedHistory;
        re.settings = &settings;
        re.sleep = [](std::stop_token, double) { return true; };
        re.transcribe = [&requests](const Cloud::TranscribeRequest&, std::stop_token) {
            ++requests;
            return Reply(Cloud::TranscribeResult{QStringLiteral("去台北"), {}, {}});
        };
        QueueResend relaunched(std::move(re));
        const QueueResend::Drain d = relaunched.drain({});
        QCOMPARE(d.sent + d.stored, 1);
        QCOMPARE(requests.load(), sidecarLost ? 1 : 0);
        QCOMPARE(relaunchedHistory.load(QDateTime::currentDateTimeUtc()).size(), size_t(2));
        QCOMPARE(relaunchedHistory.load(QDateTime::currentDateTimeUtc()).front().text, QStringLiteral("去台北"));
        QVERIFY(rig.queue->files().isEmpty());
        QCOMPARE(rig.inserter.texts, QStringList{QStringLiteral("去台北")});
    }

    // A take whose record id could not be written beside it (a full disk) and whose request failed:
    // its name carries the id, so the relaunch's recovery knows its crash backup for the queued
    // take and deletes it, and the drain sends it once, under its own id, into one history entry.
    void aRecordIdThatCouldNotBeWrittenTravelsInTheName() {
        std::function<Reply()> answer = [] { return Reply(Cloud::CloudError::http(503)); };
        HandoffRig rig(settings, &answer);
        QVERIFY(rig.startRecording());
        const QString id = rig.d->recId();
        const QString rid = rig.queue->dir() + QLatin1Char('/') + QueueStore::recordingName(id).replace(".m4a", ".rid");
        QVERIFY(QDir().mkpath(rid));  // no sidecar can be written there
        rig.firstAudio();
        rig.run(1.0, -20);
        rig.d->toggle(QStringLiteral("雙擊 Control"));
        rig.d->waitForFinishes();
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::resend); }));
        QCOMPARE(rig.log.count(QStringLiteral("佇列：附檔寫入失敗（21），保留備份")), 1);
        QVERIFY(QFileInfo::exists(Recorder::backupPath(id)));
        rig.d.reset();

        // The relaunch: the recovery, then the drain.
        Defaults failures(TestSupport::sandboxRoot() + QStringLiteral("/caf-failures-") + id + QStringLiteral(".json"));
        DefaultsCafFailStore store(failures);
        CafRecovery::run(Recorder::backupFolder(), *rig.queue, {}, QDateTime::currentDateTimeUtc().addSecs(60),
                         std::nullopt, store, TestSupport::sandboxRoot() + QStringLiteral("/caf-tmp"));
        QVERIFY(!QFileInfo::exists(Recorder::backupPath(id)));
        QCOMPARE(rig.queue->files().size(), 1);
        rig.resendReply = [&](const QString&) -> Reply { return text(QStringLiteral("到了")); };
        QCOMPARE(rig.resend->drain({}).sent, 1);
        QCOMPARE(rig.sentRecIds(), QStringList{id});
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("到了")});
        QVERIFY(rig.queue->files().isEmpty());
        QDir(rid).removeRecursively();
    }

    // The disk fills as the dictation ends (a file-size limit plays it): the take's file cannot be
    // finished and is cut before its index, and its request fails too. The finish says so and keeps
    // the crash backup, the only playable audio; the relaunch's recovery queues the backup in the
    // take's place, and the drain sends that audio once, into one history entry.
    void aTakeThatCouldNotBeFinishedKeepsItsBackup() {
        std::function<Reply()> answer = [] { return Reply(Cloud::CloudError::http(503)); };
        HandoffRig rig(settings, &answer);
        QVERIFY(rig.startRecording());
        const QString id = rig.d->recId();
        rig.firstAudio();
        // Two and a half seconds of a tone through the microphone.
        std::vector<float> tone(4800);
        for (int chunk = 0; chunk < 25; ++chunk) {
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = 0.4f * float(std::sin(2 * M_PI * 440 * double(chunk * 4800 + int(i)) / 48000));
            QVERIFY(rig.audio->inject(tone.data(), qint64(tone.size()), {48000, 1}));
        }
        rig.run(1.0, -20);
        rig.recorder(0)->core()->syncWrites();  // the backup holds it all before the disk fills
        struct rlimit old {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit full = old;
        full.rlim_cur = 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &full), 0);
        rig.d->toggle(QStringLiteral("雙擊 Control"));
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        rig.d->waitForFinishes();
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::resend); }));
        QCOMPARE(rig.log.count(QStringLiteral("佇列：錄音檔沒能寫完（%1），保留備份").arg(EFBIG)), 1);
        QVERIFY(QFileInfo::exists(Recorder::backupPath(id)));
        QCOMPARE(rig.queue->files().size(), 1);
        const QString queued = rig.queue->files().constFirst();
        QVERIFY(!checkPlayable(queued).ok());
        rig.d.reset();

        // The relaunch: the recovery, then the drain.
        Defaults failures(TestSupport::sandboxRoot() + QStringLiteral("/caf-failures-") + id + QStringLiteral(".json"));
        DefaultsCafFailStore store(failures);
        CafRecovery::run(Recorder::backupFolder(), *rig.queue, {}, QDateTime::currentDateTimeUtc().addSecs(60),
                         std::nullopt, store, TestSupport::sandboxRoot() + QStringLiteral("/caf-tmp"));
        QVERIFY(!QFileInfo::exists(Recorder::backupPath(id)));
        QCOMPARE(rig.queue->files(), QStringList{queued});
        std::atomic<bool> playable{false};
        rig.resendReply = [&](const QString& file) -> Reply {
            playable = checkPlayable(file).ok();
            return text(QStringLiteral("到了"));
        };
        QCOMPARE(rig.resend->drain({}).sent, 1);
        QVERIFY(playable);
        QCOMPARE(rig.sentRecIds(), QStringList{id});
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("到了")});
        QVERIFY(rig.queue->files().isEmpty());
    }

    // The card's resend of a queue whose only recording cannot be sent for its unreadable language
    // file: the card comes back and says which file, and nothing was sent or pasted.
    void unreadableLanguageFileOnTheCard() {
        std::function<Reply()> answer = [] { return text(QStringLiteral("好")); };
        HandoffRig rig(settings, &answer);
        rig.addQueued(QStringLiteral("rec-1.m4a"));
        const QString tr = rig.queue->dir() + QStringLiteral("/rec-1.tr");
        QVERIFY(QDir().mkpath(tr));
        rig.d->refreshQueueCount();
        rig.d->resendNow();
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::resend); }));
        rig.d->waitForResends();
        QCOMPARE(rig.d->phaseValue().title, L10n::plural(QStringLiteral("有 %@ 段未送出"), 1));
        QCOMPARE(rig.d->phaseValue().note,
                 L10n::text(QStringLiteral("有一段錄音先不重送，因為讀不到它的輸出語言：%@"), QStringLiteral("rec-1.tr")));
        QVERIFY(rig.sentRecIds().isEmpty());
        QVERIFY(rig.inserter.texts.isEmpty());
        QCOMPARE(rig.queue->files().size(), 1);
        QDir(tr).removeRecursively();
    }

    // The settings' problem is told once, when the bar is free: held back behind a card, not
    // repeated while it lasts, told again once it was gone.
    void settingsProblemToldOnce() {
        std::function<Reply()> answer = [] { return text(QStringLiteral("好")); };
        HandoffRig rig(settings, &answer);
        Notices notices(*rig.d);
        const FileProblem unreadable{FileProblem::Kind::unreadable, QDir::homePath() + QStringLiteral("/.config/ShuojianMac/settings.json"), {}};
        const QString told = L10n::text(QStringLiteral("無法保存設定，更改在結束後會消失：讀不到 %@"),
                                        QStringLiteral("~/.config/ShuojianMac/settings.json"));
        rig.addQueued(QStringLiteral("rec-1.m4a"));
        rig.d->refreshQueueCount();
        QVERIFY(rig.phaseIs(DictationPhase::resend));
        rig.d->noteSettings(unreadable);
        QVERIFY(rig.phaseIs(DictationPhase::resend));
        rig.d->dismissHeld();
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::notice); }));
        QCOMPARE(notices.texts, QStringList{told});
        QCOMPARE(rig.overlay.calls.last(), QStringLiteral("show 0"));
        QCOMPARE(rig.log.count(QStringLiteral("提醒：設定無法保存（讀不到）")), 1);
        rig.d->noteSettings(unreadable);
        rig.d->scheduleHide(0.01);
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::idle); }));
        rig.d->noteSettings(unreadable);
        QTest::qWait(30);
        QCOMPARE(notices.texts.size(), 1);
        rig.d->noteSettings(std::nullopt);
        rig.d->noteSettings(unreadable);
        QCOMPARE(notices.texts, (QStringList{told, told}));
    }

    // The card's resend keeps each recording until the history holds its text. Stopped half-way
    // (the program quits while the second recording is being sent), the relaunch finds the first
    // text in the history and the second recording still queued.
    void resendStoppedHalfWayLosesNothing() {
        std::function<Reply()> answer = [] { return text(QStringLiteral("好")); };
        HandoffRig rig(settings, &answer);
        rig.addQueued(QStringLiteral("rec-1.m4a"));
        rig.addQueued(QStringLiteral("rec-2.m4a"));
        std::atomic<bool> second{false};
        std::atomic<bool> quitting{false};
        rig.resendReply = [&](const QString& file) -> Reply {
            if (file.endsWith(QLatin1String("rec-1.m4a")))
                return text(QStringLiteral("第一段"));
            second = true;
            while (!quitting)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return Cloud::ServiceError(Cloud::cancellationError());
        };
        rig.d->refreshQueueCount();
        QVERIFY(rig.phaseIs(DictationPhase::resend));
        rig.d->resendNow();
        QVERIFY(TestSupport::waitUntil([&] { return second.load(); }));
        quitting = true;
        rig.d.reset();  // the quit: the resend is stopped, what it would hand over never runs
        QCoreApplication::processEvents();

        const QueueStore relaunched(rig.queue->dir());
        QCOMPARE(relaunched.files().size(), 1);
        QVERIFY(relaunched.files().first().endsWith(QLatin1String("rec-2.m4a")));
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("第一段")});
    }

    // A card stays while the mouse is on it and closes 8 s (held) or 12 s (resend) after it left.
    void cardHold_data() {
        QTest::addColumn<bool>("held");
        QTest::addColumn<double>("seconds");
        QTest::newRow("held") << true << 8.0;
        QTest::newRow("resend") << false << 12.0;
    }
    void cardHold() {
        QFETCH(bool, held);
        QFETCH(double, seconds);
        std::function<Reply()> answer = [&]() -> Reply {
            return held ? text(QStringLiteral("你好")) : Reply(Cloud::CloudError::http(500));
        };
        HandoffRig rig(settings, &answer);
        rig.inserter.result = delivered(DictationInserter::Result::keep, true);
        QVERIFY(rig.dictate());
        const auto card = held ? DictationPhase::held : DictationPhase::resend;
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(card); }));
        rig.overlay.inCard = true;
        rig.advance(60);
        rig.d->heldTick();
        QVERIFY(rig.phaseIs(card));
        rig.overlay.inCard = false;
        rig.advance(seconds - 0.1);
        rig.d->heldTick();
        QVERIFY(rig.phaseIs(card));
        rig.advance(0.2);
        rig.d->heldTick();
        QVERIFY(rig.phaseIs(DictationPhase::idle));
        QCOMPARE(rig.overlay.calls.last(), QStringLiteral("hide"));
    }

    // Only the newest delayed hide runs.
    void newerHideReplacesOlder() {
        std::function<Reply()> answer = [] { return text(QStringLiteral("好")); };
        HandoffRig rig(settings, &answer);
        rig.inserter.result = delivered(DictationInserter::Result::insert);
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::done); }));
        rig.d->scheduleHide(0.05);
        rig.d->scheduleHide(2.0);
        QTest::qWait(300);
        QVERIFY(rig.phaseIs(DictationPhase::done));
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::idle); }));
    }

    // The held card's buttons, and buttons in the wrong phase.
    void heldCardButtons() {
        std::function<Reply()> answer = [] { return text(QStringLiteral("你好")); };
        HandoffRig rig(settings, &answer);
        rig.inserter.result = delivered(DictationInserter::Result::keep, true, true);
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::held); }));
        // Wrong phase: nothing.
        rig.d->resendNow();
        QVERIFY(rig.phaseIs(DictationPhase::held));
        // Paste again, still no field: the card stays with its note.
        rig.d->pasteHeld(QStringLiteral("你好"));
        QVERIFY(rig.phaseIs(DictationPhase::held));
        QCOMPARE(rig.d->heldNote(), L10n::text(QStringLiteral("還是不在輸入框：先點一下要打字的地方，再按「貼上」")));
        // Paste again into a field: done.
        rig.inserter.result = delivered(DictationInserter::Result::paste);
        rig.d->pasteHeld(QStringLiteral("你好"));
        QVERIFY(rig.phaseIs(DictationPhase::done));
        QCOMPARE(rig.d->doneLabel(), QStringLiteral("已送出"));
        QCOMPARE(rig.d->lastHow(), QStringLiteral("貼上"));
        rig.d->copyHeld();  // not held any more
        QVERIFY(rig.copied.isEmpty());
        rig.d->dismissHeld();
        QVERIFY(rig.phaseIs(DictationPhase::done));

        // Copy.
        rig.inserter.result = delivered(DictationInserter::Result::keep, true);
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::held); }));
        rig.d->copyHeld();
        QCOMPARE(rig.copied, QStringList{QStringLiteral("你好")});
        QVERIFY(rig.phaseIs(DictationPhase::done));
        QCOMPARE(rig.d->doneLabel(), QStringLiteral("已複製"));

        // A second paste whose card was closed meanwhile is dropped.
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::held); }));
        rig.inserter.hold = true;
        rig.inserter.result = delivered(DictationInserter::Result::insert);
        rig.d->pasteHeld(QStringLiteral("你好"));
        rig.d->dismissHeld();
        rig.inserter.release();
        QVERIFY(rig.phaseIs(DictationPhase::idle));
        QCOMPARE(rig.overlay.calls.last(), QStringLiteral("hide"));
    }

    // A paste keystroke that no road could make where the desktop lets nothing type (a Wayland
    // session without uinput and portal): the card says so and its paste again keeps no advice to
    // click a field. Any other card, or a failed keystroke while typing is possible, is as before.
    void noTypingCard_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("noTarget");
        QTest::addColumn<bool>("shut");
        QTest::addColumn<bool>("noTyping");
        QTest::newRow("keystroke failed, nothing may type") << "貼上失敗：noEvent" << false << true << true;
        QTest::newRow("keystroke failed once") << "貼上失敗：noEvent" << false << false << false;
        QTest::newRow("accessibility off") << "輔助使用權限不足" << false << true << false;
        QTest::newRow("no field") << "不在輸入框" << true << true << false;
    }
    void noTypingCard() {
        QFETCH(QString, reason);
        QFETCH(bool, noTarget);
        QFETCH(bool, shut);
        QFETCH(bool, noTyping);
        std::function<Reply()> answer = [] { return text(QStringLiteral("你好")); };
        HandoffRig rig(settings, &answer, [shut](Dictation::Env& e) { e.typingShut = [shut] { return shut; }; });
        rig.inserter.result = delivered(DictationInserter::Result::keep, true, noTarget);
        rig.inserter.result.clipboard = true;
        rig.inserter.result.reason = reason;
        QSignalSpy changed(rig.d.get(), &Dictation::heldNoTypingChanged);
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::held); }));
        QCOMPARE(rig.d->heldNoTyping(), noTyping);
        QCOMPARE(changed.count(), noTyping ? 1 : 0);
        QCOMPARE(rig.d->heldNote(), QString());
        rig.d->pasteHeld(QStringLiteral("你好"));
        QVERIFY(rig.phaseIs(DictationPhase::held));
        QCOMPARE(rig.d->heldNoTyping(), noTyping);
        QCOMPARE(rig.d->heldNote(),
                 noTyping ? QString() : L10n::text(QStringLiteral("還是不在輸入框：先點一下要打字的地方，再按「貼上」")));
        // Typed after all (uinput allowed meanwhile): done, and the next card starts afresh.
        rig.inserter.result = delivered(DictationInserter::Result::paste);
        rig.d->pasteHeld(QStringLiteral("你好"));
        QVERIFY(rig.phaseIs(DictationPhase::done));
        rig.inserter.result = delivered(DictationInserter::Result::keep, true, true);
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::held); }));
        QVERIFY(!rig.d->heldNoTyping());
    }

    // The resend card's button: the queue goes out, the texts come back; a blank second text is
    // dropped; a failure brings the card back with the status.
    void resendCard() {
        std::function<Reply()> answer = [] { return Reply(Cloud::CloudError::http(503)); };
        HandoffRig rig(settings, &answer);
        rig.inserter.result = delivered(DictationInserter::Result::insert);
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::resend); }));
        QTest::qWait(20);
        rig.addQueued(QStringLiteral("zz-later.m4a"));
        QStringList replies{QStringLiteral("一"), QStringLiteral("  \n")};
        rig.resendReply = [&](const QString&) -> Reply { return text(replies.takeFirst()); };
        rig.d->resendNow();
        QVERIFY(rig.phaseIs(DictationPhase::resending));
        QCOMPARE(rig.overlay.calls.last(), QStringLiteral("show 0"));
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::done); }));
        QCOMPARE(rig.d->doneLabel(), QStringLiteral("重送成功，已貼上"));
        QCOMPARE(rig.historyTexts(), QStringList{QStringLiteral("一")});
        QCOMPARE(rig.d->lastText(), QStringLiteral("一"));
        QCOMPARE(rig.inserter.texts, QStringList{QStringLiteral("一")});
        QCOMPARE(rig.d->queueCount(), 0);
        QCOMPARE(rig.log.count(QStringLiteral("重送：成功 2 段，剩 0 段")), 1);

        // Failure: the card again with the status, and the count at least 1.
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::resend); }));
        rig.resendReply = [](const QString&) -> Reply { return Cloud::CloudError::http(503); };
        rig.d->resendNow();
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::resend); }));
        QCOMPARE(rig.d->phaseValue().title, L10n::plural(QStringLiteral("有 %@ 段未送出"), 1));
        QCOMPARE(rig.d->phaseValue().note, L10n::text(QStringLiteral("重送失敗，稍後再試")) + QStringLiteral("（503）"));
        QCOMPARE(rig.overlay.calls.last(), QStringLiteral("show 1"));
        QCOMPARE(rig.queue->files().size(), 1);
    }

    // A recording started while the card's resend runs keeps its phase; the texts that come back
    // still reach the history.
    void resendDoesNotTakeOverANewRecording() {
        std::function<Reply()> answer = [] { return Reply(Cloud::CloudError::http(503)); };
        HandoffRig rig(settings, &answer);
        QVERIFY(rig.dictate());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::resend); }));
        std::promise<void> go;
        std::shared_future<void> gate = go.get_future().share();
        rig.resendReply = [gate](const QString&) -> Reply {
            gate.wait();
            return text(QStringLiteral("晚到的字"));
        };
        rig.d->resendNow();
        QVERIFY(rig.phaseIs(DictationPhase::resending));
        QVERIFY(rig.startRecording());
        go.set_value();
        rig.d->waitForResends();
        QVERIFY(TestSupport::waitUntil([&] { return rig.historyTexts() == QStringList{QStringLiteral("晚到的字")}; }));
        QTest::qWait(50);
        QVERIFY2(rig.phaseIs(DictationPhase::recording), qPrintable(rig.d->phaseValue().name()));
        QVERIFY(rig.d->tickRunning());
        QCOMPARE(rig.log.count(QStringLiteral("重送：畫面已不在重送中，文字已存最近紀錄")), 1);
        QVERIFY(rig.inserter.texts.isEmpty());
        rig.d->escPressed();
    }

    // The end of a drain with texts: a notice (not an error) with the ordinary delayed hide, only
    // while the bar is free; the counters change in every phase.
    void drainNotice() {
        std::function<Reply()> answer = [] { return text(QStringLiteral("好")); };
        HandoffRig rig(settings, &answer);
        rig.addQueued(QStringLiteral("rec-1.m4a"));
        rig.addQueued(QStringLiteral("rec-2.m4a"));
        const int rev = rig.d->historyRev();
        rig.d->drainQueue();
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::notice); }));
        QCOMPARE(rig.d->phaseValue().text,
                 L10n::text(QStringLiteral("剛才沒送出的 %@ 段已辨識好，在「我的 → 最近的聽寫」可以複製"), 2));
        QCOMPARE(rig.d->historyRev(), rev + 1);
        QCOMPARE(rig.d->queueCount(), 0);
        QCOMPARE(rig.overlay.calls.last(), QStringLiteral("show 0"));
        QCOMPARE(rig.historyTexts().size(), 2);
        QVERIFY(rig.inserter.texts.isEmpty());
        QVERIFY(rig.copied.isEmpty());
        // A real error after it gets its own full time.
        rig.d->showError(QStringLiteral("壞了"));
        QVERIFY(rig.phaseIs(DictationPhase::error));

        // While recording: the phase stays.
        QVERIFY(rig.startRecording());
        rig.d->drainFinished(1);
        QVERIFY(rig.phaseIs(DictationPhase::recording));
        QCOMPARE(rig.d->historyRev(), rev + 2);
        rig.d->escPressed();
    }
};

SHUOJIAN_GUI_TEST_MAIN(DictationHandoffTest)
#include "test_dictation_handoff.moc"
