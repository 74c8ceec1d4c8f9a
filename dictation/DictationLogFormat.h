#pragma once
// The number forms of the controller's log lines, shared by its parts (private to the controller).
#include <QString>

#include <cmath>

namespace DictationLogFormat {

inline qint64 roundMs(double seconds) { return qint64(std::llround(seconds * 1000.0)); }

inline QString num0(double v) { return QString::asprintf("%.0f", v); }
inline QString num1(double v) { return QString::asprintf("%.1f", v); }

}  // namespace DictationLogFormat
