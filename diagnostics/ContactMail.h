#pragma once
// The feedback mail: a new message to the support address with a suggested subject and a body that
// leaves room for the user's words and ends with the lines that identify this installation (no
// dictation content, no log lines). When no program takes mailto links, or it cannot be started,
// the fallback window shows the address and the same lines to copy.
#include "diagnostics/DiagCollector.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class Defaults;
class MailLauncher;

namespace ContactMail {

struct Labels {
    QString product;
    QString app;
    QString version;
    QString deviceCode;
    QString model;
    QString system;
    QString language;
    QString hint;
    QString unavailable;
    QString sep;
    QString diagCode;
};
// The words of the current interface language.
Labels labels();

// What the identifying lines show; empty where a value is unavailable.
struct Facts {
    QString version;     // through cleanVersion
    QString deviceCode;
    QString model;       // within the model rules, else empty
    QString system;      // "Debian 12"
    QString language;    // interface language code
    std::optional<QString> diagCode;  // the recent report code, trimmed
};
// This computer's facts; the report code from the settings store at `now` (seconds since 1970).
Facts systemFacts(Defaults& defaults, const DiagCollector::Sources& sources, double now);

QString cleanVersion(const std::optional<QString>& text);
QString languageLabel(const QString& code);
QString lookup(const QString& key, const QList<QPair<QString, QString>>& pairs);
// "：" for zh, zh-Hans and ja, else ": ".
QString separator(const QString& language);
// "——" for zh, zh-Hans and ja, else "--".
QString dashLine(const QString& language);
// Five rows, six with a report code.
QStringList infoRows(const Labels& labels, const Facts& facts);
QString body(const Labels& labels, const QString& dash, const QStringList& rows);
QString subject();
// mailto:<address>?subject=...&body=..., with "+" and "?" percent-encoded as well.
QUrl link(const QString& address, const QString& subject, const QString& body);

}  // namespace ContactMail

// Opens the mail, or the fallback window.
class ContactMailer {
public:
    using ShowFallback = std::function<void(const QStringList& rows)>;
    ContactMailer(MailLauncher& launcher, QString supportAddress, ShowFallback showFallback);

    // True when the mail program took the message; otherwise the fallback was shown.
    bool open(const ContactMail::Facts& facts);

private:
    MailLauncher& launcher_;
    QString address_;
    ShowFallback showFallback_;
};
