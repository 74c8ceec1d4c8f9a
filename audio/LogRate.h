#pragma once
// A sample rate as the microphone log shows it: truncated to whole hertz; NaN and infinities as 0.
#include <QtGlobal>
#include <cmath>

inline qint64 wholeRate(double rate) { return std::isfinite(rate) ? qint64(rate) : 0; }
