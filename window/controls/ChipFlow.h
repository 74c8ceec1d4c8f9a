#pragma once
// A flow of items in their own (implicit) sizes, left to right, starting a new line where the next
// item would cross the right edge, like words in a paragraph; `spacing` between items and lines.
// The first item of a line never wraps, even when wider than the flow. QML: ChipFlow from
// `import Shuojian.Window` (registered by registerType()).
#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QVector>

class ChipFlow : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
public:
    struct Arrangement {
        QVector<QPointF> positions;
        QSizeF size;  // the width needed (at most the available width) and the height
    };
    // width: the available width, infinity when open.
    static Arrangement arrange(const QVector<QSizeF>& sizes, qreal width, qreal spacing);
    static void registerType();

    explicit ChipFlow(QQuickItem* parent = nullptr);
    qreal spacing() const { return spacing_; }
    void setSpacing(qreal s);

signals:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void updatePolish() override;

private:
    void watch(QQuickItem* child);
    qreal spacing_ = 8;
};
