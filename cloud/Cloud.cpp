/*
 * Makes the service client's HTTP sessions and works out the device identity and the support code
 * derived from it. resolveDeviceId prefers the keychain item, then the settings copy, and makes a
 * new identifier only when neither is usable; the source and the keychain statuses travel with the
 * result for its log line. No identity is cached here, so a caller that needs a stable one must
 * keep the first result.
 */
#include "cloud/Cloud.h"
#include "platform/foundation/Text.h"

#include "cloud/CloudError.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Defaults.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <atomic>

namespace Cloud {

std::unique_ptr<Http::Session> makeSession(double requestTimeout, double resourceTimeout) {
    // Shared by the whole process and atomic, so sessions made on different threads still get
    // distinct names: cloud-1, cloud-2 and so on.
    static std::atomic<int> n{0};
    return std::make_unique<Http::Session>(QStringLiteral("cloud-%1").arg(++n), requestTimeout, resourceTimeout);
}

QString newDeviceId() {
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char*>(words), 8);
    // Two 32-bit words are 8 bytes, hence 16 hex digits, the length resolveDeviceId demands of a
    // stored identifier.
    return QString::fromLatin1(bytes.toHex());
}

// The identifier comes from the keychain or the settings file, so it is outside text for the log.
QString DeviceIdentity::logLine() const {
    return DeviceId::logLine(Text::replaceControlCharacters(id), source, mismatch, readStatus, addStatus);
}

DeviceIdentity resolveDeviceId(Keychain::Store& keychain, Defaults& defaults, const std::function<QString()>& makeNew) {
    const QString service = AppInfo::bundleId();
    const QString account = QString::fromLatin1(deviceIdAccount);
    const QString backupKey = QString::fromLatin1(deviceIdBackupKey);

    DeviceIdentity r;
    const Result<QByteArray> read = keychain.read(service, account);
    r.readStatus = Keychain::statusOf(read);
    std::optional<QString> keychainValue;
    if (read) {
        // Stateless, so a sequence cut off at the end counts as an error instead of waiting for
        // more bytes.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(read.value());
        if (!utf8.hasError())
            keychainValue = decoded;
    }
    std::optional<QString> backup;
    // A copy of any other length counts as absent.
    if (const auto b = defaults.getString(backupKey); b && b->size() == 16)
        backup = *b;

    if (read && keychainValue && keychainValue->size() == 16) {
        r.id = *keychainValue;
        r.source = DeviceId::Source::keychain;
        if (!backup) {
            defaults.set(backupKey, r.id);
        } else if (*backup != r.id) {
            // The keychain wins: the differing copy is overwritten and the mismatch only reported.
            r.mismatch = true;
            defaults.set(backupKey, r.id);
        }
    } else if (r.readStatus == Keychain::Status::itemNotFound) {
        if (backup) {
            r.id = *backup;
            r.source = DeviceId::Source::backup;
        } else {
            r.id = makeNew();
            r.source = DeviceId::Source::created;
        }
        // The item is added only when the keychain says it does not exist. A failed add shows in
        // addStatus alone; the identifier is used all the same.
        r.addStatus = Keychain::statusOf(keychain.add(service, account, r.id.toUtf8()));
        if (r.source == DeviceId::Source::created)
            defaults.set(backupKey, r.id);
    } else if (backup) {
        // The read failed or the item is malformed: the copy serves, and the keychain item is left
        // untouched.
        r.id = *backup;
        r.source = DeviceId::Source::backup;
    } else {
        // Not stored anywhere, so that the next launch asks the keychain again.
        r.id = makeNew();
        r.source = DeviceId::Source::temp;
    }
    return r;
}

QString deviceCodeFor(const QVariantMap& raw, const QString& id) {
    const QVariant code = raw.value(QStringLiteral("device_code"));
    if (code.typeId() == QMetaType::QString && !code.toString().isEmpty())
        return code.toString();
    const QByteArray digest = QCryptographicHash::hash(QByteArray(deviceCodePrefix) + id.toUtf8(),
                                                       QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(12));
}

}  // namespace Cloud
