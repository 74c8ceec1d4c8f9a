#pragma once
// The check at the end of a coverage test: every line of the given mic.log files goes through the
// diagnostics filter; the drops are returned (empty when every line was kept), and the template
// rows the lines hit are printed out of the table's size.
#include "logic/DiagFilter.h"

#include <QDebug>
#include <QFile>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace LogCoverage {

struct Outcome {
    int lines = 0;
    QStringList dropped;  // "<drop class> <- <line>"
    QList<int> rows;      // the template rows hit, ascending
};

inline Outcome filterFiles(const QStringList& paths) {
    Outcome out;
    QSet<int> rows;
    const auto& table = DiagFilter::templates();
    QSet<QString> seen;
    for (const QString& path : paths) {
        if (seen.contains(path))
            continue;
        seen.insert(path);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            ++out.lines;
            const DiagFilter::Filtered kept = DiagFilter::filterLine(line);
            if (!kept.kept()) {
                out.dropped << kept.dropClass + QStringLiteral(" <- ") + line;
                continue;
            }
            const QString message = line.mid(19);
            for (size_t i = 0; i < table.size(); ++i)
                if (table[i].re.match(message).hasMatch()) {
                    rows.insert(int(i));
                    break;
                }
        }
    }
    out.rows = QList<int>(rows.begin(), rows.end());
    std::sort(out.rows.begin(), out.rows.end());
    QStringList names;
    for (int r : out.rows)
        names << QString::number(r);
    qInfo().noquote() << QStringLiteral("filter coverage: %1 lines, %2 of %3 template rows hit: %4")
                             .arg(QString::number(out.lines), QString::number(out.rows.size()),
                                  QString::number(table.size()), names.join(QLatin1Char(',')));
    return out;
}

}  // namespace LogCoverage
