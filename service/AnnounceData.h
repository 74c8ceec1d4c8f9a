#pragma once
// The parsed announcement feed: its announcements, the update offer, the minimum build and the
// download page. Plain values compared field by field, so the model publishes only changes.
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One announcement. Its texts are kept exactly as the feed sent them and are shown as plain text.
struct AnnounceItem {
    QString id;                          // never empty
    std::optional<QString> type;         // trimmed, carried but not interpreted
    std::optional<QString> date;         // trimmed, shown unchanged
    std::optional<QStringList> platforms;  // absent or empty: every platform
    QMap<QString, QString> raw;          // "title", "body" and their language-suffixed keys, untrimmed

    bool operator==(const AnnounceItem&) const = default;

    // The text under key in the interface language (with the language fallbacks), trimmed; ""
    // when none is found.
    static QString text(const QMap<QString, QString>& raw, const QString& key, const QString& language);
    QString text(const QString& key, const QString& language) const { return text(raw, key, language); }
};

// The update offer of the feed.
struct AnnounceUpdate {
    double build = 0;                     // at least 1
    QString name;                         // possibly empty
    QMap<QString, QStringList> notes;     // language code ("" = without a language) → lines

    bool operator==(const AnnounceUpdate&) const = default;

    // The release notes in the interface language (with the language fallbacks); empty when none.
    static QStringList notesFor(const QMap<QString, QStringList>& notes, const QString& language);
};

struct AnnounceData {
    std::vector<AnnounceItem> items;
    std::optional<AnnounceUpdate> update;
    double minBuild = 0;      // never negative
    bool hasMinKey = false;   // the reply named this platform and carried the minimum-build key
    bool hasAnnouncements = false;
    std::optional<QString> platform;
    std::optional<QString> downloadURL;  // https with a host only

    bool operator==(const AnnounceData&) const = default;
};
