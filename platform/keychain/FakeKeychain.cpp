/*
 * Keeps keychain items in a map and lets scripted statuses override the outcome. read and add
 * record the call first, then apply the scripted status, then consult the map; put and item reach
 * the map directly and leave no record. One mutex guards the items and the call list.
 */
#include "platform/keychain/FakeKeychain.h"

Result<QByteArray> FakeKeychain::read(const QString& service, const QString& account) {
    std::lock_guard lk(m_);
    calls_ << QStringLiteral("read %1/%2").arg(service, account);
    auto it = items_.find({service, account});
    if (readStatus && *readStatus != Keychain::Status::success)
        return Keychain::error(*readStatus);
    // With readStatus set to success and no such item, the error carries that success status;
    // unscripted, it is itemNotFound.
    if (it == items_.end())
        return Keychain::error(readStatus ? *readStatus : Keychain::Status::itemNotFound);
    return it->second;
}

Status FakeKeychain::add(const QString& service, const QString& account, const QByteArray& data) {
    std::lock_guard lk(m_);
    calls_ << QStringLiteral("add %1/%2").arg(service, account);
    if (addStatus && *addStatus != Keychain::Status::success)
        return Keychain::error(*addStatus);
    // A scripted success does not skip this check, and the stored item stays as it was.
    if (items_.count({service, account}))
        return Keychain::error(Keychain::Status::duplicateItem);
    items_[{service, account}] = data;
    return {};
}

void FakeKeychain::put(const QString& service, const QString& account, const QByteArray& data) {
    std::lock_guard lk(m_);
    // Overwrites an existing item, unlike add.
    items_[{service, account}] = data;
}

std::optional<QByteArray> FakeKeychain::item(const QString& service, const QString& account) const {
    std::lock_guard lk(m_);
    auto it = items_.find({service, account});
    if (it == items_.end())
        return std::nullopt;
    return it->second;
}

QStringList FakeKeychain::calls() const {
    std::lock_guard lk(m_);
    return calls_;
}
