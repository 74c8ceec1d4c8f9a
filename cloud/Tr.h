#pragma once
// Output languages: the service can translate what was said before returning it. Which languages
// the user ticked, the current choice, how the status-bar icon steps through them, their labels,
// the one-time settings migration, the script code of requests; and the reading of a reply's
// translation members with the holder of a dictation's last reply.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <optional>

class Defaults;

namespace Tr {

// "orig" and the 13 output codes, in the canonical order.
const QStringList& languages();
// The 13 output codes ("zh" to "ms").
const QStringList& outputCodes();

QStringList normalize(const QStringList& list);
// The ticked list from the setting "tr.checked".
QStringList checked(const Defaults& settings);
// The ticked list with "orig" written as "".
QStringList cycleList(const QStringList& list);
// "" followed by the non-empty entries of the cycle list: the status menu's items.
QStringList checkedOrDefault(const QStringList& list);
QString current(const QString& code, const QStringList& list);
QString currentOrOriginal(const QString& code, const QStringList& list);
std::optional<QString> next(const QString& code, const QStringList& list);
void setCurrent(Defaults& settings, const QString& code);
void saveChecked(Defaults& settings, const QStringList& list);
void toggle(Defaults& settings, const QString& code);

std::optional<QString> cycleText(const QStringList& list, const QString& uiLang);
QString iconLabel(const QString& code, const QString& uiLang);
QString shortLabel(const QString& code, const QString& uiLang);

// True only when the status record has "tr" as an object whose "on" is a JSON true.
bool serverEnabled(const QVariantMap& raw);
// The output code to request now for the service status record, or none for the original.
std::optional<QString> effectiveLanguage(const Defaults& settings, const QVariantMap& raw);
// X-Script of a request with that output language.
QString script(const Defaults& settings, const std::optional<QString>& outLang);
// Once per installation: rewrites the ticked list for the new stepping order.
void migrate(Defaults& settings, const QString& uiLang);

// The translation members of one /transcribe reply.
struct Response {
    QString text;
    bool translated = false;
    std::optional<QString> sourceText;
    std::optional<QString> outLang;
    std::optional<QString> err;
    std::optional<qint64> ms;
    bool hasTranslationFields = false;

    bool operator==(const Response&) const = default;

    // None when the reply has no string "text"; members of another type count as absent.
    static std::optional<Response> parse(const QJsonObject& reply);
    // A requested translation that failed (an error other than "empty_source").
    static bool translationFailed(const std::optional<QString>& outLang, const std::optional<Response>& response);
};

}  // namespace Tr

// The last transcription reply of a dictation: written by its final transcription, read and
// emptied after delivery. Owned by the dictation; safe to use from any thread.
class TrLast {
public:
    void set(std::optional<Tr::Response> r);
    std::optional<Tr::Response> get() const;
    // Returns the reply and empties the holder in one step.
    std::optional<Tr::Response> take();
    void clear() { set(std::nullopt); }

private:
    mutable std::mutex l_;
    std::optional<Tr::Response> r_;
};
