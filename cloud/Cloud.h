#pragma once
// The pieces of the service client that hold no state: sessions of their own, the endpoints'
// time-outs and the device identity's rules (CloudClient holds the state).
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

// A session of its own connection cache with these time-outs (request = idle, resource = total).
std::unique_ptr<Http::Session> makeSession(double requestTimeout, double resourceTimeout);
// The idle time-out of each endpoint's requests, seconds: the one table of them.
namespace EndpointTimeout {
inline constexpr double usage = 5;
inline constexpr double trace = 5;
inline constexpr double segment = 10;
inline constexpr double commit = 10;
inline constexpr double transcribe = 30;
}  // namespace EndpointTimeout

// 8 bytes of the system's secure random generator as 16 lower-case hex digits.
QString newDeviceId();

// The code shown to the user and support: the service's "device_code" when the stored status
// holds a non-empty one, else the first 12 hex digits of SHA-256(prefix + device id).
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
