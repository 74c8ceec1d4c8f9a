/*
 * Gives the pages' QML one object for what lies outside them. Links go to links_, the login switch
 * to loginItem_, and the commands to optional hooks that are skipped when unset. The remaining
 * methods shape data for display, such as unit counts, times and the week report. weekReportShows
 * and weekReport take the same raw status and pull the record out through weekRecord, so both work
 * from the same data.
 */
#include "window/main/WindowActions.h"

#include "cloud/Usage.h"
#include "common/L10n.h"
#include "common/MicLog.h"
#include "window/main/DateText.h"
#include "window/my/WeekReport.h"
#include "platform/loginitem/LoginItem.h"


WindowActions::WindowActions(LoginItem& loginItem, UrlOpener& urls, Hooks hooks, QObject* parent)
    : QObject(parent), loginItem_(loginItem), links_(urls), hooks_(std::move(hooks)) {}

void WindowActions::copyText(const QString& text) { putOnClipboard(text); }

void WindowActions::putOnClipboard(const QString& text) { LinkOpener::putOnClipboard(text); }

void WindowActions::openUrl(const QString& url, const QString& place) { links_.open(url, place); }

QString WindowActions::productPage(const QString& webBase) {
    // With spaces and trailing slashes removed, "base", "base/" and " base// " all give
    // "base/saytype/".
    QString base = webBase.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/saytype/");
}

void WindowActions::openSettings(const QString& pane) {
    if (hooks_.openSettings)
        hooks_.openSettings(pane);
}
void WindowActions::recheck() {
    if (hooks_.recheck)
        hooks_.recheck();
}
void WindowActions::openOnboarding() {
    if (hooks_.openOnboarding)
        hooks_.openOnboarding();
}
void WindowActions::requestSpeech() {
    if (hooks_.requestSpeech)
        hooks_.requestSpeech();
}
void WindowActions::applyAppearance() {
    if (hooks_.applyAppearance)
        hooks_.applyAppearance();
}

bool WindowActions::launchAtLogin() const { return loginItem_.isEnabled(); }

void WindowActions::setLaunchAtLogin(bool on) {
    const Status s = on ? loginItem_.enable() : loginItem_.disable();
    // The switch then shows what the desktop really has.
    if (!s.ok())
        MicLog::write(QStringLiteral("login item ") + (on ? QStringLiteral("enable") : QStringLiteral("disable")) +
                      QStringLiteral(" failed: ") + s.error().describe());
    // Emitted on failure too: QML then reads launchAtLogin again, which asks loginItem_, so a
    // switch that was flipped in vain goes back.
    emit launchAtLoginChanged();
}

// Asked anew on each read; refreshDeviceCode makes QML read it again.
QString WindowActions::deviceCode() const { return hooks_.deviceCode ? hooks_.deviceCode() : QString(); }

QVariantList WindowActions::languages() const {
    QVariantList out;
    for (const L10n::Language& l : L10n::languages())
        out << QVariantMap{{QStringLiteral("code"), l.code}, {QStringLiteral("name"), l.nativeName}};
    return out;
}

QString WindowActions::formatUnits(double n) const { return Usage::formatUnits(WeekReport::truncated(n)); }

QString WindowActions::relativeDateTime(const QDateTime& t) const {
    return t.isValid() ? DateText::relativeDateTime(t, L10n::formatLocaleName()) : QString();
}

namespace {
QVariant weekRecord(const QVariant& raw) {
    // A raw value that is not a map converts to an empty one, and a record of another type, such
    // as a string, is dropped. Callers then get an invalid QVariant, which toMap turns into an
    // empty map.
    const QVariant r = raw.toMap().value(QStringLiteral("week_report"));
    return r.typeId() == QMetaType::QVariantMap ? r : QVariant();
}
}  // namespace

bool WindowActions::weekReportShows(const QVariant& raw) const { return WeekReport::shows(weekRecord(raw)); }

QVariantMap WindowActions::weekReport(const QVariant& raw) const {
    const QVariantMap r = weekRecord(raw).toMap();
    QVariantMap card = WeekReport::card(r);
    const QString language = L10n::currentLanguage();
    const QString locale = L10n::formatLocaleName();
    // The dates come from the raw record, the units from the card. insert replaces whatever the
    // card already holds under the same key, and a time that msDate cannot use shows as a dash.
    card.insert(QStringLiteral("from"), DateText::msDate(WeekReport::number(r.value(QStringLiteral("from"))), language, locale));
    card.insert(QStringLiteral("to"), DateText::msDate(WeekReport::number(r.value(QStringLiteral("to"))), language, locale));
    card.insert(QStringLiteral("unitsText"), Usage::formatUnits(card.value(QStringLiteral("units")).toLongLong()));
    return card;
}
