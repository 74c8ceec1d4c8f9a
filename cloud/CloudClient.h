#pragma once
// The client of the transcription service: the service address, the three sessions, the device
// identity and the timing records that every request to the service shares. The program makes
// one (its composition root); tests make their own against a stand-in service. The requests
// themselves (transcribe, segments, commit, usage) take the client as their first argument.
#include "cloud/Cloud.h"
#include "cloud/NetTiming.h"
#include "platform/http/Http.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class Defaults;

namespace Keychain {
class Store;
}
namespace Network {
class PathMonitor;
}

class CloudClient {
public:
    struct Config {
        // The service base: https, or http to a loopback address (AppInfo::apiBase()).
        QString apiBase;
        Keychain::Store* keychain = nullptr;     // the device id's item
        Defaults* defaults = nullptr;            // the device id's backup copy
        Network::PathMonitor* monitor = nullptr; // the network kind of timing records
        QString timingFile;                      // NetTiming::defaultFile() in the program
        std::function<void(const QString&)> log; // the device id's line (MicLog::write)
    };

    // Every pointer of the config is required and must outlive the client.
    explicit CloudClient(Config config);
    // Ends the requests still running (as endRequests) and waits for the timing posts.
    ~CloudClient();
    CloudClient(const CloudClient&) = delete;
    CloudClient& operator=(const CloudClient&) = delete;

    const QString& apiBase() const { return config_.apiBase; }
    // apiBase() + path, parsed as a URL (invalid when the base does not form one; sending such a
    // request fails with a URL error -1000).
    QUrl endpoint(const QString& path) const;

    // The request set-up every service request uses: the endpoint, the method, the endpoint's own
    // time-out, and X-Device-Id as the first header. Callers append their headers and body. The
    // account requests spell the header in lower case ("x-device-id").
    Http::Request makeRequest(const QString& path, const QByteArray& method, double timeout,
                              const QByteArray& deviceIdHeader = "X-Device-Id");

    // /usage, /transcribe, diagnostics, announcements and account requests: 15 s / 40 s.
    Http::Session& session() { return *session_; }
    // /segment: 10 s / 10 s.
    Http::Session& segmentSession() { return *segmentSession_; }
    // /commit and /trace: 60 s idle, no total limit to speak of (7 days): see endRequests.
    Http::Session& generalSession() { return *generalSession_; }
    // At quit: ends every request of the three sessions at once (-999) and refuses new ones, so a
    // reply trickling in on a request without a total limit never outlives the program.
    void endRequests();

    // The device identifier: 16 lower-case hex digits, resolved on first read (one log line).
    QString deviceId();
    // The code shown to the user and support for the given status record (deviceCodeFor).
    QString deviceCode(const QVariantMap& usageRaw);

    NetTiming& timing() { return *timing_; }

    // The running number of /segment requests, for their log lines ("seg<n>").
    qint64 nextSegmentNumber();

    // Posts one timing record's body to /trace; best effort, failures only reach the system log.
    void postTrace(const QByteArray& body, std::stop_token stop = {});

private:
    Config config_;
    std::unique_ptr<Http::Session> session_;
    std::unique_ptr<Http::Session> segmentSession_;
    std::unique_ptr<Http::Session> generalSession_;
    std::once_flag deviceIdOnce_;
    QString deviceId_;
    std::mutex segLock_;
    qint64 segCounter_ = 0;
    // Last: its posts use the sessions, so it goes first.
    std::unique_ptr<NetTiming> timing_;
};
