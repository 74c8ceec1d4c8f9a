/*
 * Builds a feedback mail as a mailto link and hands it to the mail launcher, or passes its
 * identifying rows to a fallback callback. systemFacts() gathers the values and labels() the words
 * for the current interface language; infoRows() joins them into lines, body() sets these under
 * the hint, and link() encodes the result. ContactMailer::open() runs these steps on facts its
 * caller has already gathered.
 */
#include "diagnostics/ContactMail.h"

#include "cloud/CloudClient.h"
#include "common/L10n.h"
#include "diagnostics/DiagCollector.h"
#include "diagnostics/DiagUploader.h"
#include "platform/foundation/AppInfo.h"
#include "platform/mail/MailLauncher.h"

#include <QFile>
#include <QUrlQuery>

namespace ContactMail {

namespace {
// Decides both the colon and the dash style: these Chinese and Japanese codes take the full-width
// forms, other codes and an empty one the ASCII forms. The match is exact, so "zh-TW" would count
// as other.
bool fullWidthColon(const QString& lang) {
    return lang == QLatin1String("zh") || lang == QLatin1String("zh-Hans") || lang == QLatin1String("ja");
}
}  // namespace

Labels labels() {
    const QString lang = L10n::currentLanguage();
    Labels l;
    l.product = L10n::text(QStringLiteral("說箋 AI 輸入法"));
    l.app = L10n::text(QStringLiteral("App"));
    l.version = L10n::text(QStringLiteral("版本"));
    l.deviceCode = L10n::text(QStringLiteral("裝置代碼"));
    l.model = L10n::text(QStringLiteral("電腦型號"));
    l.system = L10n::text(QStringLiteral("系統版本"));
    l.language = languageLabel(lang);
    l.hint = L10n::text(QStringLiteral("（請在這裡寫下你的意見）"));
    l.unavailable = L10n::text(QStringLiteral("未取得"));
    l.sep = separator(lang);
    l.diagCode = L10n::text(QStringLiteral("診斷代碼"));
    return l;
}

Facts systemFacts(Defaults& defaults, const DiagCollector::Sources& sources, double now) {
    Facts f;
    f.version = cleanVersion(AppInfo::shortVersion());
    f.deviceCode = sources.deviceCode ? sources.deviceCode() : QString();
    f.model = DiagCollector::modelFrom(sources.productName);
    // The first file that opens decides, even if no system name comes out of it; later paths are
    // tried only while earlier ones cannot be opened. At most 64 KiB is read.
    for (const QString& path : sources.osRelease) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            f.system = DiagReport::osFromRelease(QString::fromUtf8(file.read(64 * 1024)));
            break;
        }
    }
    f.language = L10n::currentLanguage();
    // Made with an empty target because it serves here just to read the last record. The code is
    // kept only if recentCode() returns one for the time `now` and it is not blank.
    const DiagUploader store(DiagUploader::Target{}, defaults);
    if (const std::optional<QString> code = DiagLast::recentCode(store.last(), now); code && !code->trimmed().isEmpty())
        f.diagCode = code->trimmed();
    return f;
}

// Drops outer whitespace and then a single leading v or V: " v1.2.0" gives "1.2.0". No text gives
// an empty string, which infoRows() shows as unavailable.
QString cleanVersion(const std::optional<QString>& text) {
    if (!text)
        return QString();
    QString t = text->trimmed();
    if (t.startsWith(QLatin1Char('v')) || t.startsWith(QLatin1Char('V')))
        t.remove(0, 1);
    return t;
}

QString languageLabel(const QString& code) {
    static const QList<QPair<QString, QString>> words = {
        {QStringLiteral("zh"), QStringLiteral("介面語言")},
        {QStringLiteral("zh-Hans"), QStringLiteral("界面语言")},
        {QStringLiteral("en"), QStringLiteral("Interface language")},
        {QStringLiteral("ja"), QStringLiteral("表示言語")},
        {QStringLiteral("ko"), QStringLiteral("인터페이스 언어")},
        {QStringLiteral("th"), QStringLiteral("ภาษาของอินเทอร์เฟซ")},
        {QStringLiteral("vi"), QStringLiteral("Ngôn ngữ giao diện")},
        {QStringLiteral("es"), QStringLiteral("Idioma de la interfaz")},
        {QStringLiteral("pt"), QStringLiteral("Idioma da interface")},
        {QStringLiteral("fr"), QStringLiteral("Langue de l'interface")},
        {QStringLiteral("de"), QStringLiteral("Oberflächensprache")},
        {QStringLiteral("id"), QStringLiteral("Bahasa antarmuka")},
        {QStringLiteral("ms"), QStringLiteral("Bahasa antara muka")},
    };
    for (const auto& [c, word] : words)
        if (c == code)
            return word;
    // A code missing from the table gets the English label.
    return QStringLiteral("Interface language");
}

// Returns the key itself when no pair matches, so a language without a listed native name still
// shows up as its code.
QString lookup(const QString& key, const QList<QPair<QString, QString>>& pairs) {
    for (const auto& [k, v] : pairs)
        if (k == key)
            return v;
    return key;
}

QString separator(const QString& language) {
    return fullWidthColon(language) ? QStringLiteral("：") : QStringLiteral(": ");
}

QString dashLine(const QString& language) { return fullWidthColon(language) ? QStringLiteral("——") : QStringLiteral("--"); }

QStringList infoRows(const Labels& l, const Facts& f) {
    auto row = [&l](const QString& label, const QString& value) {
        return label + l.sep + (value.isEmpty() ? l.unavailable : value);
    };
    QList<QPair<QString, QString>> natives;
    for (const L10n::Language& lang : L10n::languages())
        natives << qMakePair(lang.code, lang.nativeName);
    // The product name is joined only to a known version; on its own it would make the value
    // non-empty and hide the unavailable text.
    QStringList rows = {
        row(l.app, f.version.isEmpty() ? QString() : l.product + QLatin1Char(' ') + f.version),
        row(l.deviceCode, f.deviceCode),
        row(l.model, f.model),
        row(l.system, f.system),
        row(l.language, f.language.isEmpty() ? QString() : lookup(f.language, natives)),
    };
    // Unlike the rows above, a missing diagnostic code leaves its row out instead of showing it as
    // unavailable.
    if (f.diagCode && !f.diagCode->trimmed().isEmpty())
        rows << l.diagCode + l.sep + f.diagCode->trimmed();
    return rows;
}

QString body(const Labels& l, const QString& dash, const QStringList& rows) {
    return l.hint + QStringLiteral("\n\n\n") + dash + QLatin1Char('\n') + rows.join(QLatin1Char('\n'));
}

QString subject() { return L10n::text(QStringLiteral("說箋 AI 輸入法 意見回饋")); }

QUrl link(const QString& address, const QString& subject, const QString& body) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("subject"), subject);
    q.addQueryItem(QStringLiteral("body"), body);
    url.setQuery(q);
    // Many mail programs read "+" as a space and stop at a second "?".
    QString encoded = url.query(QUrl::FullyEncoded);
    // query() returns the text without its leading "?", so only marks inside the query are
    // replaced here. A body holding "C++?" ends up as "C%2B%2B%3F".
    encoded.replace(QLatin1Char('+'), QLatin1String("%2B"));
    encoded.replace(QLatin1Char('?'), QLatin1String("%3F"));
    url.setQuery(encoded, QUrl::StrictMode);
    return url;
}

}  // namespace ContactMail

ContactMailer::ContactMailer(MailLauncher& launcher, QString supportAddress, ShowFallback showFallback)
    : launcher_(launcher), address_(std::move(supportAddress)), showFallback_(std::move(showFallback)) {}

bool ContactMailer::open(const ContactMail::Facts& facts) {
    const ContactMail::Labels labels = ContactMail::labels();
    const QStringList rows = ContactMail::infoRows(labels, facts);
    const QString body = ContactMail::body(labels, ContactMail::dashLine(L10n::currentLanguage()), rows);
    const QUrl url = ContactMail::link(address_, ContactMail::subject(), body);
    // Shared exit of the failing steps: the rows go to the callback if one is set, and open()
    // returns false either way. True means that the launcher accepted the link, not that a mail
    // was sent.
    auto fallback = [&] {
        if (showFallback_)
            showFallback_(rows);
        return false;
    };
    if (!url.isValid() || url.isEmpty())
        return fallback();
    if (!launcher_.hasHandler(QStringLiteral("mailto")))
        return fallback();
    if (!launcher_.open(url))
        return fallback();
    return true;
}
