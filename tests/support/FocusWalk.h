#pragma once
// The keyboard's way through a view, offscreen: Tab (or Shift+Tab) pressed in a window until the
// focus comes back to where it started, what each stop is to a screen reader, whether everything
// clickable lies on the way, and whether the focused control shows its ring whole in the window.
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>

class QQuickItem;
class QQuickWindow;

namespace FocusWalk {

// Presses Tab (back: Shift+Tab) in w until the focus comes back to the first stop, at most `most`
// times. Returns the stops in order, each once, the first being where the focus went on the first
// press; atEach, when given, is called at each stop while it has the focus. A press that leaves the
// focus where it was, a stop reached twice, or no return, is a line in *problems.
QList<QQuickItem*> cycle(QQuickWindow& w, bool back, int most, QStringList* problems,
                         const std::function<void(QQuickItem*)>& atEach = {});

// "Role|name" of the item to a screen reader (QAccessible's view of it).
QString describe(QQuickItem* item);
QStringList describe(const QList<QQuickItem*>& items);

// Every clickable thing below root (a visible, enabled mouse area, or an editable text field) that
// no stop reaches: neither the stop itself nor inside it, nor a radio button whose group (its
// siblings) has a stop. Mouse areas below an item named in mouseOnly are left out (the page's
// scroll bar). One line each.
QStringList unreached(QQuickItem* root, const QList<QQuickItem*>& stops, const QStringList& mouseOnly = {});

// With item focused: a line for each fault of its ring: none or more than one focus ring showing,
// the ring not around the item, the ring not whole inside `bounds` (scene coordinates), or cut by
// an item that clips (a card, a list's frame, the page scrolled away from it).
QStringList ringProblems(QQuickWindow& w, QQuickItem* item, const QRectF& bounds);

// Every visible text below root that a screen reader does not meet: its text is in no name,
// description or value of the window's accessible objects. Texts in `allowed` are left out (drawn
// marks such as "•" or "›"). One line each.
QStringList silentTexts(QQuickWindow& w, QQuickItem* root, const QStringList& allowed = {});

// With the focus at each stop of one Tab round, the window as drawn around that stop (its ring and
// a margin), tiled into one picture on grey, rows at most `width` wide: for looking at the rings.
QImage ringPictures(QQuickWindow& w, int most, int width = 900);
// ringPictures of the window (made active first) saved as <dir>/<name>.png; false when that fails.
bool saveRings(QQuickWindow& w, const QString& dir, const QString& name, int most = 120);

}  // namespace FocusWalk
