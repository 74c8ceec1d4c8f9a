#pragma once
// The service's announcement feed for this platform: the one request that fetches it, and the
// rules that read its JSON into AnnounceData. No state of its own.
#include "service/AnnounceData.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>

class CloudClient;
namespace Http {
class Session;
}

namespace AnnounceFeed {

inline constexpr qint64 kMaxBodyBytes = 512000;  // a body this long or longer is unusable
inline constexpr double kTimeout = 8;
inline const QString kPath = QStringLiteral("/announcements?platform=mac");

struct Fetched {
    QByteArray raw;  // the body as it came, for the cache
    AnnounceData data;
};

// Where and how the request goes.
struct Source {
    Http::Session* session = nullptr;
    QString apiBase;
    QString deviceId;
    std::function<void(const QString&)> log;  // mic.log
};
// The service's own: the client's service session, the API base, this computer's id, mic.log.
Source serviceSource(CloudClient& client);

// Blocking (call it from a task). Nothing on any failure; every failure but an address that
// cannot be formed writes one log line.
std::optional<Fetched> fetch(const Source& source, std::stop_token stop = {});

// The reply rules. parse: nothing unless the value is an object.
std::optional<AnnounceData> parse(const QJsonValue& value);
// A body as the fetch and the cache read it: JSON of default options, then parse.
std::optional<AnnounceData> parseBody(const QByteArray& body);
std::optional<AnnounceItem> parseItem(const QJsonValue& value);
std::optional<AnnounceUpdate> parseUpdate(const QJsonValue& value);

// The value rules take an undefined QJsonValue for a missing key.
// The whole-number rule (numbers below 1e12 without a fraction; strings of optional sign and
// digits that fit 64 bits).
std::optional<qint64> number(const QJsonValue& value);
// The finite-number rule (numbers; strings that are a complete C-locale floating-point literal).
std::optional<double> finiteNumber(const QJsonValue& value);
// The text rule: a string, trimmed of white space and line breaks, not empty.
std::optional<QString> trimmedText(const QJsonValue& value);
bool isHTTPSURL(const QString& text);
QStringList languageSuffixes(const QString& language);

// Parses text completely as a C-locale floating-point literal after trimming spaces and tabs;
// nothing when it does not parse or is not finite.
std::optional<double> parseFiniteNumber(const QString& text);
// Trims spaces and tabs (the white-space set without line breaks) at both ends.
QString trimSpacesAndTabs(const QString& text);

}  // namespace AnnounceFeed
