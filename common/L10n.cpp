#include "common/L10n.h"

#include "common/ResourceFolder.h"

#include "platform/foundation/Defaults.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>

#include <charconv>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace L10n {

namespace {

const QString kSource = QStringLiteral("zh");

const QString kOverridesFile = QStringLiteral("linux-overrides.json");

// What one table file holds: every key's text (a counted entry's "other" form) and, for the
// counted entries, their forms by plural category.
struct Strings {
    QHash<QString, QString> texts;
    QHash<QString, QHash<QString, QString>> forms;
};

// One cached table: the file it was read for (the language code) and what it held.
struct Slot {
    bool filled = false;
    QString code;
    Strings strings;
};

struct TableCache {
    std::mutex lock;
    Slot language;         // the current language's table
    Slot wording;          // the Linux wording
    QStringList problems;  // reported once each, kept across clearCache
    // ICU's plural rules by locale name, made once each; select() is const, so the rules are
    // shared by every thread once made.
    std::map<QString, std::shared_ptr<const icu::PluralRules>> rules;
};

TableCache& cache() {
    static TableCache c;
    return c;
}

struct ReadResult {
    Strings strings;
    QString problem;  // empty when the file is fine or missing
};

const QStringList& categoryNames() {
    static const QStringList names = {QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two"),
                                      QStringLiteral("few"),  QStringLiteral("many"), QStringLiteral("other")};
    return names;
}

// The forms of a counted entry: an object of plural categories, "other" among them, each a string;
// the reason it is not, else empty.
QString readForms(const QJsonObject& obj, QHash<QString, QString>& forms) {
    if (!obj.contains(QStringLiteral("other")))
        return QStringLiteral("no \"other\" form");
    for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
        if (!categoryNames().contains(it.key()))
            return QStringLiteral("a form that is no plural category, ") + Text::replaceControlCharacters(it.key());
        if (!it.value().isString())
            return QStringLiteral("the form ") + Text::replaceControlCharacters(it.key()) + QStringLiteral(" not a string");
        forms.insert(it.key(), it.value().toString());
    }
    return {};
}

// Reads one table file; anything but a JSON object whose every value is a string (or, where forms
// are allowed, an object of plural forms) gives nothing, so a half-broken file never mixes
// translated and untranslated texts.
ReadResult readTable(const QString& path, bool formsAllowed) {
    QFile f(path);
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("cannot be read: ") + f.errorString()};
    QJsonParseError err {};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError)
        return {{}, QStringLiteral("not JSON (%1 at offset %2)").arg(err.errorString(), QString::number(err.offset))};
    if (!doc.isObject())
        return {{}, QStringLiteral("not a JSON object")};
    const QJsonObject obj = doc.object();
    ReadResult out;
    out.strings.texts.reserve(obj.size());
    for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
        const QString key = Text::replaceControlCharacters(it.key());
        if (it.value().isString()) {
            out.strings.texts.insert(it.key(), it.value().toString());
            continue;
        }
        if (!formsAllowed || !it.value().isObject())
            return {{}, QStringLiteral("a value that is not a string, under the key ") + key};
        QHash<QString, QString> forms;
        const QString wrong = readForms(it.value().toObject(), forms);
        if (!wrong.isEmpty())
            return {{}, QStringLiteral("plural forms with %1, under the key %2").arg(wrong, key)};
        out.strings.texts.insert(it.key(), forms.value(QStringLiteral("other")));
        out.strings.forms.insert(it.key(), forms);
    }
    return out;
}

// Once per file and process: a damaged table is worth one line, not one per language switch.
void report(TableCache& c, const QString& path, const QString& problem) {
    if (problem.isEmpty())
        return;
    const QString line = QFileInfo(path).fileName() + QStringLiteral(": ") + problem;
    {
        std::lock_guard lk(c.lock);
        if (c.problems.contains(line))
            return;
        c.problems << line;
    }
    SystemLog::write(QStringLiteral("l10n"), QStringLiteral("text table ignored, source texts shown: ") + line,
                     SystemLog::Level::Error);
}

bool isAlpha(QStringView s) {
    for (QChar c : s)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    return !s.isEmpty();
}

bool isDigits(QStringView s) {
    for (QChar c : s)
        if (!(c >= u'0' && c <= u'9'))
            return false;
    return !s.isEmpty();
}

// A POSIX locale name ("zh_TW.UTF-8", "sr_RS@latin") or a language tag ("zh-Hant-HK") as a tag
// with "-" separators; empty for "C", "POSIX" and nothing.
QString normaliseTag(const QString& raw) {
    QString s = raw.trimmed();
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'.' || s[i] == u'@') {
            s.truncate(i);
            break;
        }
    }
    if (s.isEmpty() || s == QLatin1String("C") || s == QLatin1String("POSIX"))
        return {};
    s.replace(u'_', u'-');
    return s;
}

struct TagParts {
    QString language;  // lower case
    QString script;    // title case, empty when none
    QString region;    // upper case, empty when none
};

TagParts parseTag(const QString& tag) {
    TagParts p;
    const QStringList parts = normaliseTag(tag).split(u'-', Qt::SkipEmptyParts);
    if (parts.isEmpty() || !isAlpha(parts.first()) || parts.first().size() < 2 || parts.first().size() > 8)
        return p;
    p.language = parts.first().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& sub = parts[i];
        if (p.script.isEmpty() && p.region.isEmpty() && sub.size() == 4 && isAlpha(sub)) {
            p.script = sub.left(1).toUpper() + sub.mid(1).toLower();
        } else if (p.region.isEmpty() && ((sub.size() == 2 && isAlpha(sub)) || (sub.size() == 3 && isDigits(sub)))) {
            p.region = sub.toUpper();
        } else {
            break;  // variants and extensions do not matter here
        }
    }
    return p;
}

std::atomic<const Defaults*> settingsStore{nullptr};

QString settingString(const QString& key) {
    const Defaults* settings = settingsStore.load();
    return settings ? settings->getString(key).value_or(QString()) : QString();
}

// Shortest digits that read back to v, then laid out as a plain decimal with at least one digit
// after the point, or in exponent form ("1e+20", "1e-05") for very large or very small values.
template <class F>
QString describeFloating(F v) {
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (res.ec != std::errc())
        return QString::number(double(v));
    const std::string sci(buf, res.ptr);  // "-1.2345e+05"
    const auto e = sci.find('e');
    std::string mant = sci.substr(0, e);
    const int exp10 = std::stoi(sci.substr(e + 1));
    bool negative = false;
    if (!mant.empty() && mant[0] == '-') {
        negative = true;
        mant.erase(0, 1);
    }
    std::string digits;
    for (char c : mant)
        if (c != '.')
            digits += c;
    const F mag = std::fabs(v);
    const bool exponentForm = mag != 0 && (mag < F(0.0001) || mag >= F(18014398509481984.0));  // 2^54
    std::string out = negative ? "-" : "";
    if (exponentForm) {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += ebuf;
    } else if (exp10 < 0) {
        out += "0." + std::string(size_t(-exp10 - 1), '0') + digits;
    } else if (size_t(exp10) + 1 >= digits.size()) {
        out += digits + std::string(size_t(exp10) + 1 - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, size_t(exp10) + 1) + "." + digits.substr(size_t(exp10) + 1);
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

}  // namespace

const QVector<Language>& languages() {
    static const QVector<Language> list = {
        {QStringLiteral("zh"), QStringLiteral("繁體中文")},
        {QStringLiteral("zh-Hans"), QStringLiteral("简体中文")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("th"), QStringLiteral("ไทย")},
        {QStringLiteral("vi"), QStringLiteral("Tiếng Việt")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("pt"), QStringLiteral("Português")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia")},
        {QStringLiteral("ms"), QStringLiteral("Bahasa Melayu")},
    };
    return list;
}

bool isSupported(const QString& code) {
    for (const Language& l : languages())
        if (l.code == code)
            return true;
    return false;
}

QStringList preferredLanguages() {
    QStringList out;
    for (const QString& entry : qEnvironmentVariable("LANGUAGE").split(u':', Qt::SkipEmptyParts)) {
        const QString tag = normaliseTag(entry);
        if (!tag.isEmpty())
            out << tag;
    }
    if (!out.isEmpty())
        return out;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(var);
        if (value.isEmpty())
            continue;
        const QString tag = normaliseTag(value);
        if (!tag.isEmpty())
            out << tag;
        break;  // the first variable that is set decides, also when it names "C"
    }
    return out;
}

QString languageForTag(const QString& tag) {
    const TagParts p = parseTag(tag);
    if (p.language.isEmpty())
        return QStringLiteral("en");
    if (p.language == QLatin1String("zh")) {
        if (!p.script.isEmpty())
            return p.script == QLatin1String("Hans") ? QStringLiteral("zh-Hans") : kSource;
        static const QStringList hansRegions = {QStringLiteral("CN"), QStringLiteral("SG"), QStringLiteral("MY")};
        return hansRegions.contains(p.region) ? QStringLiteral("zh-Hans") : kSource;
    }
    if (p.language == QLatin1String("in"))
        return QStringLiteral("id");
    return isSupported(p.language) ? p.language : QStringLiteral("en");
}

QString systemLanguage() {
    const QStringList preferred = preferredLanguages();
    return languageForTag(preferred.isEmpty() ? QStringLiteral("en") : preferred.first());
}

void useSettings(const Defaults* settings) { settingsStore.store(settings); }

QString currentLanguage() {
    const QString value = settingString(QStringLiteral("language"));
    if (!value.isEmpty() && value != QLatin1String("system") && isSupported(value))
        return value;
    return systemLanguage();
}

QString tableFolder() { return resourceFolder(QStringLiteral("l10n")); }

void clearCache() {
    TableCache& c = cache();
    std::lock_guard lk(c.lock);
    c.language = {};
    c.wording = {};
}

QStringList problems() {
    TableCache& c = cache();
    std::lock_guard lk(c.lock);
    return c.problems;
}

namespace {
// The slot's table when it was filled for code, else the file read (nothing when fileName is
// empty) and kept, also when empty, so a missing table is not looked for again until code changes.
Strings cached(Slot TableCache::*slot, const QString& code, const QString& fileName, bool formsAllowed) {
    TableCache& c = cache();
    {
        std::lock_guard lk(c.lock);
        const Slot& s = c.*slot;
        if (s.filled && s.code == code)
            return s.strings;
    }
    // Read outside the lock; a racing reader of the same file just reads it twice.
    Strings loaded;
    const QString folder = tableFolder();
    if (!fileName.isEmpty() && !folder.isEmpty()) {
        const QString path = folder + u'/' + fileName;
        ReadResult r = readTable(path, formsAllowed);
        report(c, path, r.problem);
        loaded = std::move(r.strings);
    }
    std::lock_guard lk(c.lock);
    c.*slot = Slot{true, code, loaded};
    return loaded;
}

Strings languageStrings(const QString& code) {
    return cached(&TableCache::language, code, code == kSource ? QString() : code + QStringLiteral(".json"), true);
}

// The locale whose number rules a language follows: the one its numbers and dates are written in.
QString formatLocaleNameOf(const QString& lang) {
    if (lang == kSource)
        return QStringLiteral("zh_TW");
    if (lang == QLatin1String("zh-Hans"))
        return QStringLiteral("zh_CN");
    if (lang == QLatin1String("en"))
        return QStringLiteral("en_US");
    if (lang == QLatin1String("pt"))
        return QStringLiteral("pt_BR");
    return lang;
}

// ICU's plural rules for a locale name, or none when ICU cannot make them.
std::shared_ptr<const icu::PluralRules> pluralRules(const QString& localeName) {
    TableCache& c = cache();
    std::lock_guard lk(c.lock);
    const auto found = c.rules.find(localeName);
    if (found != c.rules.end())
        return found->second;
    UErrorCode err = U_ZERO_ERROR;
    std::shared_ptr<const icu::PluralRules> made(
        icu::PluralRules::forLocale(icu::Locale(localeName.toUtf8().constData()), err));
    if (U_FAILURE(err))
        made.reset();
    c.rules.emplace(localeName, made);
    return made;
}

QString fromUnicode(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}
}  // namespace

QHash<QString, QString> table() { return languageStrings(currentLanguage()).texts; }

QHash<QString, QString> overrides() { return cached(&TableCache::wording, QString(), kOverridesFile, false).texts; }

QString effectiveKey(const QString& key) {
    const QHash<QString, QString> o = overrides();
    const auto it = o.constFind(key);
    return it == o.constEnd() ? key : it.value();
}

QString text(const QString& key) {
    const QString k = effectiveKey(key);
    const QHash<QString, QString> t = table();
    const auto it = t.constFind(k);
    return it == t.constEnd() ? k : it.value();
}

QStringList pluralCategories(const QString& code) {
    const auto rules = pluralRules(formatLocaleNameOf(isSupported(code) ? code : QStringLiteral("en")));
    QStringList out;
    UErrorCode err = U_ZERO_ERROR;
    const std::unique_ptr<icu::StringEnumeration> names(rules ? rules->getKeywords(err) : nullptr);
    while (names && U_SUCCESS(err)) {
        const icu::UnicodeString* name = names->snext(err);
        if (!name || U_FAILURE(err))
            break;
        out << fromUnicode(*name);
    }
    if (!out.contains(QStringLiteral("other")))
        out << QStringLiteral("other");
    out.sort();
    return out;
}

namespace {
QString pluralCategoryIn(const QString& code, double n) {
    const auto rules = pluralRules(formatLocaleNameOf(code));
    return rules ? fromUnicode(rules->select(n)) : QStringLiteral("other");
}
}  // namespace

QString pluralCategory(double n) { return pluralCategoryIn(currentLanguage(), n); }

QString countedText(const QString& key, double n) {
    const QString k = effectiveKey(key);
    // One reading of the language for both the table and its rules, so a switch in between never
    // pairs one language's forms with another's categories.
    const QString code = currentLanguage();
    const Strings s = languageStrings(code);
    const auto forms = s.forms.constFind(k);
    if (forms != s.forms.constEnd()) {
        const auto form = forms->constFind(pluralCategoryIn(code, n));
        return form != forms->constEnd() ? form.value() : forms->value(QStringLiteral("other"));
    }
    const auto it = s.texts.constFind(k);
    return it == s.texts.constEnd() ? k : it.value();
}

QString fill(const QString& base, const QStringList& args) {
    static const QString placeholder = QStringLiteral("%@");
    if (args.isEmpty() || !base.contains(placeholder))
        return base;
    QString result;
    result.reserve(base.size());
    qsizetype from = 0;
    for (const QString& arg : args) {
        const qsizetype at = base.indexOf(placeholder, from);
        if (at < 0)
            break;
        result += QStringView(base).mid(from, at - from);
        result += arg;
        from = at + placeholder.size();
    }
    result += QStringView(base).mid(from);
    return result;
}

namespace detail {
QString describe(double v) { return describeFloating(v); }
QString describe(float v) { return describeFloating(v); }
QString describe(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString describe(const QString& v) { return v; }
QString describe(QStringView v) { return v.toString(); }
QString describe(QLatin1String v) { return QString(v); }
QString describe(const char* v) { return v ? QString::fromUtf8(v) : QString(); }
QString describe(const QByteArray& v) { return QString::fromUtf8(v); }
}  // namespace detail

QString speechLocale() {
    const QString lang = currentLanguage();
    if (lang == kSource)
        return script() == QLatin1String("hans") ? QStringLiteral("zh-CN") : QStringLiteral("zh-TW");
    static const QHash<QString, QString> byLanguage = {
        {QStringLiteral("zh-Hans"), QStringLiteral("zh-CN")}, {QStringLiteral("en"), QStringLiteral("en-US")},
        {QStringLiteral("pt"), QStringLiteral("pt-BR")},      {QStringLiteral("ja"), QStringLiteral("ja-JP")},
        {QStringLiteral("ko"), QStringLiteral("ko-KR")},      {QStringLiteral("th"), QStringLiteral("th-TH")},
        {QStringLiteral("vi"), QStringLiteral("vi-VN")},      {QStringLiteral("es"), QStringLiteral("es-ES")},
        {QStringLiteral("fr"), QStringLiteral("fr-FR")},      {QStringLiteral("de"), QStringLiteral("de-DE")},
        {QStringLiteral("id"), QStringLiteral("id-ID")},      {QStringLiteral("ms"), QStringLiteral("ms-MY")},
    };
    return byLanguage.value(lang, QStringLiteral("en-US"));
}

QString formatLocaleName() { return formatLocaleNameOf(currentLanguage()); }

QLocale formatLocale() { return QLocale(formatLocaleName()); }

QString script() {
    const QString lang = currentLanguage();
    if (lang == kSource) {
        const Defaults* settings = settingsStore.load();
        const auto stored = settings ? settings->getString(QStringLiteral("script")) : std::nullopt;
        return stored ? *stored : QStringLiteral("hant");
    }
    if (lang == QLatin1String("zh-Hans"))
        return QStringLiteral("hans");
    return lang;
}

}  // namespace L10n
