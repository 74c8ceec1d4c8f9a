/*
 * Paints the tray glyph and its optional label box onto a transparent image. The painter is scaled
 * once, so drawing is done in points, and small helpers mirror the y axis. The order of the steps
 * matters: the slash erases part of the finished microphone before it is drawn itself, and the
 * label comes last, to the right of the area the slash reaches.
 */
#include "app/MenuBarIcon.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

namespace MenuBarIcon {
namespace {

constexpr double kHeight = 18;

// Splits into user-perceived characters, so a letter followed by a combining accent counts as one.
// An empty string gives an empty list.
QStringList graphemes(const QString& s) {
    QStringList out;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    qsizetype from = 0;
    while (f.toNextBoundary() != -1) {
        out << s.mid(from, f.position() - from);
        from = f.position();
    }
    return out;
}

// The size counts UTF-16 units, so a letter with a combining mark has two and is refused.
bool isAsciiLetter(const QString& g) {
    if (g.size() != 1)
        return false;
    const char16_t c = g.at(0).unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Points with y up → the image's rows (y down).
QPointF p(double x, double y) { return {x, kHeight - y}; }
// Takes the bottom left corner, while QRectF wants the top one, hence the extra "- h": r(21, 1,
// 28, 16) has its top at 18 - 1 - 16 = 1.
QRectF r(double x, double y, double w, double h) { return {x, kHeight - y - h, w, h}; }

// An arc counter-clockwise from `from` to `to` degrees. With the centre mirrored, Qt's angles
// (counter-clockwise on screen) are the design's angles.
QPainterPath arc(double cx, double cy, double radius, double from, double to) {
    const QRectF box(cx - radius, kHeight - cy - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // Moves to the arc's start first; otherwise arcTo would join it to the path's origin with a
    // straight line. Its last argument is a sweep, not an end angle: 200 to 340 gives 140.
    path.arcMoveTo(box, from);
    path.arcTo(box, from, to - from);
    return path;
}

void stroke(QPainter& g, const QPainterPath& path, const QColor& c, double width) {
    g.strokePath(path, QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void line(QPainter& g, QPointF a, QPointF b, const QColor& c, double width) {
    QPainterPath path(a);
    path.lineTo(b);
    stroke(g, path, c, width);
}

}  // namespace

QColor accent(bool dark) { return dark ? QColor(255, 138, 0) : QColor(224, 120, 0); }

QSizeF size(bool hasLabel) { return {hasLabel ? 49.0 : 18.0, kHeight}; }

// "EN" gives 11 and one Chinese character 12; two Chinese characters, longer labels and an empty
// one give 9.
double fontSize(const QString& label) {
    const QStringList g = graphemes(label);
    if (g.size() == 1)
        return 12;
    if (g.size() == 2 && isAsciiLetter(g[0]) && isAsciiLetter(g[1]))
        return 11;
    return 9;
}

bool isTemplate(Mode mode) { return mode != Mode::recording; }

QImage render(Mode mode, const std::optional<QString>& label, double scale, const QColor& foreground, bool dark) {
    // Whether a label is present decides the width, not its text: an empty string still gets the
    // wide image and a box.
    const QSizeF pts = size(label.has_value());
    QImage img(qRound(pts.width() * scale), qRound(pts.height() * scale), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::TextAntialiasing);
    g.scale(scale, scale);

    // The alpha replaces whatever the foreground carried. Paused and disabled share every shape,
    // slash included, so this half alpha is all that tells them apart.
    QColor c = foreground;
    if (mode == Mode::recording)
        c = accent(dark);
    else
        c.setAlphaF(mode == Mode::paused ? 0.5f : 1.0f);
    const bool processing = mode == Mode::processing;

    // 1. Microphone head.
    QPainterPath head;
    head.addRoundedRect(r(6.7, 6.6, 4.6, 8.6), 2.3, 2.3);
    if (processing)
        stroke(g, head, c, 1.3);
    else
        g.fillPath(head, c);
    // 2. The three dots of the hollow head.
    if (processing) {
        for (double y : {8.0, 10.4, 12.8}) {
            QPainterPath dot;
            dot.addEllipse(r(8.2, y, 1.6, 1.6));
            g.fillPath(dot, c);
        }
    }
    // 3.–5. Holder and sound waves.
    if (!processing) {
        // The first arc is a cup below the head, centred on 270 degrees; the other two mirror each
        // other around 180 and 0 degrees.
        stroke(g, arc(9.0, 9.6, 4.6, 200, 340), c, 1.4);
        stroke(g, arc(9.0, 10.5, 7.6, 152, 208), c, 1.3);
        stroke(g, arc(9.0, 10.5, 7.6, -28, 28), c, 1.3);
    }
    // 6.–7. Stem and base.
    line(g, p(9.0, 5.0), p(9.0, 3.0), c, 1.4);
    line(g, p(6.6, 2.6), p(11.4, 2.6), c, 1.4);
    // 8.–9. The slash, with a transparent gap erased around it.
    if (mode == Mode::paused || mode == Mode::disabled) {
        g.save();
        // Clear removes what lies under the stroke, so the black is never seen. Widths 3.6 and 1.4
        // leave a gap of 1.1 on each side; without the restore the slash itself would erase too.
        g.setCompositionMode(QPainter::CompositionMode_Clear);
        line(g, p(2.2, 16.2), p(15.8, 1.8), Qt::black, 3.6);
        g.restore();
        line(g, p(2.2, 16.2), p(15.8, 1.8), c, 1.4);
    }

    if (label) {
        QFont font;
        font.setBold(true);
        // One point is one unit of the painter here (scaled above), so the size goes in as pixels.
        font.setPixelSize(qRound(fontSize(*label)));
        const QSizeF ts = QFontMetricsF(font).size(Qt::TextSingleLine, *label);
        // Centres the text by hand on the box's middle, 21 + 28 / 2 = 35 across and 1 + 16 / 2 = 9
        // up.
        const QRectF textBox(35 - ts.width() / 2, kHeight - 9 - ts.height() / 2, ts.width(), ts.height());
        g.setFont(font);
        if (mode == Mode::processing) {
            QPainterPath box;
            // Inset by half the pen width, 0.65, so the outline's outer edge runs from 21 to 49,
            // the same as the filled box below.
            box.addRoundedRect(r(21.65, 1.65, 26.7, 14.7), 4.5, 4.5);
            stroke(g, box, c, 1.3);
            g.setPen(c);
            g.drawText(textBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, *label);
        } else {
            QPainterPath box;
            box.addRoundedRect(r(21, 1, 28, 16), 4.5, 4.5);
            g.fillPath(box, c);
            if (mode == Mode::recording) {
                g.setPen(Qt::white);
                g.drawText(textBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, *label);
            } else {
                g.save();
                // Cuts the letters out of the filled box, so the panel shows through them and no
                // second colour is needed.
                g.setCompositionMode(QPainter::CompositionMode_Clear);
                g.setPen(Qt::black);
                g.drawText(textBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, *label);
                g.restore();
            }
        }
    }
    g.end();
    return img;
}

}  // namespace MenuBarIcon
