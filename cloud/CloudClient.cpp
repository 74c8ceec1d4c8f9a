/*
 * Holds together what the service requests share: three HTTP sessions, the device identifier and
 * the timing recorder. makeRequest stamps each request with the identifier, which is resolved on
 * first use, and the recorder sends its records back through postTrace on the general session.
 * Because of that loop the sessions are ended before the recorder is destroyed, while the objects
 * it uses still exist.
 */
#include "cloud/CloudClient.h"

#include "platform/foundation/SystemLog.h"

CloudClient::CloudClient(Config config)
    : config_(std::move(config)),
      session_(Cloud::makeSession(15, 40)),
      segmentSession_(Cloud::makeSession(10, 10)),
      generalSession_(Cloud::makeSession(60, 7 * 24 * 3600.0)) {
    Q_ASSERT(config_.keychain && config_.defaults && config_.monitor);
    timing_ = std::make_unique<NetTiming>(config_.timingFile, *config_.monitor,
                                          [this](const QByteArray& body, std::stop_token stop) { postTrace(body, stop); });
}

CloudClient::~CloudClient() {
    // Cancelling first makes a timing post in flight fail at once; otherwise destroying the
    // recorder could wait on a slow reply.
    endRequests();
    timing_.reset();
}

QUrl CloudClient::endpoint(const QString& path) const { return QUrl(config_.apiBase + path, QUrl::StrictMode); }

Http::Request CloudClient::makeRequest(const QString& path, const QByteArray& method, double timeout,
                                       const QByteArray& deviceIdHeader) {
    Http::Request r;
    r.url = endpoint(path);
    r.method = method;
    r.timeout = timeout;
    r.header(deviceIdHeader, deviceId().toLatin1());
    return r;
}

void CloudClient::endRequests() {
    session_->invalidateAndCancel();
    segmentSession_->invalidateAndCancel();
    generalSession_->invalidateAndCancel();
}

QString CloudClient::deviceId() {
    // Concurrent first callers block here until the identifier is set; it is not written again, so
    // later reads need no lock. The log callback runs inside the once-call and must not call
    // deviceId(), which would deadlock.
    std::call_once(deviceIdOnce_, [this] {
        const Cloud::DeviceIdentity r = Cloud::resolveDeviceId(*config_.keychain, *config_.defaults);
        deviceId_ = r.id;
        if (config_.log)
            config_.log(r.logLine());
    });
    return deviceId_;
}

QString CloudClient::deviceCode(const QVariantMap& usageRaw) { return Cloud::deviceCodeFor(usageRaw, deviceId()); }

qint64 CloudClient::nextSegmentNumber() {
    std::lock_guard lk(segLock_);
    return ++segCounter_;
}

void CloudClient::postTrace(const QByteArray& body, std::stop_token stop) {
    Http::Request r = makeRequest(QStringLiteral("/trace"), "POST", Cloud::EndpointTimeout::trace);
    r.header("X-Platform", "mac").header("Content-Type", "application/json");
    r.body = body;
    // Best effort: the record is already on disk; a lost post is only worth a debug line.
    const auto sent = generalSession_->send(r, stop);
    // A reply with an error status still counts as sent, so the status is tested separately.
    if (!sent)
        SystemLog::write(QStringLiteral("net"), QStringLiteral("timing post failed: ") + sent.error().describe(),
                         SystemLog::Level::Debug);
    else if (sent.value().status >= 400)
        SystemLog::write(QStringLiteral("net"), QStringLiteral("timing post refused: HTTP ") + QString::number(sent.value().status),
                         SystemLog::Level::Debug);
}
