#pragma once
// The privacy boundary of the diagnostic report. Every mic.log line is matched against a fixed
// allow-list of templates; the first template that matches rewrites it into an "ev line" of plain
// key=value tokens, and a final check refuses anything that could still carry personal data or
// free text. A line no template explains is dropped and only counted, by class.
//
// Everything here is pure. The patterns are compiled once, on first use (a function-local static,
// so concurrent first use builds them once), and only read afterwards: any thread may filter.
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace DiagFilter {

// One template: a pattern over the message part of a log line (anchored) and the builder that turns
// its capture list into an ev body, or refuses (no value).
struct Tpl {
    QRegularExpression re;
    std::function<std::optional<QString>(const QStringList&)> build;
    // The literal text every match begins with (taken from the pattern), so that most rows are
    // passed over without running their pattern.
    QString lead;
};

// The allow-list, in the order the filter tries it.
const std::vector<Tpl>& templates();
// "^(\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}\.\d{3}) (.*)$": date, time and message of a mic.log line.
const QRegularExpression& linePrefix();
// The seven patterns of the final check, in order.
const std::vector<QRegularExpression>& denyPatterns();
// The integer keys of a network-timing record, in the order a "net" line writes them.
const QStringList& netKeys();

// One mic.log line (without its line feed) rewritten, or why it was dropped. Exactly one is set.
struct Filtered {
    QString line;
    QString dropClass;
    bool kept() const { return dropClass.isEmpty(); }
};
Filtered filterLine(const QString& line);

// The kept lines of the last `count` non-empty lines of a mic.log tail, with the drops counted
// under "mic:" + class.
struct Lines {
    QStringList lines;
    int dropped = 0;
    QMap<QString, int> droppedByClass;
};
Lines micLines(const QString& text, int count);

// One net-timing.jsonl record as a "net" ev line, or none when the record is refused.
std::optional<QString> netLine(const QString& record);
// The lines of the last `count` records of a net-timing tail; refused records count under
// "net:rejected".
Lines netLines(const QString& text, int count);

// The final check of an ev line ("mic" and "net" alike).
bool isValidLine(const QString& line);

// The generic builder: "ev=<event>" and one field per key that has a non-empty group. A key ending
// in "?" is a yes/no field, one ending in "!" a presence flag.
QString fieldsLine(const QStringList& caps, const QString& event, const QStringList& keys);
// "ev=<event> cls=<kind> code=<code>" from the groups (domain, code).
QString errorLine(const QStringList& caps, const QString& event);

// "cls=<kind> code=<code>" of a platform error.
QString netErrorClass(const QString& domain, const QString& code);
// One or two tokens, the first "cls=...", for the error text of a service request.
QString serviceErrorClass(const QString& text);
// The class of a target application: its identifier only for the known browsers and the
// platform's own applications, else "self", "none" or "other".
QString appKind(const QString& bundleId);
// The code of a recording's end reason, and of a delivery path.
QString endReason(const QString& text);
QString deliveryPath(const QString& text);
// Milliseconds since 1970 as "MM-dd'T'HH:mm:ss.SSS" in local time.
QString stamp(qint64 ms);

// The account reason codes that account log lines may show unchanged.
bool isKnownAuthCode(const QString& code);

}  // namespace DiagFilter
