/*
 * Places the visible children in wrapped rows at their implicit sizes. Changes to children,
 * spacing or width only request a polish, so several in one frame cost one pass. That pass,
 * updatePolish(), measures the children, lets the stateless arrange() compute positions, then
 * applies them and publishes the total as the implicit size.
 */
#include "window/controls/ChipFlow.h"

#include <QQmlEngine>

#include <limits>
#include <mutex>

ChipFlow::Arrangement ChipFlow::arrange(const QVector<QSizeF>& sizes, qreal width, qreal spacing) {
    Arrangement a;
    qreal x = 0, y = 0, h = 0, r = 0;
    for (const QSizeF& s : sizes) {
        // With width 100 and spacing 8, items 50, 40 and 30 wide start at 0, 58 and, since 106 +
        // 30 exceeds 100, at 0 on the next line.
        if (x > 0 && x + s.width() > width) {
            y += h + spacing;
            x = 0;
            h = 0;
        }
        a.positions << QPointF(x, y);
        h = qMax(h, s.height());
        r = qMax(r, x + s.width());
        x += s.width() + spacing;
    }
    // r leaves out the trailing spacing that x carries; qMin caps it when a single item is wider
    // than the flow.
    a.size = QSizeF(qMin(width, r), sizes.isEmpty() ? 0 : y + h);
    return a;
}

void ChipFlow::registerType() {
    static std::once_flag once;
    std::call_once(once, [] { qmlRegisterType<ChipFlow>("Shuojian.Window", 1, 0, "ChipFlow"); });
}

ChipFlow::ChipFlow(QQuickItem* parent) : QQuickItem(parent) {}

void ChipFlow::setSpacing(qreal s) {
    if (qFuzzyCompare(s, spacing_))
        return;
    spacing_ = s;
    emit spacingChanged();
    polish();
}

void ChipFlow::watch(QQuickItem* child) {
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
}

void ChipFlow::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemChildAddedChange) {
        watch(value.item);
        polish();
    } else if (change == ItemChildRemovedChange) {
        disconnect(value.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, value);
}

void ChipFlow::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    if (now.width() != before.width())
        polish();
}

void ChipFlow::updatePolish() {
    QVector<QQuickItem*> items;
    QVector<QSizeF> sizes;
    for (QQuickItem* c : childItems()) {
        if (!c->isVisible())
            continue;
        items << c;
        sizes << QSizeF(c->implicitWidth(), c->implicitHeight());
    }
    // Without an explicit width, width() follows the implicit width set below, so wrapping against
    // it would feed the previous result back in.
    const qreal available = widthValid() ? width() : std::numeric_limits<qreal>::infinity();
    const Arrangement a = arrange(sizes, available, spacing_);
    for (int i = 0; i < items.size(); ++i) {
        items[i]->setPosition(a.positions[i]);
        items[i]->setSize(sizes[i]);
    }
    setImplicitSize(a.size.width(), a.size.height());
}
