/*
 * Presses real Tab keys in a Qt Quick window and judges the outcome from the item tree and the
 * accessibility tree. cycle() yields the stops that unreached() holds against the clickable items,
 * and its callback lets ringPictures() grab the window while each stop has the focus.
 * ringProblems() and silentTexts() press nothing and judge the window as it stands. Findings come
 * back as text lines, so an empty list means that nothing was found.
 */
#include "FocusWalk.h"

#include <QAccessible>
#include <QDir>
#include <QMetaEnum>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace FocusWalk {

namespace {

// Depth first, a parent before its children; `from` itself is not in the result.
void walkItems(QQuickItem* from, QList<QQuickItem*>& out) {
    for (QQuickItem* c : from->childItems()) {
        out << c;
        walkItems(c, out);
    }
}

// An item counts as its own ancestor here, which is how a text field that is itself a stop passes
// in unreached().
bool isAncestor(const QQuickItem* a, const QQuickItem* of) {
    for (const QQuickItem* p = of; p; p = p->parentItem())
        if (p == a)
            return true;
    return false;
}

QAccessible::Role roleOf(QQuickItem* item) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->role() : QAccessible::NoRole;
}

// A prefix match, because Qt appends a generated suffix to the class name of a type written in
// QML, as in FocusRing_QMLTYPE_12.
bool isRing(const QQuickItem* item) {
    return QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("FocusRing"));
}

QString where(QQuickItem* item) {
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QStringLiteral("%1 at %2,%3 %4x%5")
        .arg(describe(item))
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

}  // namespace

QString describe(QQuickItem* item) {
    if (!item)
        return QStringLiteral("(nothing)");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
    if (!iface)
        return QStringLiteral("(not accessible: %1)").arg(QString::fromLatin1(item->metaObject()->className()));
    // valueToKey() gives null for a value without a name in the enum, hence the "?" below.
    const char* role = QMetaEnum::fromType<QAccessible::Role>().valueToKey(iface->role());
    return QString::fromLatin1(role ? role : "?") + u'|' + iface->text(QAccessible::Name);
}

QStringList describe(const QList<QQuickItem*>& items) {
    QStringList out;
    for (QQuickItem* i : items)
        out << describe(i);
    return out;
}

QList<QQuickItem*> cycle(QQuickWindow& w, bool back, int most, QStringList* problems,
                         const std::function<void(QQuickItem*)>& atEach) {
    QList<QQuickItem*> stops;
    // Starts as the focus before any press, so the first press has to move it too.
    QQuickItem* previous = w.activeFocusItem();
    for (int i = 0; i < most; ++i) {
        if (back)
            QTest::keyClick(&w, Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(&w, Qt::Key_Tab);
        QQuickItem* now = w.activeFocusItem();
        // Focus on the content item means that no control has it. A view with a single stop also
        // ends here, since a further press leaves the focus in place.
        if (!now || now == previous || now == w.contentItem()) {
            *problems << QStringLiteral("a press of %1 left the focus on %2").arg(back ? "Shift+Tab" : "Tab", describe(now));
            return stops;
        }
        // Must come before the contains() test, which would report the first stop as a repeat.
        // Coming back takes a press of its own: stops A, B, C need four, so `most` has to exceed
        // the number of stops.
        if (!stops.isEmpty() && now == stops.first())
            return stops;
        // Catches a loop that misses the first stop, such as A, B, C, B, which would otherwise run
        // on until `most`.
        if (stops.contains(now)) {
            *problems << QStringLiteral("%1 reached twice before the walk came back").arg(where(now));
            return stops;
        }
        stops << now;
        previous = now;
        if (atEach)
            atEach(now);
    }
    *problems << QStringLiteral("the focus did not come back within %1 presses").arg(most);
    return stops;
}

QStringList unreached(QQuickItem* root, const QList<QQuickItem*>& stops, const QStringList& mouseOnly) {
    QList<QQuickItem*> all;
    walkItems(root, all);
    QStringList out;
    for (QQuickItem* item : all) {
        if (!item->isVisible() || !item->isEnabled() || item->width() <= 0 || item->height() <= 0)
            continue;
        // The item that the focus should reach: a mouse area stands for its parent, an editable
        // text for itself, and anything else is passed over.
        QQuickItem* owner = nullptr;
        if (item->inherits("QQuickMouseArea"))
            owner = item->parentItem();
        else if ((item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) && !item->property("readOnly").toBool())
            owner = item;
        if (!owner)
            continue;
        bool skip = false;
        // Starts at the item and climbs to the top of the scene, so a named container above root
        // excludes it as well.
        for (QQuickItem* p = item; p && !skip; p = p->parentItem())
            skip = mouseOnly.contains(p->objectName());
        if (skip)
            continue;
        bool reached = false;
        for (QQuickItem* s : stops) {
            // The stop must contain the owner, not the reverse: a focusable button inside a
            // clickable card does not make the card reached.
            reached = reached || isAncestor(s, owner) ||
                      (roleOf(owner) == QAccessible::RadioButton && roleOf(s) == QAccessible::RadioButton &&
                       s->parentItem() == owner->parentItem());
        }
        if (!reached)
            out << where(owner);
    }
    // Several mouse areas under one parent give the same line.
    out.removeDuplicates();
    return out;
}

QStringList ringProblems(QQuickWindow& w, QQuickItem* item, const QRectF& bounds) {
    QList<QQuickItem*> all;
    // Searches the whole window, so a ring still showing on another control counts as well.
    walkItems(w.contentItem(), all);
    QList<QQuickItem*> rings;
    for (QQuickItem* i : all)
        if (isRing(i) && i->isVisible())
            rings << i;
    if (rings.size() != 1)
        return {QStringLiteral("%1: %2 focus rings show").arg(where(item)).arg(rings.size())};
    const QRectF ring = rings.first()->mapRectToScene(QRectF(0, 0, rings.first()->width(), rings.first()->height()));
    // What shows of the item: a scrolling text shows through its box only.
    QRectF own = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (p->clip())
            own = own.intersected(p->mapRectToScene(p->clipRect()));
    QStringList out;
    // Around the item: the ring's box holds most of it (a ring drawn just inside may cut a border).
    const QRectF common = ring.intersected(own);
    // For an item of 100x40 the overlap must be at least 3200 of 4000: a ring 2 inside each edge
    // covers 96x36 = 3456 and passes, one 5 inside covers 90x30 = 2700 and fails.
    if (common.width() * common.height() < 0.8 * own.width() * own.height())
        out << QStringLiteral("%1: its ring is elsewhere").arg(where(item));
    // Shrinking the ring by 1 on each side tolerates an overhang of up to 1.
    if (!bounds.contains(ring.adjusted(1, 1, -1, -1)))
        out << QStringLiteral("%1: its ring reaches out of %2,%3 %4x%5")
                   .arg(where(item))
                   .arg(bounds.x())
                   .arg(bounds.y())
                   .arg(bounds.width())
                   .arg(bounds.height());
    // Nothing that clips its children cuts it (a card, a list's frame, the page scrolled away).
    for (QQuickItem* p = rings.first()->parentItem(); p; p = p->parentItem()) {
        const QRectF box = p->mapRectToScene(p->clipRect());
        if (p->clip() && !box.contains(ring.adjusted(1, 1, -1, -1)))
            out << QStringLiteral("%1: its ring is cut by %2").arg(where(item), QString::fromLatin1(p->metaObject()->className()));
    }
    return out;
}

QStringList silentTexts(QQuickWindow& w, QQuickItem* root, const QStringList& allowed) {
    QStringList heard;
    std::function<void(QAccessibleInterface*, int)> listen = [&](QAccessibleInterface* i, int depth) {
        // The depth limit keeps the recursion finite even if the accessible tree leads back into
        // itself.
        if (!i || depth > 80)
            return;
        heard << i->text(QAccessible::Name) << i->text(QAccessible::Description) << i->text(QAccessible::Value);
        for (int c = 0; c < i->childCount(); ++c)
            listen(i->child(c), depth + 1);
    };
    listen(QAccessible::queryAccessibleInterface(&w), 0);
    // The null character keeps a text from matching across two neighbouring strings: "Save" and
    // "d" do not make "Saved" heard. The match is by substring, so a short text passes when it
    // occurs within a longer one.
    const QString all = heard.join(QChar(0));
    QList<QQuickItem*> items;
    walkItems(root, items);
    QStringList out;
    for (QQuickItem* item : items) {
        // isVisible() takes the parents into account, opacity() is the item's own only.
        if (!item->isVisible() || item->opacity() <= 0 || !(item->inherits("QQuickText") || item->inherits("QQuickTextEdit")))
            continue;
        const QString text = item->property("text").toString().trimmed();
        if (text.isEmpty() || allowed.contains(text) || all.contains(text))
            continue;
        out << QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(item->metaObject()->className()), text);
    }
    out.removeDuplicates();
    return out;
}

QImage ringPictures(QQuickWindow& w, int most, int width) {
    QList<QImage> crops;
    QStringList problems;
    // The problems of this walk are dropped; one that ends early gives pictures of the stops met
    // so far.
    cycle(w, false, most, &problems, [&](QQuickItem* at) {
        // Lets pending updates from the focus change run before the window is grabbed.
        QCoreApplication::processEvents();
        const QRectF r = at->mapRectToScene(QRectF(0, 0, at->width(), at->height())).adjusted(-16, -12, 16, 12);
        crops << w.grabWindow().copy(r.toAlignedRect().intersected(QRect(QPoint(0, 0), w.size())));
    });
    int x = 8, y = 8, rowHeight = 0, right = 0;
    QList<QPoint> at;
    for (const QImage& c : crops) {
        // Wraps only when the row already holds a crop, so one wider than `width` gets a row to
        // itself. At width 900, crops 300 wide go to x = 8 and 316; the third would need 624 + 308
        // = 932 and starts a new row.
        if (x > 8 && x + c.width() + 8 > width) {
            x = 8;
            y += rowHeight + 8;
            rowHeight = 0;
        }
        at << QPoint(x, y);
        x += c.width() + 8;
        right = std::max(right, x);
        rowHeight = std::max(rowHeight, c.height());
    }
    // Without crops this is still a valid 16x16 grey picture.
    QImage out(std::max(right, 16), y + rowHeight + 8, QImage::Format_RGB32);
    out.fill(QColor(128, 128, 128));
    QPainter p(&out);
    for (int i = 0; i < crops.size(); ++i)
        p.drawImage(at[i], crops[i]);
    return out;
}

bool saveRings(QQuickWindow& w, const QString& dir, const QString& name, int most) {
    w.requestActivate();
    // The key presses need an active window to move its focus.
    if (!QTest::qWaitForWindowActive(&w))
        return false;
    QDir().mkpath(dir);
    return ringPictures(w, most).save(QStringLiteral("%1/%2.png").arg(dir, name));
}

}  // namespace FocusWalk
