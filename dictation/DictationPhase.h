#pragma once
// The state of the dictation session, with the texts some states carry. Views read it as a map:
// "name" (the state's name) plus one key per text ("text"; "title" and "note" for resend).
#include <QString>
#include <QVariantMap>

struct DictationPhase {
    enum Case { idle, recording, thinking, done, resending, held, error, notice, resend };

    Case c = idle;
    QString text;   // held, error, notice
    QString title;  // resend
    QString note;   // resend

    static DictationPhase of(Case c) { return DictationPhase{c, {}, {}, {}}; }
    static DictationPhase withText(Case c, QString text) { return DictationPhase{c, std::move(text), {}, {}}; }
    static DictationPhase resendCard(QString title, QString note) {
        return DictationPhase{resend, {}, std::move(title), std::move(note)};
    }

    bool is(Case k) const { return c == k; }
    bool operator==(const DictationPhase&) const = default;

    QString name() const;
    QVariantMap toMap() const;
};
