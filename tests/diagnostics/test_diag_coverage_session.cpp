// Fidelity of the diagnostics filter on the roads that exist so far: the recorder on the session's
// sound server (speech, silence, a default-source switch, a monitor-only server), service requests
// to the stand-in (success, 4xx, 5xx, 429, a stalled reply, a dropped connection, nothing
// listening). The whole mic.log they wrote is filtered; any line dropped fails the test, and the
// rows hit are printed out of the template count.
#include "audio/DefaultInputWatcher.h"
#include "audio/Recorder.h"
#include "cloud/CloudClient.h"
#include "cloud/SegmentRequests.h"
#include "cloud/Transcribe.h"
#include "common/MicLog.h"
#include "platform/audio/PulseAudioDevices.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/keychain/Keychain.h"
#include "platform/network/PathMonitor.h"
#include "tests/diagnostics/LogCoverage.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray speech(const QString& words) {
    const QString dir = TestSupport::sandboxRoot();
    const QString wav = dir + "/speech.wav", raw = dir + "/speech.raw";
    if (QProcess::execute("espeak-ng", {"-v", "en-us", "-w", wav, words}) != 0)
        return {};
    if (QProcess::execute("sox", {wav, "-t", "raw", "-r", "48000", "-e", "signed-integer", "-b", "16", "-c", "1", "-L", raw}) != 0)
        return {};
    QFile f(raw);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void feedFifo(const QByteArray& bytes) {
    const QByteArray path = qgetenv("SHUOJIAN_TEST_FIFO");
    int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n <= 0)
            break;
        at += n;
    }
    ::close(fd);
}

QString pactl(const QStringList& args) {
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

class TestDiagCoverageSession : public QObject {
    Q_OBJECT

    TestSettings settings;
    std::unique_ptr<DefaultInputWatcher> watcher;  // from its first start to the end, as in the program

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("SHUOJIAN_TEST_FIFO"))
            QSKIP("needs the test session (scripts/test-session.sh)");
    }

    void recorderRoads() {
        const QByteArray words = speech("Testing one two three.");
        QVERIFY(words.size() > 48000);
        watcher = std::make_unique<DefaultInputWatcher>(std::make_shared<PulseAudioDevices>(), &MicLog::write);
        QVERIFY(watcher->start());
        auto rec = Recorder::create();
        rec->setRecId(QStringLiteral("0f3a9c41d2b7e85a6c10"));
        rec->setHotAt(Clock::now());
        auto url = rec->record();
        QVERIFY(url.ok());
        std::thread feeder([&] { feedFifo(words + QByteArray(48000, '\0')); });
        QVERIFY(TestSupport::waitUntil([&] { return rec->core()->frames() >= words.size() / 6 - 1; }, 15000));
        const QString module = pactl({"load-module", "module-sine-source", "source_name=cov2", "rate=44100"});
        pactl({"set-default-source", "cov2"});
        const qint64 atSwitch = rec->core()->frames();
        QVERIFY(TestSupport::waitUntil([&] { return rec->core()->frames() >= atSwitch + 8000; }, 5000));
        rec->stop();
        feeder.join();
        pactl({"set-default-source", "fakemic"});
        pactl({"unload-module", module});

        // A server with nothing but an output's monitor.
        pactl({"set-default-source", "speaker.monitor"});
        auto none = Recorder::create();
        none->setHotAt(Clock::now());
        QVERIFY(!none->record().ok());
        none->stop();
        pactl({"set-default-source", "fakemic"});
    }

    void serviceRoads() {
        StandIn::Server server;
        // The session's own keychain and network monitor, as the program has them.
        Keychain::SecretStore keychain;
        Network::SystemPathMonitor monitor;
        auto clientAt = [&](const QString& base) {
            return std::make_unique<CloudClient>(
                CloudClient::Config{base, &keychain, &settings, &monitor, NetTiming::defaultFile(), &MicLog::write});
        };
        auto client = clientAt(server.baseUrl());
        client->deviceId();
        const QString file = TestSupport::sandboxRoot() + QStringLiteral("/take.m4a");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(8192, 'a'));
        }
        StandIn::Reply stalled = StandIn::Reply::json(200, R"({"text":"好","pad":"xxxxxxxxxxxxxxxx"})");
        stalled.stallAfterBytes = 5;
        stalled.stallSeconds = 12;  // beyond the segment session's 10 s
        std::vector<StandIn::Reply> replies = {
            StandIn::Reply::json(200, R"({"text":"好","t":"好","s":0,"g":"x"})").header("X-Request-Id", "123e4567-e89b-12d3-a456-426614174000"),
            StandIn::Reply::json(400, R"({"error":"bad_audio"})"),
            StandIn::Reply::json(409, R"({"error":"segments_retry"})"),
            StandIn::Reply::json(429, R"({"error":"rate_limited"})").header("Retry-After", "5"),
            StandIn::Reply::json(500, ""),
            StandIn::Reply::json(200, "not json"),
        };
        StandIn::Reply dropped = StandIn::Reply::json(200, R"({"text":"好好好好好好好好好好"})");
        dropped.closeAfterBytes = 4;
        replies.push_back(dropped);
        for (auto& r : replies) {
            server.enqueue("/transcribe", r);
            Cloud::TranscribeRequest request1;
            request1.multiline = QStringLiteral("0");
            request1.script = QStringLiteral("Hant");
            request1.recId = QStringLiteral("0f3a9c41d2b7e85a6c10");
            request1.file = file;
            request1.fresh = true;
            request1.label = QStringLiteral("/transcribe");
            (void)Cloud::transcribe(*client, request1);
            server.enqueue("/segment", r);
            (void)Cloud::uploadSegment(*client, file, QStringLiteral("Hant"));
        }
        server.enqueue("/segment", stalled);
        (void)Cloud::uploadSegment(*client, file, QStringLiteral("Hant"));
        server.enqueue("/commit", StandIn::Reply::json(409, "{}"));
        Cloud::commit(*client, QStringLiteral("r"));
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        client = clientAt(QStringLiteral("http://127.0.0.1:%1").arg(port));
        Cloud::TranscribeRequest request2;
        request2.attempt = 2;
        request2.prevErr = QStringLiteral("http500");
        request2.multiline = QStringLiteral("0");
        request2.script = QStringLiteral("Hant");
        request2.recId = QStringLiteral("0f3a9c41d2b7e85a6c10");
        request2.file = file;
        request2.label = QStringLiteral("/transcribe");
        (void)Cloud::transcribe(*client, request2);
    }

    void wholeLogIsKept() {
        MicLog::sync();
        const LogCoverage::Outcome out = LogCoverage::filterFiles({MicLog::fileURL()});
        QVERIFY(out.lines > 20);
        QVERIFY2(out.dropped.isEmpty(), qPrintable(out.dropped.join(QLatin1Char('\n'))));
    }
};

SHUOJIAN_TEST_MAIN(TestDiagCoverageSession)
#include "test_diag_coverage_session.moc"
