#pragma once
// A keychain for tests: items in memory, scripted statuses, and a record of every call.
#include "platform/keychain/Keychain.h"

#include <QStringList>

#include <map>
#include <mutex>
#include <utility>

class FakeKeychain : public Keychain::Store {
public:
    Result<QByteArray> read(const QString& service, const QString& account) override;
    Status add(const QString& service, const QString& account, const QByteArray& data) override;

    void put(const QString& service, const QString& account, const QByteArray& data);
    std::optional<QByteArray> item(const QString& service, const QString& account) const;
    // When set, read() returns this status (with no data unless it is success and an item exists).
    std::optional<int> readStatus;
    // When set, add() returns this status and stores nothing unless it is success.
    std::optional<int> addStatus;

    // "read service/account", "add service/account" in call order.
    QStringList calls() const;

private:
    mutable std::mutex m_;
    std::map<std::pair<QString, QString>, QByteArray> items_;
    QStringList calls_;
};
