// The default-input watcher's log line, the device readers quoted in microphone log lines, and
// the device-kind rules.
#include "audio/MicLogDevice.h"
#include "common/MicLog.h"
#include "audio/DefaultInputWatcher.h"
#include "platform/audio/FakeAudioDevices.h"
#include "tests/support/TestSupport.h"

#include <mutex>

namespace {
// Returns a filled optional, since the fake also accepts an empty one for "no default device". The
// id is fixed because no test here compares it.
std::optional<AudioInputDevice> device(const QString& name, AudioDeviceKind kind, double rate, int channels) {
    AudioInputDevice d;
    d.id = "src";
    d.name = name;
    d.kind = kind;
    d.nominalRate = rate;
    d.inputChannels = channels;
    return d;
}
}

// Test data columns travel through QVariant, which needs these declarations for types it does not
// know. They have to stand at global scope and before the first use.
Q_DECLARE_METATYPE(InputDeviceCount)
Q_DECLARE_METATYPE(std::optional<AudioInputDevice>)

class TestDefaultInput : public QObject {
    Q_OBJECT
    std::shared_ptr<FakeAudioDevices> fake;

private slots:
    // Qt Test runs this before every test function and every data row, so a device or error set by
    // one row cannot reach the next.
    void init() { fake = std::make_shared<FakeAudioDevices>(); }

    // The second field of the count marks a failed count, so {0, false} is a true zero and gets a
    // line while {0, true} gets none. An empty expected line means nothing may be logged.
    void changeLine_data() {
        QTest::addColumn<bool>("queryFails");
        QTest::addColumn<bool>("hasDefault");
        QTest::addColumn<InputDeviceCount>("count");
        QTest::addColumn<QString>("line");
        QTest::newRow("no default, no devices") << false << false << InputDeviceCount{0, false}
                                                << "收音：預設輸入裝置變更（預設輸入=無｜輸入裝置數=0）";
        QTest::newRow("default and two devices") << false << true << InputDeviceCount{2, false}
                                                 << "收音：預設輸入裝置變更（預設輸入=有｜輸入裝置數=2）";
        QTest::newRow("120 devices shows 99") << false << true << InputDeviceCount{120, false}
                                              << "收音：預設輸入裝置變更（預設輸入=有｜輸入裝置數=99）";
        QTest::newRow("counting failed: silent") << false << true << InputDeviceCount{0, true} << QString();
        // The count of 3 is valid here. The line must still be left out, because without an answer
        // about the default it could say neither yes nor no.
        QTest::newRow("default query failed: silent") << true << true << InputDeviceCount{3, false} << QString();
    }
    void changeLine() {
        QFETCH(bool, queryFails);
        QFETCH(bool, hasDefault);
        QFETCH(InputDeviceCount, count);
        QFETCH(QString, line);
        // An error and an empty optional are different answers: the first means the query failed
        // and keeps the log silent, the second means it worked and found no device.
        if (queryFails) fake->setDefaultInput(Error("AudioEngineErrorDomain", 5, "query"));
        else fake->setDefaultInput(hasDefault ? device("Mic", AudioDeviceKind::Builtin, 48000, 1) : std::nullopt);
        fake->setCount(count);
        QStringList log;
        DefaultInputWatcher::logDefaultInputChange(*fake, [&](const QString& l) { log << l; });
        // Compared with an empty list, not a list holding an empty string, so writing a blank line
        // would fail.
        QCOMPARE(log, line.isEmpty() ? QStringList() : QStringList{line});
    }

    // Runs the whole path once: the fake fires, the handler runs on the watcher's queue, and the
    // line ends up in the log file.
    void listenerRunsOnItsQueue() {
        // The body the listener runs goes to the watcher's log; the registration is through the
        // devices it was given and delivers on "mic.defaultin".
        fake->setDefaultInput(device("Mic", AudioDeviceKind::Builtin, 48000, 1));
        fake->setCount({1, false});
        auto watcher = std::make_unique<DefaultInputWatcher>(fake, &MicLog::write);
        QVERIFY(watcher->start());
        // A second start reports success but adds no listener. Two registrations would log every
        // change twice.
        QVERIFY(watcher->start());  // once only
        QCOMPARE(fake->listenerCount(), 1);
        auto q = watcher->defaultInputQueue();
        QCOMPARE(q->label(), QString("mic.defaultin"));
        fake->fireDefaultInputChanged();
        // An empty block run with sync returns after the blocks queued before it, so the handler
        // is done. Only then does flushing the log make sense, since the handler is what writes
        // the line.
        q->sync([] {});
        MicLog::sync();
        QFile f(MicLog::fileURL());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(f.readAll()).contains("收音：預設輸入裝置變更（預設輸入=有｜輸入裝置數=1）\n"));
        // Destroying the watcher must take its listener along; otherwise a later change would call
        // into a dead object.
        watcher.reset();  // leaves with its listener
        QCOMPARE(fake->listenerCount(), 0);
    }

    void deviceReaders_data() {
        QTest::addColumn<bool>("queryFails");
        QTest::addColumn<std::optional<AudioInputDevice>>("dev");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("summary");
        QTest::newRow("built-in") << false << device("Mic", AudioDeviceKind::Builtin, 48000, 1) << "Mic"
                                  << "類別=builtin 輸入=Mic 藍牙=否 取樣率=48000 聲道=1";
        // The fraction is cut off, not rounded: 16000.9 shows as 16000.
        QTest::newRow("bluetooth headset") << false << device("Buds", AudioDeviceKind::Bluetooth, 16000.9, 1) << "Buds"
                                           << "類別=bluetooth 輸入=Buds 藍牙=是 取樣率=16000 聲道=1";
        QTest::newRow("usb, stereo") << false << device("CI Mic", AudioDeviceKind::Other, 44100, 2) << "CI Mic"
                                     << "類別=other 輸入=CI Mic 藍牙=否 取樣率=44100 聲道=2";
        // A line break in a device name could start what looks like a separate log entry, so it
        // becomes a question mark in both the name and the summary.
        QTest::newRow("control characters in the name") << false << device("Evil\n01-01 00:00:00.000 fake", AudioDeviceKind::Other, 48000, 1)
                                                        << "Evil?01-01 00:00:00.000 fake"
                                                        << "類別=other 輸入=Evil?01-01 00:00:00.000 fake 藍牙=否 取樣率=48000 聲道=1";
        // Device names are the user's: placeholders in them stay text and move no field.
        QTest::newRow("placeholders in the name") << false << device("Mic %1 %2 %3 %4 %5 %6 %7 %8 %9", AudioDeviceKind::Bluetooth, 44100, 2)
                                                  << "Mic %1 %2 %3 %4 %5 %6 %7 %8 %9"
                                                  << "類別=bluetooth 輸入=Mic %1 %2 %3 %4 %5 %6 %7 %8 %9 藍牙=是 取樣率=44100 聲道=2";
        // With chained QString::arg calls, a name of %1 put in first would itself be replaced by
        // the next value. Here the name must come out unchanged and the later fields keep their
        // places.
        QTest::newRow("a placeholder alone") << false << device("%1", AudioDeviceKind::Other, 48000, 1) << "%1"
                                             << "類別=other 輸入=%1 藍牙=否 取樣率=48000 聲道=1";
        // Converting NaN to an integer is undefined in C++, so it has to be caught before the
        // conversion; the line shows 0.
        QTest::newRow("NaN rate") << false << device("Mic", AudioDeviceKind::Builtin, double(NAN), 1) << "Mic"
                                  << "類別=builtin 輸入=Mic 藍牙=否 取樣率=0 聲道=1";
        QTest::newRow("no default device") << false << std::optional<AudioInputDevice>() << "?"
                                           << "類別=other 輸入=? 藍牙=否 取樣率=0 聲道=0";
        // A failed query shortens the summary to one mark, while a working query with no device
        // still lists its fields with zeros.
        QTest::newRow("query failed") << true << std::optional<AudioInputDevice>() << "?" << "裝置?";
    }
    void deviceReaders() {
        QFETCH(bool, queryFails);
        QFETCH(std::optional<AudioInputDevice>, dev);
        QFETCH(QString, name);
        QFETCH(QString, summary);
        if (queryFails) fake->setDefaultInput(Error("AudioEngineErrorDomain", 1, "no server"));
        else fake->setDefaultInput(dev);
        QCOMPARE(MicLog::inputDeviceName(*fake), name);
        QCOMPARE(MicLog::inputDeviceSummary(*fake), summary);
    }

    void kinds_data() {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QString>("formFactor");
        QTest::addColumn<QString>("kind");
        QTest::newRow("bluetooth") << "bluetooth" << "headset" << "bluetooth";
        QTest::newRow("pci") << "pci" << "" << "builtin";
        // With no bus given, the form factor alone decides. In the pci row it is the other way
        // round.
        QTest::newRow("internal form factor") << "" << "internal" << "builtin";
        // A microphone form factor does not make a USB device built in.
        QTest::newRow("usb") << "usb" << "microphone" << "other";
        QTest::newRow("unknown") << "" << "" << "other";
    }
    void kinds() {
        QFETCH(QString, bus);
        QFETCH(QString, formFactor);
        QFETCH(QString, kind);
        // Compares the printed names, so one check covers both the rule and the spelling that the
        // log summary quotes.
        QCOMPARE(audioDeviceKindName(audioDeviceKindForBus(bus, formFactor)), kind);
    }
};

SHUOJIAN_TEST_MAIN(TestDefaultInput)
#include "test_default_input.moc"
