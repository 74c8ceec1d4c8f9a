// The allow-list of the diagnostics filter: one row per log line format that the program writes,
// in the order the filter tries them (where patterns overlap, the earlier row wins). The wording
// of each pattern is shared with the line's writer; the ev bodies are part of the report's wire
// format.
//
// Patterns are PCRE2 (QRegularExpression): code point ranges are written \x{...}; "." and the
// classes work on code points, so CJK text counts one character per ideograph.
#include "logic/DiagFilter.h"

namespace DiagFilter {

namespace {

using Caps = QStringList;
using Build = std::function<std::optional<QString>(const Caps&)>;

// A body of its own: "ev=<event>" and fields appended in order.
class Body {
public:
    // The body opens with the "ev=" token, so everything appended later can put its space in front
    // and no separator needs trimming at the end.
    explicit Body(const char* event) : s_(QStringLiteral("ev=") + QLatin1String(event)) {}
    Body& add(const char* key, const QString& value) {
        // The value goes in unescaped. A space inside it would read as the start of another token,
        // so what is passed here has to be digits, a fixed word or text whose pattern leaves out
        // white space. Free text from a line, such as a step name, goes through a helper like
        // name() first.
        s_ += QLatin1Char(' ') + QLatin1String(key) + QLatin1Char('=') + value;
        return *this;
    }
    // The condition gates the append, not the arguments: C++ evaluates value before the call, so
    // helpers also run on an empty group. yes("") gives "0" and an empty string converts to 0, and
    // both are thrown away when cond is false. An index such as g[5] must therefore exist even if
    // its field is left out.
    Body& addIf(bool cond, const char* key, const QString& value) { return cond ? add(key, value) : *this; }
    // Appends ready-made tokens ("cls=... code=...").
    Body& raw(const QString& tokens) {
        // Writes the separating space unconditionally, so an empty tokens string would leave a
        // trailing one. The text is taken as it is, without a check.
        s_ += QLatin1Char(' ') + tokens;
        return *this;
    }
    // Lets a builder lambda end in a chain of add() calls. add() returns a reference to a
    // temporary, but the lambda's deduced return type is Body by value, so the text is copied out
    // before the temporary goes; std::function then converts it here. The result always holds a
    // value, so a builder that may refuse a line has to name std::optional<QString> as its return
    // type and return std::nullopt itself.
    operator std::optional<QString>() const { return s_; }
    QString str() const { return s_; }

private:
    // Holds "ev=<event>" first, then the tokens in the order of the calls. Reordering add() calls
    // in a builder therefore changes the report's text.
    QString s_;
};

// For lines whose groups go out under a key each: the keys line up with the capture groups by
// position. In the table a key ending in "!" sits on an optional phrase, and one ending in "?" on
// a pair of words such as true|false or 開|關. A new capture group in such a row shifts the keys
// after it, so anything that isn't reported belongs in (?:...).
Build fields(const char* event, QStringList keys = {}) {
    const QString ev = QLatin1String(event);
    // Captured by value, because the builder lives on in the static table after this call has
    // returned.
    return [ev, keys](const Caps& g) -> std::optional<QString> { return fieldsLine(g, ev, keys); };
}

// For patterns with exactly two groups, domain and code, in that order. A message behind them is
// matched outside any group, so it can't reach the body through here.
Build error(const char* event) {
    const QString ev = QLatin1String(event);
    return [ev](const Caps& g) -> std::optional<QString> { return errorLine(g, ev); };
}

// A step name such as "engine.start", else "other".
QString name(const QString& g) {
    static const QRegularExpression re(QStringLiteral(R"(^[A-Za-z][A-Za-z0-9_.]{0,23}$)"));
    // One letter and up to 23 more characters: "engine.start" passes, while a step written in
    // Chinese or with a space in it becomes "other", so the value can stand as one token.
    return re.match(g).hasMatch() ? g : QStringLiteral("other");
}

// errorLine when the groups (domain, code) took part, else the event alone.
Build errorOrPlain(const char* event) {
    const QString ev = QLatin1String(event);
    return [ev](const Caps& g) -> std::optional<QString> {
        // An empty domain means that the free-text half of ERROR_OR_TEXT matched. "open url
        // failed: Foo 3: bar" has the groups Foo and 3; "open url failed: no handler" has none and
        // gives just "ev=open_url_fail". The size is tested first because reading past the end of
        // a QStringList is undefined.
        if (g.size() >= 2 && !g[0].isEmpty())
            return errorLine(g, ev);
        return QStringLiteral("ev=") + ev;
    };
}

// Anything but a bare 是 is "0", the empty string included. Row 56 relies on this: 否 may carry a
// reason, as in 否（旗標關）, and still gives "0". Where a group can be missing the caller tests for
// empty first, or missing would read as no.
QString yes(const QString& g) { return g == QStringLiteral("是") ? QStringLiteral("1") : QStringLiteral("0"); }

// Goes through a number to drop leading zeros: "040" gives "40".
QString num(const QString& g) { return QString::number(g.toLongLong()); }

// Bounds a device count: "3" stays "3", "120" becomes "99". The explicit qint64 is needed because
// std::min wants both arguments of one type and the literal 99 is an int.
QString cap99(const QString& g) { return QString::number(std::min<qint64>(g.toLongLong(), 99)); }

bool isVersion(const QString& g) {
    static const QRegularExpression re(QStringLiteral(R"(^[0-9]{1,4}(\.[0-9]{1,4}){0,2}$)"));
    return re.match(g).hasMatch();
}

// Pieces of `text` split at `sep`, empty ones dropped, the first `max` joined with ",".
QString joinPieces(const QString& text, QChar sep, int max) {
    QStringList pieces = text.split(sep, Qt::SkipEmptyParts);
    // Cuts from the end, so the earliest pieces stay: with max 12, the last of thirteen segment
    // lengths is lost. "3.2、4.1、" gives "3.2,4.1", because the empty piece behind the final
    // separator is gone by now.
    if (pieces.size() > max)
        pieces = pieces.mid(0, max);
    return pieces.join(QLatin1Char(','));
}

// As joinPieces, but stopping before the piece that would make the value longer than a field may
// be: a trend of deep levels (-100 dB and below) keeps the levels that fit instead of losing the line.
QString joinFitting(const QString& text, QChar sep, int max, int maxChars) {
    QString out;
    int taken = 0;
    for (const QString& piece : text.split(sep, Qt::SkipEmptyParts)) {
        if (taken == max)
            break;
        // The length the value would have with this piece, with a comma before all but the first.
        // Under the trend row's limits of 16 pieces and 64 characters, sixteen levels like -45
        // need 16*3 + 15 = 63 and all fit. Levels like -100 need 4 for the first and 5 for each
        // further one, so thirteen make 4 + 12*5 = 64 and the fourteenth ends the loop.
        const qsizetype len = out.size() + (out.isEmpty() ? 0 : 1) + piece.size();
        // Ends at the first piece that doesn't fit instead of trying shorter ones behind it, so
        // the kept levels are an unbroken run from the start of the trend.
        if (len > maxChars)
            break;
        if (!out.isEmpty())
            out += QLatin1Char(',');
        out += piece;
        ++taken;
    }
    return out;
}

// The reason word of a failed remote-desktop portal road, else "other".
QString portalReason(const QString& g) {
    static const QStringList known = {
        QStringLiteral("no_bus"),      QStringLiteral("no_portal"),   QStringLiteral("no_answer"),
        QStringLiteral("bad_reply"),   QStringLiteral("refused"),     QStringLiteral("failed"),
        QStringLiteral("no_keyboard"), QStringLiteral("key_refused"), QStringLiteral("off"),
    };
    // A reason that the log line gains but this list lacks is reported as "other" until it is
    // added here too.
    return known.contains(g) ? g : QStringLiteral("other");
}

// The fixed text at the start of an anchored pattern: up to the first special character, less a
// character that a quantifier makes optional.
QString literalLead(const QString& pattern) {
    // ASCII pattern characters only. The full-width brackets and bar of the log wording, （ ） ｜,
    // are ordinary text to PCRE2 and stay in the lead.
    static const QString special = QStringLiteral("\\.()[]{}?*+|$^");
    QString lead;
    // Starts at 1 to step over the leading "^"; a pattern without it would lose its first
    // character here. Row 20, "^收音：.*", gives "收音："; row 9 stops at the backslash in engine\.start
    // and gives "收音：engine"; row 144 opens with a group and gives an empty lead.
    for (qsizetype i = 1; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (special.contains(c)) {
            // These three can allow zero repeats of the character before them: "ab?c" also matches
            // "ac", so the lead has to shrink to "a". A "+" asks for at least one, so its
            // character stays. Nothing is undone for "|", so alternatives have to sit inside a
            // group, as in ERROR_OR_TEXT, or the lead would describe the first one only.
            if ((c == QLatin1Char('?') || c == QLatin1Char('*') || c == QLatin1Char('{')) && !lead.isEmpty())
                lead.chop(1);
            break;
        }
        lead += c;
    }
    return lead;
}

// The start sequence repeats these lines after a configuration change with this suffix.
#define REBUILT "(?:（設定變更後）)?"
// An error as its description writes it ("<domain> <code>: <message>"), else any text: groups
// (domain, code), both empty for the second form.
#define ERROR_OR_TEXT "(?:([A-Za-z][A-Za-z0-9_.]{0,63}) (-?\\d{1,6})(?:: .*)?|.*)"

// The list order decides; the numbers in the comments are labels that nothing here reads. Row 20
// accepts whatever ends in "，換新 engine", so it has to stay behind rows 18 and 19, which pull out
// the kind or the format, and row 73 likewise behind row 72. The builders index g directly,
// starting at the first capture group, so they need one entry per group, empty for a group that
// took no part. Text matched outside a group never reaches a builder.
std::vector<Tpl> build() {
    std::vector<std::pair<const char*, Build>> rows = {
        // ---- recorder start and configuration changes ----
        /* 0 */ {R"(^收音：第一筆 buffer（熱鍵後 (\d{1,6}) 毫秒）$)", fields("first_buf", {"hot_ms"})},
        /* 1 */ {R"(^收音：engine 啟動共 (\d{1,6}) 毫秒（熱鍵後 (\d{1,6}) 毫秒）$)", fields("engine_up", {"ms", "hot_ms"})},
        /* 2 */ {R"(^收音：(.{1,40}?) 用了 (\d{1,6}) 毫秒（偏慢）$)",
                 [](const Caps& g) { return Body("step_slow").add("step", name(g[0])).add("ms", g[1]); }},
        /* 3 */ {R"(^收音：(.{1,40}?) 丟出例外 ([A-Za-z][A-Za-z0-9_.]{0,47})：.*（用了 (\d{1,6}) 毫秒）$)",
                 [](const Caps& g) { return Body("step_exc").add("step", name(g[0])).add("exc", g[1]).add("ms", g[2]); }},
        /* 4 */ {R"(^收音：(.{1,40}?) 失敗 ([A-Za-z][A-Za-z0-9_.]{0,63}) (-?\d{1,6}) .*（用了 (\d{1,6}) 毫秒）$)",
                 [](const Caps& g) {
                     // The message between the code and the closing bracket is matched but not
                     // captured. netErrorClass supplies ready-made tokens, hence raw() and not
                     // add().
                     return Body("step_err").add("step", name(g[0])).raw(netErrorClass(g[1], g[2])).add("ms", g[3]);
                 }},
        /* 5 */ {R"(^收音：格式 輸出端 (\d{1,6}) Hz (\d{1,6}) 聲道｜輸入端 (\d{1,6}) Hz (\d{1,6}) 聲道(（兩端不一致，裝置切換中）)?（取 inputNode 用了 (\d{1,6}) 毫秒，熱鍵後 (\d{1,6}) 毫秒）$)",
                 fields("fmt", {"out_hz", "out_ch", "in_hz", "in_ch", "mismatch!", "ms", "hot_ms"})},
        /* 6 */ {R"(^收音：找不到輸入裝置（輸出端 (\d{1,6}) Hz (\d{1,6}) 聲道｜輸入端 (\d{1,6}) Hz (\d{1,6}) 聲道｜預設輸入=(有|無|未知)｜輸入裝置數=(\d{1,6}|未知)），不重試)" REBUILT "$",
                 [](const Caps& g) {
                     // The line names the output side first and the body the input side, so g[2]
                     // and g[3] come before g[0] and g[1]. Output 48000 Hz 2 聲道, input 0 Hz 0 聲道,
                     // 預設輸入=無 and 輸入裝置數=0 give "ev=no_input in_hz=0 in_ch=0 out_hz=48000 out_ch=2
                     // default_dev=0 in_devs=0". For 未知 the field is left out, since a 0 would
                     // claim that there is no device.
                     return Body("no_input")
                         .add("in_hz", g[2])
                         .add("in_ch", g[3])
                         .add("out_hz", g[0])
                         .add("out_ch", g[1])
                         .addIf(g[4] != QStringLiteral("未知"), "default_dev",
                                g[4] == QStringLiteral("有") ? QStringLiteral("1") : QStringLiteral("0"))
                         .addIf(g[5] != QStringLiteral("未知"), "in_devs", cap99(g[5]));
                 }},
        /* 7 */ {"^收音：找不到輸入裝置（格式 0 Hz 0 聲道），不重試" REBUILT "$", fields("no_input")},
        /* 8 */ {R"(^收音：預設輸入裝置變更（預設輸入=(有|無)｜輸入裝置數=(\d{1,6})）$)",
                 [](const Caps& g) {
                     // No test for 未知 is needed, as this pattern admits only 有 or 無 and a number.
                     return Body("default_in_change")
                         .add("dev", g[0] == QStringLiteral("有") ? QStringLiteral("1") : QStringLiteral("0"))
                         .add("in_devs", cap99(g[1]));
                 }},
        /* 9 */ {R"(^收音：engine\.start 開始$)", fields("engine_start_begin")},
        /* 10 */ {R"(^收音：engine\.start 用了 (\d{1,6}) 毫秒$)", fields("engine_start", {"ms"})},
        /* 11 */ {R"(^收音：2 秒內沒有收到任何音訊 buffer$)", fields("no_buffer_2s")},
        /* 12 */ {R"(^收音：設定變更第 (\d{1,6}) 次，太多次不再處理$)", fields("cfg_too_many", {"n"})},
        /* 13 */ {R"(^收音：設定變更第 (\d{1,6}) 次，新格式無效（(\d{1,6}) Hz (\d{1,6}) 聲道（無效））$)",
                  fields("cfg_bad_fmt", {"n", "hz", "ch"})},
        /* 14 */ {R"(^收音：設定變更後重建失敗 .*$)", fields("cfg_rebuild_fail")},
        /* 15 */ {R"(^收音：收到 AVAudioEngineConfigurationChange 第 (\d{1,6}) 次 → (?:(\d{1,6}) Hz (\d{1,6}) 聲道|\?)(?:（無效）)?，(沿用同一個 engine|重建 engine)，處理 (\d{1,6}) 毫秒$)",
                  [](const Caps& g) {
                      // When the line has "?" in place of the format, both format groups are
                      // empty, so g[1] answers for hz and ch together. "第 2 次 → 48000 Hz 1 聲道，重建
                      // engine，處理 35 毫秒" gives "n=2 hz=48000 ch=1 how=rebuild ms=35"; with "?" the
                      // same line has no hz and no ch.
                      return Body("cfg_change")
                          .add("n", g[0])
                          .addIf(!g[1].isEmpty(), "hz", g[1])
                          .addIf(!g[1].isEmpty(), "ch", g[2])
                          .add("how", g[3] == QStringLiteral("重建 engine") ? QStringLiteral("rebuild") : QStringLiteral("reuse"))
                          .add("ms", g[4]);
                  }},
        /* 16 */ {R"(^收音：設定變更 (\d{1,6}) 次，處理共 (\d{1,6}) 毫秒$)", fields("cfg_total", {"n", "ms"})},
        /* 17 */ {R"(^收音：第 (\d{1,6}) 次嘗試，格式 (\d{1,6}) Hz (\d{1,6}) 聲道(，讀取失敗：.*)?)" REBUILT "$",
                  fields("start_try", {"n", "hz", "ch", "read_fail!"})},
        /* 18 */ {R"(^收音：(準備失敗|engine\.start 失敗)：.*，換新 engine)" REBUILT "$",
                  [](const Caps& g) {
                      // The error text in front of "，換新 engine" stays uncaptured; what is kept is
                      // which of the two stages failed.
                      return Body("start_fail").add("kind", g[0] == QStringLiteral("準備失敗") ? QStringLiteral("prepare")
                                                                                              : QStringLiteral("start"));
                  }},
        /* 19 */ {R"(^收音：格式無效（(\d{1,6}) Hz (\d{1,6}) 聲道），換新 engine)" REBUILT "$", fields("start_bad_fmt", {"hz", "ch"})},
        /* 20 */ {"^收音：.*，換新 engine" REBUILT "$", fields("start_retry")},
        /* 21 */ {R"(^收音：嘗試 (\d{1,6}) 次都失敗，放棄（.*）)" REBUILT "$", fields("start_give_up", {"n"})},

        // ---- floating bar ----
        /* 22 */ {R"(^浮條顯示（熱鍵後 (\d{1,6}) 毫秒）$)", fields("overlay", {"hot_ms"})},

        // ---- live captions ----
        /* 23 */ {R"(^字幕：開始準備辨識請求（熱鍵後 (\d{1,6}) 毫秒）$)", fields("cap_prep", {"hot_ms"})},
        /* 24 */ {R"(^字幕：第一個字幕結果（熱鍵後 (\d{1,6}) 毫秒，畫面倒數剩 (\d{1,2}:\d{2})）$)", fields("cap_first", {"hot_ms", "left"})},
        /* 25 */ {R"(^字幕：語音辨識授權=(\d{1,6})（3=已授權） 可用=(true|false) 地區=.* 本機辨識=(true|false)$)",
                  fields("cap_auth", {"auth", "avail?", "ondev?"})},
        /* 26 */ {R"(^字幕：辨識任務錯誤 ([A-Za-z][A-Za-z0-9_.]{0,63}) (-?\d{1,6})(?: .*)?$)", error("cap_err")},

        // ---- segmenting and the speculative request ----
        /* 27 */ {R"(^分段：未啟用（seg_asr=(.*)），走整段$)",
                  [](const Caps& g) {
                      // The pattern takes any text as the flag's value, so just the four spellings
                      // below pass unchanged. 未回 is turned into "none", and the rest stays
                      // "other".
                      QString v = QStringLiteral("other");
                      if (g[0] == QLatin1String("0") || g[0] == QLatin1String("1") || g[0] == QLatin1String("true") ||
                          g[0] == QLatin1String("false"))
                          v = g[0];
                      else if (g[0] == QStringLiteral("未回"))
                          v = QStringLiteral("none");
                      return Body("seg_off").add("seg_asr", v);
                  }},
        /* 28 */ {R"(^分段：啟用（切段條件：.*）$)", fields("seg_on")},
        /* 29 */ {R"(^分段：結束 切點=(\d{1,6}) 個 每段秒數=([0-9.、]{0,80}) 先算作廢=(\d{1,6}) 次$)",
                  [](const Caps& g) {
                      // The pattern also accepts an empty list of seconds; addIf then drops secs
                      // instead of writing the key with nothing behind it. "3.2、4.1" gives
                      // "secs=3.2,4.1".
                      const QString secs = joinPieces(g[1], QChar(u'、'), 12);
                      return Body("seg_end").add("cuts", g[0]).addIf(!secs.isEmpty(), "secs", secs).add("spec_discards", g[2]);
                  }},
        /* 30 */ {R"(^先算：作廢（先算之後又開口，第 (\d{1,6}) 次）$)", fields("spec_discard", {"n"})},
        /* 31 */ {R"(^先算：作廢（之後又開口）$)", fields("spec_discard_late")},
        /* 32 */ {R"(^先算：停頓 (-?\d{1,4}(?:\.\d{1,3})?) 秒開始（已切 (\d{1,6}) 段）$)", fields("spec_start", {"silence_s", "segs"})},
        /* 33 */ {R"(^先算：分段已失敗，不先算$)", fields("spec_skip_segfail")},
        /* 34 */ {R"(^先算：取不到尾巴$)", fields("spec_no_tail")},
        /* 35 */ {R"(^先算：(失敗|完成)（從開始算 (\d{1,6}) 毫秒，前面 (\d{1,6}) 段）$)",
                  [](const Caps& g) {
                      // Success and failure share one event and differ in ok: "失敗（從開始算 900 毫秒，前面 2
                      // 段）" gives "ok=0 ms=900 segs=2".
                      return Body("spec_end")
                          .add("ok", g[0] == QStringLiteral("完成") ? QStringLiteral("1") : QStringLiteral("0"))
                          .add("ms", g[1])
                          .add("segs", g[2]);
                  }},
        /* 36 */ {R"(^先算：命中（等了 (\d{1,6}) 毫秒），背景 /commit$)", fields("spec_hit", {"wait_ms"})},
        /* 37 */ {R"(^先算：2 秒沒回來或失敗，改走一般流程$)", fields("spec_miss")},

        // ---- microphone opening and first voice ----
        /* 38 */ {R"(^麥克風開不起來：(.*)$)",
                  [](const Caps& g) -> std::optional<QString> {
                      // This prefix settles the body by itself; whatever follows it isn't looked
                      // at. It has to be tested before the search for an error code below.
                      if (g[0].startsWith(QStringLiteral("找不到麥克風")))
                          return QStringLiteral("ev=mic_open_fail code=-3 in_zero=1");
                      // Not anchored, so the error is found wherever it stands in the text.
                      static const QRegularExpression re(QStringLiteral(R"(失敗 [A-Za-z0-9_.]{1,64} -?\d{1,6})"));
                      if (const QRegularExpressionMatch m = re.match(g[0]); m.hasMatch()) {
                          // The match reads "失敗 <domain> <code>", so the last piece is the code:
                          // "失敗 abc.Def -50" gives "code=-50". The domain serves to find the
                          // number and isn't reported.
                          const QString code = m.captured(0).split(QLatin1Char(' '), Qt::SkipEmptyParts).last();
                          return Body("mic_open_fail").add("code", code).add("in_zero", QStringLiteral("0"));
                      }
                      // No error recognised: the event is still kept, without a code.
                      return QStringLiteral("ev=mic_open_fail");
                  }},
        /* 39 */ {R"(^重開失敗：.*$)", fields("mic_reopen_fail")},
        /* 40 */ {R"(^麥克風還在準備中又按了一次：取消$)", fields("mic_warm_cancel")},
        /* 41 */ {R"(^麥克風開好（(?:類別=(builtin|bluetooth|other)，)?輸入：.*，record\(\) 用了 (\d{1,6}) 毫秒，熱鍵後 (\d{1,6}) 毫秒(，重開)?）$)",
                  fields("mic_open", {"dev", "ms", "hot_ms", "retry!"})},
        /* 42 */ {R"(^麥克風放棄：.*（熱鍵後 (\d{1,6}) 毫秒，micReady=(true|false)）$)", fields("mic_giveup", {"hot_ms", "ready?"})},
        /* 43 */ {R"(^麥克風.*，關掉重開一次（熱鍵後 (\d{1,6}) 毫秒）$)", fields("mic_rebuild", {"hot_ms"})},
        /* 44 */ {R"(^第一筆有聲音（按下後 (-?\d{1,6}) 毫秒，熱鍵後 (\d{1,6}) 毫秒(，重開過一次)?）$)",
                  fields("first_voice", {"ms", "hot_ms", "retried!"})},
        /* 45 */ {R"(^直連整句：收音引擎太晚（.*），改送完整錄音檔$)", fields("direct_late")},

        // ---- end of a recording ----
        /* 46 */ {R"(^結束摘要：原因=(.*?) 送出=(是|否) 時長=(-?\d{1,4}(?:\.\d{1,3})?)秒 ｜ (?:類別=(builtin|bluetooth|other) )?(?:輸入=.*? 藍牙=(是|否) 取樣率=(\d{1,6}) 聲道=(\d{1,6})|裝置\?)? ｜ 底噪\(全程第10百分位\)=(-?\d{1,6})dB 最大=(-?\d{1,6})dB 結束時底噪=(-?\d{1,6})dB 門檻=(-?\d{1,6})dB 說話基準音量=(?:(-?\d{1,6})dB|不足) ｜ 高於門檻=(\d{1,6})格 最後講話後=(\d{1,6})格 距最後講話=(-?\d{1,4}(?:\.\d{1,3})?)秒 ｜ 字幕最後更新距結束=(?:(-?\d{1,4}(?:\.\d{1,3})?)秒|從未更新) 細節=.*? ｜ 結束方式=(pause|ctrl|both) 停頓=(\d{1,6})秒$)",
                  [](const Caps& g) {
                      // 類別 is optional by itself (g[3]). 藍牙, 取樣率 and 聲道 come together or not at
                      // all, so g[4] answers for all three, and a line with "裝置?" has none of
                      // them. 說話基準音量=不足 leaves g[11] empty and becomes "none"; 從未更新 leaves g[15]
                      // empty and becomes "never", so ref_db and cap_age_s are present in either
                      // case. The device name and 細節 are matched without a group and stay out.
                      return Body("end_summary")
                          .add("reason", endReason(g[0]))
                          .add("sent", yes(g[1]))
                          .add("dur_s", g[2])
                          .addIf(!g[3].isEmpty(), "dev", g[3])
                          .addIf(!g[4].isEmpty(), "bt", yes(g[4]))
                          .addIf(!g[4].isEmpty(), "rate", g[5])
                          .addIf(!g[4].isEmpty(), "ch", g[6])
                          .add("floor_p10_db", g[7])
                          .add("max_db", g[8])
                          .add("end_floor_db", g[9])
                          .add("thr_db", g[10])
                          .add("ref_db", g[11].isEmpty() ? QStringLiteral("none") : g[11])
                          .add("above", g[12])
                          .add("tail", g[13])
                          .add("since_voice_s", g[14])
                          .add("cap_age_s", g[15].isEmpty() ? QStringLiteral("never") : g[15])
                          .add("end_mode", g[16])
                          .add("pause_s", g[17]);
                  }},
        /* 47 */ {R"(^結束前音量趨勢\(dB，約每0\.3秒\)：\s*((?:-?\d{1,4} ?)*)\s*｜ 歷史最低底噪=(-?\d{1,6})dB$)",
                  [](const Caps& g) {
                      // The group may be empty or end in a space; the split drops the blanks. With
                      // no level left, db is omitted and lowest_db is still sent.
                      const QString db = joinFitting(g[0], QLatin1Char(' '), 16, 64);
                      return Body("trend").addIf(!db.isEmpty(), "db", db).add("lowest_db", g[1]);
                  }},

        // ---- after a recording: results, translation, resend queue, recent dictations ----
        /* 48 */ {R"(^最近紀錄：(已存|存檔失敗)（(\d{1,6}) 字）$)",
                  [](const Caps& g) {
                      // "存檔失敗（42 字）" gives "ok=0 chars=42".
                      return Body("recent_save")
                          .add("ok", g[0] == QStringLiteral("已存") ? QStringLiteral("1") : QStringLiteral("0"))
                          .add("chars", g[1]);
                  }},
        /* 49 */ {R"(^放字後畫面已不在思考中.*$)", fields("phase_changed")},
        /* 50 */ {R"(^翻譯：失敗，已改貼原文$)", fields("tr_fail")},
        /* 51 */ {R"(^佇列：雲端失敗，錄音已保存（佇列 (\d{1,6}) 段）$)", fields("q_saved", {"n"})},
        /* 52 */ {R"(^佇列：已取消，錄音保存（不重試）$)", fields("q_cancel")},
        /* 53 */ {R"(^雲端：未預期錯誤 ([A-Za-z][A-Za-z0-9_.]{0,63}) (-?\d{1,6})$)", error("cloud_unexpected")},
        /* 54 */ {R"(^重送：成功 (\d{1,6}) 段，剩 (\d{1,6}) 段(，有失敗)?$)", fields("resend", {"ok_n", "left", "failed!"})},
        /* 55 */ {R"(^分段：尾巴失敗（.*），改送整段$)", fields("seg_tail_fail")},
        /* 56 */ {R"(^灰字上傳：請求=(先算|尾巴|整段) 原生字數=(\d{1,6}) 送出=(是|否(?:（(旗標關|沒出字|分段不帶)）)?) 旗標=(開|關)$)",
                  [](const Caps& g) {
                      // The pattern admits exactly the three words tested below, so "other" can
                      // come out only if a word is added to the pattern and not here.
                      QString kind = QStringLiteral("other");
                      if (g[0] == QStringLiteral("先算"))
                          kind = QStringLiteral("spec");
                      else if (g[0] == QStringLiteral("尾巴"))
                          kind = QStringLiteral("tail");
                      else if (g[0] == QStringLiteral("整段"))
                          kind = QStringLiteral("whole");
                      // g[3] is nested in g[2]: for 否（旗標關） g[2] is the whole text and g[3] is 旗標關.
                      // With 是, or 否 without brackets, g[3] is empty; skip then still holds
                      // "other", and the addIf below is what keeps it out of the body.
                      QString skip = QStringLiteral("other");
                      if (g[3] == QStringLiteral("旗標關"))
                          skip = QStringLiteral("flag_off");
                      else if (g[3] == QStringLiteral("沒出字"))
                          skip = QStringLiteral("empty");
                      else if (g[3] == QStringLiteral("分段不帶"))
                          skip = QStringLiteral("seg_switch_off");
                      // "請求=尾巴 原生字數=12 送出=否（沒出字） 旗標=開" gives "ev=local_up kind=tail chars=12
                      // sent=0 flag=1 skip=empty".
                      return Body("local_up")
                          .add("kind", kind)
                          .add("chars", g[1])
                          .add("sent", yes(g[2]))
                          .add("flag", g[4] == QStringLiteral("開") ? QStringLiteral("1") : QStringLiteral("0"))
                          .addIf(!g[3].isEmpty(), "skip", skip);
                  }},
        /* 57 */ {R"(^佇列：清理 過期（超過 7 天）(\d{1,6}) 段、超過 20 筆 (\d{1,6}) 段$)", fields("q_clean", {"aged", "over"})},
        /* 58 */ {R"(^佇列：補辨識 (\d{1,6}) 段$)", fields("q_flush", {"n"})},
        /* 59 */ {R"(^佇列：補辨識完成 (\d{1,6}) 段，已存最近紀錄（不動剪貼簿）$)", fields("q_flush_done", {"n"})},
        /* 60 */ {R"(^最近的聽寫：(補送成功|重送成功)（(\d{1,6}) 字）$)",
                  [](const Caps& g) {
                      // The only other word the pattern admits is 重送成功, so no third value is
                      // needed.
                      return Body("recent_ok")
                          .add("kind", g[0] == QStringLiteral("補送成功") ? QStringLiteral("flush") : QStringLiteral("resend"))
                          .add("chars", g[1]);
                  }},
        /* 61 */ {R"(^最近的聽寫：重送失敗（.*）$)", fields("recent_resend_fail")},
        /* 62 */ {R"(^最近的聽寫：已清除全部（含佇列錄音）$)", fields("recent_cleared")},

        // ---- delivery timing ----
        /* 63 */ {R"(^出字計時：路徑=(.*?)｜最後說話→出字=(-?\d{1,6}) 毫秒｜停止→出字=(-?\d{1,6}) 毫秒｜熱鍵→停止=(-?\d{1,6}) 毫秒(?:｜停止→前面各段好=(-?\d{1,6}) 毫秒)?(?:｜尾巴送出→回應=(-?\d{1,6}) 毫秒（停止後 (-?\d{1,6}) 毫秒才送）)?$)",
                  [](const Caps& g) {
                      // The two optional parts are independent of each other. g[4] is the wait for
                      // the earlier segments; g[5] and g[6] belong to one part about the tail, so
                      // g[5] answers for both. The pattern allows negative times, and they are
                      // passed on with their sign. 路徑 is free text and goes through deliveryPath.
                      return Body("deliver_timing")
                          .add("via", deliveryPath(g[0]))
                          .add("last_voice_ms", g[1])
                          .add("stop_ms", g[2])
                          .add("hot_stop_ms", g[3])
                          .addIf(!g[4].isEmpty(), "seg_wait_ms", g[4])
                          .addIf(!g[5].isEmpty(), "tail_resp_ms", g[5])
                          .addIf(!g[5].isEmpty(), "tail_after_stop_ms", g[6]);
                  }},

        // ---- segment upload ----
        /* 64 */ {R"(^分段上傳：第 (\d{1,6}) 段 (-?\d{1,4}(?:\.\d{1,3})?) 秒 耗時=(\d{1,6})毫秒 嘗試=(\d{1,6}) 成功$)",
                  fields("seg_up", {"n", "secs", "ms", "tries"})},
        /* 65 */ {R"(^分段上傳：第 (\d{1,6}) 段 (-?\d{1,4}(?:\.\d{1,3})?) 秒 耗時=(\d{1,6})毫秒 嘗試=(\d{1,6}) 失敗（.*），放棄分段改整段$)",
                  fields("seg_up_fail", {"n", "secs", "ms", "tries"})},
        /* 66 */ {R"(^分段上傳：第 (\d{1,6}) 段 (-?\d{1,4}(?:\.\d{1,3})?) 秒 第 (\d{1,6}) 次失敗，重試 1 次$)",
                  fields("seg_retry", {"n", "secs", "attempt"})},

        // ---- hotkey ----
        /* 67 */ {R"(^熱鍵收到（按兩下 Control）$)", fields("hotkey_double")},
        /* 68 */ {R"(^熱鍵收到（錄音中按一下 Control）$)", fields("hotkey_single")},
        /* 69 */ {R"(^按兩下 Control 間隔 (\d{1,6}) 毫秒，太慢沒算（要 450 毫秒內）$)", fields("hotkey_slow", {"gap_ms"})},

        // ---- delivery result, target and focus probe ----
        /* 70 */ {R"(^貼上結果：直接插入 app=.*（自己視窗的輸入框） 彈卡片=否$)",
                  [](const Caps&) -> std::optional<QString> { return QStringLiteral("ev=paste how=ax app=self card=0"); }},
        /* 71 */ {R"(^貼上結果：(直接插入|貼上|先留著) app=(.*?) 原因=.*? 剪貼簿有辨識文字=(是|否) 彈卡片=(是|否)$)",
                  [](const Caps& g) {
                      // Each word of the pattern has its branch below. The text behind 原因= is
                      // matched up to 剪貼簿 without a group, so it doesn't reach the body.
                      QString how = QStringLiteral("other");
                      if (g[0] == QStringLiteral("直接插入"))
                          how = QStringLiteral("ax");
                      else if (g[0] == QStringLiteral("貼上"))
                          how = QStringLiteral("paste");
                      else if (g[0] == QStringLiteral("先留著"))
                          how = QStringLiteral("held");
                      // "app=(.*?)" accepts whatever stands there, spaces included, so the name
                      // goes through appKind instead of being added as captured.
                      return Body("paste").add("how", how).add("app", appKind(g[1])).add("clip", yes(g[2])).add("card", yes(g[3]));
                  }},
        /* 72 */ {R"(^貼上目標：前景是說箋自己，已帶回 (.*)$)",
                  [](const Caps& g) { return Body("paste_target_back").add("app", appKind(g[0])); }},
        /* 73 */ {R"(^貼上目標：前景是說箋自己，.*$)", fields("paste_target_self")},
        /* 74 */ {R"(^貼上目標：要帶回的 App（.*）0\.8 秒內沒回到前景，不貼，文字放剪貼簿＋卡片$)", fields("paste_return_timeout")},
        /* 75 */ {R"(^焦點探測失敗 第(\d{1,6})/(\d{1,6})次 步驟=(.*?) AXError=(-?\d{1,6}) 角色=(.*?) 網頁技術=(是|否) app=(.*?) 耗時=(-?\d{1,6}) ?ms$)",
                  [](const Caps& g) {
                      // The pattern takes any text as the step, so here "other" is a reachable
                      // answer. A "?" in the line is kept apart from it as "unknown".
                      QString step = QStringLiteral("other");
                      if (g[2] == QStringLiteral("取焦點元素"))
                          step = QStringLiteral("get_focus");
                      else if (g[2] == QStringLiteral("取角色"))
                          step = QStringLiteral("get_role");
                      else if (g[2] == QLatin1String("?"))
                          step = QStringLiteral("unknown");
                      // A role is passed on as captured if it is "AX" and 1 to 30 letters, such as
                      // AXTextArea; 無 becomes "none" and the rest "other". The anchors matter:
                      // without them a longer text that merely contains such a word would pass
                      // whole.
                      static const QRegularExpression axRole(QStringLiteral("^AX[A-Za-z]{1,30}$"));
                      QString role = QStringLiteral("other");
                      if (axRole.match(g[4]).hasMatch())
                          role = g[4];
                      else if (g[4] == QStringLiteral("無"))
                          role = QStringLiteral("none");
                      // "第2/3次" gives "try=2 of=3".
                      return Body("focus_fail")
                          .add("try", g[0])
                          .add("of", g[1])
                          .add("step", step)
                          .add("ax_err", g[3])
                          .add("role", role)
                          .add("web", yes(g[5]))
                          .add("app", appKind(g[6]))
                          .add("ms", g[7]);
                  }},
        /* 76 */ {R"(^焦點探測 第(\d{1,6})次(仍問不到，照未確認處理|問到了) app=(.*)$)",
                  [](const Caps& g) {
                      // A probe that still finds nothing is reported too, as found=0, so the event
                      // alone doesn't mean success.
                      return Body("focus_retry")
                          .add("try", g[0])
                          .add("found", g[1] == QStringLiteral("問到了") ? QStringLiteral("1") : QStringLiteral("0"))
                          .add("app", appKind(g[2]));
                  }},

        // ---- service requests ----
        /* 77 */ {R"(^雲端：POST (/[a-z]{1,16})(（先算）)?(?:（尾巴＋(\d{1,6})段）)? 請求#(\S{1,24}) 第(\d{1,6})次 耗時=(\d{1,6})毫秒(?: 狀態=(\d{1,6}))?(?: 回應=(\d{1,12})位元組)?(?: 追蹤=(\S+))?(?: 錯誤=(.*))?$)",
                  [](const Caps& g) {
                      // The recording id is cut to the short form the timing records carry: a
                      // whole 20-hex id would trip the check for long hex runs and lose the line.
                      static const QRegularExpression idChars(QStringLiteral("^[A-Za-z0-9_-]{1,24}$"));
                      // Applied to the first 8 characters, since what lies behind the cut isn't
                      // sent. "12345678ab" is cut to "12345678", which has seven digits in a row,
                      // so rid becomes "x"; "a1b2c3d4e5" gives "a1b2c3d4".
                      static const QRegularExpression longDigits(QStringLiteral("[0-9]{7}"));  // anywhere in the short form
                      // rid is written for every request line this row accepts. "x" takes the
                      // place of an id with other characters or a long run of digits, so an odd id
                      // costs the id and not the line.
                      QString rid = QStringLiteral("x");
                      if (idChars.match(g[3]).hasMatch() && !longDigits.match(g[3].left(8)).hasMatch())
                          rid = g[3].left(8);
                      // A trace id is kept in the same short form: whole, a request id (a UUID) or a
                      // ray id (16 hex digits) would trip the checks for long runs and lose the line.
                      static const QRegularExpression traceChars(QStringLiteral("^[A-Za-z0-9_-]{1,48}$"));
                      // Unlike rid, trace has no substitute: it stays empty and the field is left
                      // out. A line without 追蹤= needs no test of its own, because traceChars asks
                      // for at least one character.
                      QString trace;
                      if (traceChars.match(g[8]).hasMatch() && !longDigits.match(g[8].left(8)).hasMatch())
                          trace = g[8].left(8);
                      // A named Body, since the error tokens are added after the chain and only
                      // when the line has an error.
                      Body b("cloud");
                      // mid(1) cuts the slash: "/commit" gives "ep=commit". The byte count becomes
                      // whole kilobytes, rounded down: 1536 bytes give "kb=1" and 500 give "kb=0".
                      // Its up to 12 digits need the 64 bits of toLongLong. An absent count is
                      // left out, so "kb=0" does mean that a size was logged.
                      b.add("ep", g[0].mid(1))
                          .addIf(!g[1].isEmpty(), "spec", QStringLiteral("1"))
                          .addIf(!g[2].isEmpty(), "segs", g[2])
                          .add("rid", rid)
                          .add("attempt", g[4])
                          .add("ms", g[5])
                          .addIf(!g[6].isEmpty(), "http", g[6])
                          .addIf(!g[7].isEmpty(), "kb", QString::number(g[7].toLongLong() / 1024))
                          .addIf(!trace.isEmpty(), "trace", trace);
                      // The text behind 錯誤= runs to the end of the line and may hold anything, so
                      // what goes into the body is the result of serviceErrorClass and not the
                      // text.
                      if (!g[9].isEmpty())
                          b.raw(serviceErrorClass(g[9]));
                      return std::optional<QString>(b.str());
                  }},
        /* 78 */ {R"(^雲端：POST /transcribe（直連文字）狀態=(\d{1,6})，改走錄音檔$)", fields("direct_text_fail", {"http"})},
        /* 79 */ {R"(^雲端：POST /transcribe（直連文字）網路錯誤 ([A-Za-z][A-Za-z0-9_.]{0,63}) (-?\d{1,6})，改走錄音檔$)",
                  error("direct_text_fail")},

        // ---- software updates ----
        /* 80 */ {R"(^更新：Updraft 已啟動（自動檢查=(開|關)、自動下載安裝=(開|關)）$)",
                  fields("upd_start", {"auto_check?", "auto_install?"})},
        /* 81 */ {R"(^更新：發現新版 (.*)$)",
                  [](const Caps& g) { return Body("upd_found").addIf(isVersion(g[0]), "new", g[0]); }},
        /* 82 */ {R"(^更新：已是最新版本$)", fields("upd_latest")},
        /* 83 */ {R"(^更新：檢查失敗 ([A-Za-z][A-Za-z0-9_.]{0,63}) (-?\d{1,6})$)", error("upd_check_fail")},
        /* 84 */ {R"(^更新：錄音結束，放行重開換版$)", fields("upd_relaunch")},
        /* 85 */ {R"(^更新：正在錄音／辨識，延後重開換版$)", fields("upd_postpone")},
        /* 86 */ {R"(^更新：新版已就緒，關閉說箋時安裝$)", fields("upd_ready")},

        // ---- announcements ----
        /* 87 */ {R"(^公告：更新成功$)", fields("ann_ok")},
        /* 88 */ {R"(^公告：更新失敗（回應不可用）$)", fields("ann_fail")},
        /* 89 */ {R"(^公告：更新失敗（([A-Za-z][A-Za-z0-9_.]{0,63}) (-?\d{1,6})）$)", error("ann_fail")},

        // ---- status item ----
        /* 90 */ {R"(^選單列：自建圖示已建立（寬=(\d{1,6})）$)", fields("menubar_icon", {"w"})},
        /* 91 */ {R"(^選單列：切 Dock 後圖示失效，重建第 (\d{1,6}) 次$)", fields("menubar_rebuild", {"n"})},
        /* 92 */ {R"(^選單列：切 Dock 後確認（寬=(-?\d{1,6})）$)", fields("menubar_confirm", {"w"})},
        /* 93 */ {R"(^選單列：button\.window 無（圖示可能沒建立）$)", fields("menubar_no_window")},
        /* 94 */ {R"(^選單列：視窗 x=(-?\d{1,6}) y=(-?\d{1,6}) 寬=(-?\d{1,6}) 高=(-?\d{1,6}) 可見=(true|false) 螢幕=.*$)",
                  fields("menubar_win", {"x", "y", "w", "h", "visible?"})},

        // ---- start, device identity, recording backups ----
        /* 95 */ {R"(^說箋啟動：版本 (.*?)（建置 (.*?)）(；注意：顯示版本與建置號對不上)?$)",
                  [](const Caps& g) {
                      // Version and build are free text in the pattern, so each is sent only in
                      // number form: "版本 1.4.2（建置 87）" gives "ev=app_start ver=1.4.2 build=87". A
                      // version such as "1.4.2-test" costs just its own field. The optional note
                      // at the end is reported as a mark, not as text.
                      return Body("app_start")
                          .addIf(isVersion(g[0]), "ver", g[0])
                          .addIf(isVersion(g[1]), "build", g[1])
                          .addIf(!g[2].isEmpty(), "mismatch", QStringLiteral("1"));
                  }},
        /* 96 */ {R"(^deviceId 鑰匙圈讀取=(-?\d{1,6}) 使用來源=(keychain|backup|temp|new)(?: 前4碼=[0-9a-f]{4})?( 鑰匙圈與備份不一致\(以鑰匙圈為準\))?( 本次暫存\(不寫入，下次啟動重試\))?(?: 寫入鑰匙圈=(-?\d{1,6})(?:\(失敗，下次再試\))?)?$)",
                  fields("device_id", {"kc", "src", "mismatch!", "temp!", "add"})},
        /* 97 */ {R"(^旁寫備份：.{1,8} 已在佇列，刪除備份$)", fields("caf_dup")},
        /* 98 */ {R"(^旁寫備份：.{1,8} 太短（(-?\d{1,4}(?:\.\d{1,3})?) 秒），丟棄$)", fields("caf_short", {"secs"})},
        /* 99 */ {R"(^旁寫備份：.{1,8} 已補進佇列（(-?\d{1,4}(?:\.\d{1,3})?) 秒）$)", fields("caf_restored", {"secs"})},
        /* 100 */ {R"(^旁寫備份：.{1,8} 轉檔第 (\d{1,6}) 次失敗，刪除$)", fields("caf_conv_fail_del", {"n"})},
        /* 101 */ {R"(^旁寫備份：.{1,8} 轉檔失敗，保留一次$)", fields("caf_conv_fail_keep")},
        /* 102 */ {R"(^旁寫備份：建不出檔案（(-?\d{1,6})），這段不備份$)", fields("caf_create_fail", {"code"})},
        /* 103 */ {R"(^旁寫備份：超過 (\d{1,6}) 秒上限，停止旁寫並刪除$)", fields("caf_over", {"max_s"})},
        /* 104 */ {R"(^旁寫備份：寫入失敗（(-?\d{1,6})），停止旁寫並刪除$)", fields("caf_write_fail", {"code"})},

        // ---- account ----
        /* 105 */ {R"(^登入：狀態=([a-z_]{1,16})(?: 種類=([a-z_]{1,24}))?(?: 原因=([a-z_]{1,24}))?(?: HTTP=(\d{1,3}))?(?: 已連結=([01]))?$)",
                   [](const Caps& g) -> std::optional<QString> {
                       // The pattern lets through any word of lower case letters and underscores,
                       // so the words themselves are checked against fixed sets. A new state has
                       // to be added here, or its lines yield no body.
                       static const QStringList states = {QStringLiteral("signed_out"), QStringLiteral("signing_in"),
                                                          QStringLiteral("signed_in"), QStringLiteral("failed")};
                       // An unknown state refuses the whole line, whereas an unknown kind or
                       // reason becomes "other" and the line is kept.
                       if (!states.contains(g[0]))
                           return std::nullopt;
                       static const QStringList kinds = {
                           QStringLiteral("network"),      QStringLiteral("device_cooling"), QStringLiteral("rate_limited"),
                           QStringLiteral("bad_credential"), QStringLiteral("other"),        QStringLiteral("apple_unavailable"),
                           QStringLiteral("timed_out"),    QStringLiteral("apple_error"),    QStringLiteral("device_not_linked"),
                           QStringLiteral("unavailable"),
                       };
                       // Each optional part is tested for empty before use. For http this matters
                       // because an empty string converts to 0, which is below 600 and would come
                       // out as "http=0". "HTTP=401" gives "http=401"; 600 to 999 leave the field
                       // out and keep the rest of the line. linked is 0 or 1 by the pattern and
                       // goes in unchanged.
                       return Body("auth_state")
                           .add("state", g[0])
                           .addIf(!g[1].isEmpty(), "kind", kinds.contains(g[1]) ? g[1] : QStringLiteral("other"))
                           .addIf(!g[2].isEmpty(), "reason", isKnownAuthCode(g[2]) ? g[2] : QStringLiteral("other"))
                           .addIf(!g[3].isEmpty() && g[3].toInt() < 600, "http", num(g[3]))
                           .addIf(!g[4].isEmpty(), "linked", g[4]);
                   }},
        /* 106 */ {R"(^登入步驟：([a-z_]{1,16}) 成功=([01]) 耗時=(\d{1,6})毫秒(?: HTTP=(\d{1,3}))?(?: 原因=([a-z_]{1,24}))?$)",
                   [](const Caps& g) -> std::optional<QString> {
                       // "other" is what the step writer puts for a name outside the four: a fixed
                       // word, kept so that no step line the writer can make is lost.
                       static const QStringList steps = {QStringLiteral("start"), QStringLiteral("redeem"),
                                                         QStringLiteral("release"), QStringLiteral("delete"),
                                                         QStringLiteral("other")};
                       // A step outside the list yields no body even though the pattern matched.
                       if (!steps.contains(g[0]))
                           return std::nullopt;
                       // "redeem 成功=0 耗時=350毫秒 HTTP=429" gives "ev=auth_step step=redeem ok=0
                       // ms=350 http=429"; without the HTTP and 原因 parts the body ends at ms.
                       return Body("auth_step")
                           .add("step", g[0])
                           .add("ok", g[1])
                           .add("ms", g[2])
                           .addIf(!g[3].isEmpty() && g[3].toInt() < 600, "http", num(g[3]))
                           .addIf(!g[4].isEmpty(), "reason", isKnownAuthCode(g[4]) ? g[4] : QStringLiteral("other"));
                   }},
        // A callback address that reached the program but was not taken: not a sign-in callback,
        // or no sign-in waiting for it.
        /* 107 */ {R"(^登入：收到的位址不是登入回呼，已忽略$)", fields("auth_cb_ignored_other")},
        /* 108 */ {R"(^登入：收到登入回呼，但沒有等待中的登入，已忽略$)", fields("auth_cb_ignored_idle")},

        // ---- lines of this program's own: the shell on this desktop ----
        /* 109 */ {R"(^單一執行：轉來的網址沒有等待中的登入接收$)", fields("single_url_unclaimed")},
        /* 110 */ {R"(^單一執行：另一份傳來看不懂的要求，不理會$)", fields("single_bad_request")},
        /* 111 */ {R"(^單一執行：無法確認是否已有一份在跑（.*）$)", fields("single_check_fail")},
        /* 112 */ {R"(^單一執行：收不到第二份的要求（.*）$)", fields("single_listen_fail")},
        /* 113 */ {"^登入項目：預設開機啟動沒設成功（" ERROR_OR_TEXT "）$", errorOrPlain("login_item_default_fail")},
        /* 114 */ {R"(^選單列：桌面沒有系統匣（StatusNotifierWatcher），圖示等它出現；按兩下 Control 照常聽寫$)",
                   fields("menubar_no_tray")},
        /* 115 */ {R"(^選單列：圖示已向系統匣登記（StatusNotifierItem），位置由桌面決定$)", fields("menubar_tray_item")},
        /* 116 */ {"^open url failed: " ERROR_OR_TEXT "$", errorOrPlain("open_url_fail")},
        /* 117 */ {"^login item (enable|disable) failed: " ERROR_OR_TEXT "$",
                   [](const Caps& g) {
                       // The first group is the verb, which moves domain and code to g[1] and
                       // g[2]. errorOrPlain looks for them at g[0] and g[1], so it can't serve
                       // this row.
                       Body b("login_item_fail");
                       b.add("on", g[0] == QLatin1String("enable") ? QStringLiteral("1") : QStringLiteral("0"));
                       // Empty when the text isn't of the form "<domain> <code>"; the body then
                       // ends at the on field.
                       if (!g[1].isEmpty())
                           b.raw(netErrorClass(g[1], g[2]));
                       return std::optional<QString>(b.str());
                   }},
        /* 118 */ {R"(^window (.*?) view failed: .*$)",
                   [](const Caps& g) { return Body("window_view_fail").add("id", name(g[0])); }},

        // ---- resend queue, recent dictations and delivery ----
        /* 119 */ {R"(^佇列：略過無法送出的錄音（.*，(空檔|讀不到)）$)",
                   [](const Caps& g) {
                       // The group is the word at the end of the brackets. The ".*" in front of it
                       // takes the rest of the description, which stays out of the body.
                       return Body("q_skip").add("why", g[0] == QStringLiteral("空檔") ? QStringLiteral("empty")
                                                                                      : QStringLiteral("unreadable"));
                   }},
        /* 120 */ {R"(^重送：錄音編號寫不進附檔（(-?\d{1,6})），照樣送出$)", fields("resend_rid_fail", {"code"})},
        /* 121 */ {R"(^佇列：補辨識的文字存不進最近紀錄，錄音留在佇列$)", fields("q_flush_save_fail")},
        /* 122 */ {R"(^最近的聽寫：拒絕重送不是佇列錄音的名稱（.*）$)", fields("recent_resend_refused")},
        /* 123 */ {R"(^最近的聽寫：文字存不進最近紀錄，錄音留在佇列$)", fields("recent_save_fail")},
        /* 124 */ {R"(^最近的聽寫：清除最近紀錄失敗$)", fields("recent_clear_fail")},
        /* 125 */ {R"(^剪貼簿備份略過 .* 耗時=(-?\d{1,6})ms$)", fields("clip_skip", {"ms"})},
        /* 126 */ {"^貼上按鍵失敗 " ERROR_OR_TEXT "$", errorOrPlain("paste_key_fail")},

        // ---- dictation ----
        /* 127 */ {R"(^麥克風：上一段錄音的收音還開著，先關掉再開新的$)", fields("mic_retire")},
        /* 128 */ {R"(^佇列：錄音沒能移進佇列，保留備份$)", fields("q_adopt_fail")},
        /* 129 */ {R"(^佇列：附檔寫入失敗（(-?\d{1,6})），保留備份$)", fields("q_sidecar_fail", {"code"})},
        /* 130 */ {R"(^重送：畫面已不在重送中，文字已存最近紀錄$)", fields("resend_gone")},
        /* 131 */ {R"(^重送：放字後畫面已不在重送中，文字已存最近紀錄$)", fields("resend_gone_late")},
        /* 132 */ {R"(^浮條畫面載入失敗：.*$)", fields("overlay_load_fail")},
        /* 133 */ {R"(^旁寫備份：.{1,8} 附檔寫入失敗（(-?\d{1,6})），保留備份$)", fields("caf_sidecar_fail", {"code"})},

        // ---- the paste keystroke (which road into a Wayland window, and why one failed) and the
        // keyboards read in a Wayland session ----
        /* 134 */ {R"(^貼上按鍵：Wayland 視窗走 (uinput|portal)$)", fields("key_road", {"road"})},
        /* 135 */ {R"(^貼上按鍵：Wayland 視窗沒打成（uinput errno=(\d{1,4})，portal 原因=([a-z_]{1,24})）$)",
                   [](const Caps& g) {
                       // Same event as the row before, with "none" as the road, so one key tells
                       // uinput, portal and neither apart. Both causes are kept: errno=13 with
                       // 原因=refused gives "road=none uinput_errno=13 portal=refused".
                       return Body("key_road")
                           .add("road", QStringLiteral("none"))
                           .add("uinput_errno", g[0])
                           .add("portal", portalReason(g[1]));
                   }},
        /* 136 */ {R"(^貼上按鍵：uinput (開不了|寫入失敗)：.* \(errno (\d{1,4})\)(，鍵盤已拆掉，下次重建)?$)",
                   [](const Caps& g) {
                       // 開不了 becomes "make" and 寫入失敗 "write". The message between the colon and
                       // the errno is uncaptured, so the number is what remains of the cause.
                       return Body("key_uinput_fail")
                           .add("step", g[0] == QStringLiteral("開不了") ? QStringLiteral("make") : QStringLiteral("write"))
                           .add("errno", g[1]);
                   }},
        /* 137 */ {R"(^貼上按鍵：uinput 鍵盤已建好（(預先|貼上時)，.*）$)",
                   [](const Caps& g) { return Body("key_uinput_made").add("ahead", g[0] == QStringLiteral("預先") ? QStringLiteral("1") : QStringLiteral("0")); }},
        /* 138 */ {R"(^貼上按鍵：portal 不能用 原因=([a-z_]{1,24})：.*$)",
                   [](const Caps& g) { return Body("key_portal_fail").add("why", portalReason(g[0])); }},
        /* 139 */ {R"(^貼上按鍵：等使用者放開修飾鍵 (\d{1,6}) 毫秒(，仍按著，照樣送出)?$)", fields("key_mod_wait", {"ms", "held!"})},
        /* 140 */ {R"(^鍵盤：開始讀取 .*$)", fields("kbd_open")},
        // ---- texts the history could not keep, sidecars that cannot be read ----
        /* 141 */ {R"(^佇列：文字記不進附檔（(-?\d{1,6})），只記在這次執行裡$)", fields("q_text_keep_fail", {"code"})},
        /* 142 */ {R"(^佇列：最近紀錄存不進去（(-?\d{1,6})），先不重送$)", fields("q_history_blocked", {"code"})},
        /* 143 */ {R"(^佇列：略過語言附檔讀不到的錄音（.*，(-?\d{1,6})），錄音留著$)", fields("q_skip_tr", {"code"})},
        /* 144 */ {R"(^(佇列|最近的聽寫)：先前的文字已存進最近紀錄（(\d{1,6}) 字）$)",
                   [](const Caps& g) {
                       // Two prefixes share this sentence, so the pattern opens with a group; by
                       // tells which of them wrote the line.
                       return Body("kept_stored")
                           .add("by", g[0] == QStringLiteral("佇列") ? QStringLiteral("flush") : QStringLiteral("recent"))
                           .add("chars", g[1]);
                   }},
        /* 145 */ {R"(^提醒：(最近紀錄無法保存|設定無法保存|錄音的語言附檔)（(磁碟已滿|讀不到|無法寫入)）$)",
                   [](const Caps& g) {
                       // The last word has no test of its own in either chain: "recording" stands
                       // for 錄音的語言附檔 and "unwritable" for 無法寫入, because the pattern admits nothing
                       // else. A word added to the pattern needs its own test here, or it would be
                       // reported as one of these.
                       const QString what = g[0] == QStringLiteral("最近紀錄無法保存") ? QStringLiteral("history")
                                            : g[0] == QStringLiteral("設定無法保存")  ? QStringLiteral("settings")
                                                                                     : QStringLiteral("recording");
                       const QString why = g[1] == QStringLiteral("磁碟已滿") ? QStringLiteral("full")
                                           : g[1] == QStringLiteral("讀不到") ? QStringLiteral("unreadable")
                                                                             : QStringLiteral("unwritable");
                       // "設定無法保存（磁碟已滿）" gives "ev=told_file what=settings why=full".
                       return Body("told_file").add("what", what).add("why", why);
                   }},
        // The suffix is what earlier versions wrote.
        /* 146 */ {R"(^最近紀錄：(?:檔案損壞，全部讀不出|略過 (\d{1,6}) 筆損壞的紀錄)(?:（存檔前留一份 \.bak）)?$)",
                   fields("history_damaged", {"n"})},
        /* 147 */ {R"(^最近紀錄：損壞的檔案留了一份（history\.json(?:\.(\d{1,9}))?\.bak）$)",
                   fields("history_copy", {"n"})},
        /* 148 */ {R"(^最近紀錄：損壞的檔案留不下副本（(-?\d{1,6})），沒有覆蓋$)", fields("history_copy_fail", {"code"})},
        /* 149 */ {R"(^最近紀錄：損壞的檔案已超過 24 小時，不留副本$)", fields("history_copy_old")},
        // ---- a take that could not be finished, a sent take's backup ----
        /* 150 */ {R"(^佇列：錄音檔沒能寫完（(-?\d{1,6})），保留備份$)", fields("q_take_unfinished", {"code"})},
        /* 151 */ {R"(^旁寫備份：.{1,8} 已送出，刪除備份$)", fields("caf_sent")},
    };
    // rows holds pattern text and builders, out the same rows with the patterns compiled. The
    // order is carried over one to one, which the rule that the earlier row wins depends on.
    std::vector<Tpl> out;
    out.reserve(rows.size());
    // Bound by reference, so the builder can be moved out of rows, which isn't used again
    // afterwards.
    for (auto& [pattern, builder] : rows) {
        // The patterns hold CJK text in UTF-8. Read as Latin-1, they would turn into other
        // characters and no longer match the log's wording.
        QRegularExpression re(QString::fromUtf8(pattern));
        // Compiles the pattern now, so the cost falls on building the table and not on the first
        // line tried.
        re.optimize();
        // Has to come before the move below, since re must not be asked for its pattern once it
        // has been moved from.
        QString lead = literalLead(re.pattern());
        out.push_back(Tpl{std::move(re), std::move(builder), std::move(lead)});
    }
    return out;
}

#undef REBUILT
#undef ERROR_OR_TEXT

}  // namespace

// The table is built on the first call and shared by later ones. C++ initialises a function-local
// static once even if several threads arrive together, and the table is const from then on. The
// reference stays valid until statics are destroyed at exit, so callers need no copy.
const std::vector<Tpl>& templates() {
    static const std::vector<Tpl> table = build();
    return table;
}

}  // namespace DiagFilter
