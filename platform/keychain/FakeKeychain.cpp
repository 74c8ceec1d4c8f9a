#include "platform/keychain/FakeKeychain.h"

Keychain::ReadResult FakeKeychain::read(const QString& service, const QString& account) {
    std::lock_guard lk(m_);
    calls_ << QStringLiteral("read %1/%2").arg(service, account);
    auto it = items_.find({service, account});
    if (readStatus && *readStatus != Keychain::Status::success)
        return {*readStatus, std::nullopt};
    if (it == items_.end())
        return {readStatus ? *readStatus : Keychain::Status::itemNotFound, std::nullopt};
    return {Keychain::Status::success, it->second};
}

int FakeKeychain::add(const QString& service, const QString& account, const QByteArray& data) {
    std::lock_guard lk(m_);
    calls_ << QStringLiteral("add %1/%2").arg(service, account);
    if (addStatus && *addStatus != Keychain::Status::success)
        return *addStatus;
    if (items_.count({service, account}))
        return Keychain::Status::duplicateItem;
    items_[{service, account}] = data;
    return Keychain::Status::success;
}

void FakeKeychain::put(const QString& service, const QString& account, const QByteArray& data) {
    std::lock_guard lk(m_);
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
