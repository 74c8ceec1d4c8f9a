// The recorder on the real sound server of the test session: speech fed through the pipe source
// becomes a 16 kHz mono AAC take of the same length; a process killed while recording leaves a
// backup that reads back whole; a switch of the default input during a recording is survived.
#include "tests/support/LogCapture.h"
#include "audio/MicLogDevice.h"
#include "common/MicLog.h"
#include "audio/ActiveTakes.h"
#include "audio/CafRecovery.h"
#include "audio/DefaultInputWatcher.h"
#include "audio/Recorder.h"
#include "platform/audio/PulseAudioDevices.h"
#include "platform/foundation/Clock.h"
#include "platform/media/Caf.h"
#include "platform/media/Decode.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// 16-bit 48 kHz mono speech, as the pipe source reads it.
QByteArray speech(const QString& words) {
    // Builds the clip in two steps through files in the sandbox. QProcess::execute gives 0 only
    // when the tool ran and exited cleanly, so a missing tool and a failed conversion both end in
    // an empty array, which the size check in initTestCase then reports.
    const QString dir = TestSupport::sandboxRoot();
    const QString wav = dir + "/speech.wav", raw = dir + "/speech.raw";
    if (QProcess::execute("espeak-ng", {"-v", "en-us", "-w", wav, words}) != 0) return {};
    // The raw output has no header, so every byte is sample data and size ÷ 2 is the frame count.
    // The tests below depend on that when they turn byte counts into durations.
    if (QProcess::execute("sox", {wav, "-t", "raw", "-r", "48000", "-e", "signed-integer", "-b", "16", "-c", "1", "-L", raw}) != 0)
        return {};
    QFile f(raw);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes bytes into the microphone FIFO on its own thread (a write blocks while the server reads).
class Feeder {
public:
    // Waits for an earlier feed before starting the next, because assigning to a std::thread that
    // is still joinable terminates the program. The bytes are moved into the lambda, so the thread
    // owns them and the caller's array may go away.
    void feed(QByteArray bytes) {
        join();
        t_ = std::thread([bytes = std::move(bytes)] {
            const QByteArray path = qgetenv("SHUOJIAN_TEST_FIFO");
            // Opening a FIFO for writing blocks until some process has it open for reading, which
            // is another reason this runs off the test thread.
            int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            qsizetype at = 0;
            while (at < bytes.size()) {
                // A write may accept fewer bytes than offered, so the position moves on by the
                // accepted count and the loop offers the rest.
                ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
                if (n <= 0) break;
                at += n;
            }
            ::close(fd);
        });
    }
    void join() {
        if (t_.joinable()) t_.join();
    }
    // A test that fails a check returns from its slot early; joining here keeps the destruction of
    // a running thread from ending the whole program.
    ~Feeder() { join(); }

private:
    std::thread t_;
};

// Root mean square over the half-open range [from, to). The end is clamped to the data, and an
// empty range gives 0, so a take that lacks its speech fails the loudness checks instead of
// reading past the end. Example: samples 0.5 and -0.5 give sqrt((0.25 + 0.25) ÷ 2) = 0.5.
double rms(const std::vector<float>& s, size_t from, size_t to) {
    double acc = 0;
    to = std::min(to, s.size());
    if (to <= from) return 0;
    for (size_t i = from; i < to; ++i) acc += double(s[i]) * s[i];
    return std::sqrt(acc / double(to - from));
}

// Returns the trimmed standard output. For load-module that is the index of the new module, which
// unload-module needs later.
QString pactl(const QStringList& args) {
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and all of them use one sound server. A
// slot that changes the default source therefore has to put fakemic back, or the next slot would
// record from the wrong device.
class TestRecorderSession : public QObject {
    Q_OBJECT
    std::unique_ptr<DefaultInputWatcher> watcher;  // from its first start to the end, as in the program
    // Speech at 48 kHz with 2 bytes per frame. Dividing the size by 2 and then by 3 gives the
    // frames expected at 16 kHz.
    QByteArray words;

private slots:
    void initTestCase() {
        // A skip in initTestCase skips the remaining slots too, so they can rely on the FIFO
        // variable being set.
        if (qEnvironmentVariableIsEmpty("SHUOJIAN_TEST_FIFO")) QSKIP("needs the test session (scripts/test-session.sh)");
        words = speech("Please send the quarterly report to the whole team before Friday.");
        QVERIFY(words.size() > 48000 * 2);  // more than a second of speech
    }

    void deviceFacts() {
        PulseAudioDevices devices;
        auto def = devices.defaultInput();
        QVERIFY(def.ok() && def.value());
        QCOMPARE(def.value()->id, QString("fakemic"));
        QCOMPARE(def.value()->name, QString("CI Mic"));
        QCOMPARE(def.value()->nominalRate, 48000.0);
        QCOMPARE(def.value()->inputChannels, 1);
        // The null sink's monitor is not an input.
        QCOMPARE(devices.countInputDevices(), (InputDeviceCount{1, false}));
        QCOMPARE(MicLog::inputDeviceName(devices), QString("CI Mic"));
        QCOMPARE(MicLog::inputDeviceSummary(devices), QString("類別=other 輸入=CI Mic 藍牙=否 取樣率=48000 聲道=1"));
    }

    void recordsSpeechToTake() {
        const QString id = "sessiontake01";
        auto rec = Recorder::create();
        LogSink log;
        rec->setLog(log.fn());
        // The id also names the backup: Recorder::backupPath(id) is used further down to find the
        // file.
        rec->setRecId(id);
        rec->setHotAt(Clock::now());
        qint64 sinkSamples = 0;
        rec->addSink([&](const float*, qint64 n) { sinkSamples += n; });
        auto url = rec->record();
        QVERIFY2(url.ok(), qPrintable(url.ok() ? QString() : url.error().describe() + " / " + rec->lastErrorDetail().value_or("")));

        // Speech, then half a second of silence; then nothing, so the take holds exactly this.
        QByteArray fed = words + QByteArray(48000, '\0');
        const qint64 fedFrames = fed.size() / 2;
        // 48 kHz to 16 kHz is a factor of 3. The silence alone is 48000 bytes, so 24000 frames fed
        // and 8000 recorded, half a second in both.
        const qint64 expect16k = fedFrames / 3;
        Feeder feeder;
        feeder.feed(fed);
        // One frame of slack on each side covers the rounding of the division by 3 and of the rate
        // conversion.
        QVERIFY2(TestSupport::waitUntil([&] { return rec->core()->frames() >= expect16k - 1; }, 15000),
                 qPrintable(QString::number(rec->core()->frames())));
        // Reaching the expected count does not show that the count stops there. The extra wait
        // gives surplus frames time to arrive before the upper bound is checked.
        QTest::qWait(300);
        QVERIFY(rec->core()->frames() <= expect16k + 1);
        rec->stop();
        feeder.join();
        QCOMPARE(sinkSamples, rec->core()->frames());

        auto info = probeAudioFile(url.value());
        QVERIFY(info.ok());
        QCOMPARE(info.value().codec, QString("aac"));
        QCOMPARE(info.value().sampleRate, 16000);
        QCOMPARE(info.value().channels, 1);
        // The tolerance of 10 ms is 160 samples at 16 kHz. A single AAC frame of 1024 samples
        // lasts 64 ms, so encoder padding counted into the length would fail here.
        QVERIFY2(std::abs(info.value().durationSec - double(fedFrames) / 48000) < 0.01, qPrintable(QString::number(info.value().durationSec)));
        // An independent reader agrees.
        QProcess probe;
        // The option p=0 drops the section name from each csv row, which leaves just the three
        // values to compare.
        probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", url.value()});
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), QString("aac,16000,1"));
        auto pcm = decodeAudioFile(url.value());
        QVERIFY(pcm.ok());
        const size_t speechEnd = size_t(words.size() / 2 / 3);
        QVERIFY(rms(pcm.value().samples, 0, speechEnd) > 0.02);                       // the words
        // The window runs from 0.1 s to 0.4 s after the last word, inside the 0.5 s of silence.
        // That keeps the codec's smearing at the edge of the speech and the end of the take out of
        // the measurement.
        QVERIFY(rms(pcm.value().samples, speechEnd + 1600, speechEnd + 6400) < 0.001);  // the silence after
        QCOMPARE(TestSupport::fileMode(url.value()), 0600);

        // The backup holds the same samples until the dictation discards it.
        const QString backup = Recorder::backupPath(id);
        auto caf = readCaf(backup);
        QVERIFY(caf.ok());
        QCOMPARE(caf.value().frames(), rec->core()->frames());
        CafRecovery::discard(id, Recorder::backupFolder());
        QVERIFY(!QFile::exists(backup));
        QVERIFY(!ActiveTakes::contains(id));
        QVERIFY(log.all().filter("收音：第一筆 buffer（熱鍵後 ").size() == 1);
    }

    void killedWhileRecordingLeavesBackup() {
        const QString id = "killedtake01";
        QProcess helper;
        // The recorder has to live in its own process here, since SIGKILL would otherwise end the
        // test as well.
        helper.start(QString::fromUtf8(AUDIO_RECORD_HELPER), {id});
        QVERIFY(helper.waitForStarted(5000));
        QVERIFY(helper.waitForReadyRead(10000));
        const QString first = QString::fromUtf8(helper.readLine()).trimmed();
        QVERIFY2(first.startsWith("take "), qPrintable(first));
        Feeder feeder;
        feeder.feed(words + words);  // more than will be recorded before the kill
        qint64 reported = 0;
        // Reads every complete line that is waiting and keeps the newest count; canReadLine avoids
        // parsing half a line. The prefix "frames " is 7 characters, hence mid(7). The wait ends
        // at 16000 frames, one second of audio.
        QVERIFY(TestSupport::waitUntil([&] {
            while (helper.canReadLine()) {
                const QString l = QString::fromUtf8(helper.readLine()).trimmed();
                if (l.startsWith("frames ")) reported = l.mid(7).toLongLong();
            }
            return reported >= 16000;
        }, 15000));
        helper.kill();  // SIGKILL: no clean-up at all
        QVERIFY(helper.waitForFinished(5000));
        // Qt reports a process ended by a signal as CrashExit. A normal exit would mean the helper
        // finished by itself and the kill was never tested.
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        feeder.join();

        const QString backup = Recorder::backupPath(id);
        auto info = readCafInfo(backup);
        QVERIFY(info.ok());
        QCOMPARE(info.value().sampleRate, 16000.0);
        QCOMPARE(info.value().channels, 1);
        auto caf = readCaf(backup);
        QVERIFY(caf.ok());
        // The reported count is a lower bound: the helper may have recorded more between its last
        // line and the kill, but what it had reported must be in the file.
        QVERIFY2(caf.value().frames() >= reported, qPrintable(QString("%1 < %2").arg(caf.value().frames()).arg(reported)));
        QVERIFY(caf.value().frames() <= qint64(words.size()) / 3 + 1);  // at most what was fed: 2 × (bytes ÷ 2) ÷ 3
        QVERIFY(rms(caf.value().samples, 0, size_t(reported)) > 0.02);
        // It converts like any backup left by a crash.
        const QString target = TestSupport::sandboxRoot() + "/recovered.m4a";
        auto seconds = CafRecovery::convert(backup, target);
        QVERIFY(seconds.ok());
        QVERIFY(std::abs(seconds.value() - double(caf.value().frames()) / 16000) < 0.001);
        QFile::remove(backup);
    }

    void defaultSourceSwitchIsSurvived() {
        const QString module = pactl({"load-module", "module-sine-source", "source_name=sine2", "rate=44100", "frequency=440"});
        // toInt gives 0 for text that is no number, yet 0 is also a possible module index, so the
        // text "0" is accepted separately.
        QVERIFY2(module.toInt() > 0 || module == "0", qPrintable(module));
        watcher = std::make_unique<DefaultInputWatcher>(std::make_shared<PulseAudioDevices>(), &MicLog::write);
        QVERIFY(watcher->start());
        auto rec = Recorder::create();
        LogSink log;
        rec->setLog(log.fn());
        rec->setHotAt(Clock::now());
        auto url = rec->record();
        QVERIFY(url.ok());
        Feeder feeder;
        feeder.feed(words);
        const qint64 speechFrames = words.size() / 2 / 3;
        // The words must be in the take before the source changes; otherwise the speech and tone
        // windows measured at the end would overlap.
        QVERIFY(TestSupport::waitUntil([&] { return rec->core()->frames() >= speechFrames - 1; }, 15000));

        pactl({"set-default-source", "sine2"});
        QVERIFY2(TestSupport::waitUntil([&] { return !log.all().filter("AVAudioEngineConfigurationChange").isEmpty(); }, 5000),
                 qPrintable(log.all().join("\n")));
        // The sine source runs in real time: a second of it reaches the same take.
        const qint64 atSwitch = rec->core()->frames();
        // 16000 more frames are one second at the take's rate, although the new source delivers
        // 44100 Hz.
        QVERIFY(TestSupport::waitUntil([&] { return rec->core()->frames() >= atSwitch + 16000; }, 5000));
        rec->stop();
        feeder.join();
        // The default goes back before the module is unloaded, so the server does not have to
        // choose a replacement for a source that vanishes.
        pactl({"set-default-source", "fakemic"});
        pactl({"unload-module", module});

        const QString line = log.all().filter("AVAudioEngineConfigurationChange").first();
        QVERIFY2(line.startsWith("收音：收到 AVAudioEngineConfigurationChange 第 1 次 → 44100 Hz 1 聲道，"), qPrintable(line));
        QVERIFY(rec->cfgCount() >= 1);
        QCOMPARE(rec->core()->fmtRebuilds(), 0);  // prepared for the new format before its buffers came
        auto pcm = decodeAudioFile(url.value());
        QVERIFY(pcm.ok());
        QVERIFY(rms(pcm.value().samples, 0, size_t(speechFrames)) > 0.02);
        // Starts 0.1 s after the switch to leave out the transition and stops at 14000, short of
        // the 16000 frames waited for, so the whole window lies inside the take.
        QVERIFY(rms(pcm.value().samples, size_t(atSwitch + 1600), size_t(atSwitch + 14000)) > 0.05);  // the tone

        // The log file is read straight afterwards, so pending lines have to be written out first.
        MicLog::sync();
        QFile f(MicLog::fileURL());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString micLog = QString::fromUtf8(f.readAll());
        // The two inputs are fakemic and sine2.
        QVERIFY2(micLog.contains("收音：預設輸入裝置變更（預設輸入=有｜輸入裝置數=2）"), qPrintable(micLog));
    }

    // Without a microphone the server falls back to an output's monitor: that is no input.
    void monitorIsNoInput() {
        pactl({"set-default-source", "speaker.monitor"});
        auto def = PulseAudioDevices().defaultInput();
        QVERIFY(def.ok());
        // Having no input is a successful answer with an empty value, not an error.
        QVERIFY(!def.value());
        auto rec = Recorder::create();
        LogSink log;
        rec->setLog(log.fn());
        auto r = rec->record();
        // Restored before any check on the result, because a failing QVERIFY leaves the slot at
        // once and the server would stay on the monitor.
        pactl({"set-default-source", "fakemic"});
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, qint64(Recorder::NoInput));
        QCOMPARE(rec->lastErrorDetail(), std::optional<QString>("找不到麥克風"));
        // One input device is still counted, fakemic, yet the recording is refused: what decides
        // is the missing default, not the count.
        QVERIFY2(!log.all().filter("預設輸入=無｜輸入裝置數=1），不重試").isEmpty(), qPrintable(log.all().join("\n")));
        rec->stop();
    }
};

SHUOJIAN_TEST_MAIN(TestRecorderSession)
#include "test_recorder_session.moc"
