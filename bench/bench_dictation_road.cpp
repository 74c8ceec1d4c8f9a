// The dictation road as the program wires it, timed in the desktop test session:
//   scripts/test-session.sh run -- build/bench/bench_dictation_road
// - DoubleControlToFirstAudio: from the second XTest Control tap to the recorder's first audio
//   buffer from the pipe microphone (median of 20; goal at most 100 ms).
// - EndOfSpeechToText: from the end-of-speech decision (the recording ends, the bar thinks) to the
//   text confirmed in a GTK field by its read-back (the bar shows done), with the stand-in service
//   answering at once, so the figure is the client's side (median of 10; goal at most 50 ms).
#include "BenchSupport.h"
#include "app/DictationRoad.h"
#include "cloud/CloudClient.h"
#include "cloud/Usage.h"
#include "common/CommonQml.h"
#include "common/TextLookup.h"
#include "common/Theme.h"
#include "common/ViewEngine.h"
#include "delivery/DictHistory.h"
#include "delivery/QueueStore.h"
#include "dictation/Dictation.h"
#include "dictation/Hotkey.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/appearance/PortalAppearance.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/keychain/Keychain.h"
#include "platform/network/PathMonitor.h"
#include "platform/pasteboard/QtPasteboard.h"
#include "platform/workspace/X11Workspace.h"
#include "platform/x11/XTestInput.h"
#include "tests/support/MicFeeder.h"
#include "tools/standin/StandIn.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QTemporaryDir>


namespace {
constexpr quint32 kControlL = 0xffe3;

// One set of real parts for both benchmarks. Members are constructed in the order they are
// declared, and later ones take earlier ones: cloud needs the server's address, the keychain, the
// defaults and the monitor, and theme needs defaults and desktop. Keep that order when adding a
// member.
struct Road {
    QTemporaryDir dir;
    StandIn::Server server;
    Defaults defaults{Defaults::standardFile()};
    Keychain::SecretStore keychain;
    Network::SystemPathMonitor monitor;
    CloudClient cloud{CloudClient::Config{server.baseUrl(), &keychain, &defaults, &monitor, NetTiming::defaultFile(), {}}};
    PortalAppearance desktop;
    Theme theme{defaults, desktop};
    TextLookup texts;
    QQmlEngine engine;
    ViewEngine views{engine};
    QueueStore queue{dir.filePath(QStringLiteral("queue"))};
    DictHistory history{dir.filePath(QStringLiteral("history/history.json"))};
    Usage usage{defaults};
    Hotkey hotkey;
    X11Workspace workspace;
    AtspiAccessibility accessibility;
    QtPasteboard pasteboard;
    // A pointer, because it can be made only in the constructor's body, after the settings are
    // written and the QML engine is prepared.
    std::unique_ptr<DictationRoad> road;
    QProcess probe;
    std::unique_ptr<MicFeeder> mic;
    XTestInput keys;
    // Empty when the setup succeeded. The constructor leaves its reason here, and each benchmark
    // looks at it first and skips with that text.
    QString error;

    Road() {
        server.setDefault("/transcribe", StandIn::Reply::json(200, QStringLiteral("{\"text\":\"好\"}").toUtf8()));
        server.setDefault("/usage", StandIn::Reply::json(200, "{}"));
        defaults.set(QStringLiteral("consent"), true);
        defaults.set(QStringLiteral("subtitles"), false);
        defaults.set(QStringLiteral("sound"), false);
        // Shorter than the 3 s of silence played after the speech, so the recording ends by itself
        // in that silence.
        defaults.set(QStringLiteral("pauseSec"), 1.0);
        CommonQml::prepare(engine, theme, texts);
        road = std::make_unique<DictationRoad>(DictationRoad::Parts{cloud, defaults, usage, queue, history, hotkey,
                                                                    workspace, accessibility, pasteboard, views});
        probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PROBE_SCRIPT)});
        // A complete line on the probe's output is the sign that it is up; the wait runs the event
        // loop, for at most 10 s.
        if (!probe.waitForStarted(5000) || !spinUntil([&] { return probe.canReadLine(); }, 10000)) {
            error = QStringLiteral("the GTK probe did not start");
            return;
        }
        mic = std::make_unique<MicFeeder>();
        road->start();
        if (!keys.open().ok() || !spinUntil([&] { return hotkey.tapOK(); }, 5000)) {
            error = QStringLiteral("no X11 session (run inside scripts/test-session.sh)");
            return;
        }
        spinUntil([] { return false; }, 500);
    }
    // The road goes first, while the parts it was built from still exist. This also works after a
    // setup that stopped early: resetting an empty pointer does nothing, and so does terminating a
    // process that never started.
    ~Road() {
        road.reset();
        mic.reset();
        probe.terminate();
        probe.waitForFinished(3000);
    }
    Dictation& d() { return road->dictation(); }
    bool is(DictationPhase::Case c) { return d().phaseValue().is(c); }
    // Sends two taps about 60 ms apart and gives false when XTest refuses one. The time is taken
    // just before the second tap is sent, so the cost of sending it is part of the measurement.
    bool doubleControl(double* sentAt = nullptr) {
        if (!keys.tap(kControlL).ok())
            return false;
        keys.sync();
        spinUntil([] { return false; }, 60);
        if (sentAt)
            *sentAt = Clock::now();
        if (!keys.tap(kControlL).ok())
            return false;
        keys.sync();
        return true;
    }
    // Brings the program back to rest between rounds. The second wait keeps the next round's first
    // tap from pairing with this round's last one.
    void idle() {
        spinUntil([&] { return is(DictationPhase::idle); }, 5000);
        spinUntil([] { return false; }, 700);  // past the double-tap window
    }
};

Road* shared = nullptr;

QByteArray speech() {
    // Static, so the speech is synthesised once and not for each of the ten repetitions; an empty
    // result is kept as well.
    static const QByteArray raw = MicFeeder::speech(QStringLiteral("bench"), QStringLiteral("Hello there, this is a short test."));
    return raw;
}

void BM_DoubleControlToFirstAudio(benchmark::State& state) {
    Road& r = *shared;
    if (!r.error.isEmpty()) {
        state.SkipWithError(r.error.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        double sent = 0;
        if (!r.doubleControl(&sent)) {
            state.SkipWithError("XTest refused the key");
            return;
        }
        // The recorder may not exist yet, hence the null check. How often this wait looks does not
        // affect the figure, since the recorder stamps its first buffer itself.
        if (!spinUntil([&] { auto rec = r.d().recorder(); return rec && rec->firstAudio() > 0 && r.is(DictationPhase::recording); }, 5000)) {
            state.SkipWithError("no audio");
            return;
        }
        // In seconds, as the library expects: sent at 100.000 and first audio at 100.080 give
        // 0.080, shown as 80 ms.
        state.SetIterationTime(r.d().recorder()->firstAudio() - sent);
        r.d().escPressed();
        r.idle();
    }
}

void BM_EndOfSpeechToText(benchmark::State& state) {
    Road& r = *shared;
    const QByteArray words = speech();
    if (!r.error.isEmpty() || words.isEmpty()) {
        state.SkipWithError(r.error.isEmpty() ? "no speech (espeak-ng, sox)" : r.error.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        // Zero means not reached yet; the wait below ends once doneAt is set.
        double thinkingAt = 0, doneAt = 0;
        auto c = QObject::connect(&r.d(), &Dictation::phaseChanged, [&] {
            if (r.is(DictationPhase::thinking))
                thinkingAt = Clock::now();
            // Held ends the wait too, so a text that was not placed fails at once instead of after
            // 20 s; the phase check after the wait tells the two apart.
            if (r.is(DictationPhase::done) || r.is(DictationPhase::held))
                doneAt = Clock::now();
        });
        // Waits for the microphone as well as the phase, so that the speech is not played before
        // anything listens.
        if (!r.doubleControl() || !spinUntil([&] { return r.is(DictationPhase::recording) && r.d().micReady(); }, 5000)) {
            state.SkipWithError("no recording");
            return;
        }
        r.mic->play(MicFeeder::silence(0.2) + words + MicFeeder::silence(3.0));
        const bool ok = spinUntil([&] { return doneAt > 0; }, 20000);
        QObject::disconnect(c);
        if (!ok || !r.is(DictationPhase::done)) {
            state.SkipWithError("the text did not land in the field");
            return;
        }
        // The speech and the pause before the decision stay out of the figure: thinking at 50.000
        // and done at 50.035 give 35 ms.
        state.SetIterationTime(doneAt - thinkingAt);
        r.idle();
    }
}

// Manual time leaves out the waits between taps and rounds. With one iteration per repetition,
// each of the 20 runs is a sample of its own, and the median is taken over single runs, not over
// averages.
BENCHMARK(BM_DoubleControlToFirstAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->DisplayAggregatesOnly(true);
BENCHMARK(BM_EndOfSpeechToText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->DisplayAggregatesOnly(true);
}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Made after the application object, which its clipboard, timers and event loop need, and
    // destroyed before it. Both benchmarks share it, so the setup is paid once and outside the
    // measured times.
    Road road;
    shared = &road;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared = nullptr;
    return 0;
}
