// Output languages: ticked list, choice and stepping, labels, service switch, script, migration;
// the translation members of a reply and the last-reply holder.
#include "common/L10n.h"
#include "cloud/Tr.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>

#include <thread>

namespace {
// `init()` runs this before each test and each data row, so a key written by one row can't leak
// into the next. The L10n cache is cleared as well, because a removed "language" key would
// otherwise leave a cached value behind.
void reset(Defaults& settings) {
    for (const char* k : {"tr.checked", "tr.cur", "tr.ver124", "script", "language"})
        settings.remove(QLatin1String(k));
    L10n::clearCache();
}
// Keeps empty pieces, so ",en,ja" gives three entries, the first being the empty code that stands
// for the original text. `L("")` would give one empty entry; an empty list is written
// `QStringList()`.
QStringList L(const char* csv) { return QString::fromUtf8(csv).split(QLatin1Char(','), Qt::KeepEmptyParts); }
// Drops empty pieces, for lists that carry the original as "orig" or not at all.
QStringList Lne(const char* csv) { return QString::fromUtf8(csv).split(QLatin1Char(','), Qt::SkipEmptyParts); }
// Makes an absent value comparable in a data column and keeps it apart from an empty string, which
// here is a valid result meaning the original text.
QString opt(const std::optional<QString>& v) { return v ? *v : QStringLiteral("<none>"); }
}  // namespace

// Each test slot with a `_data` partner runs once per row. The rows share the one settings object,
// so a test writes the keys it needs itself and relies on `init()` for the rest being absent.
class TrTest : public QObject {
    Q_OBJECT

    TestSettings settings;
    Defaults& D() { return settings; }

private slots:
    void init() { reset(D()); }

    // One stored string goes through three views: `checked` filters and orders it, `cycleList`
    // turns "orig" into the empty code, and `checkedOrDefault` also puts the original in front
    // when it isn't ticked.
    void tickedListsFromTheSetting_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QStringList>("cycle");
        QTest::addColumn<QStringList>("menu");
        // "xx" is unknown and the second "ja" is a duplicate, so both go. The result follows a
        // fixed order with the original first, not the stored order.
        QTest::newRow("duplicates and unknowns") << "ja,orig,xx,en,ja" << Lne("orig,en,ja") << L(",en,ja") << L(",en,ja");
        // The piece " ja" with its leading space matches no known code and is dropped like "xx",
        // leaving "en".
        QTest::newRow("spaces are not trimmed") << "en, ja" << Lne("en") << Lne("en") << L(",en");
        QTest::newRow("empty pieces") << ",,de,,zh-Hans," << Lne("zh-Hans,de") << Lne("zh-Hans,de") << L(",zh-Hans,de");
        // With nothing ticked the cycle is empty, yet the menu list still holds the original.
        QTest::newRow("nothing") << "" << QStringList() << QStringList() << QStringList{QString()};
    }
    void tickedListsFromTheSetting() {
        QFETCH(QString, stored);
        QFETCH(QStringList, ticked);
        QFETCH(QStringList, cycle);
        QFETCH(QStringList, menu);
        D().set(QStringLiteral("tr.checked"), stored);
        QCOMPARE(Tr::checked(D()), ticked);
        QCOMPARE(Tr::cycleList(Tr::checked(D())), cycle);
        QCOMPARE(Tr::checkedOrDefault(Tr::checked(D())), menu);
    }

    // An empty code has two readings: the original when "orig" is ticked, and the first ticked
    // language when it isn't. In the second case the original needs the explicit code "orig".
    void choiceAndStepping_data() {
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("storedForm");  // currentOrOriginal of the current choice
        QTest::newRow("no original: empty reads first") << Lne("en,ja") << "" << "en" << "ja" << "en";
        // The current choice comes out as the empty code, but is stored as "orig": an empty string
        // would be read back as "en", as the row above shows. Stepping on from the original enters
        // the list at its first language.
        QTest::newRow("no original: orig is original") << Lne("en,ja") << "orig" << "" << "en" << "orig";
        QTest::newRow("no original: last wraps") << Lne("en,ja") << "ja" << "ja" << "en" << "ja";
        // "fr" isn't ticked, so the choice falls back to the first ticked language, and the step
        // goes on from there: "en", then "ja".
        QTest::newRow("no original: unticked code") << Lne("en,ja") << "fr" << "en" << "ja" << "en";
        QTest::newRow("with original: original") << Lne("orig,en") << "" << "" << "en" << "";
        QTest::newRow("with original: en") << Lne("orig,en") << "en" << "en" << "" << "en";
        QTest::newRow("with original: orig") << Lne("orig,en") << "orig" << "" << "en" << "";
        QTest::newRow("single language") << Lne("de") << "de" << "de" << "<none>" << "de";
        // A cycle of one entry has no next step, even when the choice is the original and lies
        // outside the list.
        QTest::newRow("single language, original") << Lne("de") << "orig" << "" << "<none>" << "orig";
        QTest::newRow("nothing ticked") << QStringList() << "de" << "" << "<none>" << "";
    }
    void choiceAndStepping() {
        QFETCH(QStringList, ticked);
        QFETCH(QString, code);
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, storedForm);
        QCOMPARE(Tr::current(code, ticked), current);
        QCOMPARE(opt(Tr::next(code, ticked)), next);
        // `currentOrOriginal` gets the resolved choice, not the raw code. An empty string passed
        // to it therefore already means the original and becomes "orig" when only languages are
        // ticked.
        QCOMPARE(Tr::currentOrOriginal(Tr::current(code, ticked), ticked), storedForm);
    }

    // Writing differs from reading here: an empty or unticked code is stored as the original,
    // while `current()` would resolve the same code to the first ticked language.
    void setCurrentStoresTheNormalForm_data() {
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("stored");
        QTest::newRow("orig while only languages") << "en,ja" << "orig" << "orig";
        QTest::newRow("empty while only languages") << "en,ja" << "" << "orig";
        QTest::newRow("empty with original ticked") << "orig,en" << "" << "";
        QTest::newRow("orig with original ticked") << "orig,en" << "orig" << "";
        // Stored as "orig", though `Tr::current("fr", {en, ja})` reads as "en".
        QTest::newRow("unticked language") << "en,ja" << "fr" << "orig";
        QTest::newRow("unticked language, original ticked") << "orig,en" << "fr" << "";
        QTest::newRow("ticked language") << "en,ja" << "ja" << "ja";
        // With an empty list the stored choice is empty, not "orig".
        QTest::newRow("nothing ticked") << "" << "en" << "";
    }
    void setCurrentStoresTheNormalForm() {
        QFETCH(QString, ticked);
        QFETCH(QString, code);
        QFETCH(QString, stored);
        D().set(QStringLiteral("tr.checked"), ticked);
        Tr::setCurrent(D(), code);
        // Comparing with an optional also demands that the key exists, so a row expecting "" fails
        // if nothing was written.
        QCOMPARE(D().getString(QStringLiteral("tr.cur")), std::optional<QString>(stored));
    }

    // The steps build on each other: each one starts from the list and choice the one before left
    // in the settings.
    void tickingMovesTheChoice() {
        D().set(QStringLiteral("tr.checked"), QStringLiteral("en,ja"));
        D().set(QStringLiteral("tr.cur"), QStringLiteral("ja"));
        // The list shrinks to "en" and the choice "ja" is no longer in it, so the choice moves to
        // the first language left.
        Tr::toggle(D(), QStringLiteral("ja"));  // unticking the current language
        QCOMPARE(D().getString(QStringLiteral("tr.checked")).value_or("?"), QStringLiteral("en"));
        QCOMPARE(D().getString(QStringLiteral("tr.cur")).value_or("?"), QStringLiteral("en"));
        // The original is put in front of "en", and since "en" is still ticked the choice stays.
        Tr::toggle(D(), QStringLiteral("orig"));
        QCOMPARE(D().getString(QStringLiteral("tr.checked")).value_or("?"), QStringLiteral("orig,en"));
        QCOMPARE(D().getString(QStringLiteral("tr.cur")).value_or("?"), QStringLiteral("en"));
        // The list is cleaned on saving: "bogus" and the second "ms" go, and "ko" is put before
        // "ms". The choice "en" is no longer ticked, so it becomes "ko".
        Tr::saveChecked(D(), {QStringLiteral("ms"), QStringLiteral("bogus"), QStringLiteral("ko"), QStringLiteral("ms")});
        QCOMPARE(D().getString(QStringLiteral("tr.checked")).value_or("?"), QStringLiteral("ko,ms"));
        QCOMPARE(D().getString(QStringLiteral("tr.cur")).value_or("?"), QStringLiteral("ko"));
        // Both keys stay present with empty values; a removed key would show up as "?".
        Tr::saveChecked(D(), {});
        QCOMPARE(D().getString(QStringLiteral("tr.checked")).value_or("?"), QString());
        QCOMPARE(D().getString(QStringLiteral("tr.cur")).value_or("?"), QString());
    }

    void labels_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("ui");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("name");
        QTest::newRow("pt under zh") << "pt" << "zh" << "PT" << "Português (Brasil)";
        QTest::newRow("zh under en") << "zh" << "en" << "TW" << "Traditional Chinese";
        // The short sign also depends on the interface language: the same code gives "簡" here and
        // "简" in the next row.
        QTest::newRow("zh-Hans under ja") << "zh-Hans" << "ja" << "簡" << "中国語（簡体字）";
        QTest::newRow("zh-Hans under zh-Hans") << "zh-Hans" << "zh-Hans" << "简" << "简体中文";
        // The sign for the original is translated, but `shortLabel` hands back "orig" or the empty
        // code unchanged.
        QTest::newRow("original under ko") << "orig" << "ko" << "원문" << "orig";
        QTest::newRow("original under unknown") << "" << "xx" << "Orig" << "";
        // An interface language without its own names falls back to the English ones.
        QTest::newRow("zh under unknown") << "zh" << "xx" << "TW" << "Traditional Chinese";
        QTest::newRow("en under zh") << "en" << "zh" << "EN" << "English";
        // An unknown code gives its upper-case form as the sign and itself as the name.
        QTest::newRow("unknown code") << "tlh" << "zh" << "TLH" << "tlh";
    }
    void labels() {
        QFETCH(QString, code);
        QFETCH(QString, ui);
        QFETCH(QString, icon);
        QFETCH(QString, name);
        QCOMPARE(Tr::iconLabel(code, ui), icon);
        QCOMPARE(Tr::shortLabel(code, ui), name);
    }

    // The text ends with the first entry again to show the loop. The order is fixed, not the
    // argument's: "zh-Hans,zh" starts with the sign of "zh". Fewer than two entries give no text.
    void cycleTexts() {
        QCOMPARE(opt(Tr::cycleText(Lne("orig,en,ja"), QStringLiteral("zh"))), QStringLiteral("原 → EN → JA → 原"));
        QCOMPARE(opt(Tr::cycleText(Lne("zh-Hans,zh"), QStringLiteral("en"))), QStringLiteral("TW → CN → TW"));
        QCOMPARE(opt(Tr::cycleText(Lne("fr"), QStringLiteral("zh"))), QStringLiteral("<none>"));
        QCOMPARE(opt(Tr::cycleText(QStringList(), QStringLiteral("zh"))), QStringLiteral("<none>"));
    }

    // Nothing but a JSON `true` switches the service on. The number 1 and the text "true" must
    // stay off, although a plain `QVariant::toBool()` would turn both into true.
    void serviceSwitch_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << QByteArray(R"({"tr":{"on":true}})") << true;
        QTest::newRow("off") << QByteArray(R"({"tr":{"on":false}})") << false;
        QTest::newRow("number") << QByteArray(R"({"tr":{"on":1}})") << false;
        QTest::newRow("text") << QByteArray(R"({"tr":{"on":"true"}})") << false;
        QTest::newRow("tr not an object") << QByteArray(R"({"tr":true})") << false;
        QTest::newRow("absent") << QByteArray("{}") << false;
    }
    void serviceSwitch() {
        QFETCH(QByteArray, record);
        QFETCH(bool, on);
        QCOMPARE(Tr::serverEnabled(QJsonDocument::fromJson(record).object().toVariantMap()), on);
    }

    // A language comes out only when the switch is on, something is ticked and the choice resolves
    // to a language; the original gives none.
    void languageToRequest_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("cur");  // "<absent>" for no key
        QTest::addColumn<QString>("lang");
        // The switch wins over a valid choice.
        QTest::newRow("switch off") << false << "de" << "de" << "<none>";
        QTest::newRow("ticked and chosen") << true << "de" << "de" << "de";
        QTest::newRow("nothing ticked") << true << "" << "de" << "<none>";
        QTest::newRow("original chosen") << true << "en,ja" << "orig" << "<none>";
        QTest::newRow("empty choice reads first") << true << "en,ja" << "" << "en";
        QTest::newRow("no choice stored") << true << "en,ja" << "<absent>" << "en";
        QTest::newRow("original ticked and chosen") << true << "orig,en" << "" << "<none>";
        // A stale "fr" resolves to the first entry, here the original, so nothing is requested. In
        // the next row the first entry is "en", which is.
        QTest::newRow("stale choice, original ticked") << true << "orig,ja" << "fr" << "<none>";
        QTest::newRow("stale choice, languages only") << true << "en,ja" << "fr" << "en";
    }
    void languageToRequest() {
        QFETCH(bool, on);
        QFETCH(QString, ticked);
        QFETCH(QString, cur);
        QFETCH(QString, lang);
        D().set(QStringLiteral("tr.checked"), ticked);
        // Leaves the key unset for "<absent>", so a missing choice and an empty one are tested
        // apart; both read as the first language.
        if (cur != QLatin1String("<absent>"))
            D().set(QStringLiteral("tr.cur"), cur);
        const QVariantMap raw{{"tr", QVariantMap{{"on", on}}}};
        QCOMPARE(opt(Tr::effectiveLanguage(D(), raw)), lang);
    }

    // The "script" setting counts only for the "zh" interface with untranslated output. With an
    // output language "zh" gives "hant", and the other interface languages give their own code
    // whatever the setting says.
    void scriptCodes_data() {
        QTest::addColumn<QString>("ui");
        QTest::addColumn<QString>("setting");  // "<absent>" for no key
        QTest::addColumn<QString>("outLang");  // "<none>" for none
        QTest::addColumn<QString>("script");
        QTest::newRow("zh, hans setting, original") << "zh" << "hans" << "<none>" << "hans";
        QTest::newRow("zh, hans setting, translated") << "zh" << "hans" << "en" << "hant";
        QTest::newRow("zh, no setting") << "zh" << "<absent>" << "<none>" << "hant";
        QTest::newRow("zh-Hans") << "zh-Hans" << "hant" << "<none>" << "hans";
        QTest::newRow("ja") << "ja" << "hans" << "en" << "ja";
        QTest::newRow("en") << "en" << "<absent>" << "<none>" << "en";
    }
    void scriptCodes() {
        QFETCH(QString, ui);
        QFETCH(QString, setting);
        QFETCH(QString, outLang);
        QFETCH(QString, script);
        D().set(QStringLiteral("language"), ui);
        // Must follow the write of "language": the clearing in `init()` came before it, and a
        // value cached since then would hide the new one.
        L10n::clearCache();
        if (setting != QLatin1String("<absent>"))
            D().set(QStringLiteral("script"), setting);
        QCOMPARE(Tr::script(D(), outLang == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(outLang)), script);
    }

    // The interface language used to stand in the list as a language of its own; migration
    // replaces it with "orig" and marks the settings with "tr.ver124".
    void migration_data() {
        QTest::addColumn<QString>("ui");
        QTest::addColumn<QString>("checked");  // "<absent>" for no key
        QTest::addColumn<QString>("cur");
        QTest::addColumn<QString>("ver");
        QTest::addColumn<QString>("checkedAfter");
        QTest::addColumn<QString>("curAfter");
        // "ja" is the interface language, so it becomes "orig" in the list, and the choice "ja"
        // becomes the empty code, which reads as the original now that "orig" is ticked.
        QTest::newRow("own language dropped") << "ja" << "ja,en" << "ja" << "" << "orig,en" << "";
        QTest::newRow("choice kept") << "zh" << "orig,zh,en" << "en" << "" << "orig,en" << "en";
        // When nothing but the interface language was ticked, the list ends up empty instead of
        // holding a lone "orig".
        QTest::newRow("only own language") << "en" << "en" << "en" << "" << "" << "";
        // "xx" and " de" with its space are unknown. "orig" is added although "zh" wasn't in the
        // list, and the unknown choice becomes the original.
        QTest::newRow("unknown pieces dropped") << "zh" << "xx,fr, de" << "xx" << "" << "orig,fr" << "";
        // Without a list there is nothing to convert: no list is created and the choice stays, but
        // the marker is still set.
        QTest::newRow("no list") << "zh" << "<absent>" << "de" << "" << "<absent>" << "de";
        QTest::newRow("already migrated") << "ja" << "ja,en" << "ja" << "1" << "ja,en" << "ja";
    }
    void migration() {
        QFETCH(QString, ui);
        QFETCH(QString, checked);
        QFETCH(QString, cur);
        QFETCH(QString, ver);
        QFETCH(QString, checkedAfter);
        QFETCH(QString, curAfter);
        if (checked != QLatin1String("<absent>"))
            D().set(QStringLiteral("tr.checked"), checked);
        D().set(QStringLiteral("tr.cur"), cur);
        if (!ver.isEmpty())
            D().set(QStringLiteral("tr.ver124"), ver);
        Tr::migrate(D(), ui);
        QCOMPARE(D().getString(QStringLiteral("tr.checked")).value_or(QStringLiteral("<absent>")), checkedAfter);
        QCOMPARE(D().getString(QStringLiteral("tr.cur")).value_or(QStringLiteral("<absent>")), curAfter);
        QCOMPARE(D().getString(QStringLiteral("tr.ver124")).value_or(QString()), QStringLiteral("1"));
        // A second run changes nothing.
        D().set(QStringLiteral("tr.checked"), QStringLiteral("ja"));
        // "ja" alone is a list that a migration would change under each interface language used
        // above: to empty under "ja", to "orig,ja" under the others. It survives because the first
        // run left its marker.
        Tr::migrate(D(), ui);
        QCOMPARE(D().getString(QStringLiteral("tr.checked")).value_or(QString()), QStringLiteral("ja"));
    }

    // "text" is the one member a reply must have. A translation member of the wrong type reads as
    // absent instead of failing the whole reply, and `hasTranslationFields` is tracked apart from
    // the values.
    void replyReading_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<bool>("translated");
        QTest::addColumn<QString>("err");  // "<none>"
        QTest::addColumn<qint64>("ms");    // -999 for none
        QTest::addColumn<bool>("fields");
        QTest::newRow("out_lang only") << QByteArray(R"({"text":"hi","out_lang":"en"})") << true << false << "<none>"
                                       << qint64(-999) << true;
        // An empty error counts as no error, yet the presence of its key is enough to set
        // `hasTranslationFields`.
        QTest::newRow("empty error") << QByteArray(R"({"text":"hi","translate_err":""})") << true << false << "<none>"
                                     << qint64(-999) << true;
        QTest::newRow("fraction ms") << QByteArray(R"({"text":"hi","translated":true,"tr_ms":12.7})") << true << true
                                     << "<none>" << qint64(12) << true;
        // Fractions are cut towards zero, so -3.9 gives -3, not -4. "tr_ms" by itself doesn't
        // count as a translation field.
        QTest::newRow("negative fraction ms") << QByteArray(R"({"text":"hi","tr_ms":-3.9})") << true << false
                                              << "<none>" << qint64(-3) << false;
        // 1e300 doesn't fit a `qint64`, and converting such a double is undefined in C++, so the
        // value must be dropped before any cast.
        QTest::newRow("huge ms") << QByteArray(R"({"text":"hi","tr_ms":1e300})") << true << false << "<none>"
                                 << qint64(-999) << false;
        QTest::newRow("no text") << QByteArray(R"({"translated":true})") << false << false << "<none>" << qint64(-999)
                                 << false;
        QTest::newRow("text of another type") << QByteArray(R"({"text":5})") << false << false << "<none>"
                                              << qint64(-999) << false;
        QTest::newRow("wrong member types") << QByteArray(R"({"text":"x","translated":"yes","translate_err":3,)"
                                                          R"("out_lang":null,"tr_ms":"12"})")
                                            << true << false << "<none>" << qint64(-999) << true;
        QTest::newRow("error") << QByteArray(R"({"text":"x","translate_err":"quota"})") << true << false << "quota"
                               << qint64(-999) << true;
        // "source_text" doesn't count as a translation field either.
        QTest::newRow("plain") << QByteArray(R"({"text":"x","source_text":"y"})") << true << false << "<none>"
                               << qint64(-999) << false;
    }
    void replyReading() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, parsed);
        QFETCH(bool, translated);
        QFETCH(QString, err);
        QFETCH(qint64, ms);
        QFETCH(bool, fields);
        const auto r = Tr::Response::parse(QJsonDocument::fromJson(reply).object());
        QCOMPARE(r.has_value(), parsed);
        // Rows that expect no reply end here; the remaining columns have nothing to be compared
        // with.
        if (!r)
            return;
        QCOMPARE(r->translated, translated);
        QCOMPARE(opt(r->err), err);
        QCOMPARE(r->ms.value_or(-999), ms);
        QCOMPARE(r->hasTranslationFields, fields);
    }

    void replyFieldsAndEquality() {
        const auto a = Tr::Response::parse(QJsonDocument::fromJson(
            R"({"text":"Hello","translated":true,"source_text":"你好","out_lang":"en","tr_ms":40})").object());
        QVERIFY(a);
        QCOMPARE(a->text, QStringLiteral("Hello"));
        QCOMPARE(opt(a->sourceText), QStringLiteral("你好"));
        QCOMPARE(opt(a->outLang), QStringLiteral("en"));
        auto b = *a;
        QVERIFY(b == *a);
        // Changes one member of a copy, which shows that the comparison covers the duration too.
        b.ms = 41;
        QVERIFY(!(b == *a));
    }

    // A failure needs both a requested language and a reply with an error. "empty_source" is the
    // exception: it is an error text that doesn't count as a failed translation.
    void failedTranslation_data() {
        QTest::addColumn<QString>("outLang");
        QTest::addColumn<QString>("err");  // "<no reply>" for none
        QTest::addColumn<bool>("failed");
        QTest::newRow("error") << "en" << "quota" << true;
        QTest::newRow("empty source") << "en" << "empty_source" << false;
        QTest::newRow("no reply") << "en" << "<no reply>" << false;
        QTest::newRow("no error") << "en" << "" << false;
        QTest::newRow("nothing requested") << "<none>" << "quota" << false;
    }
    void failedTranslation() {
        QFETCH(QString, outLang);
        QFETCH(QString, err);
        QFETCH(bool, failed);
        std::optional<Tr::Response> r;
        if (err != QLatin1String("<no reply>")) {
            // "text" must be present, or `parse` would return nothing and the row would silently
            // test the "no reply" case.
            QJsonObject o{{"text", "x"}};
            if (!err.isEmpty())
                o.insert("translate_err", err);
            r = Tr::Response::parse(o);
        }
        const std::optional<QString> lang = outLang == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(outLang);
        QCOMPARE(Tr::Response::translationFailed(lang, r), failed);
    }

    // `get()` looks at the reply and leaves it in place, while `take()` hands it over and empties
    // the holder. The check with `get()` therefore doesn't use up the reply the threads compete
    // for.
    void lastReplyIsTakenOnce() {
        TrLast last;
        QVERIFY(!last.take());
        last.set(Tr::Response::parse(QJsonObject{{"text", "a"}, {"translate_err", "x"}}));
        QCOMPARE(last.get()->text, QStringLiteral("a"));
        // Concurrent takers: exactly one gets the reply.
        std::atomic<int> got{0};
        std::vector<std::thread> ts;
        // The counter is atomic because the threads add to it at the same time. With eight takers,
        // a `take()` that read and cleared in separate unguarded steps could count more than one.
        for (int i = 0; i < 8; ++i)
            ts.emplace_back([&] { got += last.take() ? 1 : 0; });
        // All threads must be joined before the counter is read, and before the vector goes:
        // destroying a joinable `std::thread` ends the program.
        for (auto& t : ts)
            t.join();
        QCOMPARE(got.load(), 1);
        QVERIFY(!last.get());
    }
};

SHUOJIAN_TEST_MAIN(TrTest)
#include "test_tr.moc"
