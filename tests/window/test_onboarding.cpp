// The first-run guide and its test dictation: the steps and their buttons as a table, finishing,
// the four checks of the test, and both views loaded offscreen against fakes without a warning.
#include "common/LinkOpener.h"
#include "platform/desktop/FakeProgramLauncher.h"
#include "platform/desktop/FakeUrlOpener.h"
#include "platform/foundation/Defaults.h"
#include "platform/permissions/FakePermissionReader.h"
#include "tests/dictation/FakeDictation.h"
#include "tests/support/FocusWalk.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"
#include "window/AppWindows.h"
#include "window/onboarding/Onboarding.h"
#include "window/onboarding/TryItOnce.h"
#include "window/permissions/Permissions.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>

#include <cerrno>

namespace {

// The phase is a map, and these tests fill in its name alone.
void setPhase(FakeDictation& d, const QString& name) { d.set_phase({{QStringLiteral("name"), name}}); }
// Like the controller: an unchanged text announces nothing.
void setLastText(FakeDictation& d, const QString& text) {
    // Without this test a row that repeats the earlier text would announce it as new, and the
    // check for recognised text could be ticked by an old dictation.
    if (text != d.lastText_)
        d.set_lastText(text);
}

// Sets the command before the reader is handed on, so that Permissions is built with a reader that
// already has it.
std::shared_ptr<FakePermissionReader> readerWith(const QString& listenCommand) {
    auto r = std::make_shared<FakePermissionReader>();
    r->listenCommand = listenCommand;
    return r;
}

// All that an Onboarding needs, with fakes at the edges. The guide gets references and pointers
// into the rig, so a test declares its Rig before its Onboarding and the guide is destroyed first.
struct Rig {
    // listenCommand: input monitoring is that group's (a Wayland session); listenOK: it is granted.
    // keyboard: there is a keyboard to listen to.
    explicit Rig(const QString& dir, bool mic = true, bool ax = true, bool dictationOn = false,
                 const QString& listenCommand = {}, bool listenOK = true, bool keyboard = true)
        : defaults(dir + QStringLiteral("/settings.json")), reader(readerWith(listenCommand)),
          perm(defaults, reader, launcher, Permissions::HotkeyLink{[] { return true; }, [] { return true; }, [] { return false; }, [] {}}) {
        // The first grants are put in by hand, as if just read. A missing microphone grant counts
        // here as not yet asked for; the step table uses denied instead.
        perm.apply(mic, ax, dictationOn, false, mic ? MicState::authorized : MicState::notDetermined, listenOK, keyboard);
    }
    // The order of the members matters: they are built from the top down, and perm takes defaults,
    // reader and launcher in its constructor, as links takes urls.
    Defaults defaults;
    std::shared_ptr<FakePermissionReader> reader;
    FakeProgramLauncher launcher;
    Permissions perm;
    FakeDictation dictation;
    FakeUrlOpener urls;
    LinkOpener links{urls, [](const QString&) {}};
    // Filled by the hooks in the order they run, so a test can compare the order as well as the
    // set of calls.
    QStringList calls;
    // The lambdas hold this and the last field points at links, so the hooks must not be used
    // after the rig is gone.
    Onboarding::Hooks hooks() {
        return {[this] { calls << "activate"; }, [this] { calls << "open main"; }, [this] { calls << "close guide"; }, &links};
    }
};

}  // namespace

// Each test builds a Rig on a new folder, puts an Onboarding over it and moves it with the calls
// the buttons stand for: next, back, answer, skip. Some tests read the model alone; the others
// load OnboardingView.qml with that model and press real keys or the mouse. Grants change only
// through perm.apply and dictation only through the fake, so a test decides when each happens.
// Those that load the view end by asking the harness for QML warnings.
class OnboardingTest : public QObject {
    Q_OBJECT
    int n_ = 0;
    // The number goes up at each call and the test object lives through all rows, so no row reads
    // the settings.json that an earlier one wrote: the first call gives onb-1, the next onb-2.
    QString freshDir() {
        const QString d = TestSupport::sandboxRoot() + QStringLiteral("/onb-%1").arg(++n_);
        QDir().mkpath(d);
        return d;
    }

private slots:
    // From a step, one button, under given grants: the step that follows and what was stored.
    void steps_data() {
        // The grants in a row are those in force when the button is pressed, not those of the walk
        // to the step.
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("mic");
        QTest::addColumn<bool>("ax");
        QTest::addColumn<bool>("dictationOn");
        QTest::addColumn<bool>("shortcutDone");
        QTest::addColumn<int>("to");
        QTest::addColumn<QVariant>("consent");  // stored consent, invalid when none
        QTest::newRow("1 next") << 1 << "next" << false << false << false << false << 2 << QVariant();
        QTest::newRow("1 back stays") << 1 << "back" << true << true << false << false << 1 << QVariant();
        QTest::newRow("2 agree") << 2 << "agree" << false << false << false << false << 3 << QVariant(true);
        QTest::newRow("2 decline goes on") << 2 << "decline" << false << false << false << false << 3 << QVariant(false);
        // Step 2 is left forwards only by an answer, be it yes or no, so that going on cannot pass
        // for consent.
        QTest::newRow("2 next does nothing") << 2 << "next" << true << true << false << false << 2 << QVariant();
        QTest::newRow("3 next with both grants") << 3 << "next" << true << true << false << false << 4 << QVariant();
        // Step 3 needs both grants: either one missing keeps next where it is.
        QTest::newRow("3 next without accessibility") << 3 << "next" << true << false << false << false << 3 << QVariant();
        QTest::newRow("3 next without microphone") << 3 << "next" << false << true << false << false << 3 << QVariant();
        QTest::newRow("3 back") << 3 << "back" << true << true << false << false << 2 << QVariant();
        QTest::newRow("4 next, system dictation off") << 4 << "next" << true << true << false << false << 5 << QVariant();
        // Step 4 lets next through when the system's dictation is off or the user has confirmed
        // the change; this row has neither.
        QTest::newRow("4 next, dictation on, not confirmed") << 4 << "next" << true << true << true << false << 4 << QVariant();
        QTest::newRow("4 next, dictation on, confirmed") << 4 << "next" << true << true << true << true << 5 << QVariant();
        // Skip passes over the picture in step 5 and works without the confirmation that next asks
        // for.
        QTest::newRow("4 skip to the test") << 4 << "skip" << true << true << true << false << 6 << QVariant();
        QTest::newRow("5 next") << 5 << "next" << true << true << false << false << 6 << QVariant();
        QTest::newRow("6 back") << 6 << "back" << true << true << false << false << 5 << QVariant();
    }
    void steps() {
        QFETCH(int, from);
        QFETCH(QString, button);
        QFETCH(bool, mic);
        QFETCH(bool, ax);
        QFETCH(bool, dictationOn);
        QFETCH(bool, shortcutDone);
        QFETCH(int, to);
        QFETCH(QVariant, consent);
        // Everything granted and dictation off, so that none of the steps on the way holds the
        // walk back.
        Rig rig(freshDir(), true, true, false);
        Onboarding o(rig.defaults, rig.perm, &rig.dictation, rig.hooks());
        // Walk to `from` with everything granted, then set the row's grants.
        if (from >= 2)
            o.next();
        // Step 2 goes on by an answer, not by next, and this stores a consent.
        if (from >= 3)
            o.answer(true);
        // Takes away the consent stored by the walk, so what is found at the end comes from the
        // row's own button. The rows from step 3 on expect none.
        rig.defaults.remove(Onboarding::kConsentKey);
        // One next for each step after the third: from 6 gives s = 3, 4, 5 and so 3 to 4 to 5 to
        // 6; from 3 or lower gives no turn.
        for (int s = 3; s < from; ++s)
            o.next();
        QCOMPARE(o.step(), from);
        // Only now the row's grants: set earlier, a row such as step 4 with dictation on and
        // unconfirmed could still be reached, but the walk to later steps would stop.
        rig.perm.apply(mic, ax, dictationOn, false, mic ? MicState::authorized : MicState::denied, true);
        if (shortcutDone)
            o.toggleShortcutDone();
        if (button == "next")
            o.next();
        else if (button == "back")
            o.back();
        else if (button == "agree")
            o.answer(true);
        else if (button == "decline")
            o.answer(false);
        else if (button == "skip")
            o.skip();
        QCOMPARE(o.step(), to);
        // Compared as a QVariant because there are three outcomes: true, false and nothing stored.
        // A read as bool would make a refusal and no answer look the same.
        QCOMPARE(rig.defaults.object(Onboarding::kConsentKey), consent);
        QVERIFY(!o.onboarded());
        // The test object exists at step 6 and at no other step, whichever way the step was
        // reached.
        QCOMPARE(o.tryOnce() != nullptr, to == 6);
    }

    // Both buttons of the last step must end the guide in the same way.
    void finishOpensMainThenClosesGuide_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("start") << "next";
        QTest::newRow("skip") << "skip";
    }
    void finishOpensMainThenClosesGuide() {
        QFETCH(QString, button);
        Rig rig(freshDir());
        Onboarding o(rig.defaults, rig.perm, &rig.dictation, rig.hooks());
        o.next();
        o.answer(true);
        o.next();
        // From step 4 straight to step 6, so the finish is checked without step 5 having been
        // seen.
        o.skip();
        QCOMPARE(o.step(), 6);
        // The hooks belong to the finish; reaching the last step must not run them.
        QVERIFY(rig.calls.isEmpty());
        button == "next" ? o.next() : o.skip();
        // The main window opens before the guide closes, so there is no moment between the two
        // without a window.
        QCOMPARE(rig.calls, (QStringList{"activate", "open main", "close guide"}));
        QCOMPARE(rig.defaults.getBool(Onboarding::kOnboardedKey), std::optional<bool>(true));
        QCOMPARE(rig.defaults.getBool(Onboarding::kConsentKey), std::optional<bool>(true));
    }

    // The system's dictation is on in this rig, so the shortcut is clear only while the
    // confirmation stands. With dictation off, the toggle would not change what shortcutClear
    // says.
    void shortcutConfirmationFlips() {
        Rig rig(freshDir(), true, true, true);
        Onboarding o(rig.defaults, rig.perm, &rig.dictation, rig.hooks());
        QSignalSpy clear(&o, &Onboarding::shortcutClearChanged);
        QVERIFY(!o.shortcutClear());
        o.toggleShortcutDone();
        QVERIFY(o.shortcutClear());
        QCOMPARE(rig.defaults.getBool(Onboarding::kShortcutDoneKey), std::optional<bool>(true));
        o.toggleShortcutDone();
        QVERIFY(!o.shortcutClear());
        // One signal for each flip, off to on to off, and none for the reads between.
        QCOMPARE(clear.count(), 2);
        o.openPrivacy();
        // Opening the policy goes through the links hook to the fake opener and leaves the three
        // window hooks alone.
        QVERIFY(rig.calls.isEmpty());
        QCOMPARE(rig.urls.opened, QList<QUrl>{QUrl(Onboarding::privacyUrl())});
        QVERIFY(Onboarding::privacyUrl().endsWith("/saytype/privacy"));
    }

    void freshTestEachTimeStepSixShows() {
        Rig rig(freshDir());
        // A text from before the guide: it must not count as a result of the test.
        setLastText(rig.dictation, QStringLiteral("舊的"));
        Onboarding o(rig.defaults, rig.perm, &rig.dictation, rig.hooks());
        // Turn 1 is the consent step and takes an answer; the others take next. After four turns
        // the guide is at step 5, and the next below brings it to 6.
        for (int i = 0; i < 4; ++i)
            i == 1 ? o.answer(true) : o.next();
        o.next();
        QCOMPARE(o.step(), 6);
        // A QPointer goes null when its object is deleted. The comparison further down therefore
        // still holds if the second test happens to be given the first one's address.
        QPointer<TryItOnce> first = qobject_cast<TryItOnce*>(o.tryOnce());
        QVERIFY(first);
        setPhase(rig.dictation, QStringLiteral("recording"));
        QVERIFY(first->hot());
        setLastText(rig.dictation, QStringLiteral("新的"));
        o.back();
        // Leaving step 6 takes the test away at once, with the ticks it had.
        QVERIFY(!o.tryOnce());
        o.next();
        auto* second = qobject_cast<TryItOnce*>(o.tryOnce());
        QVERIFY(second && second != first);
        // The fake is still in the recording phase from before, yet the new test starts unticked:
        // a check comes from something heard during its own life.
        QVERIFY(!second->hot());
        // The new test takes the latest text as its starting point, so only a text that differs
        // from it will count.
        QCOMPARE(second->startText(), QStringLiteral("新的"));
    }

    // "Run the setup guide again" after a finished guide: the new window shows step 1, and its
    // test, once reached, is a new one with nothing ticked.
    void reopenedGuideStartsAtStepOneWithAFreshTest() {
        QmlHarness h;
        // Rig keeps its own settings and the harness keeps the windows' settings, so the two do
        // not mix.
        Rig rig(freshDir());
        AppWindows windows(h.engine(), h.defaults(), [](const QString& key) { return key; });
        Onboarding::Hooks hooks = rig.hooks();
        // As the program does: the window goes once the button's handler has returned.
        hooks.closeGuide = [&windows] {
            // Closing at once would destroy the button while its handler still runs. The zero
            // timer waits for the next turn of the event loop, and with windows as its context it
            // is dropped if windows goes first.
            QTimer::singleShot(0, &windows, [&windows] { windows.close(Onboarding::kWindowId); });
        };
        Onboarding o(rig.defaults, rig.perm, &rig.dictation, hooks);
        windows.define(Onboarding::kWindowId, Onboarding::kind(o, {290, 66, 0}));
        // Looks the window up anew at each call, since the guide closes and opens again during the
        // test and an item kept from the first window would dangle. Gives null when there is no
        // window or no such item.
        const auto item = [&windows](const char* name) {
            QQuickWindow* w = windows.find(Onboarding::kWindowId);
            return w ? QmlHarness::findItem(w->contentItem(), QLatin1String(name)) : nullptr;
        };
        // Five moves, with the answer at step 2, so it is right only when the guide is at step 1.
        const auto toTheTest = [&] {
            for (int step = 1; step < 6; ++step)
                step == 2 ? o.answer(true) : o.next();
            h.settle();
        };
        // Reads the marks drawn by the view, not the model, so it also checks the bindings. A mark
        // that is not there counts as off.
        const auto ticks = [&] {
            QList<bool> on;
            for (int i = 0; i < 4; ++i) {
                const QQuickItem* mark = item(qPrintable(QStringLiteral("check%1").arg(i)));
                on << (mark && mark->property("on").toBool());
            }
            return on;
        };

        QVERIFY(windows.open(Onboarding::kWindowId));
        toTheTest();
        QCOMPARE(o.step(), 6);
        setPhase(rig.dictation, QStringLiteral("recording"));
        rig.dictation.set_level(0.9f);
        // The text comes before the box is filled, as when a dictation is typed in.
        setLastText(rig.dictation, QStringLiteral("測試一下"));
        setPhase(rig.dictation, QStringLiteral("done"));
        // The added full stop does no harm: the box only has to contain the start of the
        // recognised text.
        item("testBox")->setProperty("text", QStringLiteral("測試一下。"));
        h.settle();
        QCOMPARE(ticks(), (QList<bool>{true, true, true, true}));
        QCOMPARE(item("resultLine")->property("text").toString(), QStringLiteral("全部正常！設定都在右上角選單列的麥克風圖示裡。"));
        QQuickItem* start = item("primaryButton");
        // Runs the button's action without a click, so the result does not depend on where the
        // button lies.
        QMetaObject::invokeMethod(start, "action");
        // The window goes by the timer set in closeGuide, a turn or more later, so this has to
        // wait for it.
        QTRY_VERIFY(!windows.find(Onboarding::kWindowId));
        QCOMPARE(rig.defaults.getBool(Onboarding::kOnboardedKey), std::optional<bool>(true));

        // Opened again, as the settings page's "開始 ›" does.
        QVERIFY(windows.open(Onboarding::kWindowId));
        h.settle();
        // Finishing left the model at step 6; opening a new window is what brings it back to step
        // 1.
        QCOMPARE(o.step(), 1);
        QVERIFY(!o.tryOnce());
        QVERIFY(!item("backButton")->isVisible());
        QCOMPARE(item("primaryButton")->property("title").toString(), QStringLiteral("下一步"));
        QVERIFY(!item("testBox"));
        // Bringing the open guide forward keeps its place.
        o.next();
        QVERIFY(windows.open(Onboarding::kWindowId));
        QCOMPARE(o.step(), 2);
        // Back to step 1, where toTheTest starts its count.
        o.back();

        toTheTest();
        auto* test = qobject_cast<TryItOnce*>(o.tryOnce());
        QVERIFY(test);
        // The fake still holds the text of the first round, which is now the starting text and no
        // longer a result.
        QCOMPARE(test->startText(), QStringLiteral("測試一下"));
        // Phase done and level 0.9 are also left from the first round; they tick nothing here.
        QCOMPARE(ticks(), (QList<bool>{false, false, false, false}));
        QCOMPARE(item("testBox")->property("text").toString(), QString());
        QCOMPARE(item("resultLine")->property("text").toString(),
                 QStringLiteral("按兩下 Control 沒反應？確認「輔助使用」已打勾，或系統聽寫跳出來搶了（上一頁）。"));
        windows.close(Onboarding::kWindowId);
        QCOMPARE(h.takeWarnings(), QStringList());
    }

    // A script of what the controller does, and the checks and result line after it.
    void tryItOnce_data() {
        // Set before the test object is made, so it becomes the starting text.
        QTest::addColumn<QString>("before");     // lastText when the test appears
        QTest::addColumn<QStringList>("script"); // "phase X", "level N", "text T", "box T"
        // One digit for each check, in the order hot, mic, asr, placed: 1100 is the hotkey and the
        // sound but no text.
        QTest::addColumn<QString>("ticks");      // hot mic asr placed
        QTest::addColumn<int>("result");
        QTest::newRow("nothing yet") << "" << QStringList{} << "0000" << int(TryItOnce::NoHotkey);
        // A level of 0.3 is not yet sound. With the next row's 0.31 this fixes the limit: the
        // level has to be above 0.3, not equal to it.
        QTest::newRow("quiet recording: only the hotkey")
            << "" << QStringList{"phase recording", "level 0.3", "phase thinking", "phase idle"} << "1000" << int(TryItOnce::NoSound);
        // An error after sound has been heard keeps both ticks and leaves the line waiting for the
        // text, not blaming the microphone.
        QTest::newRow("heard, no text") << "" << QStringList{"phase recording", "level 0.31", "phase error"} << "1100"
                                        << int(TryItOnce::Waiting);
        QTest::newRow("the whole road") << "" << QStringList{"phase recording", "level 0.8", "text 測試一下", "box 測試一下"}
                                        << "1111" << int(TryItOnce::AllGood);
        QTest::newRow("text but not in the box") << "" << QStringList{"phase recording", "level 0.8", "text 測試一下"} << "1110"
                                                 << int(TryItOnce::NotPlaced);
        // Only the first four characters of the text are looked for, anywhere in the box: 測試一下 is
        // found between xx and yy, though 好了 was never typed.
        QTest::newRow("typed by hand: first four characters") << "" << QStringList{"phase recording", "level 0.8", "text 測試一下好了", "box xx測試一下yy"}
                                                              << "1111" << int(TryItOnce::AllGood);
        // A text shorter than four characters is looked for whole.
        QTest::newRow("three characters only") << "" << QStringList{"phase recording", "level 0.9", "text 測試一", "box 測試一"} << "1111"
                                               << int(TryItOnce::AllGood);
        // No new text is announced, so the third check stays off, and the fourth with it although
        // the box holds the same words.
        QTest::newRow("same text as before does not count") << "測試一下" << QStringList{"phase recording", "level 0.9", "text 測試一下", "box 測試一下"}
                                                            << "1100" << int(TryItOnce::Waiting);
        // The level falls to 0 and the phase to idle before the text comes, and the first two
        // checks stay ticked.
        QTest::newRow("checks latch") << "" << QStringList{"phase recording", "level 0.9", "level 0", "phase idle", "text 好", "box 好"}
                                      << "1111" << int(TryItOnce::AllGood);
        // Placing is the one check that does not latch. The box ends as 測試, which lacks the four
        // characters, so the fourth tick goes and the other three stay.
        QTest::newRow("box edited afterwards unticks placing") << "" << QStringList{"phase recording", "level 0.9", "text 測試一下", "box 測試一下", "box 測試"}
                                                               << "1110" << int(TryItOnce::NotPlaced);
    }
    void tryItOnce() {
        QFETCH(QString, before);
        QFETCH(QStringList, script);
        QFETCH(QString, ticks);
        QFETCH(int, result);
        FakeDictation d;
        // Must come before the TryItOnce below, which takes the text it finds as the old one.
        setLastText(d, before);
        TryItOnce t(&d);
        for (const QString& step : script) {
            // All that follows the first space, so an argument may itself contain spaces.
            const QString arg = step.section(' ', 1);
            if (step.startsWith("phase "))
                setPhase(d, arg);
            else if (step.startsWith("level "))
                d.set_level(arg.toFloat());
            else if (step.startsWith("text "))
                setLastText(d, arg);
            else
                t.setText(arg);
        }
        // A bool becomes the digit 0 or 1, which makes the four checks one string that a failure
        // prints whole.
        const QString got = QString::number(t.hot()) + QString::number(t.mic()) + QString::number(t.asr()) + QString::number(t.placed());
        QCOMPARE(got, ticks);
        QCOMPARE(int(t.result()), result);
    }

    // Where the hotkey reads the keyboards (a Wayland session) and this user may not, the grants
    // step gives the command that joins the group and copies it, and the test's line says that the
    // hotkey has not started and how to start it. Anywhere else neither step speaks of it.
    // Without any keyboard to listen to, neither speaks of the group: both say that no keyboard
    // could be found, and that one plugged in is taken at once.
    void keyboardGroup_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("listenOK");
        QTest::addColumn<bool>("keyboard");
        const QString command = QStringLiteral("sudo usermod -aG input \"$USER\"");
        QTest::newRow("X display") << QString() << true << true;
        // The listening fails here too, but there is no command that would help, so the group is
        // not mentioned.
        QTest::newRow("X display without XInput 2") << QString() << false << true;
        QTest::newRow("Wayland, keyboards readable") << command << true << true;
        QTest::newRow("Wayland, keyboards not readable") << command << false << true;
        QTest::newRow("Wayland, no keyboard at all") << command << false << false;
    }
    void keyboardGroup() {
        QFETCH(QString, command);
        QFETCH(bool, listenOK);
        QFETCH(bool, keyboard);
        // True in one row only, the fourth: there is a command, the listening is refused and a
        // keyboard exists. With no keyboard, joining the group would not help.
        const bool missing = !command.isEmpty() && !listenOK && keyboard;
        QmlHarness h;
        Rig rig(freshDir(), true, true, false, command, listenOK, keyboard);
        Onboarding o(rig.defaults, rig.perm, &rig.dictation, rig.hooks());
        QVERIFY2(h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/window/OnboardingView.qml")), {{"model", QVariant::fromValue<QObject*>(&o)}}),
                 qPrintable(h.takeWarnings().join('\n')));
        o.next();
        o.answer(true);
        h.settle();
        QCOMPARE(o.step(), 3);
        QQuickItem* box = h.find<QQuickItem>("keyboardGroup");
        QVERIFY(box);
        // The item is always made and only its visibility changes, so it can be looked up in each
        // row.
        QCOMPARE(box->isVisible(), missing);
        QCOMPARE(h.find<QQuickItem>("noKeyboard")->isVisible(), !keyboard);
        if (missing) {
            QCOMPARE(h.find<QQuickItem>("keyboardCommand")->property("text").toString(), command);
            // Emptied first, so the text found later can only come from the button.
            QGuiApplication::clipboard()->clear();
            QQuickItem* copy = h.find<QQuickItem>("copyListenCommand");
            QCOMPARE(copy->property("title").toString(), QStringLiteral("複製修復指令"));
            // Mouse events are given in window coordinates, so the button's middle is mapped to
            // the scene.
            QTest::mouseClick(&h.window(), Qt::LeftButton, {}, copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2)).toPoint());
            h.settle();
            QCOMPARE(QGuiApplication::clipboard()->text(), command);
            // The title changes to say that the copy was made.
            QCOMPARE(copy->property("title").toString(), QStringLiteral("已複製"));
            QVERIFY(h.find<QQuickItem>("primaryButton")->isEnabled());  // the group does not hold up the guide
        }
        // Three moves from step 3 to step 6: both grants are there and dictation is off, so
        // nothing holds them.
        for (int step = 3; step < 6; ++step)
            o.next();
        h.settle();
        QCOMPARE(o.step(), 6);
        // The missing keyboard is asked about first. In that row missing is false as well, so the
        // other order would need a further test to avoid the general line.
        QCOMPARE(h.find<QQuickItem>("resultLine")->property("text").toString(),
                 !keyboard ? QStringLiteral("按兩下 Control 還沒啟動：找不到可以聽的鍵盤。接上鍵盤後就會自動開始，不用重開說箋。")
                 : missing ? QStringLiteral("按兩下 Control 還沒啟動：說箋讀不到鍵盤。請在終端機執行 ") + command + QStringLiteral("，再登出、重新登入。")
                           : QStringLiteral("按兩下 Control 沒反應？確認「輔助使用」已打勾，或系統聽寫跳出來搶了（上一頁）。"));
        QCOMPARE(h.takeWarnings(), QStringList());
    }

    // "Full privacy policy ›" with no browser (no opener, or one that finds none): the consent
    // step says so under the link and shows the address to copy; a browser that opens shows nothing.
    void privacyLinkNeverFailsInSilence_data() {
        QTest::addColumn<QString>("browser");
        QTest::newRow("opens") << "opens";
        QTest::newRow("no opener") << "none";
        QTest::newRow("opener finds none") << "fails later";
    }
    void privacyLinkNeverFailsInSilence() {
        QFETCH(QString, browser);
        QmlHarness h;
        Rig rig(freshDir());
        // failWith stands for an opener that cannot start; failLater for one that starts and then
        // reports that it found no browser. The view has to show the same note for both.
        if (browser == QLatin1String("none"))
            rig.urls.failWith = Error(ErrorDomain::posix, ENOENT, QStringLiteral("xdg-open not found"));
        else if (browser == QLatin1String("fails later"))
            rig.urls.failLater = Error(ErrorDomain::posix, ECHILD, QStringLiteral("xdg-open ended with status 3"));
        Onboarding o(rig.defaults, rig.perm, &rig.dictation, rig.hooks());
        QVERIFY(h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/window/OnboardingView.qml")), {{"model", QVariant::fromValue<QObject*>(&o)}}));
        o.next();
        h.settle();
        QCOMPARE(o.step(), 2);
        QQuickItem* note = h.find<QQuickItem>("privacyUnopened");
        // Hidden until a press has failed, so the note cannot be taken for a general hint.
        QVERIFY(note && !note->isVisible());
        QQuickItem* link = h.find<QQuickItem>("privacyLink");
        QVERIFY(link && link->isVisible());
        QTest::mouseClick(&h.window(), Qt::LeftButton, {}, link->mapToScene(QPointF(link->width() / 2, link->height() / 2)).toPoint());
        // The note for the late failure appears only after the press has returned, so the view is
        // given time before it is read.
        h.settle(50);
        // The address is asked for exactly once in each row, also in those where the opening
        // fails.
        QCOMPARE(rig.urls.opened, QList<QUrl>{QUrl(Onboarding::privacyUrl())});
        QCOMPARE(note->isVisible(), browser != QLatin1String("opens"));
        if (note->isVisible()) {
            QQuickItem* address = h.find<QQuickItem>("unopenedLink");
            QCOMPARE(address->property("text").toString(), Onboarding::privacyUrl());
            // Below the link it was clicked on.
            QVERIFY(note->mapToScene(QPointF(0, 0)).y() >= link->mapToScene(QPointF(0, link->height())).y());
            QGuiApplication::clipboard()->clear();
            QQuickItem* copy = h.find<QQuickItem>("copyUnopenedLink");
            QTest::mouseClick(&h.window(), Qt::LeftButton, {}, copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2)).toPoint());
            h.settle();
            QCOMPARE(QGuiApplication::clipboard()->text(), Onboarding::privacyUrl());
            // Above the guide's bottom bar.
            QVERIFY(copy->mapToScene(QPointF(0, copy->height())).y() <= h.window().height() - Onboarding::kButtonsReach);
        }
        QCOMPARE(h.takeWarnings(), QStringList());
    }

    // The guide's settings buttons on a desktop with no known settings program (Xfce without its
    // settings programs): each press says, where it was made, what to do by hand; a desktop that
    // has the program opens it and says nothing.
    void settingsButtonsNeverFailInSilence_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::newRow("no settings program") << QStringList{};
        QTest::newRow("Xfce's own") << QStringList{"xfce4-accessibility-settings", "xfce4-keyboard-settings", "pavucontrol"};
    }
    void settingsButtonsNeverFailInSilence() {
        QFETCH(QStringList, installed);
        const bool none = installed.isEmpty();
        // Set before the harness and the rig are built, so that the choice of settings programs
        // sees Xfce from the start.
        qputenv("XDG_CURRENT_DESKTOP", "XFCE");
        QmlHarness h;
        // Neither grant is given, because a row loses its buttons once it is granted.
        Rig rig(freshDir(), false, false);
        // The names are looked up by the fake launcher; an empty list means that no program is
        // found.
        rig.launcher.setInstalled(installed);
        Onboarding o(rig.defaults, rig.perm, &rig.dictation, rig.hooks());
        QVERIFY(h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/window/OnboardingView.qml")), {{"model", QVariant::fromValue<QObject*>(&o)}}));
        // Presses the middle of a visible button, as a user would, and lets the view settle so
        // that the note can be read straight after.
        const auto click = [&](const char* name) {
            QQuickItem* b = h.find<QQuickItem>(name);
            QVERIFY2(b && b->isVisible(), name);
            QTest::mouseClick(&h.window(), Qt::LeftButton, {}, b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint());
            h.settle();
        };
        o.next();
        o.answer(true);
        h.settle();
        QQuickItem* note = h.find<QQuickItem>("grantsSettingsNote");
        QVERIFY(note && !note->isVisible());
        click("settings_mic");
        // Shown exactly when no program was found.
        QCOMPARE(note->isVisible(), none);
        if (none)
            QCOMPARE(note->property("text").toString(), QStringLiteral("找不到這個桌面的設定程式。請自己打開聲音設定，選好麥克風，確認沒有靜音。"));
        // The second press uses the same note, whose text must now speak of accessibility and no
        // longer of sound.
        click("settings_ax");
        if (none)
            QCOMPARE(note->property("text").toString(), QStringLiteral("找不到這個桌面的設定程式。請自己在桌面設定裡打開輔助技術（無障礙）。"));
        // A picture is kept only when the variable names a folder; otherwise the run writes none.
        if (none && !qEnvironmentVariableIsEmpty("SHUOJIAN_SHOTS"))
            h.grab().save(qEnvironmentVariable("SHUOJIAN_SHOTS") + QStringLiteral("/onboarding-3-settings-miss.png"));

        // Both grants, or next would stay at step 3.
        rig.perm.apply(true, true, false, false, MicState::authorized, true);
        o.next();
        h.settle();
        QCOMPARE(o.step(), 4);
        // Step 4 has a note of its own, which must not start out shown because of the misses in
        // step 3.
        QVERIFY(!h.find<QQuickItem>("shortcutSettingsNote")->isVisible());
        click("shortcutSettings");
        QCOMPARE(h.find<QQuickItem>("shortcutSettingsNote")->isVisible(), none);
        if (none)
            QCOMPARE(h.find<QQuickItem>("shortcutSettingsNote")->property("text").toString(),
                     QStringLiteral("找不到這個桌面的設定程式。請自己打開鍵盤快捷鍵設定，確認沒有別的程式用「按兩下 Control」。"));
        const QList<FakeProgramLauncher::Started> opened = rig.launcher.started();
        // Three presses, so three programs started where they are installed, and none at all where
        // they are not.
        QCOMPARE(opened.size(), none ? 0 : 3);
        // The list also fixes the order, which is that of the presses: sound, accessibility,
        // keyboard.
        if (!none)
            QCOMPARE(opened, (QList<FakeProgramLauncher::Started>{{"/usr/bin/pavucontrol", {"--tab=4"}},
                                                                  {"/usr/bin/xfce4-accessibility-settings", {}},
                                                                  {"/usr/bin/xfce4-keyboard-settings", {}}}));
        qunsetenv("XDG_CURRENT_DESKTOP");
        QCOMPARE(h.takeWarnings(), QStringList());
    }

    // Every step drawn in both appearances, no QML warning; the speech row is not offered; the
    // grants hint and the next button follow the grants.
    void keyboardWalksEveryStep_data();
    void keyboardWalksEveryStep();

    // "允許" for accessibility pressed from the keyboard: once the grant ticks its row and its
    // buttons go, the focus stays in the step, on the other row's "允許" while that row still asks,
    // else on the step's title; never on the bottom bar's "上一步".
    void allowKeepsTheFocusInTheStep_data() {
        // Whether the other row is already granted decides where the focus can go once the
        // accessibility row's buttons vanish.
        QTest::addColumn<bool>("mic");
        QTest::addColumn<QString>("expected");
        QTest::newRow("microphone still asked") << false << QStringLiteral("Button|允許");
        QTest::newRow("nothing left to grant") << true << QStringLiteral("Heading|給說箋三個權限");
    }
    void allowKeepsTheFocusInTheStep() {
        QFETCH(bool, mic);
        QFETCH(QString, expected);
        QmlHarness h;
        Rig rig(freshDir(), mic, false);
        Onboarding o(rig.defaults, rig.perm, &rig.dictation, rig.hooks());
        // The walk to step 3 comes before the view is loaded, so the view opens there.
        o.next();
        o.answer(true);
        QCOMPARE(o.step(), 3);
        QQuickItem* root = h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/window/OnboardingView.qml")), {{"model", QVariant::fromValue<QObject*>(&o)}});
        QVERIFY2(root, qPrintable(h.takeWarnings().join('\n')));
        QQuickWindow& w = h.window();
        w.requestActivate();
        // Keys reach an item only in an active window, so without this wait the Tabs below could
        // go nowhere.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        h.settle();
        QQuickItem* allow = h.find<QQuickItem>(QStringLiteral("allow_ax"));
        QVERIFY(allow);
        // At most 20 Tabs: if the button cannot be reached, the comparison below fails and the
        // loop does not run for ever.
        for (int i = 0; i < 20 && w.activeFocusItem() != allow; ++i)
            QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(w.activeFocusItem(), allow);
        QTest::keyClick(&w, Qt::Key_Space);
        // The press grants nothing by itself here; the grant is put in by hand, as if the system
        // had just reported it.
        rig.perm.apply(mic, true, false, false, mic ? MicState::authorized : MicState::notDetermined, true);
        h.settle();
        QVERIFY(!allow->isVisible());
        // The description is the role and the name with a bar between, so a heading and a button
        // of the same name differ.
        QCOMPARE(FocusWalk::describe(w.activeFocusItem()), expected);
        QVERIFY(h.find<QQuickItem>(QStringLiteral("stepContent"))->isAncestorOf(w.activeFocusItem()));
        // Both rows' buttons are called 允許, so the name alone does not tell which has the focus;
        // the item does.
        if (!mic)
            QCOMPARE(w.activeFocusItem(), h.find<QQuickItem>(QStringLiteral("allow_mic")));
        QCOMPARE(h.takeWarnings(), QStringList());
    }

    // A step that opens with its way forward off (waiting for a grant, or for the system's
    // dictation shortcut) puts the focus on its own first control, ring shown, from which Tab goes
    // on through the step; a second Enter acts there and never goes back a step.
    void stepOpeningWithForwardOffFocusesItsFirstControl_data() {
        // The step before the one under test: from 2 the key press opens step 3, from 3 it opens
        // step 4.
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("mic");
        QTest::addColumn<bool>("dictationOn");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("next");  // Tab from the first control
        QTest::newRow("grants, microphone asked") << 2 << false << false << "allow_mic" << "settings_mic";
        QTest::newRow("shortcut, dictation on") << 3 << true << true << "shortcutSettings" << "shortcutDoneButton";
    }
    void stepOpeningWithForwardOffFocusesItsFirstControl() {
        QFETCH(int, from);
        QFETCH(bool, mic);
        QFETCH(bool, dictationOn);
        QFETCH(QString, first);
        QFETCH(QString, next);
        QmlHarness h;
        Rig rig(freshDir(), mic, true, dictationOn);
        Onboarding o(rig.defaults, rig.perm, &rig.dictation, rig.hooks());
        o.next();
        // Step 3 is reached by the answer. When from is 2 the answer is left to the Return key
        // below, which then acts on the consent button.
        if (from == 3)
            o.answer(true);
        QCOMPARE(o.step(), from);
        QQuickItem* root = h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/window/OnboardingView.qml")), {{"model", QVariant::fromValue<QObject*>(&o)}});
        QVERIFY2(root, qPrintable(h.takeWarnings().join('\n')));
        QQuickWindow& w = h.window();
        w.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        h.settle();
        QCOMPARE(w.activeFocusItem(), h.find<QQuickItem>(QStringLiteral("primaryButton")));
        QTest::keyClick(&w, Qt::Key_Return);
        h.settle();
        QCOMPARE(o.step(), from + 1);
        // The button that had the focus is off in the new step, which is why the focus has to move
        // at all.
        QVERIFY(!h.find<QQuickItem>(QStringLiteral("primaryButton"))->isEnabled());
        QVERIFY(w.activeFocusItem());
        QCOMPARE(w.activeFocusItem()->objectName(), first);
        // The ring must lie whole inside the window, so the window's rectangle is given as the
        // limit.
        const QStringList ring = FocusWalk::ringProblems(w, w.activeFocusItem(), QRectF(0, 0, w.width(), w.height()));
        QVERIFY2(ring.isEmpty(), qPrintable(ring.join('\n')));
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(w.activeFocusItem()->objectName(), next);
        // Shift+Tab reaches Qt as the Backtab key with Shift held, not as Tab with Shift.
        QTest::keyClick(&w, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(w.activeFocusItem()->objectName(), first);
        // The second Enter falls on the step's own control, so the step stays at from + 1: 3 in
        // the first row, 4 in the second.
        QTest::keyClick(&w, Qt::Key_Return);
        h.settle();
        QCOMPARE(o.step(), from + 1);
        QCOMPARE(h.takeWarnings(), QStringList());
    }

    void views() {
        QmlHarness h;
        // Accessibility is missing, so that step 3 opens with its hint shown and its next button
        // off.
        Rig rig(freshDir(), true, false, false);
        Onboarding o(rig.defaults, rig.perm, &rig.dictation, rig.hooks());
        QQuickItem* root = h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/window/OnboardingView.qml")), {{"model", QVariant::fromValue<QObject*>(&o)}});
        QVERIFY2(root, qPrintable(h.takeWarnings().join('\n')));
        h.window().requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.window()));
        const QString shots = qEnvironmentVariable("SHUOJIAN_SHOTS");
        for (bool dark : {false, true}) {
            h.desktop().setScheme(dark ? SystemAppearance::Scheme::dark : SystemAppearance::Scheme::light);
            // The second appearance starts at step 6, where the first ended, and goes back to step
            // 1.
            while (o.step() > 1)
                o.back();
            for (int step = 1; step <= 6; ++step) {
                h.settle();
                // An item of the old step keeps its object name until it is really deleted, and
                // find could return it in place of the new one. The deletions are therefore
                // carried out now.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the step before's items
                QCOMPARE(o.step(), step);
                if (!shots.isEmpty())
                    h.grab().save(QStringLiteral("%1/onboarding-%2-%3.png").arg(shots).arg(step).arg(dark ? "dark" : "light"));
                if (step == 3) {
                    QVERIFY(!h.find<QQuickItem>("tick_speech")->isVisible());
                    QVERIFY(h.find<QQuickItem>("grantsHint")->isVisible());
                    QVERIFY(!h.find<QQuickItem>("primaryButton")->isEnabled());
                    // Granted while the step is open, to see the tick, the hint and the button
                    // follow without a reload. It also lets the walk go on.
                    rig.perm.apply(true, true, false, false, MicState::authorized, true);
                    h.settle();
                    QVERIFY(h.find<QQuickItem>("tick_ax")->property("on").toBool());
                    QVERIFY(!h.find<QQuickItem>("grantsHint")->isVisible());
                    QVERIFY(h.find<QQuickItem>("primaryButton")->isEnabled());
                }
                if (step == 4) {
                    // Dictation is off in this rig, so the step is done from the start and there
                    // is nothing to confirm.
                    QVERIFY(h.find<QQuickItem>("tick_dictation")->property("on").toBool());
                    QVERIFY(!h.find<QQuickItem>("shortcutDoneButton")->isVisible());
                }
                if (step == 6) {
                    // The focus must be in the box already, since the dictated text goes to
                    // wherever the focus is.
                    QVERIFY(h.find<QQuickItem>("testBox")->hasActiveFocus());
                    QCOMPARE(h.find<QQuickItem>("resultLine")->property("text").toString(),
                             QStringLiteral("按兩下 Control 沒反應？確認「輔助使用」已打勾，或系統聽寫跳出來搶了（上一頁）。"));
                    setPhase(rig.dictation, QStringLiteral("recording"));
                    rig.dictation.set_level(0.9f);
                    setLastText(rig.dictation, QStringLiteral("測試一下"));
                    h.find<QQuickItem>("testBox")->setProperty("text", QStringLiteral("測試一下。"));
                    h.settle();
                    for (int i = 0; i < 4; ++i)
                        QVERIFY(h.find<QQuickItem>(QStringLiteral("check%1").arg(i))->property("on").toBool());
                    if (!shots.isEmpty())
                        h.grab().save(QStringLiteral("%1/onboarding-6-ticked-%2.png").arg(shots).arg(dark ? "dark" : "light"));
                    // Cleared for the dark round: setLastText drops an unchanged text, so the same
                    // words would otherwise not be announced again and the third check would stay
                    // off.
                    setLastText(rig.dictation, QString());
                    setPhase(rig.dictation, QStringLiteral("idle"));
                    // Stops at the last step, since one more next would finish the guide.
                    break;
                }
                step == 2 ? o.answer(true) : o.next();
            }
            // Takes accessibility away again, so that step 3 shows its hint in the second round
            // too.
            rig.perm.apply(true, false, false, false, MicState::authorized, true);
        }
        QCOMPARE(h.takeWarnings(), QStringList());
    }
};


// From the keyboard, at each step: the guide opens with the focus on its way forward; Tab goes once
// through the step's controls and the bottom bar's, left to right, and back to the first; Shift+Tab
// the other way; nothing clickable is off the way; each stop is a named control with one whole ring;
// every text of the step reaches a screen reader, the step's title as a heading. Space goes on.
void OnboardingTest::keyboardWalksEveryStep_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}
void OnboardingTest::keyboardWalksEveryStep() {
    QFETCH(bool, dark);
    QmlHarness h;
    h.desktop().setScheme(dark ? SystemAppearance::Scheme::dark : SystemAppearance::Scheme::light);
    // Accessibility not granted yet and the system's dictation on: every button of steps 3 and 4.
    Rig rig(freshDir(), false, false, true);
    Onboarding o(rig.defaults, rig.perm, &rig.dictation, rig.hooks());
    QQuickItem* root = h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/window/OnboardingView.qml")), {{"model", QVariant::fromValue<QObject*>(&o)}});
    QVERIFY2(root, qPrintable(h.takeWarnings().join('\n')));
    QQuickWindow& w = h.window();
    w.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    h.settle();
    QCOMPARE(FocusWalk::describe(w.activeFocusItem()), QStringLiteral("Button|下一步"));
    // The controls of each step in reading order. Steps 3 and 4 have no way forward in their
    // lists, since the button is off until the grants or the confirmation come, and a disabled
    // button is no stop.
    const QMap<int, QStringList> expected{
        {1, {"下一步"}},
        {2, {"完整隱私權政策 ›", "上一步", "不同意", "同意並繼續"}},
        {3, {"允許", "打開系統設定", "允許", "打開系統設定", "上一步"}},
        {4, {"打開「鍵盤 → 聽寫」設定", "我已改好", "上一步", "略過"}},
        {5, {"打開「鍵盤 → 聽寫」設定", "上一步", "下一步"}},
        {6, {"試一次", "上一步", "略過", "開始使用"}},
    };
    const QMap<int, QString> title{{1, "歡迎使用說箋"}, {2, "語音會送到雲端辨識"}, {3, "給說箋三個權限"},
                                   {4, "把系統聽寫的快捷鍵關掉"}, {5, "照這張圖設定"}, {6, "試一次"}};
    const QRectF bounds(0, 0, w.width(), w.height());
    for (int step = 1; step <= 6; ++step) {
        h.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(o.step(), step);
        QStringList problems;
        QList<QQuickItem*> stops;
        if (step == 1) {
            // One control: Tab keeps it.
            QTest::keyClick(&w, Qt::Key_Tab);
            stops << w.activeFocusItem();
        } else {
            // Follows Tab until the circle closes, with 40 as the limit, and checks the ring at
            // each stop while the focus is there.
            stops = FocusWalk::cycle(w, false, 40, &problems, [&](QQuickItem* at) {
                h.settle(0);
                problems << FocusWalk::ringProblems(w, at, bounds);
            });
        }
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("step %1: ").arg(step) + problems.join('\n')));
        QStringList names;
        for (QQuickItem* s : stops)
            names << FocusWalk::describe(s).section(u'|', 1);
        // The walk starts wherever the focus was: the same circle as expected.
        bool same = false;
        // Tries each turn of the circle. In step 5, a walk from 下一步 gives 下一步, 打開「鍵盤 → 聽寫」設定, 上一步;
        // at = 1 moves the first name to the end, which is the expected list. A wrong order
        // matches at no turn.
        for (int at = 0; at < names.size() && !same; ++at)
            same = names.mid(at) + names.mid(0, at) == expected.value(step);
        QVERIFY2(same, qPrintable(QStringLiteral("step %1: ").arg(step) + names.join(", ")));
        // The walk finds only what Tab reaches; this looks the other way, for controls in the
        // window that are not among the stops.
        const QStringList unreached = FocusWalk::unreached(w.contentItem(), stops);
        QVERIFY2(unreached.isEmpty(), qPrintable(unreached.join('\n')));
        if (step > 1) {
            const QList<QQuickItem*> back = FocusWalk::cycle(w, true, 40, &problems);
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
            // Backwards there must be as many stops as forwards, so none is skipped in one
            // direction.
            QCOMPARE(back.size(), stops.size());
        }
        const QStringList silent = FocusWalk::silentTexts(w, w.contentItem(), {"⌃⌃", "說箋"});
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join('\n')));
        bool headed = false;
        // A std::function, because the lambda calls itself for each child. A null interface ends
        // that branch.
        std::function<void(QAccessibleInterface*)> listen = [&](QAccessibleInterface* i) {
            if (!i)
                return;
            // Role and name must be right on the same element; the title as plain text is not
            // enough.
            headed = headed || (i->role() == QAccessible::Heading && i->text(QAccessible::Name) == title.value(step));
            for (int c = 0; c < i->childCount(); ++c)
                listen(i->child(c));
        };
        listen(QAccessible::queryAccessibleInterface(&w));
        QVERIFY2(headed, qPrintable(title.value(step)));
        // Dictation stays on in this call, so step 4 still asks for its confirmation.
        if (step == 3)
            rig.perm.apply(true, true, true, false, MicState::authorized, true);
        // Step 4's next button comes on only with this, after its list of stops has been checked
        // without it.
        if (step == 4)
            o.toggleShortcutDone();
        h.settle();
        // On with the keyboard: to the step's way forward, then Space.
        QQuickItem* forward = h.find<QQuickItem>(QStringLiteral("primaryButton"));
        // Not at step 6, where Space on the button would finish the guide.
        if (step < 6) {
            for (int i = 0; i < 20 && w.activeFocusItem() != forward; ++i)
                QTest::keyClick(&w, Qt::Key_Tab);
            QCOMPARE(w.activeFocusItem(), forward);
            QTest::keyClick(&w, Qt::Key_Space);
        }
    }
    // No call to answer was made here: the consent comes from Space on the button of step 2.
    QCOMPARE(o.consent(), true);
    QCOMPARE(h.takeWarnings(), QStringList());
}

// The moc file is included after this because the class with Q_OBJECT is declared in this source
// file and not in a header.
SHUOJIAN_QML_TEST_MAIN(OnboardingTest)
#include "test_onboarding.moc"
