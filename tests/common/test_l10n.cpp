/*
 * Checks how the interface language is chosen, how texts are looked up, counted and filled in it,
 * and which locale names go with it. The tests steer the lookup from outside through three things
 * that belong to the whole process: the locale environment variables, the settings store and the
 * resource folder with its JSON tables. The tables are written once, before the first test, and
 * several are damaged on purpose. Before each test row the environment, the settings and the
 * lookup's cache go back to a known start, so a test sets only what it varies. The expected texts
 * depend on the exact content of those tables, so the two must change together.
 */
#include "common/L10n.h"
#include "common/TextLookup.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {
// The order matters: systemLanguageFromEnvironment reads its env lists by the same index, so entry
// 0 of a row is LANGUAGE and entry 3 is LANG.
const char* const localeVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Makes LANG the one source of the system language. The other three variables are consulted before
// LANG, so one left over from the machine running the test would win over the value given here.
void setPreferred(const QString& lang) {
    for (const char* v : localeVars)
        qunsetenv(v);
    // An empty name leaves all four variables unset, which is not the same as LANG being set to an
    // empty string.
    if (!lang.isEmpty())
        qputenv("LANG", lang.toUtf8());
}

// The file is closed when f goes out of scope, so the bytes are on disk once this returns. A
// failed open marks the running test as failed but leaves only this function; the caller goes on
// with its next step.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
}  // namespace

// Holds the settings store and the resource folder for the whole run. The rows share both, so
// whatever a test changes in them must be undone by init or by the test itself.
class TestL10n : public QObject {
    Q_OBJECT

    TestSettings settings;

    // A null code removes the entry, which means "follow the system"; an empty but non-null string
    // would be stored as a value. Callers therefore pass QString() to clear it.
    void setLanguage(const QString& code) {
        if (code.isNull())
            settings.remove(QStringLiteral("language"));
        else
            settings.set(QStringLiteral("language"), code);
    }


    // Lives as long as the test object, since SHUOJIAN_RESOURCE_DIR points into it from
    // initTestCase on. The folder is deleted with the object.
    QTemporaryDir resources;

private slots:
    // Runs once, before the first init. The tables written here are meant to stay as they are; a
    // test that adds a file takes it away again.
    void initTestCase() {
        // A resource folder of our own, so the tests see exactly the tables they write.
        QVERIFY(resources.isValid());
        QVERIFY(QDir().mkpath(resources.path() + QStringLiteral("/l10n")));
        qputenv("SHUOJIAN_RESOURCE_DIR", resources.path().toUtf8());
        const QString dir = resources.path() + QStringLiteral("/l10n/");
        // Four entries, the table size that lookup_data expects for "en". One translation is empty
        // and one is an object of plural forms, to show that both are valid values.
        writeFile(dir + "en.json",
                  R"({"你好":"Hello","空白":"","共%@個，%@秒":"%@ items in %@ s","共 %@ 個":{"one":"%@ item","other":"%@ items"}})");
        writeFile(dir + "de.json", R"({"你好":"Hallo","數量":3})");  // a number among strings
        writeFile(dir + "fr.json", R"({"你好":"Bonjour",)");         // broken JSON
        writeFile(dir + "ja.json", R"(["你好","こんにちは"])");       // not an object
        // A well-formed table for the source language. Its text would show up in a lookup if the
        // file were read, while the "zh" rows expect the key itself and a table of size 0.
        writeFile(dir + "zh.json", R"({"你好":"must never be read"})");
        writeFile(dir + "zh-Hans.json", R"({"你好":"你好（简）"})");
        // Maps source text to source text, not to a translation: the right-hand side is the key
        // that is then looked up in the language's table.
        writeFile(dir + "linux-overrides.json", R"({"只存在這台 Mac":"只存在這台電腦","按 ⌘V 貼上":"按 Ctrl+V 貼上"})");
        // Holds both the original key and its replacement, with different translations, so the
        // result tells which of the two was looked up. It is also the one table here with a "many"
        // form.
        writeFile(dir + "es.json", R"({"只存在這台電腦":"Solo en este equipo","只存在這台 Mac":"Solo en este Mac",)"
                                   R"("共 %@ 個":{"one":"%@ elemento","many":"%@ de elementos","other":"%@ elementos"}})");
        // Has no "many" form although Portuguese has that category, so a count of a million must
        // fall back to "other".
        writeFile(dir + "pt.json", R"({"共 %@ 個":{"one":"%@ item","other":"%@ itens"}})");
        writeFile(dir + "th.json", R"({"共 %@ 個":"%@ รายการ"})");                         // one form for every count
        writeFile(dir + "vi.json", R"({"你好":"Xin chào","共 %@ 個":{"one":"%@ mục"}})");  // no "other"
        writeFile(dir + "id.json", R"({"你好":"Halo","共 %@ 個":{"one":"%@","dual":"%@","other":"%@"}})");  // no category
    }

    // Runs before each row, not just before each test function. A row that needs another system
    // language calls setPreferred again after this.
    void init() {
        setPreferred(QStringLiteral("zh_TW.UTF-8"));
        setLanguage(QString());
        settings.remove(QStringLiteral("script"));
        // Without this, a table or a remembered miss from the row before could answer for this
        // one, and the tests that count reported problems would depend on the order of the run.
        L10n::clearCache();
    }

    void cleanupTestCase() {
        setLanguage(QString());
        settings.remove(QStringLiteral("script"));
    }

    // Compares the codes as an ordered list, so adding, dropping or moving a language fails here.
    // The first and last names check that the native names go with their codes.
    void languageTable() {
        QStringList codes;
        for (const L10n::Language& l : L10n::languages())
            codes << l.code;
        QCOMPARE(codes, QStringList({"zh", "zh-Hans", "en", "ja", "ko", "th", "vi", "es", "pt", "fr", "de", "id", "ms"}));
        QCOMPARE(L10n::languages().first().nativeName, QStringLiteral("繁體中文"));
        QCOMPARE(L10n::languages().last().nativeName, QStringLiteral("Bahasa Melayu"));
    }

    // For Chinese the script decides before the region: zh-Hans-TW gives "zh-Hans" although TW
    // alone gives "zh". Without a script the regions CN, SG and MY give "zh-Hans". What follows a
    // dot or an @ is dropped, and a language that is not offered gives "en".
    void languageForTag_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh-Hant-HK") << "zh-Hant-HK" << "zh";
        QTest::newRow("zh-Hans-TW") << "zh-Hans-TW" << "zh-Hans";
        QTest::newRow("zh-SG") << "zh-SG" << "zh-Hans";
        QTest::newRow("zh-CN") << "zh-CN" << "zh-Hans";
        QTest::newRow("zh-MY") << "zh-MY" << "zh-Hans";
        QTest::newRow("zh-TW") << "zh-TW" << "zh";
        QTest::newRow("zh-HK") << "zh-HK" << "zh";
        QTest::newRow("zh alone") << "zh" << "zh";
        QTest::newRow("zh-Hant") << "zh-Hant" << "zh";
        // Latn is a script other than Hans, so the region CN is no longer asked and the result is
        // plain "zh".
        QTest::newRow("zh-Latn-CN: a script decides") << "zh-Latn-CN" << "zh";
        QTest::newRow("zh_TW.UTF-8") << "zh_TW.UTF-8" << "zh";
        QTest::newRow("zh_CN.GB2312") << "zh_CN.GB2312" << "zh-Hans";
        QTest::newRow("zh_SG.UTF-8") << "zh_SG.UTF-8" << "zh-Hans";
        QTest::newRow("pt-PT") << "pt-PT" << "pt";
        QTest::newRow("pt_BR") << "pt_BR" << "pt";
        QTest::newRow("nb-NO") << "nb-NO" << "en";
        // "in" is the former ISO 639 code for Indonesian, which some systems still report; it has
        // to map to "id" and not fall through to "en".
        QTest::newRow("in-ID") << "in-ID" << "id";
        QTest::newRow("id_ID.UTF-8") << "id_ID.UTF-8" << "id";
        QTest::newRow("ms_MY") << "ms_MY" << "ms";
        QTest::newRow("de_DE@euro") << "de_DE@euro" << "de";
        QTest::newRow("upper-case language") << "JA-jp" << "ja";
        QTest::newRow("en_US.UTF-8") << "en_US.UTF-8" << "en";
        QTest::newRow("empty") << "" << "en";
        QTest::newRow("C") << "C" << "en";
        QTest::newRow("C.UTF-8") << "C.UTF-8" << "en";
        QTest::newRow("POSIX") << "POSIX" << "en";
        QTest::newRow("garbage") << "-_-" << "en";
    }
    void languageForTag() {
        QFETCH(QString, tag);
        QFETCH(QString, expected);
        QCOMPARE(L10n::languageForTag(tag), expected);
    }

    // The variables are asked from left to right and the first one set decides. LANGUAGE differs
    // from the others in being a colon-separated list of choices.
    void systemLanguageFromEnvironment_data() {
        QTest::addColumn<QStringList>("env");  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG; empty = unset
        QTest::addColumn<QString>("expected");
        QTest::newRow("LANGUAGE list first") << QStringList({"zh_CN:en", "", "", "de_DE.UTF-8"}) << "zh-Hans";
        // In the LANGUAGE list C is passed over and the next entry is taken. In LC_ALL, a few rows
        // down, C is an answer of its own and gives "en" even though LANG names French.
        QTest::newRow("LANGUAGE skips C") << QStringList({"C:fr_FR", "", "", "de_DE.UTF-8"}) << "fr";
        QTest::newRow("LC_ALL before LANG") << QStringList({"", "ko_KR.UTF-8", "fr_FR", "de_DE"}) << "ko";
        QTest::newRow("LC_MESSAGES before LANG") << QStringList({"", "", "ja_JP.UTF-8", "de_DE"}) << "ja";
        QTest::newRow("LANG alone") << QStringList({"", "", "", "vi_VN.UTF-8"}) << "vi";
        QTest::newRow("LC_ALL=C decides") << QStringList({"", "C", "", "fr_FR.UTF-8"}) << "en";
        QTest::newRow("nothing set") << QStringList({"", "", "", ""}) << "en";
        QTest::newRow("in_ID") << QStringList({"", "", "", "in_ID"}) << "id";
    }
    void systemLanguageFromEnvironment() {
        QFETCH(QStringList, env);
        QFETCH(QString, expected);
        // Each of the four is either set or unset, so the zh_TW value that init put into LANG
        // cannot leak into a row.
        for (int i = 0; i < 4; ++i) {
            if (env[i].isEmpty())
                qunsetenv(localeVars[i]);
            else
                qputenv(localeVars[i], env[i].toUtf8());
        }
        QCOMPARE(L10n::systemLanguage(), expected);
        QCOMPARE(L10n::currentLanguage(), expected);  // no setting: follow the system
    }

    // Only an exact code from the language table counts as a choice. Other values behave as if
    // nothing were stored and the system language is used.
    void currentLanguageSetting_data() {
        QTest::addColumn<QVariant>("stored");  // invalid: absent
        QTest::addColumn<QString>("expected");
        // The system language in these rows is "ko".
        QTest::newRow("absent") << QVariant() << "ko";
        QTest::newRow("system") << QVariant(QStringLiteral("system")) << "ko";
        QTest::newRow("ja") << QVariant(QStringLiteral("ja")) << "ja";
        QTest::newRow("zh-Hans") << QVariant(QStringLiteral("zh-Hans")) << "zh-Hans";
        QTest::newRow("zh") << QVariant(QStringLiteral("zh")) << "zh";
        QTest::newRow("unsupported") << QVariant(QStringLiteral("nb")) << "ko";
        // Stored codes are compared with their case, unlike system tags, where JA-jp is accepted
        // as "ja".
        QTest::newRow("wrong case") << QVariant(QStringLiteral("JA")) << "ko";
        QTest::newRow("not a string") << QVariant(true) << "ko";
    }
    // The lookup reads the store it was given, and nothing without one.
    void readsTheInstalledStore() {
        setPreferred(QStringLiteral("ko_KR.UTF-8"));
        setLanguage(QStringLiteral("ja"));
        // Has no effect while the language is "ja". It is stored now so that the last check can
        // show it was still in this store after the switches in between.
        settings.set(QStringLiteral("script"), QStringLiteral("hans"));
        QCOMPARE(L10n::currentLanguage(), QStringLiteral("ja"));
        Defaults other(TestSupport::sandboxRoot() + QStringLiteral("/other-settings.json"));
        other.set(QStringLiteral("language"), QStringLiteral("zh"));
        // The lookup now reads `other`, a local object, so another store must be installed before
        // this function ends.
        L10n::useSettings(&other);
        QCOMPARE(L10n::currentLanguage(), QStringLiteral("zh"));
        // `other` has no script entry, so "zh" gives its default "hant". The answer "hans" would
        // mean that the first store was still being read.
        QCOMPARE(L10n::script(), QStringLiteral("hant"));
        // With no store there is no stored language, so the answer comes from LANG, set to Korean
        // above, and the script follows from that language.
        L10n::useSettings(nullptr);
        QCOMPARE(L10n::currentLanguage(), QStringLiteral("ko"));
        QCOMPARE(L10n::script(), QStringLiteral("ko"));
        // Puts the shared store back for the tests that follow, before `other` is destroyed.
        L10n::useSettings(&settings);
        setLanguage(QStringLiteral("zh"));
        QCOMPARE(L10n::script(), QStringLiteral("hans"));
    }

    void currentLanguageSetting() {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        setPreferred(QStringLiteral("ko_KR.UTF-8"));
        // An invalid variant stands for an absent entry; init has already removed the setting, so
        // there is nothing to do for it.
        if (stored.isValid())
            QVERIFY(settings.set(QStringLiteral("language"), stored));
        QCOMPARE(L10n::currentLanguage(), expected);
    }

    // The table size tells apart two cases that give the same text: a key missing from a good
    // table (size 4 for "en") and a table that is missing or was rejected as a whole (size 0). In
    // both the key itself is shown.
    void lookup_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("tableSize");
        QTest::newRow("en: found") << "en" << "你好" << "Hello" << 4;
        // An empty translation is a found one. Falling back to the key for empty strings would
        // break this row.
        QTest::newRow("en: empty translation kept") << "en" << "空白" << "" << 4;
        QTest::newRow("en: missing key") << "en" << "再見" << "再見" << 4;
        QTest::newRow("en: a counted text without its count") << "en" << "共 %@ 個" << "%@ items" << 4;
        QTest::newRow("zh-Hans: found") << "zh-Hans" << "你好" << "你好（简）" << 1;
        QTest::newRow("zh: keys themselves") << "zh" << "你好" << "你好" << 0;
        // The entry for the key asked is fine; a number under another key is enough to reject the
        // file. Nothing is taken from a table that is partly wrong.
        QTest::newRow("de: a number spoils the whole table") << "de" << "你好" << "你好" << 0;
        QTest::newRow("fr: broken JSON") << "fr" << "你好" << "你好" << 0;
        QTest::newRow("ja: not an object") << "ja" << "你好" << "你好" << 0;
        QTest::newRow("vi: forms without other") << "vi" << "你好" << "你好" << 0;
        QTest::newRow("id: a form of no category") << "id" << "你好" << "你好" << 0;
        QTest::newRow("ko: no table") << "ko" << "你好" << "你好" << 0;
    }
    void lookup() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(int, tableSize);
        setLanguage(language);
        QCOMPARE(L10n::text(key), expected);
        QCOMPARE(L10n::table().size(), tableSize);
    }

    // A language without a table is remembered as such, so the lookup does not go to the disk for
    // each text. The file is written only after the first miss, which makes the cached answer
    // visible.
    void tableFollowsLanguageChangesAndCachesMisses() {
        const QString ms = resources.path() + QStringLiteral("/l10n/ms.json");
        setLanguage(QStringLiteral("ms"));
        QCOMPARE(L10n::text(QStringLiteral("你好")), QStringLiteral("你好"));
        // A table that appears later is not looked for again while the language stays...
        writeFile(ms, R"({"你好":"Helo"})");
        QCOMPARE(L10n::text(QStringLiteral("你好")), QStringLiteral("你好"));
        // ...but is read once the language has changed and come back.
        setLanguage(QStringLiteral("en"));
        QCOMPARE(L10n::text(QStringLiteral("你好")), QStringLiteral("Hello"));
        setLanguage(QStringLiteral("ms"));
        QCOMPARE(L10n::text(QStringLiteral("你好")), QStringLiteral("Helo"));
        // initTestCase writes no table for "ms"; removing this one keeps the folder the same for
        // later tests.
        QFile::remove(ms);
    }

    // The Linux wording replaces the source text first, for "zh" too, and the language's table then
    // translates the replacement; a table without it shows the replacement itself.
    void linuxWording_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh") << "zh" << "只存在這台 Mac" << "只存在這台電腦";
        // The es table could also translate the original key, as "Solo en este Mac". Getting the
        // other text shows that the replacement comes before the translation.
        QTest::newRow("es translates the replacement") << "es" << "只存在這台 Mac" << "Solo en este equipo";
        QTest::newRow("zh-Hans without it") << "zh-Hans" << "按 ⌘V 貼上" << "按 Ctrl+V 貼上";
        // The overrides do not depend on the language's table: with de.json rejected the text is
        // still the Linux wording, not the original key.
        QTest::newRow("damaged de table") << "de" << "只存在這台 Mac" << "只存在這台電腦";
        QTest::newRow("key without override") << "en" << "你好" << "Hello";
    }
    void linuxWording() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        setLanguage(language);
        QCOMPARE(L10n::text(key), expected);
        // Holds in each row, whatever its language, because the replacement step comes before a
        // table is consulted.
        QCOMPARE(L10n::effectiveKey(QStringLiteral("按 ⌘V 貼上")), QStringLiteral("按 Ctrl+V 貼上"));
    }

    // Each damaged file is reported once however often its language comes back; a missing one is
    // no problem. A damaged override file leaves the source texts in place.
    void damagedTablesReportedOnce() {
        // The second round comes back to each damaged file after other languages have been in use,
        // which is where a second report would appear. The lookup in the loop is what makes the
        // table load; setting the language alone only stores a value.
        for (int round = 0; round < 2; ++round) {
            for (const char* code : {"de", "fr", "ja", "ko", "en", "vi", "id"}) {
                setLanguage(QString::fromLatin1(code));
                QVERIFY(!L10n::text(QStringLiteral("你好")).isEmpty());
            }
        }
        const QStringList problems = L10n::problems();
        // Counts the messages that begin with the file name and a colon, so a file name mentioned
        // inside another file's message is not counted.
        for (const char* file : {"de.json", "fr.json", "ja.json", "vi.json", "id.json"})
            QCOMPARE(problems.filter(QRegularExpression(QStringLiteral("^") + QString::fromLatin1(file) + QStringLiteral(": "))).size(), 1);
        // The report has to say what is wrong, not just where: the missing form for vi, the
        // unknown category for id, and further down the offending key for de.
        QVERIFY2(problems.filter(QStringLiteral("vi.json")).first().contains(QStringLiteral("\"other\"")), qPrintable(problems.join(u'\n')));
        QVERIFY2(problems.filter(QStringLiteral("id.json")).first().contains(QStringLiteral("dual")), qPrintable(problems.join(u'\n')));
        QVERIFY(problems.filter(QStringLiteral("ko.json")).isEmpty());
        QVERIFY(problems.filter(QStringLiteral("en.json")).isEmpty());
        QVERIFY2(problems.filter(QStringLiteral("de.json")).first().contains(QStringLiteral("數量")), qPrintable(problems.join(u'\n')));

        QTemporaryDir other;
        QVERIFY(QDir().mkpath(other.path() + QStringLiteral("/l10n")));
        // An array where a string belongs. The folder holds no other file, so what is checked here
        // comes from the overrides alone.
        writeFile(other.path() + QStringLiteral("/l10n/linux-overrides.json"), R"({"只存在這台 Mac":["x"]})");
        qputenv("SHUOJIAN_RESOURCE_DIR", other.path().toUtf8());
        // The folder is part of what is cached, so changing the variable must go together with
        // clearing the cache, here and when switching back below.
        L10n::clearCache();
        setLanguage(QStringLiteral("zh"));
        QCOMPARE(L10n::text(QStringLiteral("只存在這台 Mac")), QStringLiteral("只存在這台 Mac"));
        QVERIFY(L10n::overrides().isEmpty());
        QCOMPARE(L10n::problems().filter(QStringLiteral("linux-overrides.json")).size(), 1);
        // Points back to the shared folder before `other` is deleted at the end of the function;
        // later tests read their tables from there.
        qputenv("SHUOJIAN_RESOURCE_DIR", resources.path().toUtf8());
        L10n::clearCache();
    }

    // The arguments fill the placeholders from left to right. In "zh" no table is used and the key
    // itself is the template, filled in the same way.
    void translatedTextIsFilled() {
        setLanguage(QStringLiteral("en"));
        QCOMPARE(L10n::text(QStringLiteral("共%@個，%@秒"), 3, 1.5), QStringLiteral("3 items in 1.5 s"));
        setLanguage(QStringLiteral("zh"));
        QCOMPARE(L10n::text(QStringLiteral("共%@個，%@秒"), 3, 1.5), QStringLiteral("共3個，1.5秒"));
    }

    // A counted text takes the form of its count's plural category in the current language (by
    // ICU's rules for it), filled with the count or with the figure given; a language with one
    // string for it, the source language and a language without the entry read the same for
    // every count.
    void countedLookup_data() {
        // A count goes through two steps: the language's rules give a category, then the table
        // gives the form for it, or "other" if it lacks that form. In es 1000000 is "many", but
        // 1000001 is "other" since it is no whole multiple of a million.
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en 1") << "en" << qint64(1) << "1 item";
        QTest::newRow("en 0") << "en" << qint64(0) << "0 items";
        QTest::newRow("en 2") << "en" << qint64(2) << "2 items";
        QTest::newRow("es 1") << "es" << qint64(1) << "1 elemento";
        QTest::newRow("es 0") << "es" << qint64(0) << "0 elementos";
        QTest::newRow("es a million: many") << "es" << qint64(1000000) << "1000000 de elementos";
        QTest::newRow("es a million and one") << "es" << qint64(1000001) << "1000001 elementos";
        QTest::newRow("pt 0 is one") << "pt" << qint64(0) << "0 item";
        QTest::newRow("pt a million: no many form, other") << "pt" << qint64(1000000) << "1000000 itens";
        QTest::newRow("th one string") << "th" << qint64(1) << "1 รายการ";
        QTest::newRow("th one string, 5") << "th" << qint64(5) << "5 รายการ";
        QTest::newRow("zh the key") << "zh" << qint64(1) << "共 1 個";
        QTest::newRow("ko no table") << "ko" << qint64(1) << "共 1 個";
        QTest::newRow("vi damaged table") << "vi" << qint64(1) << "共 1 個";
    }
    // Runs each row through both entry points, which must agree on the form as well as on how the
    // count is written.
    void countedLookup() {
        QFETCH(QString, language);
        QFETCH(qint64, n);
        QFETCH(QString, expected);
        setLanguage(language);
        QCOMPARE(L10n::plural(QStringLiteral("共 %@ 個"), n), expected);
        // The same through the views' lookup, where counts arrive as numbers.
        TextLookup views;
        // The count arrives as a double but must read "1" and not "1.0", unlike a double passed as
        // a plain argument to L10n::text.
        QCOMPARE(views.plural(QStringLiteral("共 %@ 個"), double(n)), expected);
    }

    // The count only picks the form and the figure is only shown: 1234 picks "other" and prints
    // "1,234". With a count of 1 the form stays "one" even when the figure reads "1.0".
    void countedLookupFillsTheFigureGiven() {
        setLanguage(QStringLiteral("en"));
        QCOMPARE(L10n::plural(QStringLiteral("共 %@ 個"), 1234, QStringLiteral("1,234")), QStringLiteral("1,234 items"));
        QCOMPARE(L10n::plural(QStringLiteral("共 %@ 個"), 1, QStringLiteral("one")), QStringLiteral("one item"));
        TextLookup views;
        QCOMPARE(views.plural(QStringLiteral("共 %@ 個"), 1, {QStringLiteral("1.0")}), QStringLiteral("1.0 item"));
        QCOMPARE(views.plural(QStringLiteral("共 %@ 個"), 1.5), QStringLiteral("1.5 items"));  // "one" is 1 with no fraction
        QCOMPARE(views.text(QStringLiteral("共 %@ 個"), {1}), QStringLiteral("1 items"));     // no count given: "other"
    }

    // The plural rules of each interface language are its CLDR rules, for the locale its numbers are
    // written in (Brazilian Portuguese, not European: 0 is "one").
    void pluralCategories_data() {
        // The category names are compared as a list in alphabetical order, so "many" comes before
        // "one". The two number lists hold samples and not the full range of a category.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("categories");
        QTest::addColumn<QList<double>>("ones");    // numbers in "one"
        QTest::addColumn<QList<double>>("others");  // numbers in "other"
        QTest::newRow("zh") << "zh" << QStringList{"other"} << QList<double>{} << QList<double>{0, 1, 2};
        QTest::newRow("zh-Hans") << "zh-Hans" << QStringList{"other"} << QList<double>{} << QList<double>{1};
        QTest::newRow("ja") << "ja" << QStringList{"other"} << QList<double>{} << QList<double>{1};
        QTest::newRow("ko") << "ko" << QStringList{"other"} << QList<double>{} << QList<double>{1};
        QTest::newRow("th") << "th" << QStringList{"other"} << QList<double>{} << QList<double>{1};
        QTest::newRow("vi") << "vi" << QStringList{"other"} << QList<double>{} << QList<double>{1};
        QTest::newRow("id") << "id" << QStringList{"other"} << QList<double>{} << QList<double>{1};
        QTest::newRow("ms") << "ms" << QStringList{"other"} << QList<double>{} << QList<double>{1};
        QTest::newRow("en") << "en" << QStringList{"one", "other"} << QList<double>{1} << QList<double>{0, 2, 1.5};
        QTest::newRow("de") << "de" << QStringList{"one", "other"} << QList<double>{1} << QList<double>{0, 2};
        QTest::newRow("es") << "es" << QStringList{"many", "one", "other"} << QList<double>{1} << QList<double>{0, 2};
        // French takes the whole part of the number, so 1.5 is "one" here, while it is "other" in
        // English.
        QTest::newRow("fr") << "fr" << QStringList{"many", "one", "other"} << QList<double>{0, 1, 1.5} << QList<double>{2};
        QTest::newRow("pt") << "pt" << QStringList{"many", "one", "other"} << QList<double>{0, 1} << QList<double>{2};
    }
    void pluralCategories() {
        QFETCH(QString, language);
        QFETCH(QStringList, categories);
        QFETCH(QList<double>, ones);
        QFETCH(QList<double>, others);
        QCOMPARE(L10n::pluralCategories(language), categories);
        // pluralCategories is given its language, but pluralCategory works in the current one, so
        // the setting must be changed before the samples are checked.
        setLanguage(language);
        for (double n : ones)
            QCOMPARE(L10n::pluralCategory(n), QStringLiteral("one"));
        for (double n : others)
            QCOMPARE(L10n::pluralCategory(n), QStringLiteral("other"));
        if (categories.contains(QStringLiteral("many")))
            QCOMPARE(L10n::pluralCategory(1e6), QStringLiteral("many"));
    }

    // The texts are built while the rows are made, which Qt Test does before init runs for the
    // first row, so the language may still be that of the test before. This does no harm because
    // none of these keys is in a table.
    void placeholders_data() {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two placeholders, one argument") << L10n::text("a %@ b %@", 1) << "a 1 b %@";
        QTest::newRow("three arguments, two placeholders") << L10n::text("%@-%@", "x", "y", "z") << "x-y";
        QTest::newRow("no arguments") << L10n::text("keep %@") << "keep %@";
        QTest::newRow("no placeholder") << L10n::text("plain", 5) << "plain";
        // An inserted argument is not searched again. If it were, the 2 would land in the first
        // pair of brackets instead of the second.
        QTest::newRow("argument holding %@") << L10n::text("[%@] [%@]", "%@", 2) << "[%@] [2]";
        // The first percent sign is ordinary text and the second begins the placeholder, so
        // "100%%@" with 5 gives "100%5".
        QTest::newRow("%%@ is no escape") << L10n::text("100%%@", 5) << "100%5";
        QTest::newRow("other sequences stay") << L10n::text("%d %.1f %s %@", 7) << "%d %.1f %s 7";
        QTest::newRow("adjacent") << L10n::text("%@%@", "a", "b") << "ab";
        QTest::newRow("empty argument") << L10n::text("<%@>", "") << "<>";
        QTest::newRow("lone percent") << L10n::text("%@%", 50) << "50%";
    }
    void placeholders() {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    // As in placeholders_data, the row itself makes the call, with "%@" as the whole template, so
    // the result is just the argument's written form. Doubles keep a ".0" when whole and otherwise
    // use the fewest digits that still give the same value.
    void argumentForms_data() {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        QTest::newRow("int") << L10n::text("%@", 42) << "42";
        QTest::newRow("negative int") << L10n::text("%@", -7) << "-7";
        QTest::newRow("qint64") << L10n::text("%@", qint64(-9000000000)) << "-9000000000";
        QTest::newRow("long") << L10n::text("%@", 1234567890123L) << "1234567890123";
        // Above the largest 32-bit int, 2147483647. Passed on as a signed int it would come out as
        // -294967296.
        QTest::newRow("unsigned") << L10n::text("%@", 4000000000u) << "4000000000";
        QTest::newRow("double 1.0") << L10n::text("%@", 1.0) << "1.0";
        QTest::newRow("double 0.1") << L10n::text("%@", 0.1) << "0.1";
        QTest::newRow("double 1e20") << L10n::text("%@", 1e20) << "1e+20";
        QTest::newRow("double 2.5") << L10n::text("%@", 2.5) << "2.5";
        QTest::newRow("double -3.0") << L10n::text("%@", -3.0) << "-3.0";
        QTest::newRow("double 0.0") << L10n::text("%@", 0.0) << "0.0";
        QTest::newRow("double 123456.0") << L10n::text("%@", 123456.0) << "123456.0";
        QTest::newRow("double 1/3") << L10n::text("%@", 1.0 / 3.0) << "0.3333333333333333";
        QTest::newRow("double 0.0001") << L10n::text("%@", 0.0001) << "0.0001";
        QTest::newRow("double 1e-5") << L10n::text("%@", 1e-5) << "1e-05";
        // Still written out in full, while 1e20 above switches to an exponent; the change lies
        // somewhere between the two.
        QTest::newRow("double 1e16") << L10n::text("%@", 1e16) << "10000000000000000.0";
        QTest::newRow("double 1.5e300") << L10n::text("%@", 1.5e300) << "1.5e+300";
        QTest::newRow("double 12.345") << L10n::text("%@", 12.345) << "12.345";
        // The shortest digits are found for the float itself. Widened to double first, it would
        // read 0.10000000149011612.
        QTest::newRow("float 0.1") << L10n::text("%@", 0.1f) << "0.1";
        QTest::newRow("float 3.0") << L10n::text("%@", 3.0f) << "3.0";
        QTest::newRow("QString") << L10n::text("%@", QStringLiteral("麥克風")) << "麥克風";
        QTest::newRow("const char*") << L10n::text("%@", "文字") << "文字";
        QTest::newRow("QLatin1String") << L10n::text("%@", QLatin1String("latin")) << "latin";
    }
    void argumentForms() {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }

    // The script setting counts for "zh" only, and there it changes the speech locale and the
    // script but not the number format: "zh" with hans speaks zh-CN and still formats as zh_TW. A
    // bare format name such as "ja" comes back from QLocale with its default territory, as
    // "ja_JP".
    void locales_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("scriptSetting");  // null: absent
        QTest::addColumn<QString>("speech");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("formatQLocale");
        QTest::addColumn<QString>("script");
        QTest::newRow("zh") << "zh" << QString() << "zh-TW" << "zh_TW" << "zh_TW" << "hant";
        QTest::newRow("zh, hans") << "zh" << "hans" << "zh-CN" << "zh_TW" << "zh_TW" << "hans";
        QTest::newRow("zh, hant") << "zh" << "hant" << "zh-TW" << "zh_TW" << "zh_TW" << "hant";
        QTest::newRow("zh-Hans") << "zh-Hans" << QString() << "zh-CN" << "zh_CN" << "zh_CN" << "hans";
        QTest::newRow("zh-Hans ignores the setting") << "zh-Hans" << "hant" << "zh-CN" << "zh_CN" << "zh_CN" << "hans";
        QTest::newRow("en") << "en" << QString() << "en-US" << "en_US" << "en_US" << "en";
        QTest::newRow("pt") << "pt" << QString() << "pt-BR" << "pt_BR" << "pt_BR" << "pt";
        QTest::newRow("ja") << "ja" << QString() << "ja-JP" << "ja" << "ja_JP" << "ja";
        QTest::newRow("ko") << "ko" << QString() << "ko-KR" << "ko" << "ko_KR" << "ko";
        QTest::newRow("th") << "th" << QString() << "th-TH" << "th" << "th_TH" << "th";
        QTest::newRow("vi") << "vi" << QString() << "vi-VN" << "vi" << "vi_VN" << "vi";
        QTest::newRow("es") << "es" << QString() << "es-ES" << "es" << "es_ES" << "es";
        QTest::newRow("fr") << "fr" << QString() << "fr-FR" << "fr" << "fr_FR" << "fr";
        QTest::newRow("de, script setting ignored") << "de" << "hans" << "de-DE" << "de" << "de_DE" << "de";
        QTest::newRow("id") << "id" << QString() << "id-ID" << "id" << "id_ID" << "id";
        QTest::newRow("ms") << "ms" << QString() << "ms-MY" << "ms" << "ms_MY" << "ms";
    }
    void locales() {
        QFETCH(QString, language);
        QFETCH(QString, scriptSetting);
        QFETCH(QString, speech);
        QFETCH(QString, format);
        QFETCH(QString, formatQLocale);
        QFETCH(QString, script);
        setLanguage(language);
        if (!scriptSetting.isNull())
            settings.set(QStringLiteral("script"), scriptSetting);
        QCOMPARE(L10n::speechLocale(), speech);
        QCOMPARE(L10n::formatLocaleName(), format);
        QCOMPARE(L10n::formatLocale().name(), formatQLocale);
        QCOMPARE(L10n::script(), script);
    }

    // Four threads look texts up while this one switches the language 200 times. A reader may see
    // either language but nothing in between: the bare key as an answer would mean that it met a
    // table not yet loaded.
    void lookupsRaceWithLanguageChanges() {
        setLanguage(QStringLiteral("en"));
        std::atomic<bool> stop {false};
        // The readers count their failures instead of checking in place, since a failed QCOMPARE
        // would only return from the lambda and the test would go on.
        std::atomic<int> wrong {0};
        std::vector<std::thread> readers;
        for (int r = 0; r < 4; ++r) {
            readers.emplace_back([&] {
                while (!stop) {
                    const QString t = L10n::text(QStringLiteral("你好"));
                    if (t != QStringLiteral("Hello") && t != QStringLiteral("你好（简）"))
                        ++wrong;
                    // The zh-Hans table has no such entry, so here the filled key is a right
                    // answer, beside the English singular.
                    const QString c = L10n::plural(QStringLiteral("共 %@ 個"), 1);
                    if (c != QStringLiteral("1 item") && c != QStringLiteral("共 1 個"))
                        ++wrong;
                }
            });
        }
        // Odd steps choose "en", so the last one, 199, leaves the language as it was at the start.
        for (int i = 0; i < 200; ++i)
            setLanguage(i % 2 ? QStringLiteral("en") : QStringLiteral("zh-Hans"));
        // Must come before the joins, because the readers loop until they see it. The result is
        // checked after the joins, as a failed check returns at once and destroying a thread that
        // is still joinable ends the program.
        stop = true;
        for (auto& t : readers)
            t.join();
        QCOMPARE(wrong.load(), 0);
    }
};

SHUOJIAN_TEST_MAIN(TestL10n)
#include "test_l10n.moc"
