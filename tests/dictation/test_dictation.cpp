// The dictation controller over fakes: the toggle and the gates, the tick with its end rules and
// microphone watchdogs, late outcomes of an earlier recording, the finish, and the three repairs
// (one live recorder, the queue name claimed before the move, the backup kept until queued).
#include "tests/dictation/DictationRig.h"
#include "tests/support/TestSettings.h"

#include "common/L10n.h"
#include "audio/ActiveTakes.h"
#include "audio/Recorder.h"
#include "platform/foundation/Paths.h"

#include <QFile>
#include <QSignalSpy>

#include <sys/stat.h>
#include <thread>

namespace {

// Drives a Dictation controller built over fakes through whole recordings and checks its phase,
// log lines, files, sounds and hand-offs. A test usually sets settings or engine scripts, builds a
// DictationRig, starts a recording, feeds it levels with run or moves its clock with advance, then
// ends it by key or lets a tick end it. A take that is sent passes through the queue folder to the
// fake hand-off, which records the run. Recorder work and finishes happen off the test's own flow,
// so the tests sync a recorder's queue or poll before they look at results.
bool exists(const QString& p) { return QFileInfo::exists(p); }

// The backup is found by record id and not by recorder, so a reopened recorder of the same
// recording shares it, while a new recording has its own.
QString backupOf(const QString& id) { return Recorder::backupPath(id); }

// Given to pushScript this holds up one engine only, so a reopen after it works; given to
// setDefaultScript it holds up the reopened one as well.
FakeEngineScript stalled(double seconds) {
    FakeEngineScript s;
    s.startDelaySec = seconds;
    return s;
}

// Segmenting whose uploads answer at once, and a speculative request answering "先算".
void speculativeRig(Dictation::Env& e, std::atomic<int>& sent) {
    // The outer function is called to get a transport and the inner one does the upload. Both
    // ignore their arguments, and the stop token too, so no segment upload can fail or hold up a
    // finish.
    e.segmentTransport = [](const QString&) {
        return [](const QString&, std::stop_token) -> Cloud::Outcome<SegResult> { return SegResult{"t", "1", "g"}; };
    };
    // The counter goes up before the file check, so it counts attempts and not answers. It is
    // atomic because requests are made away from the test's thread, and it is held by reference,
    // so the caller's counter must outlive the rig.
    e.transcribeSpeculative = [&sent](const Cloud::TranscribeRequest& q,
                                      std::stop_token) -> std::optional<Cloud::TranscribeResult> {
        ++sent;
        // A take that has been moved or dropped by the time the request runs gives no answer
        // instead of a false hit.
        if (!QFileInfo::exists(q.file))
            return std::nullopt;
        return Cloud::TranscribeResult{QStringLiteral("先算"), QStringLiteral("receipt"), std::nullopt};
    };
    // A commit that does nothing keeps a speculative answer from reaching beyond the fakes when
    // the finish uses it.
    e.requests.commit = [](const QString&) {};
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot with a matching _data function once per
// row. The one settings object is shared by them all, while most other state lives in the rig that
// each test builds for itself.
class DictationTest : public QObject {
    Q_OBJECT

    TestSettings settings;

private slots:
    // Qt Test calls this before each test and each data row. Without it a value left behind, such
    // as paused being true at the end of togglePerPhase, would change how the next test behaves.
    void init() { DictationRig::resetSettings(settings); }

    // The first two rows fail more than one gate on purpose: the first lacks consent too and still
    // expects the forced-update text, the second lacks the microphone too and still expects the
    // consent text. Together they pin the order forced, consent, microphone.
    void gatesInOrder_data() {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<bool>("mic");
        QTest::addColumn<QString>("text");
        QTest::newRow("forced and no consent") << true << false << true << "說話已停用，請先更新";
        QTest::newRow("no consent") << false << false << false << "還沒同意語音送雲端辨識，請先打開說箋完成設定";
        QTest::newRow("no microphone") << false << true << false << "沒有麥克風權限：打開說箋 → 首頁 → 麥克風";
    }
    void gatesInOrder() {
        QFETCH(bool, forced);
        QFETCH(bool, consent);
        QFETCH(bool, mic);
        QFETCH(QString, text);
        DictationRig rig(settings);
        rig.gates.forced = forced;
        rig.gates.mic = mic;
        settings.set(QStringLiteral("consent"), consent);
        rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
        QCOMPARE(rig.d->phaseValue(), DictationPhase::withText(DictationPhase::error, text));
        QCOMPARE(rig.d->phaseMap().value("name").toString(), QStringLiteral("error"));
        QCOMPARE(rig.d->phaseMap().value("text").toString(), text);
        // A refused start must stop before any recorder is made, so the microphone is never
        // opened, and the bar is shown once for the message.
        QCOMPARE(rig.recorderCount(), 0);
        QCOMPARE(rig.overlay.calls, QStringList{"show 0"});
    }

    // One rig goes through the phases in turn, so each step relies on the phase the previous one
    // left behind.
    void togglePerPhase() {
        DictationRig rig(settings);
        QSignalSpy phases(rig.d.get(), &Dictation::phaseChanged);
        // idle → recording; a toggle while the microphone warms cancels without sending.
        rig.audio->pushScript(stalled(0.5));
        rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
        QVERIFY(rig.phaseIs(DictationPhase::recording));
        QVERIFY(rig.d->warming());
        QCOMPARE(rig.busy.back(), true);
        rig.d->toggle(QStringLiteral("雙擊 Control"));
        QCOMPARE(rig.d->phaseValue(), DictationPhase::withText(DictationPhase::error, L10n::text("已取消錄音")));
        QCOMPARE(rig.log.count("麥克風還在準備中又按了一次：取消"), 1);
        QVERIFY(rig.log.find("結束摘要：").contains("原因=準備中取消（雙擊 Control） 送出=否"));
        QCOMPARE(rig.busy.back(), false);
        // error → recording; speech, then a double Control sends: thinking, where toggles are ignored.
        QVERIFY(rig.startRecording());
        QCOMPARE(rig.recorderCount(), 2);
        rig.firstAudio();
        rig.run(1.0, -20);
        rig.d->toggle(QStringLiteral("雙擊 Control"));
        QVERIFY(rig.phaseIs(DictationPhase::thinking));
        // A second double press while the take is being sent must neither end it again nor start a
        // recorder, hence the count still being 2 below.
        rig.d->toggle(QStringLiteral("雙擊 Control"));
        QVERIFY(rig.phaseIs(DictationPhase::thinking));
        QCOMPARE(rig.recorderCount(), 2);
        rig.d->waitForFinishes();
        // The finish being over does not mean its result has been handed off yet, so the hand-off
        // is polled for instead of checked at once.
        QVERIFY(TestSupport::waitUntil([&] { return rig.handoff.runs.size() == 1; }));
        // "paused" silences both kinds of Control, not Esc.
        settings.set(QStringLiteral("paused"), true);
        // Puts the controller in a known phase from which a toggle would normally start a
        // recording, so that staying in error shows the pause setting at work.
        rig.d->showError(QStringLiteral("x"));
        rig.d->toggle(QStringLiteral("雙擊 Control"));
        QVERIFY(rig.phaseIs(DictationPhase::error));
        settings.set(QStringLiteral("paused"), false);
        QVERIFY(rig.startRecording());
        // Paused is set only once the recording runs, because it would also have blocked the
        // start. The single Control is then ignored although the default end mode would let it end
        // the recording.
        settings.set(QStringLiteral("paused"), true);
        rig.d->controlPressed();
        QVERIFY(rig.phaseIs(DictationPhase::recording));
        rig.d->escPressed();
        QCOMPARE(rig.d->phaseValue(), DictationPhase::withText(DictationPhase::error, L10n::text("已取消錄音")));
        // A lower bound, since the exact number of signals is not part of what is tested.
        QVERIFY(phases.count() >= 6);
    }

    void singleControlFollowsEndMode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("ends");
        QTest::newRow("pause") << "pause" << false;
        QTest::newRow("ctrl") << "ctrl" << true;
        QTest::newRow("both") << "both" << true;
    }
    void singleControlFollowsEndMode() {
        QFETCH(QString, mode);
        QFETCH(bool, ends);
        settings.set(QStringLiteral("endMode"), mode);
        DictationRig rig(settings);
        QVERIFY(rig.startRecording());
        rig.firstAudio();
        rig.run(0.5, -20);
        // The hotkey hears about single Control exactly when it may end the recording, and the
        // moment the recording phase was entered stays put while it lasts.
        QCOMPARE(rig.hotkey.back().first, ends);
        const double recStart = rig.hotkey.back().second;
        // Announcing the phase again without a change must not move that time, or the hotkey would
        // treat a running recording as one that has just begun.
        rig.d->phaseDidChange();
        QCOMPARE(rig.hotkey.back().second, recStart);
        rig.d->controlPressed();
        QCOMPARE(rig.phaseIs(DictationPhase::thinking), ends);
        // False in every mode: in ctrl and both the recording has ended, and in pause single
        // Control was not allowed in the first place.
        QCOMPARE(rig.hotkey.back().first, false);
        rig.d->waitForFinishes();
    }

    void firstAudioAndStartSound() {
        settings.set(QStringLiteral("sound"), false);
        DictationRig rig(settings);
        // The beep is missing as well, to show that the sound setting is looked at before the
        // fallback: with sound off not even Tink may play.
        rig.sound.missing.insert(QStringLiteral("start_beep"));
        QVERIFY(rig.startRecording());
        // The boundary is strict: -100 dB still counts as nothing heard and leaves the controller
        // warming, while -99.9 is the first audio.
        rig.db = -100;
        rig.d->tick();
        QVERIFY(rig.d->warming());
        rig.db = -99.9f;
        rig.d->tick();
        QVERIFY(!rig.d->warming());
        QVERIFY(rig.log.find("第一筆有聲音（按下後 ").contains("熱鍵後 "));
        QVERIFY(rig.sound.played().isEmpty());
        rig.d->escPressed();
        // Sound on (the setting absent): the shipped beep, or Tink without it.
        settings.remove(QStringLiteral("sound"));
        QVERIFY(rig.startRecording());
        rig.firstAudio();
        QCOMPARE(rig.sound.played(), QStringList{"Tink"});
        rig.sound.missing.clear();
        rig.d->escPressed();
        QCOMPARE(rig.sound.played(), (QStringList{"Tink", "Bottle"}));  // a dropped take
        QVERIFY(rig.startRecording());
        rig.firstAudio();
        QCOMPARE(rig.sound.played().last(), QStringLiteral("start_beep"));
        rig.d->escPressed();
    }

    // The setting is mapped to one of three pauses and not rounded to the nearest: 1.25 gives 2 s
    // although 1 s is closer, 2.49 still gives 2 s and 2.5 gives 3 s. An absent setting gives 2 s.
    void pauseRule_data() {
        QTest::addColumn<QVariant>("pauseSec");
        QTest::addColumn<double>("pause");
        QTest::newRow("0.5") << QVariant(0.5) << 1.0;
        QTest::newRow("1.25") << QVariant(1.25) << 2.0;
        QTest::newRow("2.49") << QVariant(2.49) << 2.0;
        QTest::newRow("2.5") << QVariant(2.5) << 3.0;
        QTest::newRow("absent") << QVariant() << 2.0;
    }
    void pauseRule() {
        QFETCH(QVariant, pauseSec);
        QFETCH(double, pause);
        // An invalid QVariant stands for the absent setting, which must stay unset so that the
        // default is what gets tested.
        if (pauseSec.isValid())
            settings.set(QStringLiteral("pauseSec"), pauseSec);
        DictationRig rig(settings);
        QVERIFY(rig.startRecording());
        rig.firstAudio();
        // Quiet comes first so that a noise floor is known before the speech; the levels of -20
        // then stand out clearly from it.
        rig.run(1.0, -70);  // quiet room
        rig.run(1.0, -20);  // speech
        const double lastVoice = rig.d->engine().lastVoice;
        // Checks both sides of the limit. With a pause of 2 s, 1.9 s of quiet keeps recording and
        // 2.1 s ends it.
        rig.run(pause - 0.1, -70);
        QVERIFY(rig.phaseIs(DictationPhase::recording));
        rig.run(0.2, -70);
        QVERIFY(rig.phaseIs(DictationPhase::thinking));
        // The small tolerance absorbs rounding from adding up many clock steps.
        QVERIFY(rig.now() - lastVoice >= pause - 1e-6);
        QVERIFY(rig.log.find("結束摘要：").startsWith("結束摘要：原因=停頓 送出=是"));
        QVERIFY(rig.log.find("結束摘要：").contains("細節=音量判停（字幕沒有新字） ｜ 結束方式=both 停頓=" + QString::number(pause) + "秒"));
        rig.d->waitForFinishes();
    }

    // The recording never rises above -70 dB, so no speech is found and the pause rule has nothing
    // to count from. This separate limit ends it, without sending.
    void noSpeechEndsAfterSixSeconds() {
        DictationRig rig(settings);
        QVERIFY(rig.startRecording());
        rig.firstAudio();
        rig.run(6.0, -70);
        QVERIFY(rig.phaseIs(DictationPhase::recording));  // exactly 6 s is not yet over
        rig.run(0.05, -70);
        QCOMPARE(rig.d->phaseValue(), DictationPhase::withText(DictationPhase::error, L10n::text("沒有聽到聲音，已停止")));
        QVERIFY(rig.log.find("結束摘要：").startsWith("結束摘要：原因=6 秒無聲 送出=否"));
        QVERIFY(rig.handoff.runs.empty());
    }

    void ctrlModeEndsOnlyAtTheCap() {
        settings.set(QStringLiteral("endMode"), QStringLiteral("ctrl"));
        DictationRig rig(settings);
        QVERIFY(rig.startRecording());
        rig.firstAudio();
        rig.run(1.0, -20);
        // 1.0 + 118.95 gives 119.95 s, one 0.05 s step short of the cap, so the next step lands on
        // 120 s. The long quiet would have ended the recording in a mode that listens for pauses.
        rig.run(118.95, -70);
        QVERIFY(rig.phaseIs(DictationPhase::recording));
        QVERIFY(rig.d->elapsed() < 120);
        rig.run(0.05, -70);
        QVERIFY(rig.phaseIs(DictationPhase::thinking));
        // One level is kept per 0.05 s step, and 120 / 0.05 = 2400, so no level of the recording
        // may be lost or counted twice.
        QCOMPARE(rig.d->allDb().size(), std::size_t(2400));
        QVERIFY(rig.log.find("結束摘要：").startsWith("結束摘要：原因=120 秒 送出=是 時長=120.0秒"));
        // The trend line: 60 recent levels in groups of 6.
        const QString trend = rig.log.find("結束前音量趨勢");
        QCOMPARE(trend, QStringLiteral("結束前音量趨勢(dB，約每0.3秒)：-70 -70 -70 -70 -70 -70 -70 -70 -70 -70 ｜ 歷史最低底噪=-70dB"));
        QCOMPARE(rig.log.find("收音：設定變更 "), QStringLiteral("收音：設定變更 0 次，處理共 0 毫秒"));
        rig.d->waitForFinishes();
    }

    void recentCaptionHoldsTheEnd() {
        DictationRig rig(settings);
        QVERIFY(rig.startRecording());
        rig.firstAudio();
        rig.run(1.0, -20);
        rig.run(1.5, -70);
        // The pause now has to pass since the later of the last voice and the last caption change.
        // After 1.5 + 1.9 = 3.4 s of quiet the recording still runs, as the caption is only 1.9 s
        // old; 0.15 s more makes it 2.05 s and ends it.
        rig.d->engine().captionAt = rig.now();  // a caption changed now
        rig.run(1.9, -70);
        QVERIFY(rig.phaseIs(DictationPhase::recording));
        rig.run(0.15, -70);
        QVERIFY(rig.phaseIs(DictationPhase::thinking));
        QVERIFY(rig.log.find("結束摘要：").contains("細節=音量與字幕都停"));
        rig.d->waitForFinishes();
    }

    // The microphone does not report for 3 s: one reopen; the stuck first recorder's outcome, when
    // it comes, is dropped by identity (its take goes, the backup it shares with the new one stays).
    void stalledStartIsReopenedOnce() {
        DictationRig rig(settings);
        rig.audio->pushScript(stalled(1.0));
        rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
        // Moves the rig's clock without running the engine, so the watchdog can be tested at 2.9 s
        // and at 3.0 s without waiting that long.
        rig.advance(2.9);
        rig.d->tick();
        QCOMPARE(rig.recorderCount(), 1);
        rig.advance(0.1);
        rig.d->tick();
        QCOMPARE(rig.recorderCount(), 2);
        QVERIFY(rig.log.find("麥克風start 3 秒沒回來（engine 可能卡在裝置切換），關掉重開一次（熱鍵後 3000 毫秒）").size() > 0);
        QVERIFY(TestSupport::waitUntil([&] { return rig.d->micReady(); }, 5000));
        QVERIFY(rig.log.find("麥克風開好（").endsWith("，重開）"));
        QVERIFY(!rig.log.find("麥克風開好（").contains("類別="));
        auto first = rig.recorder(0);
        // The first sync waits out the stuck start, the events then deliver its outcome to the
        // controller, and the second sync waits for the clean-up that this outcome puts on the
        // recorder's queue. Checking earlier could find the take still there.
        first->queue()->sync([] {});
        QCoreApplication::processEvents();
        QTest::qWait(50);
        first->queue()->sync([] {});
        QVERIFY(first->isStopped());
        QVERIFY(!first->url() || !exists(*first->url()));
        QVERIFY(rig.phaseIs(DictationPhase::recording));
        // The late clean-up of the first recorder must not take this file along, since the second
        // recorder is writing to the same backup.
        QVERIFY(exists(backupOf(rig.d->recId())));
        rig.d->escPressed();
    }

    void silentMicrophoneGivesUpAfterItsReopen() {
        DictationRig rig(settings);
        QVERIFY(rig.startRecording());
        QVERIFY(rig.log.find("麥克風開好（").startsWith("麥克風開好（類別=other，輸入：CI Mic，record() 用了 "));
        // Here the start itself succeeds and only the levels stay at -160 dB, so the silence
        // watchdog acts and not the one for a start that hangs.
        rig.run(3.0, -160);
        QCOMPARE(rig.recorderCount(), 2);
        QVERIFY(rig.log.count("麥克風3 秒沒聲音，關掉重開一次") == 1);
        // The reopened recorder must be ready before the silence goes on; the final log line
        // expects micReady=true, which tells this case from a start that never returned.
        QVERIFY(TestSupport::waitUntil([&] { return rig.d->micReady(); }));
        rig.run(3.0, -160);
        QCOMPARE(rig.d->phaseValue(), DictationPhase::withText(DictationPhase::error, L10n::text("麥克風沒有回應，請再按一次")));
        QVERIFY(rig.log.find("麥克風放棄：").startsWith("麥克風放棄：重開後 3 秒還是沒聲音（熱鍵後 "));
        QVERIFY(rig.log.find("麥克風放棄：").endsWith("毫秒，micReady=true）"));
    }

    void startThatNeverReturnsGivesUpAtEight() {
        DictationRig rig(settings);
        // Every engine stalls, the reopened one too, so micReady stays false to the end.
        rig.audio->setDefaultScript(stalled(1.5));
        rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
        rig.advance(3.0);
        rig.d->tick();  // the reopen
        QCOMPARE(rig.recorderCount(), 2);
        // The times add up from the hotkey and do not restart at the reopen: 3 + 4 = 7 s does
        // nothing, 7 + 1 = 8 s gives up. A second reopen is never made.
        rig.advance(4.0);
        rig.d->tick();  // 7 s: the reopen is used up, nothing happens
        QVERIFY(rig.phaseIs(DictationPhase::recording));
        QCOMPARE(rig.recorderCount(), 2);
        rig.advance(1.0);
        rig.d->tick();
        QCOMPARE(rig.log.find("麥克風放棄："), QStringLiteral("麥克風放棄：start 8 秒沒回來（熱鍵後 8000 毫秒，micReady=false）"));
        QCOMPARE(rig.d->phaseValue(), DictationPhase::withText(DictationPhase::error, L10n::text("麥克風沒有回應，請再按一次")));
        QVERIFY(!rig.d->warming());
    }

    // A microphone outcome queued before the end and delivered after it only cleans up.
    void lateMicOutcomeOfAnEndedRecordingIsDropped() {
        DictationRig rig(settings);
        rig.audio->pushScript(stalled(0.4));
        rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
        const int gen = rig.d->genBox().value();
        rig.d->escPressed();
        // Ending a recording raises the generation by one, which is how an outcome still on its
        // way is known to be out of date.
        QVERIFY(rig.d->genBox().value() == gen + 1);
        QVERIFY(rig.phaseIs(DictationPhase::error));
        auto r = rig.recorder(0);
        // Longer than the 0.4 s stall, so the start has surely returned. The sync, wait and sync
        // after it let the outcome arrive and its clean-up finish, as in
        // stalledStartIsReopenedOnce.
        QTest::qWait(600);
        r->queue()->sync([] {});
        QTest::qWait(20);
        r->queue()->sync([] {});
        QVERIFY(r->isStopped());
        QVERIFY(!r->url() || !exists(*r->url()));
        QCOMPARE(rig.log.count("麥克風開好"), 0);
        // The late outcome must leave the message alone as well, not just the files.
        QCOMPARE(rig.d->phaseValue(), DictationPhase::withText(DictationPhase::error, L10n::text("已取消錄音")));
    }

    void recorderErrorShowsItsOwnText() {
        DictationRig rig(settings);
        FakeEngineScript broken;
        broken.startError = Error(QStringLiteral("com.apple.coreaudio.avfaudio"), -10868, QStringLiteral("format"));
        // Set as the default so that any further attempt to open the microphone fails in the same
        // way.
        rig.audio->setDefaultScript(broken);
        rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
        QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::error); }));
        QVERIFY(rig.log.find("麥克風開不起來：").size() > 0);
        // The prefix belongs to the log line only; the user sees the error's own text.
        QVERIFY(!rig.d->phaseValue().text.startsWith("麥克風開不起來："));
        QVERIFY(!rig.d->warming());
        QVERIFY(!exists(backupOf(rig.d->recId())));
    }

    // All rows last 0.35 + 0.45 = 0.8 s, so length alone does not decide: without speech the take
    // is too short, with speech it is sent. In the last row Esc wins over speech.
    void finishTooShortOrCancelled_data() {
        QTest::addColumn<bool>("speech");
        QTest::addColumn<bool>("esc");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.8 s, nothing said") << false << false << false << "太短了，沒有送出";
        QTest::newRow("0.8 s with speech") << true << false << true << "";
        QTest::newRow("Esc") << true << true << false << "已取消錄音";
    }
    void finishTooShortOrCancelled() {
        QFETCH(bool, speech);
        QFETCH(bool, esc);
        QFETCH(bool, sent);
        QFETCH(QString, text);
        DictationRig rig(settings);
        QVERIFY(rig.startRecording());
        rig.firstAudio();
        rig.run(0.35, -70);
        rig.run(0.45, speech ? -20 : -70);
        // The id and the take's path are read while the recording still runs, because the take is
        // moved or deleted by the end.
        const QString id = rig.d->recId();
        QVERIFY(exists(backupOf(id)));
        const QString take = *rig.recorder(0)->url();
        if (esc)
            rig.d->escPressed();
        else
            rig.d->toggle(QStringLiteral("雙擊 Control"));
        if (sent) {
            QVERIFY(rig.phaseIs(DictationPhase::thinking));
            // Queued under its record id, which its name carries as well as its sidecar.
            const QString queued = rig.queue->dir() + "/" + QueueStore::recordingName(id);
            QVERIFY(exists(queued));
            QVERIFY(!exists(take));
            QCOMPARE(QueueStore::recordId(queued), std::optional<QString>(id));
            // No output language was set, so there must be no sidecar asking for a translation.
            QVERIFY(!exists(QueueStore::withExtension(queued, "tr")));
            rig.d->waitForFinishes();
            QVERIFY(TestSupport::waitUntil([&] { return rig.handoff.runs.size() == 1; }));
        } else {
            QCOMPARE(rig.d->phaseValue(), DictationPhase::withText(DictationPhase::error, L10n::text(text)));
            QVERIFY(!exists(take));
            QVERIFY(rig.sound.played().contains("Bottle"));
        }
        // Holds for every row, for opposite reasons: a queued take no longer needs its backup, and
        // a dropped one must not come back through recovery.
        QVERIFY(!exists(backupOf(id)));
        QVERIFY(!ActiveTakes::contains(id));
        // Only a sent recording has delivery read the clipboard ahead (the start drops leftovers).
        QCOMPARE(rig.inserter.calls, sent ? QStringList({"drop", "prefetch"}) : QStringList({"drop"}));
    }

    void finishWithoutTakeHidesTheBar() {
        DictationRig rig(settings);
        // Held recorders keep the controller warming for as long as the test needs, with no
        // dependence on timing.
        rig.holdRecorders = true;  // the recorder never gets to record()
        rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
        QVERIFY(rig.d->warming());
        // The microphone never produced a take: a send ends idle with the bar hidden.
        rig.d->finish(true, QString(), QStringLiteral("120 秒"));
        QVERIFY(rig.phaseIs(DictationPhase::idle));
        QCOMPARE(rig.overlay.calls.last(), QStringLiteral("hide"));
        QVERIFY(rig.handoff.runs.empty());
        // Without a take but with a message: the message.
        rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
        rig.d->controlPressed();  // a single Control while warming cancels
        QCOMPARE(rig.d->phaseValue(), DictationPhase::withText(DictationPhase::error, L10n::text("已取消錄音")));
        rig.holdRecorders = false;
        // The queued opens find a newer generation and never start those recorders.
        for (int i = 0; i < 2; ++i) {
            // The held opens run now. Each one must see that its recording has ended before it
            // touches the microphone, so no take file is ever created.
            rig.recorder(i)->queue()->sync([] {});
            QVERIFY(!rig.recorder(i)->url());
        }
        QCOMPARE(rig.log.count("麥克風開好"), 0);
    }

    void outputLanguageSidecarAndChip() {
        // The language is injected through the environment, which the rig lets a test change
        // before the controller is built.
        DictationRig rig(settings, [](Dictation::Env& e) { e.effectiveLanguage = [] { return std::optional<QString>("en"); }; });
        QVERIFY(rig.startRecording());
        QVERIFY(rig.d->chipLabel().startsWith("→ "));
        QCOMPARE(rig.overlay.calls.first(), QStringLiteral("show 1"));
        rig.firstAudio();
        rig.run(1.0, -20);
        rig.d->toggle(QStringLiteral("雙擊 Control"));
        const QString queued = rig.queue->dir() + "/" + QueueStore::recordingName(rig.d->recId());
        // The language travels beside the queued take under the same base name, so a later resend
        // can still ask for it. It must exist as soon as the toggle returns, before the finish has
        // run.
        QFile tr(QueueStore::withExtension(queued, "tr"));
        QVERIFY(tr.open(QIODevice::ReadOnly));
        QCOMPARE(tr.readAll(), QByteArray("en"));
        rig.d->waitForFinishes();
    }

    // Repair: a start while a recorder still runs (an error shown over a recording) stops that
    // recorder and drops its take first; its backup stays for the recovery.
    void onlyOneLiveRecorder() {
        DictationRig rig(settings);
        QVERIFY(rig.startRecording());
        auto old = rig.recorder(0);
        const QString oldTake = *old->url();
        const QString oldId = rig.d->recId();
        rig.d->showError(QStringLiteral("雲端暫時出錯"));
        // Showing an error changes only the phase and leaves the recorder running; that is the
        // state the next start has to deal with.
        QVERIFY(!old->isStopped());
        QVERIFY(rig.startRecording());
        QVERIFY(old->isStopped());
        // Stopping is immediate, but dropping the take goes through the recorder's queue, hence
        // the two syncs around a short wait.
        old->queue()->sync([] {});
        QTest::qWait(20);
        old->queue()->sync([] {});
        QVERIFY(!exists(oldTake));
        QVERIFY(exists(backupOf(oldId)));
        QCOMPARE(rig.audio->liveEngines(), 1);
        rig.d->escPressed();
    }

    // Repair: the take's queue name is claimed before the take appears in the folder, so a
    // background resend listing the folder meanwhile never sends it.
    void drainRacingTheFinishNeverSendsTheNewTake() {
        DictationRig rig(settings);
        // The hand-off of a delivered text: the take leaves the queue, then its claim ends.
        rig.handoff.onRun = [&](const FinishHandoff::Run& run) {
            QueueStore::remove(run.file);
            // Leaves the thinking phase, in which toggles are ignored, so that the next round can
            // start.
            rig.d->showError(QStringLiteral("x"));
        };
        std::atomic<bool> stop{false};
        std::mutex m;
        QStringList stolen;
        // Plays a background resend that lists the folder without a pause, giving each finish many
        // chances to be caught between the claim and the move.
        std::thread drain([&] {
            while (!stop) {
                for (const QString& f : rig.queue->files()) {
                    const QString name = QFileInfo(f).fileName();
                    if (rig.inFlight.claim(name)) {
                        // The drain sends what nobody holds and is still there once claimed.
                        if (QFileInfo::exists(f)) {
                            std::lock_guard g(m);
                            stolen << name;
                            QueueStore::remove(f);
                        }
                        rig.inFlight.release(name);
                    }
                }
            }
        });
        // A failing QVERIFY returns from the test early, and destroying a thread that has not been
        // joined ends the program. Being declared after the thread, this guard is destroyed first
        // and joins it, while the rig and the list it uses still exist.
        struct Join {
            std::atomic<bool>& stop;
            std::thread& t;
            ~Join() {
                stop = true;
                t.join();
            }
        } join{stop, drain};
        // Repeated because a race may not show in a single round; the run count is awaited each
        // time so that rounds do not overlap.
        for (int i = 0; i < 8; ++i) {
            QVERIFY(rig.startRecording());
            rig.firstAudio();
            rig.run(1.0, -20);
            rig.d->toggle(QStringLiteral("雙擊 Control"));
            QVERIFY(rig.phaseIs(DictationPhase::thinking));
            rig.d->waitForFinishes();
            QVERIFY(TestSupport::waitUntil([&] { return int(rig.handoff.runs.size()) == i + 1; }));
        }
        QVERIFY2(stolen.isEmpty(), qPrintable(stolen.join(",")));
        for (const QString& name : rig.handoff.claimedWhenRun)
            QVERIFY(!name.isEmpty());
    }

    // Repair: when the take cannot move into the queue, its crash backup is kept.
    void unmovableTakeKeepsItsBackup() {
        DictationRig rig(settings);
        // A queue path that is no folder: nothing can move into it.
        QDir(rig.queue->dir()).removeRecursively();
        QFile blocker(rig.queue->dir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(rig.startRecording());
        rig.firstAudio();
        rig.run(1.0, -20);
        const QString id = rig.d->recId();
        const QString take = *rig.recorder(0)->url();
        rig.d->toggle(QStringLiteral("雙擊 Control"));
        // A failed move does not stop the sending: the finish goes on with the take where it was
        // recorded, and the hand-off below gets that path.
        QVERIFY(rig.phaseIs(DictationPhase::thinking));
        QVERIFY(exists(take));
        QVERIFY(exists(backupOf(id)));
        // The id must be readable from the take even though it never got its queue name, or the
        // result could not be matched to its record.
        QCOMPARE(QueueStore::recordId(take), std::optional<QString>(id));
        QCOMPARE(rig.log.count("佇列：錄音沒能移進佇列，保留備份"), 1);
        rig.d->waitForFinishes();
        QVERIFY(TestSupport::waitUntil([&] { return rig.handoff.runs.size() == 1; }));
        QCOMPARE(rig.handoff.runs[0].file, take);
        // Nothing else removes these two files, as they lie outside the queue folder and the
        // backup is kept on purpose.
        QFile::remove(take);
        QFile::remove(backupOf(id));
    }

    // Captions from a scripted recogniser: the first result once, a repeat does not move the
    // caption time, an empty result clears the caption, a late result of an ended recording is
    // dropped.
    void captions() {
        DictationRig rig(settings);
        QVERIFY(rig.startRecording());
        // The recogniser is set up on a queue of its own, so the log and the task can only be
        // checked once that queue has run dry.
        rig.d->syncCaptionQueue();
        QVERIFY(rig.log.find("字幕：開始準備辨識請求（熱鍵後 ").size() > 0);
        QCOMPARE(rig.log.find("字幕：語音辨識授權="), QStringLiteral("字幕：語音辨識授權=3（3=已授權） 可用=true 地區=zh-TW 本機辨識=false"));
        QCOMPARE(int(rig.speech.tasks().size()), 1);
        auto task = rig.speech.tasks()[0];
        rig.firstAudio();
        // An empty result before any text must not count as the first caption; the log line for it
        // is expected exactly once further down.
        task->deliver(QString());
        task->deliver(QStringLiteral("你好"));
        QVERIFY(TestSupport::waitUntil([&] { return rig.d->caption() == "你好"; }));
        const double at = *rig.d->engine().captionAt;
        QCOMPARE(rig.d->live().fullText(), QStringLiteral("你好"));
        // The clock moves on so that a repeat which wrongly refreshed the caption time would give
        // a value different from the one saved above. A refreshed time would also hold off the
        // pause end.
        rig.advance(1.0);
        task->deliver(QStringLiteral("你好"));
        task->deliver(QStringLiteral("你好"), Error("kAFAssistantErrorDomain", 1110, "No speech"));
        QTest::qWait(30);
        QCOMPARE(*rig.d->engine().captionAt, at);
        QCOMPARE(rig.log.count("字幕：第一個字幕結果（熱鍵後 "), 1);
        QVERIFY(rig.log.find("字幕：第一個字幕結果").endsWith("畫面倒數剩 2:00）"));
        QCOMPARE(rig.log.find("字幕：辨識任務錯誤"), QStringLiteral("字幕：辨識任務錯誤 kAFAssistantErrorDomain 1110 No speech"));
        task->deliver(QString());
        QVERIFY(TestSupport::waitUntil([&] { return rig.d->caption().isEmpty(); }));
        // Clearing the text is not new speech, so the caption time stays where it was.
        QCOMPARE(*rig.d->engine().captionAt, at);
        rig.d->escPressed();
        task->deliver(QStringLiteral("晚到"));
        QTest::qWait(30);
        QVERIFY(rig.d->caption().isEmpty());
        rig.d->syncCaptionQueue();
        QVERIFY(task->cancelled());
        // The next recording: the earlier task's late result touches neither caption nor text.
        QVERIFY(rig.startRecording());
        rig.d->syncCaptionQueue();
        QCOMPARE(rig.speech.recognizersMade().size(), 1);  // cached per locale
        // Feeds an old result straight to the live text: its callback gets the text, but nothing
        // may be added to the new recording's text.
        rig.d->live().onResult(QStringLiteral("舊的"), std::nullopt, 1, [&](const QString& t) { QCOMPARE(t, QStringLiteral("舊的")); });
        QVERIFY(rig.d->live().fullText().isEmpty());
        rig.d->escPressed();
    }

    void linuxHasNoCaptions() {
        // Declared before the rig, whose environment keeps a pointer to it, so it is destroyed
        // after the rig.
        LinuxSpeechRecognizer linux;
        DictationRig rig(settings, [&](Dictation::Env& e) { e.speech = &linux; });
        QVERIFY(rig.startRecording());
        rig.d->syncCaptionQueue();
        // The recogniser reports itself unavailable, and that alone must not stop the recording.
        QCOMPARE(rig.log.find("字幕：語音辨識授權="), QStringLiteral("字幕：語音辨識授權=2（3=已授權） 可用=false 地區=zh-TW 本機辨識=false"));
        rig.d->escPressed();
        // With captions off nothing of them is logged.
        settings.set(QStringLiteral("subtitles"), false);
        DictationRig quiet(settings);
        QVERIFY(quiet.startRecording());
        quiet.d->syncCaptionQueue();
        QCOMPARE(quiet.log.count("字幕："), 0);
        quiet.d->escPressed();
    }

    // A missing value and false both turn segments off but are logged differently, so the log
    // shows whether the service answered at all.
    void segmentsOffLogsTheServiceValue_data() {
        QTest::addColumn<QVariantMap>("raw");
        QTest::addColumn<QString>("line");
        QTest::newRow("missing") << QVariantMap() << "分段：未啟用（seg_asr=未回），走整段";
        QTest::newRow("false") << QVariantMap{{"seg_asr", false}} << "分段：未啟用（seg_asr=0），走整段";
        QTest::newRow("on") << QVariantMap{{"seg_asr", true}} << "分段：啟用（切段條件：停頓≥0.38 秒且該段≥3 秒，10 秒強制切；切點判斷＝能量，AdaptiveGate）";
    }
    void segmentsOffLogsTheServiceValue() {
        QFETCH(QVariantMap, raw);
        QFETCH(QString, line);
        DictationRig rig(settings);
        rig.usage.setRaw(raw);
        QVERIFY(rig.startRecording());
        QCOMPARE(rig.log.find("分段："), line);
        // A missing key reads as an invalid QVariant, whose toBool is false, so one comparison
        // covers all three rows.
        QCOMPARE(rig.d->segmentSession() != nullptr, raw.value("seg_asr").toBool());
        rig.d->escPressed();
    }

    // The threshold is half the pause for 1 s and 2 s, but 2 s for a pause of 3 s and not 1.5 s.
    void speculativeStartsAtHalfThePause_data() {
        QTest::addColumn<QVariant>("pauseSec");
        QTest::addColumn<double>("threshold");
        QTest::newRow("2.0") << QVariant(2.0) << 1.0;
        QTest::newRow("1.0") << QVariant(1.0) << 0.5;
        QTest::newRow("3.0") << QVariant(3.0) << 2.0;
        QTest::newRow("absent") << QVariant() << 1.0;
    }
    void speculativeStartsAtHalfThePause() {
        QFETCH(QVariant, pauseSec);
        QFETCH(double, threshold);
        if (pauseSec.isValid())
            settings.set(QStringLiteral("pauseSec"), pauseSec);
        std::atomic<int> sent{0};
        DictationRig rig(settings, [&](Dictation::Env& e) { speculativeRig(e, sent); });
        rig.usage.setRaw({{"seg_asr", true}});
        QVERIFY(rig.startRecording());
        rig.firstAudio();
        rig.run(1.0, -70);
        rig.run(1.0, -20);
        // Stops one 0.05 s step short of the threshold, where nothing may have started; the next
        // step starts the request.
        rig.run(threshold - 0.05, -70);
        QCOMPARE(rig.log.count("先算：停頓"), 0);
        rig.run(0.05, -70);
        QVERIFY(rig.d->speculativeJob());
        QCOMPARE(rig.log.find("先算：停頓"), QString::asprintf("先算：停頓 %.1f 秒開始（已切 0 段）", threshold));
        // Ending by Esc must let go of the job too, since its answer would belong to a dropped
        // take.
        rig.d->escPressed();
        QVERIFY(rig.d->speculativeJob() == nullptr);
    }

    // A request made at a pause is thrown away when the user speaks again; the one made for the
    // last pause is kept by the finish and answers the take without a /transcribe.
    void speculativeDiscardThenHit() {
        std::atomic<int> sent{0};
        std::atomic<int> finals{0};
        DictationRig rig(settings, [&](Dictation::Env& e) {
            speculativeRig(e, sent);
            // Copied by value before the member is replaced; calling through the member itself
            // would call the wrapper again without end.
            auto plain = e.requests.transcribe;
            e.requests.transcribe = [&, plain](auto&&... a) {
                ++finals;
                return plain(a...);
            };
        });
        rig.usage.setRaw({{"seg_asr", true}});
        QVERIFY(rig.startRecording());
        rig.firstAudio();
        rig.run(1.0, -70);
        rig.run(1.0, -20);
        // The default pause is 2 s, so 1 s of quiet starts a request. Half a second of speech then
        // cancels it, the next 1 s of quiet starts a second one, and 1.1 s more brings the quiet
        // to 2.1 s, which ends the recording.
        rig.run(1.0, -70);
        QVERIFY(rig.d->speculativeJob());
        auto first = rig.d->speculativeJob();
        rig.run(0.5, -20);
        rig.run(1.0, -70);
        QCOMPARE(rig.d->speculativeDiscards(), 1);
        QCOMPARE(rig.log.count("先算：作廢（先算之後又開口，第 1 次）"), 1);
        QVERIFY(first->task->isCancelled());
        QVERIFY(rig.d->speculativeJob() != first);
        rig.run(1.1, -70);
        QVERIFY(rig.phaseIs(DictationPhase::thinking));
        // This other wording would mean that the finish itself had thrown away the second request.
        QCOMPARE(rig.log.count("先算：作廢（之後又開口）"), 0);
        QVERIFY(rig.log.find("分段：結束 切點=0 個 每段秒數= 先算作廢=1 次").size() > 0);
        rig.d->waitForFinishes();
        QVERIFY(TestSupport::waitUntil([&] { return rig.handoff.runs.size() == 1; }));
        QVERIFY(rig.handoff.runs[0].outcome.ok());
        QCOMPARE(rig.handoff.runs[0].outcome.value(), QStringLiteral("先算"));
        // The full log is added to the message, because a final request here has many possible
        // causes.
        QVERIFY2(finals.load() == 0, qPrintable(rig.log.all().join("\n")));
        QVERIFY(sent.load() >= 1);  // the discarded one may find the take already settled
        QVERIFY(rig.log.find("先算：完成（從開始算 ").endsWith("毫秒，前面 0 段）"));
        QCOMPARE(rig.log.find("灰字上傳："), QStringLiteral("灰字上傳：請求=先算 原生字數=0 送出=否（旗標關） 旗標=關"));
    }

    void chipAndQueueCount() {
        DictationRig rig(settings);
        QFile f(rig.queue->dir() + "/rec-a.m4a");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        rig.d->refreshQueueCount();
        QCOMPARE(rig.d->queueCount(), 1);
        QCOMPARE(rig.d->phaseMap().value("name").toString(), QStringLiteral("resend"));
        QCOMPARE(rig.d->phaseMap().value("title").toString(), L10n::plural("有 %@ 段未送出", 1));
        QCOMPARE(rig.overlay.calls.last(), QStringLiteral("show 1"));
        // Outside idle the count changes and nothing else; the chip only in idle, done or notice.
        rig.d->showChip(QStringLiteral("→ EN"));
        QCOMPARE(rig.d->phaseMap().value("name").toString(), QStringLiteral("resend"));
        // A second rig has its own queue folder: its count below is 1 and not 2 although the first
        // one still holds a file.
        DictationRig other(settings);
        other.d->showChip(QStringLiteral("→ EN"));
        QVERIFY(other.phaseIs(DictationPhase::done));
        QCOMPARE(other.d->doneLabel(), QStringLiteral("→ EN"));
        other.d->flashTrHint();
        QVERIFY(!other.d->trHint());
        QFile g(other.queue->dir() + "/rec-b.m4a");
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.close();
        other.d->refreshQueueCount();
        QCOMPARE(other.d->queueCount(), 1);
        QVERIFY(other.phaseIs(DictationPhase::done));
    }
};

// The test class is declared in this .cpp file, so the meta-object code that moc makes for
// Q_OBJECT has to be included after it, or the program would not link.
SHUOJIAN_TEST_MAIN(DictationTest)
#include "test_dictation.moc"
