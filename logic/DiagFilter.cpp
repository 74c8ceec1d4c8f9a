/*
 * Rewrites the tail of mic.log into short ev lines and counts what it refuses. micLines picks the
 * last lines and hands each to filterLine, which splits off the date and time, finds the first
 * matching template and lets its builder turn the captures into an ev body. The rebuilt line must
 * then pass isValidLine, which checks every token and afterwards searches the whole line with the
 * deny patterns. The mapping functions reduce errors, application identifiers and interface texts
 * to fixed codes or to text of a narrow shape. The shared patterns and tables are function-local
 * statics that are not changed once built.
 */
#include "logic/DiagFilter.h"

#include "platform/foundation/AppInfo.h"

#include <QDateTime>
#include <QSet>

namespace DiagFilter {

namespace {

// optimize() compiles the pattern at once instead of at its first match, so for a static pattern
// the cost falls inside its one-time initialisation.
QRegularExpression compiled(const QString& pattern) {
    QRegularExpression re(pattern);
    re.optimize();
    return re;
}

// The ranges are spelled out because QChar's letter and digit tests also accept other scripts;
// here a Chinese character or a full-width digit fails.
bool isPlainChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == '.' ||
           u == ':' || u == '+' || u == '-' || u == '[' || u == ']';
}

// "^[0-9A-Za-z_.:+\-\[\]]{1,24}$"
bool isPlainToken(QStringView t) {
    // An empty token fails, so two spaces in a row, or a leading space, make isValidLine refuse
    // the line.
    if (t.isEmpty() || t.size() > 24)
        return false;
    for (QChar c : t)
        if (!isPlainChar(c))
            return false;
    return true;
}

// "^[a-z0-9_]{1,32}=[A-Za-z0-9_.:+,\-]{0,64}$"
bool isField(QStringView t) {
    // The position of the first "=" is also the key length, hence the 1 to 32 range; a token
    // without "=" gives -1 and fails here. A second "=" lands in the value and is refused there.
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq < 1 || eq > 32)
        return false;
    for (qsizetype i = 0; i < eq; ++i) {
        const char16_t u = t[i].unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_'))
            return false;
    }
    // An empty value is accepted, so "code=" is a valid field. Commas are allowed here but not in
    // plain tokens, while square brackets are the other way round.
    const QStringView value = t.mid(eq + 1);
    if (value.size() > 64)
        return false;
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == '.' ||
              u == ':' || u == '+' || u == ',' || u == '-'))
            return false;
    }
    return true;
}

// Control characters (C0, DEL, C1) and the line and paragraph separators.
bool hasControlCharacter(const QString& s) {
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

// Names the event for the drop class of a line that failed the final check: "ev=stop n=3" gives
// "stop". The field values stay out of the class, because they are what may have caused the
// refusal.
QString eventName(const QString& body) {
    const QStringList pieces = body.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.isEmpty() || !pieces.first().startsWith(QLatin1String("ev=")))
        return QStringLiteral("?");
    return pieces.first().mid(3);
}

}  // namespace

const QRegularExpression& linePrefix() {
    static const QRegularExpression re =
        compiled(QStringLiteral(R"(^(\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}\.\d{3}) (.*)$)"));
    return re;
}

// The patterns are unanchored, so one hit anywhere in the line is enough: "n=123456" passes and
// "n=1234567" does not. The key-name pattern has no word boundary either, so "xhost=" is caught
// like "host=". In isValidLine the last two patterns back up the token checks, which already
// exclude those characters.
const std::vector<QRegularExpression>& denyPatterns() {
    static const std::vector<QRegularExpression> list = {
        compiled(QStringLiteral(R"(\d{7,})")),
        compiled(QStringLiteral(R"([0-9A-Fa-f]{12,})")),
        compiled(QStringLiteral(R"([A-Za-z0-9_-]{24,})")),
        compiled(QStringLiteral(R"(\d+\.\d+\.\d+\.\d+)")),
        compiled(QStringLiteral(R"((?i)(user|username|host|hostname|computer|machine|owner)\s*[=:])")),
        compiled(QStringLiteral(R"([\x{4e00}-\x{9fff}]{5,})")),
        compiled(QStringLiteral(R"([@/\\])")),
    };
    return list;
}

// Each name is both the JSON key that netLine looks up and, except for audio_bytes, the key it
// writes. A new name therefore has to satisfy isField and must not end in a word the deny patterns
// catch before "=".
const QStringList& netKeys() {
    static const QStringList keys = {
        QStringLiteral("attempt"),     QStringLiteral("t_upload_start"), QStringLiteral("t_upload_done"),
        QStringLiteral("t_resp_header"), QStringLiteral("t_resp_done"), QStringLiteral("pre_ms"),
        QStringLiteral("ins_ms"),      QStringLiteral("audio_ms"),       QStringLiteral("audio_bytes"),
        QStringLiteral("out_chars"),   QStringLiteral("http"),
    };
    return keys;
}

bool isValidLine(const QString& line) {
    if (line.size() > 300)
        return false;
    // Empty parts are kept on purpose, so that irregular spacing reaches isPlainToken as an empty
    // token and fails.
    const QList<QStringView> tokens = QStringView(line).split(QLatin1Char(' '));
    int plain = 0;
    bool inFields = false;
    for (QStringView t : tokens) {
        if (!inFields && !t.contains(QLatin1Char('='))) {
            if (!isPlainToken(t))
                return false;
            ++plain;
            continue;
        }
        if (!inFields) {
            // At most six plain tokens may lead (time stamp, "I", channel and a few spare).
            if (plain >= 7)
                return false;
            // From the first field on, every token has to be a field; a plain word after "n=3"
            // fails in isField.
            inFields = true;
        }
        if (!isField(t))
            return false;
    }
    // A line of plain tokens alone carries no data and is refused, and so is an empty line.
    if (!inFields)
        return false;
    // Class names are shortened to "X" before the deny search, since a long one would look like an
    // opaque token: IndexOutOfBoundsException has 25 letters and would hit the 24-character rule.
    // Only the copy is changed; the caller keeps the full name.
    static const QRegularExpression typeNames = compiled(QStringLiteral("[A-Z][A-Za-z]*(Exception|Error)"));
    QString checked = line;
    checked.replace(typeNames, QStringLiteral("X"));
    for (const QRegularExpression& deny : denyPatterns())
        if (deny.match(checked).hasMatch())
            return false;
    return true;
}

// Groups and keys are paired by position, and the shorter list sets the end. With event "stop",
// groups "3", "", "是" and keys "n", "m", "ok?", the result is "ev=stop n=3 ok=1". Plain values are
// copied unchecked, so the result depends on isValidLine afterwards.
QString fieldsLine(const QStringList& caps, const QString& event, const QStringList& keys) {
    QString body = QStringLiteral("ev=") + event;
    const qsizetype n = std::min(caps.size(), keys.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QString& g = caps[i];
        if (g.isEmpty())
            continue;
        const QString& key = keys[i];
        body += QLatin1Char(' ');
        if (key.endsWith(QLatin1Char('?'))) {
            // Any non-empty text other than these three counts as no and writes "=0"; an empty
            // group writes no field at all.
            const bool yes = g == QStringLiteral("是") || g == QStringLiteral("開") || g == QLatin1String("true");
            body += key.chopped(1) + (yes ? QLatin1String("=1") : QLatin1String("=0"));
        } else if (key.endsWith(QLatin1Char('!'))) {
            body += key.chopped(1) + QLatin1String("=1");
        } else {
            body += key + QLatin1Char('=') + g;
        }
    }
    return body;
}

// value() yields an empty string for a missing group, so a short capture list gives "cls=sys
// code=" instead of reading past the end.
QString errorLine(const QStringList& caps, const QString& event) {
    return QStringLiteral("ev=") + event + QLatin1Char(' ') + netErrorClass(caps.value(0), caps.value(1));
}

// The domain itself does not appear in the result, just the class chosen from it: NSURLErrorDomain
// with -1001 gives "cls=timeout code=-1001". The code is appended as received.
QString netErrorClass(const QString& domain, const QString& code) {
    QString kind;
    if (domain == QLatin1String("NSURLErrorDomain")) {
        if (code == QLatin1String("-1001"))
            kind = QStringLiteral("timeout");
        else if (code == QLatin1String("-1009") || code == QLatin1String("-1020"))
            kind = QStringLiteral("offline");
        else if (code == QLatin1String("-1005") || code == QLatin1String("-1004"))
            kind = QStringLiteral("conn_lost");
        else if (code == QLatin1String("-1200") || code == QLatin1String("-1202") || code == QLatin1String("-1203"))
            kind = QStringLiteral("tls");
        else
            kind = QStringLiteral("url");
    } else if (domain.startsWith(QLatin1String("AV")) || domain.contains(QLatin1String("Audio")) ||
               domain.contains(QLatin1String("audio"))) {
        kind = QStringLiteral("audio");
    } else {
        kind = QStringLiteral("sys");
    }
    return QStringLiteral("cls=") + kind + QStringLiteral(" code=") + code;
}

QString serviceErrorClass(const QString& text) {
    if (text == QStringLiteral("回應解析失敗"))
        return QStringLiteral("cls=parse");
    // Only the leading domain and number are used, and any message after them is discarded:
    // "NSURLErrorDomain -1009 some text" becomes "cls=offline code=-1009". The number must end at
    // a space or at the end of the text.
    static const QRegularExpression domainCode = compiled(QStringLiteral(R"(^[A-Za-z][A-Za-z0-9_.]{1,63} -?\d{1,6}( |$))"));
    if (const QRegularExpressionMatch m = domainCode.match(text); m.hasMatch()) {
        const QStringList pieces = m.captured(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        return netErrorClass(pieces.value(0), pieces.value(1));
    }
    // A single lower-case word is taken as the service's own code and shown as it is, so
    // "rate_limited" gives "cls=rate_limited". Text with spaces, capitals or other scripts falls
    // through to "other".
    static const QRegularExpression serviceCode = compiled(QStringLiteral("^[a-z][a-z0-9_]{1,31}$"));
    if (serviceCode.match(text).hasMatch())
        return QStringLiteral("cls=") + text;
    return QStringLiteral("cls=other");
}

QString appKind(const QString& bundleId) {
    if (bundleId.isEmpty() || bundleId == QLatin1String("?"))
        return QStringLiteral("none");
    if (bundleId == AppInfo::bundleId())
        return QStringLiteral("self");
    static const QSet<QString> browsers = {
        QStringLiteral("com.google.Chrome"), QStringLiteral("com.apple.Safari"), QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.microsoft.edgemac"),
    };
    if (browsers.contains(bundleId))
        return bundleId;
    // The longest identifier accepted here has 10 + 48 = 58 characters, which fits the 64 that
    // isField allows for a value.
    static const QRegularExpression platformApp = compiled(QStringLiteral(R"(^com\.apple\.[A-Za-z0-9.\-]{1,48}$)"));
    if (platformApp.match(bundleId).hasMatch())
        return bundleId;
    return QStringLiteral("other");
}

// Exact texts are compared first; the cancelled-while-preparing text is matched by its beginning
// alone, and whatever follows it is lost. An unlisted text becomes "other", so no wording of the
// log passes through.
QString endReason(const QString& text) {
    static const std::vector<std::pair<QString, QString>> exact = {
        {QStringLiteral("停頓"), QStringLiteral("pause")},
        {QStringLiteral("120 秒"), QStringLiteral("cap")},
        {QStringLiteral("Esc 取消"), QStringLiteral("esc")},
        {QStringLiteral("6 秒無聲"), QStringLiteral("silence6")},
        {QStringLiteral("麥克風沒回應"), QStringLiteral("mic_dead")},
        {QStringLiteral("雙擊 Control"), QStringLiteral("dbl_ctrl")},
        {QStringLiteral("按 Control"), QStringLiteral("ctrl")},
        {QStringLiteral("?"), QStringLiteral("unknown")},
    };
    for (const auto& [t, code] : exact)
        if (text == t)
            return code;
    if (text.startsWith(QStringLiteral("準備中取消")))
        return QStringLiteral("warm_cancel");
    return QStringLiteral("other");
}

QString deliveryPath(const QString& text) {
    if (text == QStringLiteral("先算"))
        return QStringLiteral("spec");
    if (text == QStringLiteral("先算命中"))
        return QStringLiteral("spec_hit");
    if (text == QStringLiteral("整段"))
        return QStringLiteral("whole");
    if (text == QStringLiteral("分段"))
        return QStringLiteral("seg");
    return QStringLiteral("other");
}

// The result has 18 characters and no space, so isValidLine reads it as one plain token, in the
// same form that filterLine gives the time of a mic line.
QString stamp(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("MM-dd'T'HH:mm:ss.zzz"));
}

bool isKnownAuthCode(const QString& code) {
    static const QSet<QString> codes = {
        // replies of the service's account requests
        QStringLiteral("device_not_linked"), QStringLiteral("too_many_logins"), QStringLiteral("device_cooling"),
        QStringLiteral("login_unavailable"), QStringLiteral("account_not_configured"), QStringLiteral("rate_limited"),
        QStringLiteral("not_linked"),
        // reasons that may come with bad_credential
        QStringLiteral("bad_ticket"), QStringLiteral("bad_verifier"), QStringLiteral("bad_nonce"),
        QStringLiteral("wrong_purpose"), QStringLiteral("replayed"), QStringLiteral("bad_audience"),
        QStringLiteral("bad_issuer"), QStringLiteral("expired"), QStringLiteral("bad_time"), QStringLiteral("unknown_key"),
        QStringLiteral("bad_token"), QStringLiteral("bad_signature"),
        // the sign-in callback
        QStringLiteral("cancelled"), QStringLiteral("bad_state"), QStringLiteral("apple_error"),
        QStringLiteral("bad_credential"), QStringLiteral("unavailable"),
    };
    return codes.contains(code);
}

// The order of the checks decides the drop class. Once a template's pattern matches, its outcome
// is final: a refusing builder or a failed final check drops the line, and later templates are not
// tried.
Filtered filterLine(const QString& line) {
    const QRegularExpressionMatch p = linePrefix().match(line);
    if (!p.hasMatch())
        return {QString(), QStringLiteral("no_prefix")};
    // Writers replace control characters in outside text; a line that still carries one was not
    // written by them, and leaves the computer in no form.
    if (hasControlCharacter(line))
        return {QString(), QStringLiteral("control")};
    const QString message = p.captured(3);
    for (const Tpl& tpl : templates()) {
        if (!message.startsWith(tpl.lead))
            continue;
        const QRegularExpressionMatch m = tpl.re.match(message);
        if (!m.hasMatch())
            continue;
        // Every group gets an entry, empty when it took no part in the match, so the positions
        // stay aligned with the builder's keys.
        QStringList caps;
        const int n = tpl.re.captureCount();
        caps.reserve(n);
        for (int i = 1; i <= n; ++i)
            caps << m.captured(i);
        const std::optional<QString> body = tpl.build(caps);
        if (!body)
            return {QString(), QStringLiteral("build_nix")};
        // Joining date and time with "T" turns "05-21 10:22:33.123" into one token; with "I" and
        // "mic" that makes three plain tokens before the fields.
        const QString out = p.captured(1) + QLatin1Char('T') + p.captured(2) + QStringLiteral(" I mic ") + *body;
        if (isValidLine(out))
            return {out, QString()};
        return {QString(), QStringLiteral("machine_fail:") + eventName(*body)};
    }
    return {QString(), QStringLiteral("unknown")};
}

Lines micLines(const QString& text, int count) {
    Lines out;
    if (count <= 0)
        return out;
    const QStringList all = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The last lines are chosen before filtering, so dropped lines use up the count: kept plus
    // dropped equals the smaller of count and the non-empty lines. The clamp to 0 covers a text
    // shorter than count.
    const qsizetype from = std::max<qsizetype>(0, all.size() - count);
    for (qsizetype i = from; i < all.size(); ++i) {
        const Filtered f = filterLine(all[i]);
        if (f.kept()) {
            out.lines << f.line;
        } else {
            ++out.dropped;
            ++out.droppedByClass[QStringLiteral("mic:") + f.dropClass];
        }
    }
    return out;
}

}  // namespace DiagFilter
