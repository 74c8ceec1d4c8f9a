#pragma once
// The diagnostic report: a few device facts and the filtered tails of mic.log and
// net-timing.jsonl, within fixed limits, as the one JSON text the user previews and uploads.
// Everything here is pure; reading the files and the system facts is DiagCollector's.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct DiagReport {
    QString appVersion;
    QString build;
    QString model;
    QString os;
    QString lang;
    QString deviceCode;
    QStringList mic;
    QStringList net;
    qint64 dropped = 0;
    QMap<QString, qint64> droppedByClass;  // never serialised
    qint64 clientTs = 0;

    bool operator==(const DiagReport&) const = default;

    struct Row {
        QString label;  // source text, shown through L10n::text
        QString value;
        bool operator==(const Row&) const = default;
    };

    // What collection gathered, before any rule is applied.
    struct Facts {
        QString shortVersion;
        QString buildVersion;
        QString model;  // already through cleanModel
        QString os;     // "Debian 12"
        QString lang;
        QString deviceCode;
        QString micTail;
        QString netTail;
        qint64 nowMs = 0;
    };
    // The report of these facts: fields checked, tails filtered, limits applied.
    static DiagReport fromFacts(const Facts& facts);

    static inline constexpr qint64 tailBytes = 192000;
    static inline constexpr int micCount = 300;
    static inline constexpr int netCount = 50;

    // Device facts.
    static QString cleanModel(const std::optional<QString>& value, const QString& fallback);
    static bool hasDisallowedScalar(const QString& text);
    // "<distribution> <version>" from the text of os-release ("Debian 12"); empty when it names none.
    static QString osFromRelease(const QString& osRelease);
    static QString cleanVersion(const QString& text);
    static QString cleanBuild(const QString& text);
    static QString shortDeviceCode(const QString& code);

    void applyLimits();

    QString baseJSON() const;
    QString jsonWithId() const;
    QByteArray jsonData() const;
    QString reportId() const;
    QList<Row> rows() const;

    static QString jsonString(const QString& text);

private:
    void count(const QString& cls, qint64 n);
};
