#pragma once
// The bar's small display rules, shared by the bar view (through QML) and its tests: the
// seconds left of a recording, the visible tail of a long caption and the level capsules.
#include <QObject>
#include <QString>
#include <QVariantList>

class BarFormat : public QObject {
    Q_OBJECT
public:
    static constexpr double kMaxSeconds = 120;
    static constexpr int kCaptionLimit = 80;  // longer captions show "…" and their last 78
    static constexpr int kCaptionTail = 78;

    using QObject::QObject;

    // ceil(120 − elapsed) limited to 0…120; a non-number counts as the start.
    Q_INVOKABLE static int remainingSeconds(double elapsed);
    // "m:ss" of r seconds.
    Q_INVOKABLE static QString minutesSeconds(int r);
    // The caption as drawn: whole up to 80 user-perceived characters, else "…" and the last 78.
    Q_INVOKABLE static QString captionShown(const QString& caption);
    // Heights of the level capsules for a level (0…1, clamped) and the shape factors.
    Q_INVOKABLE static QVariantList capsuleHeights(double level);
    static const QVariantList& levelShape();
};
