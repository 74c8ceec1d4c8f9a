#pragma once
// The figures of the weekly report card, from the service's "week_report" record. Only JSON
// numbers count; anything else is missing. Numbers outside what a 64-bit integer holds are clamped
// before they become whole numbers (converting them as they are is undefined).
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace WeekReport {
// A number of the record as a double (a JSON true is 1); none for any other type.
std::optional<double> number(const QVariant& v);
// Toward zero, clamped to the 64-bit range; NaN gives 0.
qint64 truncated(double v);
// Nearest whole number, halves away from zero, clamped likewise.
qint64 rounded(double v);
// Whether the My page shows the card for this record: "units" a number above 0.
bool shows(const QVariant& record);

// A minute figure as counted texts, each with its count: "%@ 小時"; "%@ 小時" and "%@ 分"; or
// "%@ 分鐘". The card shows the parts joined by a space, each in the form its own count needs.
struct SavedPart {
    QString key;
    qint64 count = 0;
};
QList<SavedPart> savedText(double minutes);

// Everything the card draws: units, growth, tiles [{label, parts: [{key, count}], accent}], from,
// to.
QVariantMap card(const QVariantMap& record);
}
