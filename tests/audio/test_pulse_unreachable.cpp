// The sound-server layer when no server answers: the recorder's real engine fails every attempt
// with a small audio-domain error, and the device readers report that they could not ask.
#include "audio/MicLogDevice.h"
#include "common/MicLog.h"
#include "audio/Recorder.h"
#include "platform/audio/AudioDevices.h"
#include "platform/audio/FakeAudioDevices.h"
#include "platform/audio/PulseAudioDevices.h"
#include "tests/support/TestSupport.h"

#include <mutex>

class TestPulseUnreachable : public QObject {
    Q_OBJECT
    std::shared_ptr<AudioDevices> devices;

private slots:
    void initTestCase() {
        // Before anything connects: a server address that cannot exist.
        qputenv("PULSE_SERVER", QByteArray("unix:") + TestSupport::sandboxRoot().toUtf8() + "/no-such-server");
        devices = std::make_shared<PulseAudioDevices>();
    }

    void recorderFailsEveryAttempt() {
        auto rec = Recorder::create({}, std::make_shared<FakeAudioDevices>());  // the real engine
        std::mutex m;
        QStringList log;
        std::vector<double> pauses;
        rec->setLog([&](const QString& l) {
            std::lock_guard<std::mutex> g(m);
            log << l;
        });
        // The pauses are only recorded, so the three attempts run without waiting.
        rec->setBackoffSleep([&](double s) { pauses.push_back(s); });
        auto r = rec->record();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().domain, QString("rec"));
        QCOMPARE(r.error().code, qint64(-1));
        const QString detail = rec->lastErrorDetail().value_or(QString());
        QVERIFY2(detail.startsWith("取 inputNode 格式 失敗 AudioEngineErrorDomain 1 "), qPrintable(detail));
        // Two pauses for three attempts: 0.4 s after the first failure, 0.8 s after the second,
        // none after the last. The log line is counted three times below because the final failure
        // writes it too.
        QCOMPARE(pauses, (std::vector<double>{0.4, 0.8}));
        std::lock_guard<std::mutex> g(m);
        QCOMPARE(log.filter("，換新 engine").size(), 3);
        rec->stop();
    }

    void deviceReadersCannotAsk() {
        QCOMPARE(MicLog::inputDeviceName(*devices), QString("?"));
        QCOMPARE(MicLog::inputDeviceSummary(*devices), QString("裝置?"));
        // The true flag sets this answer apart from a real count of zero: {0, true} means the
        // question failed, {0, false} that no input device exists.
        QCOMPARE(devices->countInputDevices(), (InputDeviceCount{0, true}));
        auto def = devices->defaultInput();
        QVERIFY(!def.ok());
        QVERIFY(def.error().domain.contains("Audio"));
        // The code must be a small positive number, here 1 to 99; the exact value is left open.
        QVERIFY(def.error().code > 0 && def.error().code < 100);
        auto q = std::make_shared<SerialQueue>("t");
        // The queue and the callback are both valid, so the -1 in place of a listener id comes
        // from the unreachable server, not from a bad argument.
        QCOMPARE(devices->addDefaultInputListener(q, [] {}), -1);
    }

    void cleanupTestCase() { devices.reset(); }
};

SHUOJIAN_TEST_MAIN(TestPulseUnreachable)
#include "test_pulse_unreachable.moc"
