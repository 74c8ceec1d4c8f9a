#pragma once
// What the account back end uses of the service client: the base address, the device identity,
// the HTTP session of the service requests and the status refresh.
#include "platform/http/Http.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <stop_token>

class CloudClient;
class Usage;

struct AuthService {
    std::function<QString()> apiBase;
    std::function<QString()> deviceId;
    Http::Session* session = nullptr;
    // Fetches the service status and keeps it; blocking, run on a worker thread.
    std::function<void(std::stop_token)> refreshStatus;
    // The status record held now; main thread.
    std::function<QVariantMap()> status;

    // Over a service client and the status it refreshes (both must outlive the result).
    static AuthService cloud(CloudClient& client, Usage& usage);
};
