#pragma once
// What became of a delivered text. Every outcome that did not type or paste the text into a
// confirmed field leaves it on the pasteboard.
#include <QString>

struct DeliveryResult {
    enum class How { insert, paste, keep };

    How how = How::keep;
    bool card = false;         // keep the result card on the floating bar
    bool clipboard = false;    // the pasteboard holds the text after delivery
    QString reason;            // short reason, for the logs
    bool noTarget = false;     // no input field, or no application to return to
    bool unconfirmed = false;  // a paste keystroke was sent, but no editable field was confirmed

    bool operator==(const DeliveryResult&) const = default;

    // The label of `how` in log lines and in the dictation's last delivery method.
    static QString label(How how) {
        switch (how) {
        case How::insert: return QStringLiteral("直接插入");
        case How::paste: return QStringLiteral("貼上");
        case How::keep: break;
        }
        return QStringLiteral("先留著");
    }
};
