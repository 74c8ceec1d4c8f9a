#pragma once
// The keychain: small secrets stored by the desktop's secret service under (service, account).
// Failures are errors of the domain "NSOSStatusErrorDomain" whose codes are the keychain's own
// numbers (Keychain::Status), because the device-identity log line shows them.
#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Keychain {

namespace Status {
inline constexpr int success = 0;
inline constexpr int itemNotFound = -25300;
inline constexpr int duplicateItem = -25299;
inline constexpr int interactionNotAllowed = -25308;  // the store is locked
inline constexpr int notAvailable = -25291;           // no secret service reachable
inline constexpr int userCanceled = -128;
inline constexpr int internalError = -2070;           // any other failure
}  // namespace Status

inline const QString errorDomain = QStringLiteral("NSOSStatusErrorDomain");
inline Error error(int status) { return Error(errorDomain, status); }
// The keychain number of a result: success, or the error's code.
template <class T>
int statusOf(const Result<T>& r) { return r ? Status::success : int(r.error().code); }

class Store {
public:
    virtual ~Store() = default;
    // The stored bytes of the item; itemNotFound when there is none.
    virtual Result<QByteArray> read(const QString& service, const QString& account) = 0;
    // Adds a new item; an existing item is left alone and gives duplicateItem.
    virtual ::Status add(const QString& service, const QString& account, const QByteArray& data) = 0;
};

// The libsecret implementation: schema "<bundle id>.Password" with attributes service and account.
class SecretStore : public Store {
public:
    Result<QByteArray> read(const QString& service, const QString& account) override;
    ::Status add(const QString& service, const QString& account, const QByteArray& data) override;
    // Removes the item (tests clean up with it; the program never deletes its items).
    ::Status remove(const QString& service, const QString& account);
};

}  // namespace Keychain
