/*
 * Keeps no values of its own: getters read the store, and setters write to it without emitting
 * anything. The store's changed signal comes back to the handler in the constructor, which turns
 * the key into the matching property signal, so changes made here and elsewhere take the same
 * path. A key must therefore be spelled exactly like its signal without "Changed".
 */
#include "window/settings/UserSettings.h"

#include "platform/foundation/Defaults.h"

#include <QHash>
#include <QMetaMethod>

#include <cmath>

namespace {
const QString kPauseSec = QStringLiteral("pauseSec");
}

// The setter skips a value already stored, but writes one equal to the fallback while the key is
// missing or unreadable, so that the choice is stored explicitly.
#define SHUOJIAN_TEXT(name, key, fallback)                                                              \
    QString UserSettings::name() const { return defaults_.getString(QStringLiteral(key)).value_or(QStringLiteral(fallback)); } \
    void UserSettings::set_##name(const QString& v) {                                                  \
        if (name() != v || !defaults_.getString(QStringLiteral(key)))                                  \
            defaults_.set(QStringLiteral(key), v);                                                     \
    }
// With nothing stored, set_showDock(true) writes true although the getter already gives true; a
// second call writes nothing.
#define SHUOJIAN_FLAG(name, key, fallback)                                                            \
    bool UserSettings::name() const { return defaults_.getBool(QStringLiteral(key)).value_or(fallback); } \
    void UserSettings::set_##name(const bool& v) {                                                   \
        if (name() != v || !defaults_.getBool(QStringLiteral(key)))                                  \
            defaults_.set(QStringLiteral(key), v);                                                   \
    }

SHUOJIAN_TEXT(endMode, "endMode", "both")
SHUOJIAN_TEXT(script, "script", "hant")
SHUOJIAN_TEXT(style, "style", "normal")
SHUOJIAN_TEXT(language, "language", "system")
SHUOJIAN_TEXT(appearance, "appearance", "system")
SHUOJIAN_FLAG(consent, "consent", false)
SHUOJIAN_FLAG(showDock, "showDock", true)
SHUOJIAN_FLAG(subtitles, "subtitles", true)
SHUOJIAN_FLAG(sound, "sound", true)
SHUOJIAN_FLAG(dictationShortcutDone, "dictationShortcutDone", false)
SHUOJIAN_FLAG(myPageSeen, "myPageSeen", false)
SHUOJIAN_FLAG(contactSeen, "contactSeen", false)

UserSettings::UserSettings(Defaults& defaults, std::function<QString()> uiLanguage, QObject* parent)
    : QObject(parent), defaults_(defaults), uiLanguage_(std::move(uiLanguage)) {
    // Each stored key announces the property of the same name.
    connect(&defaults_, &Defaults::changed, this, [this](const QString& key) {
        // The key "sound" becomes "soundChanged()"; a key without such a signal gives -1 and is
        // ignored.
        const QByteArray signal = key.toUtf8() + "Changed()";
        const int index = metaObject()->indexOfSignal(signal.constData());
        // Signals below the method offset are inherited from QObject, and a stored key must not
        // fire those.
        if (index >= 0 && index >= staticMetaObject.methodOffset())
            metaObject()->method(index).invoke(this, Qt::DirectConnection);
    });
}

double UserSettings::pauseSec() const { return defaults_.getDouble(kPauseSec).value_or(2.0); }

// NaN and infinity are replaced before storing; other numbers, even negative ones, are kept as
// they are.
void UserSettings::set_pauseSec(const double& v) { defaults_.set(kPauseSec, std::isfinite(v) ? v : 2.0); }

int UserSettings::effectivePause(std::optional<double> stored) {
    const double x = stored.value_or(0);
    // Written as a negation so that NaN also gives 2; with x <= 0 it would fall through to 3.
    if (!(x > 0))
        return 2;
    // The bounds are strict: 1.2 gives 1, 1.25 gives 2 and 2.5 gives 3.
    if (x < 1.25)
        return 1;
    if (x < 2.5)
        return 2;
    return 3;
}

int UserSettings::effectivePause() const { return effectivePause(defaults_.getDouble(kPauseSec)); }

void UserSettings::setPauseChoice(const QString& text) {
    bool ok = false;
    // " 3 " stores 3.0 and "abc" stores 2.0.
    const double v = text.trimmed().toDouble(&ok);
    set_pauseSec(ok ? v : 2.0);
}
