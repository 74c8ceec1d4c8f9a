#pragma once
// Small text helpers shared by every layer.
#include <QString>

namespace Text {
// User-perceived characters (grapheme clusters): a surrogate pair or a letter with its combining
// marks counts once.
int characterCount(const QString& text);
// The first `count` user-perceived characters; never splits one.
QString leftCharacters(const QString& text, int count);
// Control characters and the Unicode line and paragraph separators become "?", so outside text
// cannot forge or split a log line.
QString replaceControlCharacters(const QString& text);
// Appends s as a JSON string literal: quotes, backslashes and control characters escaped, the
// solidus as "\/" only when escapeSlash is set, everything else as it is.
void appendJsonString(QString& out, const QString& s, bool escapeSlash = false);
}
