#pragma once
// Interface language and text lookup. Every text shown to the user is written in Traditional
// Chinese and passed through L10n::text, which returns it in the current interface language with
// each "%@" filled, in turn, from the arguments; a text with a count goes through L10n::plural,
// which takes the form the count needs in that language. Safe on any thread.
#include <QByteArray>
#include <QHash>
#include <QLatin1String>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

#include <concepts>
#include <type_traits>

class Defaults;

namespace L10n {

// The settings store whose "language" and "script" the lookup reads. The composition root installs
// the program's store once, before anything is shown; a test installs its own. Until then nothing
// counts as stored (the system language; "hant"). The store must outlive its installation.
void useSettings(const Defaults* settings);

struct Language {
    QString code;        // "zh", "zh-Hans", "en", ...
    QString nativeName;  // the language's name in itself, for the settings page
};

// The 13 interface languages, in the order the settings page lists them. "zh" is the source
// language: its texts are the keys themselves.
const QVector<Language>& languages();
bool isSupported(const QString& code);

// The setting "language" when it holds a supported code, else the system language.
QString currentLanguage();
// The interface language the user's preferred languages select (always a supported code).
QString systemLanguage();
// The user's preferred languages as locale tags ("zh-TW", "en-GB"), most preferred first: the
// LANGUAGE list, else the first set one of LC_ALL, LC_MESSAGES, LANG. "C" and "POSIX" name none.
QStringList preferredLanguages();
// The interface language for one locale tag ("zh-Hant-HK", "zh_TW.UTF-8", "in-ID", "").
QString languageForTag(const QString& tag);

// The string table of the current language: Traditional Chinese source text → translation (for a
// counted text, its "other" form). Empty for "zh" and whenever the table file is missing or holds
// a value that is neither a string nor an object of plural forms.
QHash<QString, QString> table();
// The Linux wording: source texts that name macOS facilities → the source text used in their place
// (linux-overrides.json in the table folder). Applies to every language, "zh" included, before the
// language's table is consulted. Empty when the file is missing or not an object of strings only.
QHash<QString, QString> overrides();
// The source text looked up for key: its Linux wording when it has one, else key itself.
QString effectiveKey(const QString& key);
// The damaged table files met so far in this process, one line each ("<file>: <problem>"); each is
// also written once to the system log. A missing file is not a problem (there is none for "zh").
QStringList problems();
// Folder of the <code>.json tables: $SHUOJIAN_RESOURCE_DIR/l10n, else next to the executable
// (../share/shuojian/l10n or resources/l10n), else the source tree's resources/l10n.
QString tableFolder();
// Forgets the cached tables so the next lookup reads the files again (tests); problems already
// reported stay reported.
void clearCache();

// The text for key in the current language: its Linux wording, looked up in the language's table
// (the source text itself when the table has none). A counted text gives its "other" form.
QString text(const QString& key);

// Counted texts. A table entry may be an object of the forms a count takes in its language, by
// plural category ({"one": "%@ word", "other": "%@ words"}); the category of a number comes from
// the language's CLDR rules through ICU ("one" is 1 in English and German, 0 and 1 in French and
// Portuguese; Chinese, Japanese, Korean, Thai, Vietnamese, Indonesian and Malay have "other"
// only). A plain string is the one form for every count.
//
// The plural categories of the language's rules ("one", "many", "other", ...), "other" always
// among them; for a code that is not an interface language, those of English.
QStringList pluralCategories(const QString& code);
// The category of n in the current interface language ("other" when ICU has no rules for it).
QString pluralCategory(double n);
// The form of key for the count n in the current language, not yet filled: the table's form for
// n's category, else its "other" form, else the entry's one string, else the source text.
QString countedText(const QString& key, double n);

// Fills "%@" placeholders from the left with args; surplus args are ignored, surplus
// placeholders stay. Inserted text is never searched again. No other sequence is interpreted.
QString fill(const QString& base, const QStringList& args);

namespace detail {
// The textual form of one argument: integers in decimal, floating-point numbers in the shortest
// form that reads back exactly (whole values keep ".0"), strings as they are.
QString describe(double v);
QString describe(float v);
QString describe(bool v);
QString describe(const QString& v);
QString describe(QStringView v);
QString describe(QLatin1String v);
QString describe(const char* v);
QString describe(const QByteArray& v);  // UTF-8
template <std::integral T>
    requires(!std::same_as<T, bool>)
QString describe(T v) {
    return QString::number(v);
}
// Anything else that reads as a string (string-builder expressions and the like).
template <class T>
    requires(!std::is_arithmetic_v<T> && std::convertible_to<const T&, QString>)
QString describe(const T& v) {
    return QString(v);
}
}  // namespace detail

template <class... A>
QString text(const QString& key, const A&... args) {
    return fill(text(key), QStringList{detail::describe(args)...});
}

// A counted text: the form n needs, "%@" filled from args, or with n itself when there are none
// (the displayed figure may differ from the count, as a grouped "1,234" does from 1234).
template <class... A>
QString plural(const QString& key, qint64 n, const A&... args) {
    if constexpr (sizeof...(A) == 0)
        return fill(countedText(key, double(n)), QStringList{QString::number(n)});
    else
        return fill(countedText(key, double(n)), QStringList{detail::describe(args)...});
}

// Locale for speech recognition, e.g. "zh-TW", "en-US", "pt-BR".
QString speechLocale();
// Locale for numbers and dates in the windows: "zh_TW", "zh_CN", "en_US", "pt_BR", else the
// language code itself ("ja", "fr").
QString formatLocaleName();
QLocale formatLocale();
// Script code: for "zh" the setting "script" as stored ("hant" when absent), "hans" for
// "zh-Hans", the language code otherwise.
QString script();

}  // namespace L10n
