/*
 * Counts and cuts text by grapheme cluster, masks characters that would break a log line, and
 * writes JSON string literals.
 */
#include "platform/foundation/Text.h"

#include <QTextBoundaryFinder>

namespace Text {

int characterCount(const QString& text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    // Each call moves to the end of the next cluster and gives -1 past the last one: "e" with a
    // combining accent, then "x", stops at 2 and 3, so the count is 2.
    while (finder.toNextBoundary() >= 0)
        ++n;
    return n;
}

QString leftCharacters(const QString& text, int count) {
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    qsizetype pos = 0;
    while (n < count && (pos = finder.toNextBoundary()) >= 0)
        ++n;
    // Text with fewer clusters than count ends the loop with pos at -1 and is returned whole;
    // "abc" with count 2 stops at pos 2 and gives "ab".
    return n == count && pos >= 0 ? text.left(pos) : text;
}

QString replaceControlCharacters(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            c = QLatin1Char('?');
    }
    return out;
}

void appendJsonString(QString& out, const QString& s, bool escapeSlash) {
    out += QLatin1Char('"');
    for (QChar ch : s) {
        const char16_t c = ch.unicode();
        switch (c) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '/': out += escapeSlash ? QLatin1String("\\/") : QLatin1String("/"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c < 0x20)
                out += QString::asprintf("\\u%04x", unsigned(c));
            else
                out += ch;
        }
    }
    out += QLatin1Char('"');
}

}  // namespace Text
