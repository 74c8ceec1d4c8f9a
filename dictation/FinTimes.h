#pragma once
// Timing of one finish: from the hotkey to the stop, the segment wait, the final request and the
// text, for the one timing line each successful road writes.
#include <QString>

struct FinTimes {
    double hotAt = 0;        // absolute seconds
    double stopAt = 0;
    double lastVoiceAt = 0;
    int waitMs = -1;         // segment wait; -1 when not measured
    QString how = QStringLiteral("整段");
    double tailStart = 0;    // first send of the final request; 0 when none

    // "出字計時：路徑=…" with the durations up to `now`, in whole milliseconds.
    QString summary(const QString& label, double now) const;
    // Milliseconds of a duration in seconds, halves away from zero.
    static qint64 ms(double seconds);
};
