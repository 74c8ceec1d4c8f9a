#pragma once
// What every request to the transcription service shares: the base address, the sessions, the
// request set-up and the device identity.
#include "logic/Rules.h"
#include "platform/http/Http.h"
#include "platform/keychain/Keychain.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Defaults;

namespace Cloud {

// The service base (build setting, SHUOJIAN_API_BASE overrides it with https or loopback http).
QString apiBase();
// apiBase() + path, parsed as a URL (invalid when the base does not form one; sending such a
// request fails with a URL error -1000).
QUrl endpoint(const QString& path);

// A session of its own connection cache with these time-outs (request = idle, resource = total).
std::unique_ptr<Http::Session> makeSession(double requestTimeout, double resourceTimeout);
// /usage, /transcribe, diagnostics, announcements and account requests: 15 s / 40 s.
Http::Session& session();
// /segment: 10 s / 10 s.
Http::Session& segmentSession();
// /commit and /trace. No total limit (7 days): see endRequests.
Http::Session& sharedSession();
// At quit: ends every request of the three sessions at once (-999) and refuses new ones, so a
// reply trickling in on a request without a total limit never outlives the program.
void endRequests();
// Guards the running number of /segment requests.
std::mutex& segCounterLock();

// The idle time-out of each endpoint's requests, seconds: the one table of them.
namespace EndpointTimeout {
inline constexpr double usage = 5;
inline constexpr double trace = 5;
inline constexpr double segment = 10;
inline constexpr double commit = 10;
inline constexpr double transcribe = 30;
}  // namespace EndpointTimeout

// The request set-up every service request uses: the endpoint, the method, the endpoint's own
// time-out, and X-Device-Id as the first header. Callers append their headers and body. The
// account requests spell the header in lower case ("x-device-id").
Http::Request makeRequest(const QString& path, const QByteArray& method, double timeout,
                          const QByteArray& deviceIdHeader = "X-Device-Id");

// The device identifier: 16 lower-case hex digits, resolved once per process on first read.
QString deviceId();
// 8 bytes of the system's secure random generator as 16 lower-case hex digits.
QString newDeviceId();

// The code shown to the user and support: the service's "device_code" when the stored status
// holds a non-empty one, else the first 12 hex digits of SHA-256(prefix + device id).
QString deviceCode();
QString deviceCodeFor(const QVariantMap& raw, const QString& id);
inline constexpr char deviceCodePrefix[] = "shuojian-dc-01";  // 14 ASCII characters

inline constexpr char deviceIdAccount[] = "deviceId";
inline constexpr char deviceIdBackupKey[] = "deviceIdBackup";

struct DeviceIdentity {
    QString id;
    DeviceId::Source source = DeviceId::Source::temp;
    bool mismatch = false;
    int readStatus = 0;
    std::optional<int> addStatus;
    QString logLine() const;
};
// One run of the resolution: keychain item, then the settings copy, then a new identifier.
DeviceIdentity resolveDeviceId(Keychain::Store& keychain, Defaults& defaults,
                               const std::function<QString()>& makeNew = newDeviceId);

}  // namespace Cloud
