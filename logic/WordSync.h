#pragma once
// The vocabulary snapshot exchanged through the cloud entry "words.v1": its value types, the
// lenient reader, the deterministic writer, the word-and-phrase line text, and the merge of a
// local and a remote snapshot. Pure code, no input or output.
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace WordSync {

// Keys are kept in canonically composed form (NFC) and ordered by Unicode scalar value, so two
// spellings of one text are one key and every sort is the same on every computer.
struct ScalarLess {
    bool operator()(const QString& a, const QString& b) const;
};
template <class T>
using Map = std::map<QString, T, ScalarLess>;
using TimeMap = Map<qint64>;

// Scalar-order comparison: <0, 0, >0.
int compareKeys(const QString& a, const QString& b);
// NFC form of a key.
QString normalizeKey(const QString& text);
// User-perceived characters (grapheme clusters).
int characterCount(const QString& text);

inline const QString kManual = QStringLiteral("manual");
inline const QString kLearned = QStringLiteral("learned");
inline const QChar kFieldSep = QChar(0x0001);
inline const QChar kArrow = QChar(0x2192);

struct Term {
    QString src;   // "manual" or "learned"
    qint64 ts = 0;
    bool operator==(const Term&) const = default;
};
struct Word {
    int count = 0;  // 0 … 50
    qint64 ts = 0;
    bool operator==(const Word&) const = default;
};
struct Phrase {
    QString code;
    QString text;
    qint64 ts = 0;
    bool operator==(const Phrase&) const = default;
};
struct PairItem {
    int n = 0;  // 1 … 30
    qint64 ts = 0;
    bool operator==(const PairItem&) const = default;
};

struct Snapshot {
    Map<Term> terms;       // key: term, or wrong→right for a fix
    Map<Word> words;       // key: word
    Map<Phrase> phrases;   // key: code U+0001 text
    TimeMap del;           // removed term → time of removal
    Map<PairItem> pairs;   // key: first U+0001 second
    qint64 pairsClear = 0; // pairs not newer than this are void
    bool operator==(const Snapshot&) const = default;
};

// The snapshot of a missing cloud entry.
Snapshot empty();

// Lenient reading; nothing when the text is not a JSON object.
std::optional<Snapshot> decode(const QString& text);
// Deterministic compact JSON with sorted keys and "\/" for the solidus.
QString encode(const Snapshot& snapshot);

struct WordsAndPhrases {
    Map<Word> words;
    Map<Phrase> phrases;
};
// Word-and-phrase lines: fields separated by U+0001, lines by line feeds.
WordsAndPhrases parseText(const std::optional<QString>& text);
QString exportText(const Map<Word>& words, const Map<Phrase>& phrases);

// True when some scalar lies outside the CJK ideograph ranges used for pairs.
bool hasNonCJK(const QString& text);
// True when the text holds a control or format character (a line break, U+0001, ...). Typed terms
// are refused by it (MyTerms::isValid), and so are the other computer's terms, words and phrases
// at merge: such a text would not survive the one-line, U+0001-separated word-and-phrase lines.
bool hasControlCharacter(const QString& text);

// ---- merge ----

inline constexpr qint64 kTombstoneLifeMs = 2592000000LL;  // 30 days
inline constexpr int kMaxTerms = 200;
inline constexpr int kMaxWords = 1000;
inline constexpr int kMaxPhrases = 300;
inline constexpr int kPairsHigh = 600;
inline constexpr int kPairsKeep = 500;

struct LocalSnapshot {
    Snapshot snapshot;
    TimeMap times;  // times limited to the current terms, missing ones filled in
};
// The local store as a snapshot.
LocalSnapshot local(const QStringList& manual, const QStringList& learned, const TimeMap& times,
                    const TimeMap& del, const std::optional<QString>& text, qint64 nowMs);
// Remote terms, words and phrases with a control character are left out.
Snapshot merge(const Snapshot& local, const Snapshot& remote, qint64 nowMs);

struct Applied {
    QStringList manual;
    QStringList learned;
    TimeMap times;
    TimeMap del;
    QString text;  // exportText of the merged words and phrases
};
// The merged snapshot back into the shape of the local store.
Applied apply(const Map<Term>& terms, const Map<Word>& words, const Map<Phrase>& phrases, const TimeMap& del);

Map<Term> capTerms(const Map<Term>& terms, int limit);
Map<Word> capWords(const Map<Word>& words, int limit);
Map<Phrase> capPhrases(const Map<Phrase>& phrases, int limit);

}
