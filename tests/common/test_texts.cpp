// The texts check: the interface-text tables in resources/l10n against the keys the program really
// passes to L10n::text / L10n.text and, for texts with a count, L10n::plural / L10n.plural (the
// forms every language's plural rules ask for), and the small word-for-word tables held in code.
// Each check prints its findings as a table and fails when there is any.
#include "cloud/Tr.h"
#include "common/L10n.h"
#include "diagnostics/ContactMail.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

namespace {

struct Finding {
    QString where;
    QString what;
};

// Prints the findings as one table and returns a one-line summary for the failure message.
QString report(const QString& title, const QList<Finding>& findings) {
    if (findings.isEmpty())
        return {};
    qWarning().noquote() << QStringLiteral("%1: %2 finding(s)").arg(title, QString::number(findings.size()));
    int width = 0;
    for (const Finding& f : findings)
        width = qMax(width, int(f.where.size()));
    for (const Finding& f : findings)
        qWarning().noquote() << QStringLiteral("  %1 | %2").arg(f.where.leftJustified(width), f.what);
    return QStringLiteral("%1: %2 finding(s), listed above").arg(title, QString::number(findings.size()));
}

QString sourceDir() { return TestSupport::sourceDir(); }

QString tableDir() { return sourceDir() + QStringLiteral("/resources/l10n"); }

QString quoted(const QString& s) {
    QString out = s;
    out.replace(u'\n', QStringLiteral("\\n"));
    return u'"' + out + u'"';
}

int placeholders(const QString& s) { return int(s.count(QStringLiteral("%@"))); }

// C and JavaScript string escapes of a literal, for the few keys that hold a line break or quote.
QString unescape(const QString& raw) {
    QString out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != u'\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        const QChar c = raw[++i];
        out += c == u'n' ? QChar(u'\n') : c == u't' ? QChar(u'\t') : c;
    }
    return out;
}

struct Use {
    QString key;
    QString where;  // file:line
    bool counted;   // passed to the plural lookup
};

// Every literal key passed to the lookup in the program's C++ and QML (tests and build trees left
// out): L10n::text("…"), L10n::text(QStringLiteral("…")), L10n.text("…") and L10n.text('…'), and
// the same of L10n::plural / L10n.plural.
QList<Use> literalUses() {
    static const QRegularExpression call(
        QString::fromLatin1(
            "L10n(?:::|\\.)(text|plural)\\(\\s*(?:QStringLiteral\\(\\s*|u)?(?:\"((?:[^\"\\\\\\n]|\\\\.)*)\"|'((?:[^'\\\\\\n]|\\\\.)*)')"));
    const QString root = sourceDir();
    QList<Use> uses;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml"), QStringLiteral("*.js")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (rel.startsWith(QLatin1String("tests/")) || rel.startsWith(QLatin1String("build")) || rel.startsWith(u'.') ||
            rel.contains(QLatin1String("/build")))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        auto m = call.globalMatch(text);
        while (m.hasNext()) {
            const auto match = m.next();
            const QString raw = match.capturedStart(2) >= 0 ? match.captured(2) : match.captured(3);
            const int line = int(text.left(match.capturedStart()).count(u'\n')) + 1;
            uses.append({unescape(raw), rel + u':' + QString::number(line), match.captured(1) == QLatin1String("plural")});
        }
    }
    return uses;
}

struct Table {
    QString file;
    QMap<QString, QString> entries;               // a counted entry's "other" form; empty when the file is unusable
    QMap<QString, QMap<QString, QString>> forms;  // the counted entries: category → form
    QString problem;

    // A key's forms by category; a plain string is the one form, "other".
    QMap<QString, QString> formsOf(const QString& key) const {
        return forms.contains(key) ? forms.value(key) : QMap<QString, QString>{{QStringLiteral("other"), entries.value(key)}};
    }
};

Table readTable(const QString& path) {
    Table t;
    t.file = QFileInfo(path).fileName();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        t.problem = QStringLiteral("cannot be read");
        return t;
    }
    QJsonParseError err {};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError) {
        t.problem = QStringLiteral("not JSON: ") + err.errorString();
        return t;
    }
    if (!doc.isObject()) {
        t.problem = QStringLiteral("not a JSON object");
        return t;
    }
    const QJsonObject obj = doc.object();
    for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
        if (it.value().isString()) {
            t.entries.insert(it.key(), it.value().toString());
            continue;
        }
        QMap<QString, QString> forms;
        const QJsonObject o = it.value().toObject();
        for (auto f = o.constBegin(); f != o.constEnd(); ++f)
            if (f.value().isString())
                forms.insert(f.key(), f.value().toString());
        if (!it.value().isObject() || forms.size() != o.size() || !forms.contains(QStringLiteral("other"))) {
            t.problem = QStringLiteral("the value of %1 is neither a string nor plural forms with \"other\" (the whole language "
                                       "falls back)")
                            .arg(quoted(it.key()));
            t.entries.clear();
            t.forms.clear();
            return t;
        }
        t.entries.insert(it.key(), forms.value(QStringLiteral("other")));
        t.forms.insert(it.key(), forms);
    }
    return t;
}

QString languageOf(const Table& t) { return t.file.chopped(5); }  // "pt.json" → "pt"

// A key whose "%@" is followed by a measure word holds a count ("%@ 個字", "有 %@ 段", "%@ 分鐘"),
// also where it reaches the lookup through a variable (the weekly report's saved time).
bool holdsACount(const QString& key) {
    static const QRegularExpression count(QStringLiteral("%@\\s*(個|段|項|筆|字|詞|秒|分|小時|天|次|週|件|張|則|條|位|行|年|月|日|人)"));
    return key.contains(count);
}

// The counted texts: those the program passes to the plural lookup and those that hold a count.
QSet<QString> countedKeys(const QList<Use>& uses, const Table& reference) {
    QSet<QString> out;
    for (const Use& u : uses)
        if (u.counted)
            out.insert(u.key);
    for (auto it = reference.entries.constBegin(); it != reference.entries.constEnd(); ++it)
        if (holdsACount(it.key()))
            out.insert(it.key());
    return out;
}

// The tables of every interface language but the source one, in the settings page's order.
QList<Table> languageTables() {
    QList<Table> out;
    for (const L10n::Language& l : L10n::languages()) {
        if (l.code == QLatin1String("zh"))
            continue;
        out.append(readTable(tableDir() + u'/' + l.code + QStringLiteral(".json")));
    }
    return out;
}

}  // namespace

class TestTexts : public QObject {
    Q_OBJECT

    TestSettings settings;  // the store the text lookup reads the language from

private slots:
    void cleanupTestCase() { settings.remove(QStringLiteral("language")); }

    void initTestCase() {
        QVERIFY2(QFileInfo(tableDir()).isDir(), qPrintable(tableDir()));
        QVERIFY2(!literalUses().isEmpty(), "no L10n.text literal found: the source scan is broken");
    }

    // Every table, the Linux wording included, is one JSON object of strings; a table for "zh"
    // would never be read.
    void tablesAreObjectsOfStrings() {
        QList<Finding> findings;
        for (const Table& t : languageTables())
            if (!t.problem.isEmpty())
                findings.append({t.file, t.problem});
        const Table o = readTable(tableDir() + QStringLiteral("/linux-overrides.json"));
        if (!o.problem.isEmpty())
            findings.append({o.file, o.problem});
        if (QFile::exists(tableDir() + QStringLiteral("/zh.json")))
            findings.append({QStringLiteral("zh.json"), QStringLiteral("there is no table for the source language")});
        QVERIFY2(findings.isEmpty(), qPrintable(report(QStringLiteral("damaged tables"), findings)));
    }

    // Every literal key has an entry in every table (under its Linux wording where it has one).
    // The table entries no literal uses are listed for information: some keys belong to texts
    // that reach the lookup through a variable, or to views still to come.
    void everyLiteralHasAnEntryInEveryTable() {
        const QList<Use> uses = literalUses();
        const Table overrides = readTable(tableDir() + QStringLiteral("/linux-overrides.json"));
        QList<Finding> missing;
        QSet<QString> used;
        for (const Table& t : languageTables()) {
            if (!t.problem.isEmpty())
                continue;  // reported by tablesAreObjectsOfStrings
            QSet<QString> reported;
            for (const Use& u : uses) {
                const QString key = overrides.entries.value(u.key, u.key);
                used.insert(key);
                if (!t.entries.contains(key) && !reported.contains(key)) {
                    reported.insert(key);
                    missing.append({t.file, quoted(key) + QStringLiteral(" (") + u.where + u')'});
                }
            }
        }
        QList<Finding> unused;
        const Table en = readTable(tableDir() + QStringLiteral("/en.json"));
        for (auto it = en.entries.constBegin(); it != en.entries.constEnd(); ++it)
            if (!used.contains(it.key()))
                unused.append({QStringLiteral("unused"), quoted(it.key())});
        if (!unused.isEmpty())
            qInfo().noquote() << QStringLiteral("%1 table entries are not passed as a literal (information only)")
                                     .arg(unused.size());
        QVERIFY2(missing.isEmpty(), qPrintable(report(QStringLiteral("keys missing from a table"), missing)));
    }

    // Every table holds the same keys as the reference table en.json, so a text added for one
    // language is added for all (zh-Hans.json is made from en.json's keys).
    void tablesShareOneKeySet() {
        const Table en = readTable(tableDir() + QStringLiteral("/en.json"));
        QVERIFY(en.problem.isEmpty());
        QList<Finding> findings;
        for (const Table& t : languageTables()) {
            if (!t.problem.isEmpty() || t.file == en.file)
                continue;
            for (auto it = en.entries.constBegin(); it != en.entries.constEnd(); ++it)
                if (!t.entries.contains(it.key()))
                    findings.append({t.file, QStringLiteral("lacks ") + quoted(it.key())});
            for (auto it = t.entries.constBegin(); it != t.entries.constEnd(); ++it)
                if (!en.entries.contains(it.key()))
                    findings.append({t.file, QStringLiteral("has an entry en.json lacks: ") + quoted(it.key())});
        }
        QVERIFY2(findings.isEmpty(), qPrintable(report(QStringLiteral("key sets differ"), findings)));
    }

    // A translation fills its "%@" from the same arguments as its key, so the counts match (in every
    // form of a counted text); the Linux wording keeps the placeholders of the text it replaces. No
    // value is blank.
    void placeholdersMatchTheirKeys() {
        QList<Finding> findings;
        for (const Table& t : languageTables()) {
            for (auto it = t.entries.constBegin(); it != t.entries.constEnd(); ++it) {
                for (const QString& value : t.formsOf(it.key())) {
                    if (placeholders(value) != placeholders(it.key()))
                        findings.append({t.file, QStringLiteral("%1 has %2 \"%@\", its key %3")
                                                     .arg(quoted(value), QString::number(placeholders(value)),
                                                          QString::number(placeholders(it.key())))});
                    if (value.trimmed().isEmpty())
                        findings.append({t.file, QStringLiteral("blank translation of ") + quoted(it.key())});
                }
            }
        }
        const Table o = readTable(tableDir() + QStringLiteral("/linux-overrides.json"));
        for (auto it = o.entries.constBegin(); it != o.entries.constEnd(); ++it)
            if (placeholders(it.value()) != placeholders(it.key()))
                findings.append({o.file, quoted(it.key()) + QStringLiteral(" → ") + quoted(it.value())});
        QVERIFY2(findings.isEmpty(), qPrintable(report(QStringLiteral("placeholder counts"), findings)));
    }

    // Every counted text has, in every table, one form per plural category of its language's rules
    // (a plain string is the one form of a language with "other" only): a missing form would show
    // "other" ("1 words"), a surplus one is never chosen. Forms belong to counted texts only, and a
    // counted text is always looked up with its count: through L10n::text it would read "other"
    // whatever the count.
    void countedTextsTakeTheLanguagesForms() {
        const QList<Use> uses = literalUses();
        const Table en = readTable(tableDir() + QStringLiteral("/en.json"));
        QVERIFY(en.problem.isEmpty());
        const QSet<QString> counted = countedKeys(uses, en);
        QVERIFY2(counted.size() > 10, qPrintable(QStringList(counted.values()).join(u' ')));
        QList<Finding> findings;
        for (const Table& t : languageTables()) {
            if (!t.problem.isEmpty())
                continue;  // reported by tablesAreObjectsOfStrings
            const QStringList categories = L10n::pluralCategories(languageOf(t));
            for (const QString& key : counted) {
                if (!t.entries.contains(key))
                    continue;  // reported by everyLiteralHasAnEntryInEveryTable
                const QStringList has = t.formsOf(key).keys();
                for (const QString& c : categories)
                    if (!has.contains(c))
                        findings.append({t.file, QStringLiteral("%1 lacks the form \"%2\"").arg(quoted(key), c)});
                for (const QString& c : has)
                    if (!categories.contains(c))
                        findings.append({t.file, QStringLiteral("%1 has the form \"%2\", which %3 does not use")
                                                     .arg(quoted(key), c, languageOf(t))});
            }
            for (auto it = t.forms.constBegin(); it != t.forms.constEnd(); ++it)
                if (!counted.contains(it.key()))
                    findings.append({t.file, QStringLiteral("plural forms for a text that holds no count: ") + quoted(it.key())});
        }
        for (const Use& u : uses)
            if (!u.counted && counted.contains(u.key))
                findings.append({u.where, QStringLiteral("a counted text looked up without its count: ") + quoted(u.key)});
        QVERIFY2(findings.isEmpty(), qPrintable(report(QStringLiteral("plural forms"), findings)));
    }

    // No counted text reads "1 words": in the languages with a "one" form, that form of every
    // counted text is free of the plural nouns and participles the texts use.
    void oneFormsAreSingular_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("plurals");  // what a "one" form must not hold
        QTest::newRow("en") << "en" << "\\b(words|characters|recordings|them)\\b";
        QTest::newRow("de") << "de" << "\\b(Wörter|Aufnahmen)\\b";
        QTest::newRow("fr") << "fr" << "\\b(mots|caractères|enregistrements|envoyés|transcrits|cochés|Copiez-les)\\b";
        QTest::newRow("es") << "es" << "\\b(palabras|caracteres|grabaciones|transcritas|marcados|Cópialas)\\b";
        QTest::newRow("pt") << "pt" << "\\b(palavras|caracteres|gravações|enviadas|transcritas|marcados)\\b";
    }
    void oneFormsAreSingular() {
        QFETCH(QString, language);
        QFETCH(QString, plurals);
        QVERIFY(L10n::pluralCategories(language).contains(QStringLiteral("one")));
        const Table t = readTable(tableDir() + u'/' + language + QStringLiteral(".json"));
        QVERIFY(t.problem.isEmpty());
        const QRegularExpression plural(plurals, QRegularExpression::UseUnicodePropertiesOption);
        QList<Finding> findings;
        const QSet<QString> counted = countedKeys(literalUses(), t);
        for (const QString& key : counted) {
            const QString one = t.formsOf(key).value(QStringLiteral("one"));
            if (one.contains(plural))
                findings.append({t.file, quoted(key) + QStringLiteral(" → ") + quoted(one)});
        }
        QVERIFY2(findings.isEmpty(), qPrintable(report(QStringLiteral("\"one\" forms in the plural"), findings)));
    }

    // A count reads in the form its number needs, by the language's own rules: French and Brazilian
    // Portuguese take the singular for 0, Spanish, French and Portuguese say "de" after a whole
    // million, the languages without plural forms read the same for every count.
    void countsReadInTheLanguagesForms_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("expected");
        const QString terms = QStringLiteral("我的詞庫・%@ 個詞");
        const QString chars = QStringLiteral("%@ 個字");
        const QString today = QStringLiteral("今天 %@ 字");
        QTest::newRow("en 1 term") << "en" << terms << qint64(1) << "My vocabulary · 1 word";
        QTest::newRow("en 2 terms") << "en" << terms << qint64(2) << "My vocabulary · 2 words";
        QTest::newRow("en 0 words today") << "en" << today << qint64(0) << "Today: 0 words";
        QTest::newRow("en 1 word today") << "en" << today << qint64(1) << "Today: 1 word";
        QTest::newRow("en 1 character") << "en" << chars << qint64(1) << "1 character";
        QTest::newRow("de 1 term") << "de" << terms << qint64(1) << "Mein Wortschatz · 1 Wort";
        QTest::newRow("de 0 terms") << "de" << terms << qint64(0) << "Mein Wortschatz · 0 Wörter";
        QTest::newRow("fr 0 characters") << "fr" << chars << qint64(0) << "0 caractère";
        QTest::newRow("fr 1 character") << "fr" << chars << qint64(1) << "1 caractère";
        QTest::newRow("fr 2 characters") << "fr" << chars << qint64(2) << "2 caractères";
        QTest::newRow("fr a million") << "fr" << chars << qint64(1000000) << "1000000 de caractères";
        QTest::newRow("es 1 ticked") << "es" << QStringLiteral("已勾 %@ 項") << qint64(1) << "1 marcado";
        QTest::newRow("es 0 today") << "es" << today << qint64(0) << "Hoy: 0 caracteres";
        QTest::newRow("es a million today") << "es" << today << qint64(1000000) << "Hoy: 1000000 de caracteres";
        QTest::newRow("pt 0 terms") << "pt" << terms << qint64(0) << "Meu vocabulário · 0 palavra";
        QTest::newRow("pt 2 terms") << "pt" << terms << qint64(2) << "Meu vocabulário · 2 palavras";
        QTest::newRow("ja 1 term") << "ja" << terms << qint64(1) << "マイ単語帳・1 語";
        QTest::newRow("ko 1 character") << "ko" << chars << qint64(1) << "1자";
        QTest::newRow("zh 1 term") << "zh" << terms << qint64(1) << "我的詞庫・1 個詞";
        QTest::newRow("zh-Hans 1 character") << "zh-Hans" << chars << qint64(1) << "1 个字";
    }
    void countsReadInTheLanguagesForms() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(qint64, n);
        QFETCH(QString, expected);
        settings.set(QStringLiteral("language"), language);
        QCOMPARE(L10n::currentLanguage(), language);
        QCOMPARE(L10n::plural(key, n), expected);
    }

    // A key is named as the language's keyboards print it: where the source says "Control" (or
    // "Ctrl"), German says "Strg", in every entry, also those no view test draws.
    void keysNamedAsTheKeyboardsPrintThem() {
        const QRegularExpression control(QStringLiteral("\\b(Control|Ctrl)\\b"));
        QList<Finding> findings;
        int named = 0;
        for (const Table& t : languageTables()) {
            if (t.file != QLatin1String("de.json"))
                continue;
            for (auto it = t.entries.constBegin(); it != t.entries.constEnd(); ++it) {
                if (!it.key().contains(control))
                    continue;
                ++named;
                if (it.value().contains(control) || !it.value().contains(QStringLiteral("Strg")))
                    findings.append({t.file, quoted(it.value())});
            }
        }
        QVERIFY(named > 20);
        QVERIFY2(findings.isEmpty(),
                 qPrintable(report(QStringLiteral("key named otherwise than on the keyboard"), findings)));
    }

    // German speaks to the user as "du" throughout; the formal pronouns (Sie, Ihnen, Ihr…) would
    // be the one sentence in another register. No German text starts a sentence with "Sie" meaning
    // "they", so every capitalised form counts.
    void germanSaysDuThroughout() {
        const QRegularExpression formal(QStringLiteral("\\b(Sie|Ihnen|Ihr|Ihre[mnrs]?)\\b"));
        const QRegularExpression informal(QStringLiteral("\\b(du|dich|dir|dein[emnrs]?)\\b"));
        const Table de = readTable(tableDir() + QStringLiteral("/de.json"));
        QVERIFY(de.problem.isEmpty());
        QList<Finding> findings;
        int du = 0;
        for (auto it = de.entries.constBegin(); it != de.entries.constEnd(); ++it) {
            if (it.value().contains(informal))
                ++du;
            if (it.value().contains(formal))
                findings.append({de.file, quoted(it.value())});
        }
        QVERIFY(du > 10);
        QVERIFY2(findings.isEmpty(), qPrintable(report(QStringLiteral("German in the formal register"), findings)));
    }

    // After the accessibility repair command nothing needs a restart on Linux (the card and the
    // chip clear by themselves), so the repair card's text asks for none in any language; the
    // input group's text still asks to log out and in again.
    void repairCardAsksForNoRestart_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("restart");  // how the language asks "then restart Shuojian"
        const QList<QStringList> rows = {
            {"zh", "執行後重開說箋"}, {"zh-Hans", "运行后重开说笺"}, {"en", "then restart"}, {"ja", "再起動してください"},
            {"ko", "다시 여세요"}, {"th", "แล้วเปิด Shuojian ใหม่"}, {"vi", "rồi mở lại"},
            {"es", "y reinicia"}, {"pt", "e reabra"}, {"fr", "puis relancez"},
            {"de", "dann Shuojian neu starten"}, {"id", "lalu buka ulang"}, {"ms", "kemudian buka semula"},
        };
        QCOMPARE(rows.size(), L10n::languages().size());
        for (const QStringList& r : rows)
            QTest::newRow(qPrintable(r[0])) << r[0] << r[1];
    }
    void repairCardAsksForNoRestart() {
        QFETCH(QString, language);
        QFETCH(QString, restart);
        settings.set(QStringLiteral("language"), language);
        QCOMPARE(L10n::currentLanguage(), language);
        const QString ax = L10n::text(QStringLiteral("已複製，貼到終端機執行後重開說箋"));
        const QString group = L10n::text(QStringLiteral("已複製，貼到終端機執行後登出、重新登入"));
        const QString source = QStringLiteral("已複製，貼到終端機執行，幾秒內就會生效，不用重開說箋");
        QCOMPARE(ax, language == QLatin1String("zh") ? source : readTable(tableDir() + u'/' + language + QStringLiteral(".json")).entries.value(source));
        QVERIFY2(!ax.isEmpty() && !ax.contains(restart), qPrintable(ax));
        QVERIFY(ax != group);
        QVERIFY2(language == QLatin1String("zh") || group != QStringLiteral("已複製，貼到終端機執行後登出、重新登入"), qPrintable(group));
    }

    // Two counts are shown: the characters of one recent dictation (every character) and the
    // units of today and of last week, which are counted in words where the request script is "en"
    // and in characters everywhere else. Each count's text names what it counts.
    void countsNameWhatTheyCount_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("characters");  // the language's word for characters
        QTest::addColumn<QString>("words");       // and for words
        const QList<QStringList> rows = {
            {"zh", "字", "詞"},          {"zh-Hans", "字", "词"},      {"en", "characters", "words"},
            {"ja", "文字", "語"},        {"ko", "자", "단어"},         {"th", "ตัวอักษร", "คำ"},
            {"vi", "ký tự", "từ"},       {"es", "caracteres", "palabras"}, {"pt", "caracteres", "palavras"},
            {"fr", "caractères", "mots"}, {"de", "Zeichen", "Wörter"}, {"id", "karakter", "kata"},
            {"ms", "aksara", "perkataan"},
        };
        QCOMPARE(rows.size(), L10n::languages().size());
        for (const QStringList& r : rows)
            QTest::newRow(qPrintable(r[0])) << r[0] << r[1] << r[2];
    }
    void countsNameWhatTheyCount() {
        QFETCH(QString, language);
        QFETCH(QString, characters);
        QFETCH(QString, words);
        settings.set(QStringLiteral("language"), language);
        QCOMPARE(L10n::currentLanguage(), language);

        const QString recent = L10n::plural(QStringLiteral("%@ 個字"), 25);
        QVERIFY2(recent.contains(QStringLiteral("25")) && recent.contains(characters) && !recent.contains(words),
                 qPrintable(recent));

        const bool unitsAreWords = L10n::script() == QLatin1String("en");
        const QString unit = unitsAreWords ? words : characters;
        const QString other = unitsAreWords ? characters : words;
        for (const QString& shown : {L10n::plural(QStringLiteral("字"), 25), L10n::plural(QStringLiteral("%@ 字"), 25),
                                     L10n::plural(QStringLiteral("今天 %@ 字"), 25)})
            QVERIFY2(shown.contains(unit) && !shown.contains(other), qPrintable(shown));
    }

    // The desktop entry's contact action is named in every interface language, with the text the
    // program shows for it ("聯絡我們…"); the entry's locale tags are the desktop's (zh_TW, zh_CN).
    void desktopActionInEveryLanguage() {
        QFile f(sourceDir() + QStringLiteral("/resources/desktop/shuojian.desktop.in"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QMap<QString, QString> names;  // locale tag ("" for the default) → name
        bool inAction = false;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
            if (line.startsWith(u'['))
                inAction = line == QLatin1String("[Desktop Action contact]");
            static const QRegularExpression name(QStringLiteral("^Name(?:\\[([A-Za-z_@]+)\\])?=(.*)$"));
            const auto m = name.match(line);
            if (inAction && m.hasMatch())
                names.insert(m.captured(1), m.captured(2));
        }
        const QString key = QStringLiteral("聯絡我們…");
        QList<Finding> findings;
        for (const L10n::Language& l : L10n::languages()) {
            const QString tag = l.code == QLatin1String("zh")        ? QStringLiteral("zh_TW")
                                : l.code == QLatin1String("zh-Hans") ? QStringLiteral("zh_CN")
                                : l.code == QLatin1String("en")      ? QString()
                                                                     : l.code;
            const QString want = l.code == QLatin1String("zh")
                                     ? key
                                     : readTable(tableDir() + u'/' + l.code + QStringLiteral(".json")).entries.value(key);
            QVERIFY2(!want.isEmpty(), qPrintable(l.code));
            if (names.value(tag) != want)
                findings.append({l.code, QStringLiteral("Name[%1]=%2, expected %3").arg(tag, names.value(tag), want)});
            names.remove(tag);
        }
        for (auto it = names.constBegin(); it != names.constEnd(); ++it)
            findings.append({it.key(), QStringLiteral("a name for no interface language: ") + it.value()});
        QVERIFY2(findings.isEmpty(), qPrintable(report(QStringLiteral("desktop action names"), findings)));
    }

    // The small tables the program holds in code rather than in the text tables, compared word
    // for word with the fixed wording: native language names, the output-language labels, the
    // language-row label of the support mail, its separator and dash line.
    void inlineTablesWordForWord() {
        struct Row {
            const char* code;
            const char* native;                          // L10n::languages
            const char* orig, *trad, *simp;              // Tr::iconLabel
            const char* tradName, *simpName;             // Tr::shortLabel of zh / zh-Hans
            const char* languageRow;                     // ContactMail::languageLabel
            const char* sep, *dash;                      // ContactMail::separator / dashLine
        };
        static const Row rows[] = {
            {"zh", "繁體中文", "原", "繁", "簡", "繁體中文", "簡體中文", "介面語言", "：", "——"},
            {"zh-Hans", "简体中文", "原", "繁", "简", "繁体中文", "简体中文", "界面语言", "：", "——"},
            {"en", "English", "Orig", "TW", "CN", "Traditional Chinese", "Simplified Chinese", "Interface language", ": ", "--"},
            {"ja", "日本語", "原文", "繁", "簡", "中国語（繁体字）", "中国語（簡体字）", "表示言語", "：", "——"},
            {"ko", "한국어", "원문", "번", "간", "중국어(번체)", "중국어(간체)", "인터페이스 언어", ": ", "--"},
            {"th", "ไทย", "Orig", "TW", "CN", "ภาษาจีน (ตัวเต็ม)", "ภาษาจีน (ตัวย่อ)", "ภาษาของอินเทอร์เฟซ", ": ", "--"},
            {"vi", "Tiếng Việt", "Gốc", "TW", "CN", "Tiếng Trung (phồn thể)", "Tiếng Trung (giản thể)", "Ngôn ngữ giao diện", ": ", "--"},
            {"es", "Español", "Orig", "TW", "CN", "Chino (tradicional)", "Chino (simplificado)", "Idioma de la interfaz", ": ", "--"},
            {"pt", "Português", "Orig", "TW", "CN", "Chinês (tradicional)", "Chinês (simplificado)", "Idioma da interface", ": ", "--"},
            {"fr", "Français", "Orig", "TW", "CN", "Chinois (traditionnel)", "Chinois (simplifié)", "Langue de l'interface", ": ", "--"},
            {"de", "Deutsch", "Orig", "TW", "CN", "Chinesisch (traditionell)", "Chinesisch (vereinfacht)", "Oberflächensprache", ": ", "--"},
            {"id", "Bahasa Indonesia", "Asli", "TW", "CN", "Mandarin (Tradisional)", "Mandarin (Sederhana)", "Bahasa antarmuka", ": ", "--"},
            {"ms", "Bahasa Melayu", "Asal", "TW", "CN", "Cina (Tradisional)", "Cina (Ringkas)", "Bahasa antara muka", ": ", "--"},
        };
        static const QMap<QString, QString> outputNames = {
            {"en", "English"}, {"ja", "日本語"}, {"ko", "한국어"}, {"th", "ไทย"}, {"vi", "Tiếng Việt"},
            {"es", "Español (Latinoamérica)"}, {"pt", "Português (Brasil)"}, {"fr", "Français"}, {"de", "Deutsch"},
            {"id", "Bahasa Indonesia"}, {"ms", "Bahasa Melayu"},
        };
        QList<Finding> findings;
        auto expect = [&findings](const QString& where, const QString& got, const char* want) {
            if (got != QString::fromUtf8(want))
                findings.append({where, QStringLiteral("%1, expected %2").arg(quoted(got), quoted(QString::fromUtf8(want)))});
        };
        QCOMPARE(L10n::languages().size(), qsizetype(std::size(rows)));
        for (qsizetype i = 0; i < L10n::languages().size(); ++i) {
            const Row& r = rows[i];
            const QString code = QString::fromLatin1(r.code);
            const L10n::Language& l = L10n::languages()[i];
            expect(QStringLiteral("L10n::languages #%1 code").arg(i + 1), l.code, r.code);
            expect(QStringLiteral("L10n::languages %1").arg(code), l.nativeName, r.native);
            expect(QStringLiteral("Tr::iconLabel(orig, %1)").arg(code), Tr::iconLabel(QStringLiteral("orig"), code), r.orig);
            expect(QStringLiteral("Tr::iconLabel(\"\", %1)").arg(code), Tr::iconLabel(QString(), code), r.orig);
            expect(QStringLiteral("Tr::iconLabel(zh, %1)").arg(code), Tr::iconLabel(QStringLiteral("zh"), code), r.trad);
            expect(QStringLiteral("Tr::iconLabel(zh-Hans, %1)").arg(code), Tr::iconLabel(QStringLiteral("zh-Hans"), code), r.simp);
            expect(QStringLiteral("Tr::iconLabel(pt, %1)").arg(code), Tr::iconLabel(QStringLiteral("pt"), code), "PT");
            expect(QStringLiteral("Tr::shortLabel(zh, %1)").arg(code), Tr::shortLabel(QStringLiteral("zh"), code), r.tradName);
            expect(QStringLiteral("Tr::shortLabel(zh-Hans, %1)").arg(code), Tr::shortLabel(QStringLiteral("zh-Hans"), code), r.simpName);
            expect(QStringLiteral("ContactMail::languageLabel(%1)").arg(code), ContactMail::languageLabel(code), r.languageRow);
            expect(QStringLiteral("ContactMail::separator(%1)").arg(code), ContactMail::separator(code), r.sep);
            expect(QStringLiteral("ContactMail::dashLine(%1)").arg(code), ContactMail::dashLine(code), r.dash);
            for (auto it = outputNames.constBegin(); it != outputNames.constEnd(); ++it)
                expect(QStringLiteral("Tr::shortLabel(%1, %2)").arg(it.key(), code), Tr::shortLabel(it.key(), code),
                       it.value().toUtf8().constData());
        }
        // Languages outside the tables take the English row, the English word, ": " and "--".
        expect(QStringLiteral("Tr::iconLabel(orig, nb)"), Tr::iconLabel(QStringLiteral("orig"), QStringLiteral("nb")), "Orig");
        expect(QStringLiteral("Tr::shortLabel(zh, nb)"), Tr::shortLabel(QStringLiteral("zh"), QStringLiteral("nb")), "Traditional Chinese");
        expect(QStringLiteral("ContactMail::languageLabel(nb)"), ContactMail::languageLabel(QStringLiteral("nb")), "Interface language");
        expect(QStringLiteral("ContactMail::separator(nb)"), ContactMail::separator(QStringLiteral("nb")), ": ");
        expect(QStringLiteral("ContactMail::dashLine(nb)"), ContactMail::dashLine(QStringLiteral("nb")), "--");
        // The stepping order shown in the settings card: labels joined by " → ", back to the first.
        expect(QStringLiteral("Tr::cycleText(orig,en,ja; zh)"),
               Tr::cycleText({QStringLiteral("orig"), QStringLiteral("en"), QStringLiteral("ja")}, QStringLiteral("zh")).value_or(QString()),
               "原 → EN → JA → 原");
        QVERIFY2(findings.isEmpty(), qPrintable(report(QStringLiteral("inline tables"), findings)));
    }
};

SHUOJIAN_TEST_MAIN(TestTexts)
#include "test_texts.moc"
