#pragma once
// Uploads one diagnostic report (POST /diag, one attempt) and keeps the code of the last report the
// service accepted in the settings store.
#include "logic/DiagLast.h"
#include "logic/DiagReport.h"
#include "logic/DiagSendResult.h"

#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

class CloudClient;
class Defaults;
namespace Http {
class Session;
}

class DiagUploader {
public:
    struct Target {
        Http::Session* session = nullptr;
        QUrl url;
        std::function<QString()> deviceId;
    };
    // The service's /diag on the client's service session (the client must outlive the target).
    static Target service(CloudClient& client);

    DiagUploader(Target target, Defaults& defaults);

    // Sends the report and classifies the reply; blocking, for a worker thread. A transport error
    // is failed(network). Stores nothing.
    DiagSendResult send(const DiagReport& report, std::stop_token stop = {}) const;

    // Keeps what a result says: the code of an accepted report, or diagnostics closed.
    void remember(const DiagSendResult& result, const QString& reportId, double now) const;
    std::optional<DiagLast> last() const;

private:
    Target target_;
    Defaults& defaults_;
};
