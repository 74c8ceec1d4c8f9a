#pragma once
// One remembered text of the recent-dictation history (delivery/DictHistory keeps the file). A
// plain value here, below delivery, because the recent list's merge rule reads it too.
#include <QString>

struct DictHistoryEntry {
    double t = 0;     // stored at, seconds since 1970
    qint64 n = 0;     // user-perceived characters of text
    QString text;
    bool operator==(const DictHistoryEntry&) const = default;
};
