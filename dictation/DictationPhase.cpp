/*
 * Turns a session state into the map the views read: the name is there for each state, and texts
 * are added by state, not by whether they are empty.
 */
#include "dictation/DictationPhase.h"

QString DictationPhase::name() const {
    switch (c) {
    case idle: return QStringLiteral("idle");
    case recording: return QStringLiteral("recording");
    case thinking: return QStringLiteral("thinking");
    case done: return QStringLiteral("done");
    case resending: return QStringLiteral("resending");
    case held: return QStringLiteral("held");
    case error: return QStringLiteral("error");
    case notice: return QStringLiteral("notice");
    case resend: return QStringLiteral("resend");
    }
    // Reached only when c holds a value outside the enum; the name is then a null string.
    return {};
}

QVariantMap DictationPhase::toMap() const {
    QVariantMap m{{QStringLiteral("name"), name()}};
    switch (c) {
    // An error with an empty text still has the "text" key, while idle has its name alone.
    case held:
    case error:
    case notice:
        m.insert(QStringLiteral("text"), text);
        break;
    case resend:
        m.insert(QStringLiteral("title"), title);
        m.insert(QStringLiteral("note"), note);
        break;
    default:
        break;
    }
    return m;
}
