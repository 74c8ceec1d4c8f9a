/*
 * Builds the timing line by subtracting stored instants; the two optional parts appear only once
 * their fields have left the defaults.
 */
#include "dictation/FinTimes.h"

#include <cmath>

qint64 FinTimes::ms(double seconds) { return qint64(std::llround(seconds * 1000.0)); }

QString FinTimes::summary(const QString& label, double now) const {
    QString s = QStringLiteral("出字計時：路徑=") + label + QStringLiteral("｜最後說話→出字=") +
                QString::number(ms(now - lastVoiceAt)) + QStringLiteral(" 毫秒｜停止→出字=") +
                QString::number(ms(now - stopAt)) + QStringLiteral(" 毫秒｜熱鍵→停止=") +
                QString::number(ms(stopAt - hotAt)) + QStringLiteral(" 毫秒");
    // Zero is printed too: it is a measured wait of under a millisecond.
    if (waitMs >= 0)
        s += QStringLiteral("｜停止→前面各段好=") + QString::number(waitMs) + QStringLiteral(" 毫秒");
    // Stopped at 10.0, sent at 10.4 and now 11.6 gives 1200, sent 400 after the stop.
    if (tailStart > 0)
        s += QStringLiteral("｜尾巴送出→回應=") + QString::number(ms(now - tailStart)) + QStringLiteral(" 毫秒（停止後 ") +
             QString::number(ms(tailStart - stopAt)) + QStringLiteral(" 毫秒才送）");
    return s;
}
