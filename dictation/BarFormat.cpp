#include "dictation/BarFormat.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

int BarFormat::remainingSeconds(double elapsed) {
    if (!std::isfinite(elapsed))
        elapsed = elapsed > 0 ? kMaxSeconds : 0;
    const double r = std::ceil(kMaxSeconds - elapsed);
    return int(std::clamp(r, 0.0, kMaxSeconds));
}

QString BarFormat::minutesSeconds(int r) {
    return QString::asprintf("%d:%02d", r / 60, r % 60);
}

QString BarFormat::captionShown(const QString& caption) {
    // Cheap exit: a caption of at most 80 code units has at most 80 characters.
    if (caption.size() <= kCaptionLimit)
        return caption;
    // Walk grapheme boundaries back from the end; stop as soon as the count passes the limit,
    // so a caption of any length costs only its tail.
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, caption);
    f.toEnd();
    int count = 0;
    qsizetype tailStart = caption.size();
    while (count <= kCaptionLimit) {
        const qsizetype prev = f.toPreviousBoundary();
        if (prev < 0)
            return caption;  // 80 or fewer characters in all
        ++count;
        if (count == kCaptionTail)
            tailStart = prev;
        if (prev == 0)
            return count <= kCaptionLimit ? caption : QStringLiteral("…") + caption.mid(tailStart);
    }
    return QStringLiteral("…") + caption.mid(tailStart);
}

const QVariantList& BarFormat::levelShape() {
    static const QVariantList shape{0.35, 0.75, 0.55, 1.0, 0.7, 0.4, 0.8, 0.5};
    return shape;
}

QVariantList BarFormat::capsuleHeights(double level) {
    if (!std::isfinite(level))
        level = 0;
    level = std::clamp(level, 0.0, 1.0);
    QVariantList out;
    for (const QVariant& f : levelShape())
        out << level * (f.toDouble() * 26) + 6;
    return out;
}
