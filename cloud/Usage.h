#pragma once
// The service status: the last status record from /usage, whether the service was reachable at
// the last refresh, and the units dictated today on this computer.
#include <QDateTime>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

class CloudClient;
class Defaults;

class Usage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap raw READ raw NOTIFY rawChanged)
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(qint64 todayUnits READ todayUnits NOTIFY todayUnitsChanged)

public:
    // The program's instance, made and registered by the composition root (it lives on the main
    // thread). Asking before one is registered is a programming error and stops the program.
    static Usage& shared();
    static void setShared(Usage* usage);
    // Reads the stored record and counter, then rolls the day.
    explicit Usage(Defaults& defaults, std::function<QDateTime()> clock = {}, QObject* parent = nullptr);

    // The record may be read from any thread (a copy is returned); it changes on the main thread.
    QVariantMap raw() const;
    bool online() const { return online_; }
    qint64 todayUnits() const { return todayUnits_; }

    void setRaw(const QVariantMap& raw);
    void setOnline(bool online);

    // Starts a new day's count when the local day has changed since the stored one.
    void rollDay();
    void addToday(qint64 n);

    // Letters and numbers of the text (grapheme clusters); with words, each run of ASCII letters and
    // digits counts once.
    static qint64 units(const QString& text, bool words);
    // n with the grouping of the interface language's format locale.
    static QString formatUnits(qint64 n);

    Defaults& defaults() const { return defaults_; }

signals:
    void rawChanged();
    void onlineChanged();
    void todayUnitsChanged();

private:
    Defaults& defaults_;
    std::function<QDateTime()> clock_;
    mutable std::mutex rawLock_;
    QVariantMap raw_;
    bool online_ = true;
    qint64 todayUnits_ = 0;
};

namespace Cloud {
// Fetches /usage and keeps the record in `usage`. True only when a record was stored. Never fails
// outward. Call it from a worker task: the stores run on the main thread and are waited for
// (called on the main thread it runs them inline).
bool refreshUsage(CloudClient& client, Usage& usage, std::stop_token stop = {});
// ("diag.open", "diag.openAt") when both are stored with their types.
std::optional<std::pair<bool, double>> diagOpenState(const Defaults& defaults);
}  // namespace Cloud
