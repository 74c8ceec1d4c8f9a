/*
 * Walks a tree of visual items and returns readable lines about texts that do not fit, are not
 * translated or name a key wrongly. check() joins the three searches for one state of a view; each
 * is a recursive walk that skips a hidden item with all below it and recognises texts by class
 * name. The other functions switch the interface language through the settings store, supply the
 * lookup for a harness and save pictures. Positions are compared in scene coordinates, so the view
 * must have settled before it is measured.
 */
#include "tests/support/TextFit.h"

#include "common/L10n.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/QmlHarness.h"

#include <QDir>
#include <QTest>
#include <QPainter>
#include <QQuickItem>
#include <QRegularExpression>

namespace TextFit {

namespace {

QString describe(QQuickItem* text) {
    const QString name = text->objectName().isEmpty() ? QStringLiteral("(text)") : text->objectName();
    QString shown = text->property("text").toString();
    // Line breaks are written out so that a finding stays on one line.
    shown.replace(u'\n', QStringLiteral("\\n"));
    return name + QStringLiteral(" \"") + shown + u'"';
}

// "<what><holder> (from..to outside hFrom..hTo)", the holder by name, else by type.
QString outside(const QString& what, QQuickItem* holder, double from, double to, double hFrom, double hTo) {
    const QString name = holder->objectName().isEmpty() ? QString::fromLatin1(holder->metaObject()->className()) : holder->objectName();
    return what + name + QStringLiteral(" (%1..%2 outside %3..%4)").arg(from).arg(to).arg(hFrom).arg(hTo);
}

// isVisible() already takes the parents into account, but opacity is the item's own. A transparent
// parent hides its children here because the walks stop at it.
bool shownItem(QQuickItem* item) { return item->isVisible() && item->opacity() > 0; }

// holders is the stack of sized ancestors of item, outermost first. Each call leaves it as it
// found it, so siblings see the same ancestors.
void walk(QQuickItem* item, const QRectF& bounds, QList<QQuickItem*>& holders, QStringList& out) {
    if (!shownItem(item))
        return;
    // Selectable texts (TextEdit, TextInput) neither elide nor report a cut: wider than their box,
    // they are clipped or spill, so their width is measured like a Text's.
    const bool isText = item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput");
    if (isText && !item->property("text").toString().isEmpty()) {
        const double contentWidth = item->property("contentWidth").toDouble();
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // A text that is cut may report a width that fits, so this is asked first. One unit is
        // allowed for rounding: in a box 100 wide, 100.6 passes and 102 is reported.
        if (item->property("truncated").toBool())
            out << describe(item) + QStringLiteral(" is cut");
        else if (contentWidth > item->width() + 1)
            out << describe(item) + QStringLiteral(" overflows (%1 > %2)").arg(contentWidth).arg(item->width());
        // This tests the whole box, not the drawn text, with half a unit of tolerance on each
        // side.
        if (!bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box))
            out << describe(item) + QStringLiteral(" leaves the view");
        // A holder narrower than the drawn text: it spills sideways over whatever is beside it.
        const double drawn = qMin(contentWidth, item->width());
        // The ink is placed inside the box by alignment, so an oversized box around short text is
        // no finding. With a box from 0 to 100 and 40 drawn, right alignment gives 60..100,
        // centred 30..70 and left 0..40. Text wider than its box was reported above, so drawn
        // stops at the box's width.
        const int align = item->property("effectiveHorizontalAlignment").toInt();
        const double left = align == Qt::AlignRight ? box.right() - drawn
                            : align == Qt::AlignHCenter ? box.center().x() - drawn / 2
                                                        : box.left();
        const QRectF ink(left, box.top(), drawn, box.height());
        // Goes from the outermost holder inwards and stops at the first one exceeded, so a text
        // yields at most one such line.
        for (QQuickItem* holder : holders) {
            const QRectF h = holder->mapRectToScene(QRectF(0, 0, holder->width(), holder->height()));
            if (ink.left() < h.left() - 1 || ink.right() > h.right() + 1) {
                out << describe(item) + outside(QStringLiteral(" reaches out of "), holder, ink.left(), ink.right(), h.left(), h.right());
                break;
            }
        }
        // A clipping holder shorter than the text cuts its lines off; inside a scrolling area
        // (from the nearest one outwards) that is meant.
        for (auto it = holders.crbegin(); it != holders.crend(); ++it) {
            QQuickItem* holder = *it;
            // This loop runs from the innermost holder outwards, so a clipping item inside the
            // scrolling area is still checked while those around it are not.
            if (holder->inherits("QQuickFlickable"))
                break;
            if (!holder->clip())
                continue;
            const QRectF h = holder->mapRectToScene(QRectF(0, 0, holder->width(), holder->height()));
            if (box.top() < h.top() - 1 || box.bottom() > h.bottom() + 1) {
                out << describe(item) + outside(QStringLiteral(" is clipped by "), holder, box.top(), box.bottom(), h.top(), h.bottom());
                break;
            }
        }
    }
    // Only items with a size of their own hold their children; zero-sized anchors and the
    // like do not.
    const bool holds = item->width() > 0 && item->height() > 0 && !item->inherits("QQuickRootItem") &&
                       !item->inherits("QQuickOverlay");
    // Added only after the item itself was measured, so that a text is not its own holder. The
    // removal below must use the same condition, or the stack would be wrong for the siblings.
    if (holds)
        holders.append(item);
    for (QQuickItem* child : item->childItems())
        walk(child, bounds, holders, out);
    if (holds)
        holders.removeLast();
}

}  // namespace

QStringList problems(QQuickItem* item, const QRectF& bounds) {
    QStringList out;
    QList<QQuickItem*> holders;
    if (item)
        walk(item, bounds, holders, out);
    return out;
}

namespace {
bool hasHan(const QString& s) {
    // Works on whole code points, because rarer Han characters take two UTF-16 units and neither
    // half has that script by itself. Kana and Latin letters do not count.
    for (char32_t c : s.toUcs4())
        if (QChar::script(c) == QChar::Script_Han)
            return true;
    return false;
}
void collectHan(QQuickItem* item, const QStringList& allowed, QStringList& out) {
    if (!shownItem(item))
        return;
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput")) {
        const QString text = item->property("text").toString();
        // An allowed text must match as a whole; a longer text that merely contains one is still
        // reported.
        if (hasHan(text) && !allowed.contains(text))
            out << describe(item) + QStringLiteral(" is not translated");
    }
    for (QQuickItem* child : item->childItems())
        collectHan(child, allowed, out);
}
// A key's name in the source texts and what the keyboards of a language print on it instead.
struct KeyName {
    const char* language;
    const char* source;
    const char* printed;
};
// Both spellings need a row, since collectKeyNames() matches whole words.
constexpr KeyName kKeyNames[] = {{"de", "Control", "Strg"}, {"de", "Ctrl", "Strg"}};

void collectKeyNames(QQuickItem* item, const QString& language, QStringList& out) {
    if (!shownItem(item))
        return;
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput")) {
        const QString text = item->property("text").toString();
        for (const KeyName& k : kKeyNames) {
            // The word boundaries let "Control+V" match but not "Controls".
            const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(QLatin1String(k.source)));
            if (language == QLatin1String(k.language) && text.contains(word))
                out << describe(item) + QStringLiteral(" names the key %1, the keyboards say %2")
                                            .arg(QLatin1String(k.source), QLatin1String(k.printed));
        }
    }
    for (QQuickItem* child : item->childItems())
        collectKeyNames(child, language, out);
}
}  // namespace

QStringList keyNames(QQuickItem* item, const QString& language) {
    QStringList out;
    if (item)
        collectKeyNames(item, language, out);
    return out;
}

QStringList untranslated(QQuickItem* item, const QStringList& allowed) {
    QStringList out;
    if (item)
        collectHan(item, allowed, out);
    return out;
}

QStringList nativeNames() {
    QStringList out;
    for (const L10n::Language& l : L10n::languages())
        out << l.nativeName;
    return out;
}

// Takes the lowest box edge, not the last drawn line, over plain Text items; editable texts do not
// count. The result starts from 0, which is also the answer for a null or hidden item.
double textBottom(QQuickItem* item) {
    if (!item || !shownItem(item))
        return 0;
    double bottom = 0;
    if (item->inherits("QQuickText"))
        bottom = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).bottom();
    for (QQuickItem* child : item->childItems())
        bottom = qMax(bottom, textBottom(child));
    return bottom;
}

bool writtenWithHan(const QString& language) {
    return language == QLatin1String("zh") || language == QLatin1String("zh-Hans") || language == QLatin1String("ja");
}

// A null root gives an empty list. The state goes in front of each line, so with state "compact" a
// finding reads: compact: title "Save" is cut.
QStringList check(QQuickItem* root, const QRectF& bounds, const QString& language, const QString& state) {
    QStringList found = problems(root, bounds);
    if (!writtenWithHan(language))
        found << untranslated(root, nativeNames());
    found << keyNames(root, language);
    for (QString& line : found)
        line.prepend(state + QStringLiteral(": "));
    return found;
}

// For use in a test's _data function; the language code also serves as the row's tag.
void languageRows() {
    QTest::addColumn<QString>("language");
    for (const L10n::Language& l : L10n::languages())
        QTest::newRow(l.code.toUtf8().constData()) << l.code;
}

// The settings must be the store that L10n reads, as TestSettings arranges, or the language would
// not change.
bool useLanguage(Defaults& settings, const QString& language) {
    settings.set(QStringLiteral("language"), language);
    return L10n::problems().isEmpty();
}

void forgetLanguage(Defaults& settings) { settings.remove(QStringLiteral("language")); }

TextLookup::Lookup tables() {
    return [](const QString& key, const QStringList& args, std::optional<double> count) {
        // The test is whether a count was given, not its value, so a count of 0 also takes the
        // counted text.
        return L10n::fill(count ? L10n::countedText(key, *count) : L10n::text(key), args);
    };
}

QList<bool> appearances(const QString& shots) { return shots.isEmpty() ? QList<bool>{false} : QList<bool>{false, true}; }

bool shoot(QmlHarness& h, const QString& dir, const QString& name) {
    // Without a folder nothing is rendered and the result is still true, so callers need no test
    // of their own.
    if (dir.isEmpty())
        return true;
    QDir().mkpath(dir);
    const QImage grab = h.grab();
    QImage img(grab.size(), QImage::Format_ARGB32);
    // The background follows the theme's current appearance, so that light text on a transparent
    // view stays readable in a dark picture.
    img.fill(h.theme().dark() ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xF6, 0xF1, 0xE8));
    QPainter p(&img);
    p.drawImage(0, 0, grab);
    // The painter has to let go of the image before it is saved.
    p.end();
    return img.save(dir + u'/' + name + QStringLiteral(".png"));
}

}  // namespace TextFit
