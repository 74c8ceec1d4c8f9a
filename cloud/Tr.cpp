/*
 * Keeps the user's ticked output languages and the current one in the settings, steps through
 * them, and reads the service's translation reply. Lists pass through normalize, which fixes their
 * order, and cycleList, which turns "orig" into the empty code that stands for the untranslated
 * original. The current code is always resolved against the ticked list, so a stale stored value
 * still leads to a usable choice. effectiveLanguage combines that choice with the server's switch
 * to decide which language, if any, is requested. The last reply is held in a small mutex-guarded
 * holder.
 */
#include "cloud/Tr.h"

#include "common/L10n.h"
#include "platform/foundation/Defaults.h"

#include <QHash>
#include <QJsonValue>

#include <cmath>

namespace Tr {

namespace {

const QString kChecked = QStringLiteral("tr.checked");
// Holds a language code, the empty string, or "orig". "orig" is stored when the original is chosen
// although it is not ticked; see currentOrOriginal.
const QString kCur = QStringLiteral("tr.cur");
const QString kVer = QStringLiteral("tr.ver124");
const QString kScript = QStringLiteral("script");
const QString kOrig = QStringLiteral("orig");

// A missing key and a stored empty string read the same.
QString stored(const Defaults& settings, const QString& key) { return settings.getString(key).value_or(QString()); }

// Skipping empty parts makes an empty setting an empty list instead of a list with one empty code,
// which would look like the original.
QStringList splitStored(const QString& text) { return text.split(QLatin1Char(','), Qt::SkipEmptyParts); }

struct IconRow {
    QString original, traditional, simplified;
};

const QHash<QString, IconRow>& iconLabels() {
    static const QHash<QString, IconRow> t{
        {"zh", {"原", "繁", "簡"}},       {"zh-Hans", {"原", "繁", "简"}}, {"en", {"Orig", "TW", "CN"}},
        {"ja", {"原文", "繁", "簡"}},     {"ko", {"원문", "번", "간"}},    {"th", {"Orig", "TW", "CN"}},
        {"vi", {"Gốc", "TW", "CN"}},      {"es", {"Orig", "TW", "CN"}},    {"pt", {"Orig", "TW", "CN"}},
        {"fr", {"Orig", "TW", "CN"}},     {"de", {"Orig", "TW", "CN"}},    {"id", {"Asli", "TW", "CN"}},
        {"ms", {"Asal", "TW", "CN"}},
    };
    return t;
}

const QHash<QString, std::pair<QString, QString>>& chineseNames() {
    static const QHash<QString, std::pair<QString, QString>> t{
        {"zh", {"繁體中文", "簡體中文"}},
        {"zh-Hans", {"繁体中文", "简体中文"}},
        {"en", {"Traditional Chinese", "Simplified Chinese"}},
        {"ja", {"中国語（繁体字）", "中国語（簡体字）"}},
        {"ko", {"중국어(번체)", "중국어(간체)"}},
        {"th", {"ภาษาจีน (ตัวเต็ม)", "ภาษาจีน (ตัวย่อ)"}},
        {"vi", {"Tiếng Trung (phồn thể)", "Tiếng Trung (giản thể)"}},
        {"es", {"Chino (tradicional)", "Chino (simplificado)"}},
        {"pt", {"Chinês (tradicional)", "Chinês (simplificado)"}},
        {"fr", {"Chinois (traditionnel)", "Chinois (simplifié)"}},
        {"de", {"Chinesisch (traditionell)", "Chinesisch (vereinfacht)"}},
        {"id", {"Mandarin (Tradisional)", "Mandarin (Sederhana)"}},
        {"ms", {"Cina (Tradisional)", "Cina (Ringkas)"}},
    };
    return t;
}

const QHash<QString, QString>& nativeNames() {
    static const QHash<QString, QString> t{
        {"en", "English"},           {"ja", "日本語"},       {"ko", "한국어"},
        {"th", "ไทย"},               {"vi", "Tiếng Việt"},   {"es", "Español (Latinoamérica)"},
        {"pt", "Português (Brasil)"}, {"fr", "Français"},    {"de", "Deutsch"},
        {"id", "Bahasa Indonesia"},  {"ms", "Bahasa Melayu"},
    };
    return t;
}

}  // namespace

// The order here is the order of every normalized list and so of the cycle. "orig" must stay
// first, because outputCodes takes everything after the first entry.
const QStringList& languages() {
    static const QStringList l{"orig", "zh", "zh-Hans", "en", "ja", "ko", "th", "vi", "es", "pt", "fr", "de", "id", "ms"};
    return l;
}

const QStringList& outputCodes() {
    static const QStringList l = languages().mid(1);
    return l;
}

// Walks the known codes rather than the input, which sorts, removes duplicates and drops unknown
// codes in one pass: ja, xx, orig, ja becomes orig, ja.
QStringList normalize(const QStringList& list) {
    QStringList out;
    for (const QString& code : languages())
        if (list.contains(code))
            out << code;
    return out;
}

QStringList checked(const Defaults& settings) { return normalize(splitStored(stored(settings, kChecked))); }

QStringList cycleList(const QStringList& list) {
    QStringList c = normalize(list);
    for (QString& code : c)
        if (code == kOrig)
            code.clear();
    return c;
}

// The original always comes first, ticked or not: a list with just ja gives the empty code and ja.
QStringList checkedOrDefault(const QStringList& list) {
    QStringList out{QString()};
    for (const QString& code : cycleList(list))
        if (!code.isEmpty())
            out << code;
    return out;
}

// Resolves a code against the ticked list. With en and ja ticked, ja stays ja, "orig" gives the
// original, and an empty or unticked code falls to en, the first entry.
QString current(const QString& code, const QStringList& list) {
    const QStringList c = cycleList(list);
    if (c.isEmpty())
        return QString();
    if (c.contains(code))
        return code;
    // Reached when the original is not in the cycle, since cycleList has no "orig" of its own; the
    // explicit choice of the original still holds.
    if (code == kOrig)
        return QString();
    return c.first();
}

// Turns a resolved code into the form to store. With just en ticked, an empty code would later be
// resolved to en, so the original is written as "orig"; when the original is ticked or nothing is,
// empty is unambiguous.
QString currentOrOriginal(const QString& code, const QStringList& list) {
    if (!code.isEmpty())
        return code;
    const QStringList c = cycleList(list);
    return (c.isEmpty() || c.contains(QString())) ? QString() : kOrig;
}

// With orig, en and ja ticked the steps are original, en, ja and back to the original. Fewer than
// two entries leave nothing to step to.
std::optional<QString> next(const QString& code, const QStringList& list) {
    const QStringList c = cycleList(list);
    if (c.size() < 2)
        return std::nullopt;
    const QString k = current(code, list);
    const qsizetype i = c.indexOf(k);
    // Happens when the original is current without being ticked: its empty code is not in the
    // cycle, so stepping enters at the first entry.
    if (i < 0)
        return c.first();
    return c.at((i + 1) % c.size());
}

void setCurrent(Defaults& settings, const QString& code) {
    const QStringList ticked = checked(settings);
    QString c = code == kOrig ? QString() : code;
    // A language that is not ticked cannot become current; the choice falls back to the original.
    if (!c.isEmpty() && !cycleList(ticked).contains(c))
        c.clear();
    settings.set(kCur, currentOrOriginal(c, ticked));
}

void saveChecked(Defaults& settings, const QStringList& list) {
    const QStringList n = normalize(list);
    settings.set(kChecked, n.join(QLatin1Char(',')));
    // The stored choice is resolved against the new list, so unticking the current language moves
    // on to the first one left. Ticking en when nothing was ticked or chosen also makes en
    // current, while a stored "orig" survives.
    settings.set(kCur, currentOrOriginal(current(stored(settings, kCur), n), n));
}

// An unknown code may be appended here, but saveChecked normalizes it away.
void toggle(Defaults& settings, const QString& code) {
    QStringList list = checked(settings);
    if (list.contains(code))
        list.removeAll(code);
    else
        list << code;
    saveChecked(settings, list);
}

std::optional<QString> cycleText(const QStringList& list, const QString& uiLang) {
    QStringList c = cycleList(list);
    if (c.size() < 2)
        return std::nullopt;
    // The first entry is repeated to show the wrap-around: orig and en ticked with an English
    // interface give Orig → EN → Orig.
    c << c.first();
    QStringList labels;
    for (const QString& code : c)
        labels << iconLabel(code, uiLang);
    return labels.join(QStringLiteral(" \u2192 "));
}

QString iconLabel(const QString& code, const QString& uiLang) {
    // An interface language without a row uses the English one. Indexing a const hash returns a
    // copy, whose life the const reference extends to the end of the function.
    const IconRow& row = iconLabels().contains(uiLang) ? iconLabels()[uiLang] : iconLabels()[QStringLiteral("en")];
    if (code.isEmpty() || code == kOrig)
        return row.original;
    if (code == QLatin1String("zh"))
        return row.traditional;
    if (code == QLatin1String("zh-Hans"))
        return row.simplified;
    return code.toUpper();
}

// Chinese variants are named in the interface language, other languages in their own; an unknown
// code is returned as it is.
QString shortLabel(const QString& code, const QString& uiLang) {
    if (code == QLatin1String("zh") || code == QLatin1String("zh-Hans")) {
        const auto& row = chineseNames().contains(uiLang) ? chineseNames()[uiLang] : chineseNames()[QStringLiteral("en")];
        return code == QLatin1String("zh") ? row.first : row.second;
    }
    return nativeNames().value(code, code);
}

bool serverEnabled(const QVariantMap& raw) {
    const QVariant tr = raw.value(QStringLiteral("tr"));
    // Strict about types: "tr" must be a map and "on" a real bool, so a number 1 or the text
    // "true" leaves translation off.
    if (tr.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant on = tr.toMap().value(QStringLiteral("on"));
    return on.typeId() == QMetaType::Bool && on.toBool();
}


std::optional<QString> effectiveLanguage(const Defaults& settings, const QVariantMap& raw) {
    const bool on = serverEnabled(raw);
    const QStringList ticked = checked(settings);
    // The storable form is needed because the code is resolved a second time below. With en ticked
    // and "orig" stored, a plain empty code would turn into en there; "orig" stays the original.
    const QString k = currentOrOriginal(current(stored(settings, kCur), ticked), ticked);
    if (!on)
        return std::nullopt;
    const QString r = current(k, ticked);
    // The original is not an output code, so it ends as no language, just like a switched-off
    // server.
    if (outputCodes().contains(r))
        return r;
    return std::nullopt;
}

// With a Traditional Chinese interface, a translation language forces "hant" and otherwise the
// user's setting decides. Any interface language other than the two Chinese ones is returned as
// its own code.
QString script(const Defaults& settings, const std::optional<QString>& outLang) {
    const QString ui = L10n::currentLanguage();
    if (ui == QLatin1String("zh")) {
        if (outLang)
            return QStringLiteral("hant");
        return settings.getString(kScript).value_or(QStringLiteral("hant"));
    }
    if (ui == QLatin1String("zh-Hans"))
        return QStringLiteral("hans");
    return ui;
}

// Runs until the version mark is set. It removes the interface language from the ticked list and
// puts the original in front of what is left: for en, a stored en,ja with en current becomes
// orig,ja with the original current.
void migrate(Defaults& d, const QString& uiLang) {
    if (stored(d, kVer) == QLatin1String("1"))
        return;
    if (d.contains(kChecked)) {
        const QStringList pieces = splitStored(stored(d, kChecked));
        QStringList kept;
        for (const QString& code : outputCodes())
            if (pieces.contains(code) && code != uiLang)
                kept << code;
        // If nothing but the interface language was ticked, the list becomes empty rather than
        // holding the original alone.
        const QStringList list = kept.isEmpty() ? QStringList() : normalize(QStringList{kOrig} + kept);
        d.set(kChecked, list.join(QLatin1Char(',')));
        const QString cur = stored(d, kCur);
        d.set(kCur, kept.contains(cur) ? cur : QString());
    }
    // Written last, so an interrupted run is repeated; repeating is harmless because a converted
    // list converts to itself.
    d.set(kVer, QStringLiteral("1"));
}

// Only "text" is required; any other field that is missing or of the wrong type counts as absent,
// or as false for "translated".
std::optional<Response> Response::parse(const QJsonObject& reply) {
    const QJsonValue text = reply.value(QStringLiteral("text"));
    if (!text.isString())
        return std::nullopt;
    Response r;
    r.text = text.toString();
    const QJsonValue translated = reply.value(QStringLiteral("translated"));
    r.translated = translated.isBool() && translated.toBool();
    auto str = [&reply](const char* key) -> std::optional<QString> {
        const QJsonValue v = reply.value(QLatin1String(key));
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    r.sourceText = str("source_text");
    r.outLang = str("out_lang");
    r.err = str("translate_err");
    // An empty error text means no error, so it is treated like a missing one.
    if (r.err && r.err->isEmpty())
        r.err.reset();
    const QJsonValue ms = reply.value(QStringLiteral("tr_ms"));
    if (ms.isDouble()) {
        // Truncated toward zero; a value no integer can hold counts as absent.
        const double v = std::trunc(ms.toDouble());
        // The bounds lie just inside the range of a 64-bit integer, about 9.22e18, because
        // converting a double outside it is undefined. A value of 12.9 gives 12.
        if (std::isfinite(v) && v >= -9.0e18 && v <= 9.0e18)
            r.ms = qint64(v);
    }
    // Tests for the keys alone, so a null "out_lang" counts here although outLang stays empty.
    r.hasTranslationFields = reply.contains(QStringLiteral("translated")) ||
                             reply.contains(QStringLiteral("translate_err")) || reply.contains(QStringLiteral("out_lang"));
    return r;
}

// Counts as failed only when a language was requested and a reply with an error arrived;
// "empty_source" is not treated as a failure.
bool Response::translationFailed(const std::optional<QString>& outLang, const std::optional<Response>& response) {
    return outLang && response && response->err && !response->err->isEmpty() &&
           *response->err != QLatin1String("empty_source");
}

}  // namespace Tr

// Replaces whatever was held; passing nothing clears it.
void TrLast::set(std::optional<Tr::Response> r) {
    std::lock_guard lk(l_);
    r_ = std::move(r);
}

std::optional<Tr::Response> TrLast::get() const {
    std::lock_guard lk(l_);
    return r_;
}

std::optional<Tr::Response> TrLast::take() {
    std::lock_guard lk(l_);
    std::optional<Tr::Response> r = std::move(r_);
    // A moved-from optional still counts as holding a value, so without the reset a second take
    // would return a hollow reply instead of nothing.
    r_.reset();
    return r;
}
