// The bar in every interface language, through the program's own text tables: each phase with its
// longest interface texts must fit the bar's fixed widths (the 540-point cards, the 480-point
// message, the 640-point panel) with no text elided, cut or drawn outside its box.
// With SHUOJIAN_SHOTS_DIR set, every state is also saved there as a PNG, per language.
#include "common/L10n.h"
#include "dictation/BarFormat.h"
#include "platform/foundation/Defaults.h"
#include "tests/dictation/FakeDictation.h"
#include "tests/support/LanguagePass.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"

#include <QQuickItem>

#include <functional>

namespace {

// Payload for the phases that show one text (error, notice, held). It has no name entry, because
// setPhase adds that.
QVariantMap textPayload(const QString& t) { return {{QStringLiteral("text"), t}}; }
// Payload for the resend phase, which shows a title with a note under it.
QVariantMap resendPayload(const QString& title, const QString& note) {
    return {{QStringLiteral("title"), title}, {QStringLiteral("note"), note}};
}

}  // namespace

// Qt Test calls fits once for each row that fits_data makes. Each run loads the view once and
// takes that same view through all the states, gathering layout problems in pass.problems and
// judging them at the end.
class TestBarLanguages : public QObject {
    Q_OBJECT

    LanguagePass pass;

private slots:
    void fits_data() { TextFit::languageRows(); }
    void fits() {
        QVERIFY(pass.begin());
        // Looks up the text for a key, which is the Chinese wording itself, and then puts the
        // arguments into its %@ places, so what is measured has its real length: "有 %@ 段未送出" with
        // {"3"} is measured with the 3 in it.
        auto tr = [](const char* key, const QStringList& args = {}) {
            return L10n::fill(L10n::text(QString::fromUtf8(key)), args);
        };
        QmlHarness h(TextFit::tables());
        FakeDictation d;
        BarFormat fmt;
        QQuickItem* view = h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/dictation/BarView.qml")),
                                     {{QStringLiteral("d"), QVariant::fromValue<QObject*>(&d)},
                                      {QStringLiteral("fmt"), QVariant::fromValue<QObject*>(&fmt)},
                                      {QStringLiteral("endMode"), QStringLiteral("both")}});
        QVERIFY2(view, qPrintable(h.takeWarnings().join('\n')));
        // Loads nothing: it sets endMode on the view that is already there. The value stays for
        // the following states until another call changes it.
        auto load = [view](const char* endMode) { view->setProperty("endMode", QString::fromLatin1(endMode)); };

        // The name labels problem messages and picture files. The set function changes only what
        // differs from the state before it, so a State has meaning only at its place in the list.
        struct State {
            QString name;
            std::function<void()> set;
        };
        // These paths are only text to be measured; the test neither opens nor creates them. They
        // are written with "~" because that is the form the messages show.
        const QString historyFolder = QStringLiteral("~/.local/share/ShuojianMac/history");
        const QString historyFile = historyFolder + QStringLiteral("/history.json");
        const QString settingsFolder = QStringLiteral("~/.config/ShuojianMac");
        const QString settingsFile = settingsFolder + QStringLiteral("/settings.json");
        const QString trFile = QStringLiteral("rec-0123456789abcdef0123.tr");
        // Nests one filled text in another to get a long note. In the keys' own wording it reads
        // 重送失敗，稍後再試（連不上雲端（連不到主機 -1004））.
        const QString longNote = tr("重送失敗，稍後再試") + QStringLiteral("（") + tr("連不上雲端（%@）", {tr("連不到主機") + QStringLiteral(" -1004")}) + QStringLiteral("）");
        // Order matters, since fields keep their values from state to state. "held-unconfirmed"
        // sets no phase: it relies on "held-pasted" for the held phase, its text and
        // heldNotEditable being false. Some states pass through idle, so that the phase name
        // really changes even when it ends where it began, as from done to done. Done labels are
        // handed over as untranslated keys, while error, notice and resend texts go through tr
        // first; the held text stands for the user's own words and is not translated.
        const QList<State> states = {
            {"warming", [&] { d.set_warming(true); d.set_chipLabel("→ EN"); d.setPhase("recording"); }},
            {"recording-both", [&] { d.set_warming(false); d.set_chipLabel("→ EN"); d.set_elapsed(1); d.setPhase("recording"); }},
            {"recording-pause", [&] { load("pause"); d.setPhase("idle"); d.setPhase("recording"); }},
            {"recording-ctrl", [&] { load("ctrl"); d.setPhase("idle"); d.setPhase("recording"); }},
            {"recording-last-seconds", [&] { load("both"); d.set_chipLabel(""); d.set_elapsed(113); d.setPhase("recording"); }},
            {"recording-switch-hint", [&] { d.set_trHint(true); d.set_elapsed(20); d.set_caption("你好"); }},
            {"thinking-translating", [&] { d.set_trHint(false); d.set_caption(""); d.set_chipLabel("→ EN"); d.setPhase("thinking"); }},
            {"thinking", [&] { d.set_chipLabel(""); d.setPhase("thinking"); }},
            {"resending", [&] { d.setPhase("resending"); }},
            {"done-sent", [&] { d.set_doneLabel("已送出"); d.setPhase("done"); }},
            {"done-copied", [&] { d.set_doneLabel("已複製"); d.setPhase("idle"); d.setPhase("done"); }},
            {"done-resent", [&] { d.set_doneLabel("重送成功，已貼上"); d.setPhase("idle"); d.setPhase("done"); }},
            {"error-consent", [&] { d.setPhase("error", textPayload(tr("還沒同意語音送雲端辨識，請先打開說箋完成設定"))); }},
            {"error-drained", [&] { d.setPhase("error", textPayload(tr("剛才沒送出的 %@ 段已辨識好，在「我的 → 最近的聽寫」可以複製", {"12"}))); }},
            {"error-no-mic", [&] { d.setPhase("error", textPayload(tr("找不到麥克風，請接上或選擇輸入裝置"))); }},
            {"error-mic-permission", [&] { d.setPhase("error", textPayload(tr("沒有麥克風權限：打開說箋 → 首頁 → 麥克風"))); }},
            {"error-mic-failed", [&] { d.setPhase("error", textPayload(tr("麥克風開不起來：%@", {tr("找不到麥克風，請接上或選擇輸入裝置")}))); }},
            {"notice", [&] { d.setPhase("notice", textPayload(tr("翻譯失敗，已貼上原文"))); }},
            {"held-not-editable", [&] { d.set_heldNotEditable(true); d.set_heldNote(""); d.setPhase("held", textPayload("留著的字")); }},
            {"held-pasted", [&] { d.set_heldNotEditable(false); d.set_heldPasted(true); d.setPhase("idle"); d.setPhase("held", textPayload("留著的字")); }},
            {"held-unconfirmed", [&] { d.set_heldPasted(false); d.set_heldNote(tr("還是不在輸入框：先點一下要打字的地方，再按「貼上」")); }},
            {"held-translation-failed", [&] { d.set_heldNote(tr("翻譯失敗，這是原文")); }},
            {"held-no-typing", [&] { d.set_heldNote(""); d.set_heldNoTyping(true); d.setPhase("idle"); d.setPhase("held", textPayload("留著的字")); }},
            {"held-no-typing-translation-failed", [&] { d.set_heldNote(tr("翻譯失敗，這是原文")); }},
            {"resend", [&] { d.setPhase("resend", resendPayload(tr("有 %@ 段未送出", {"3"}), longNote)); }},
            {"resend-saved", [&] { d.setPhase("resend", resendPayload(tr("這段話已保存，可重送"), tr("雲端暫時出錯（%@）", {"503"}) + QStringLiteral(" · ") + tr("已自動重試 3 次"))); }},
            // Files that cannot be saved or read, with the paths they name as the user sees them.
            {"notice-history-full", [&] { d.setPhase("notice", textPayload(tr("無法保存聽寫：磁碟已滿（%@）", {historyFolder}))); }},
            {"notice-history-unreadable", [&] { d.setPhase("notice", textPayload(tr("無法保存聽寫：讀不到 %@", {historyFile}))); }},
            {"notice-history-unwritable", [&] { d.setPhase("notice", textPayload(tr("無法保存聽寫：無法寫入 %@", {historyFile}))); }},
            {"notice-settings-full", [&] { d.setPhase("notice", textPayload(tr("無法保存設定，更改在結束後會消失：磁碟已滿（%@）", {settingsFolder}))); }},
            {"notice-settings-unreadable", [&] { d.setPhase("notice", textPayload(tr("無法保存設定，更改在結束後會消失：讀不到 %@", {settingsFile}))); }},
            {"notice-settings-unwritable", [&] { d.setPhase("notice", textPayload(tr("無法保存設定，更改在結束後會消失：無法寫入 %@", {settingsFile}))); }},
            {"notice-recording", [&] { d.setPhase("notice", textPayload(tr("有一段錄音先不重送，因為讀不到它的輸出語言：%@", {trFile}))); }},
            {"resend-history", [&] { d.setPhase("resend", resendPayload(tr("有 %@ 段未送出", {"3"}), tr("無法保存聽寫：讀不到 %@", {historyFile}))); }},
            {"resend-recording", [&] { d.setPhase("resend", resendPayload(tr("有 %@ 段未送出", {"3"}), tr("有一段錄音先不重送，因為讀不到它的輸出語言：%@", {trFile}))); }},
            {"done-stored", [&] { d.set_doneLabel("已存進最近的聽寫"); d.setPhase("idle"); d.setPhase("done"); }},
        };

        // Layout problems are collected rather than failing at once, so one run reports them for
        // all states. A failed QVERIFY inside the loop still ends the run for this language.
        for (const State& s : states) {
            s.set();
            // The view needs time to follow the change; measured at once, it could still have the
            // layout of the state before.
            h.settle(40);
            QVERIFY(h.root());
            // Taken again for each state, from the root's current size, with the origin at its top
            // left corner.
            const QRectF panel(0, 0, h.root()->width(), h.root()->height());
            // Both checks return lists, which are joined, and each entry gets the state's name in
            // front, since the same text item can fail in several states.
            for (const QString& p : TextFit::problems(h.root(), panel) + TextFit::keyNames(h.root(), pass.language))
                pass.problems << s.name + QStringLiteral(": ") + p;
            // Checks the card as a whole, and only sideways. Touching an edge is allowed: in a
            // 640-wide panel a pill from 50 to 590 passes, and so does one from 0 to 640, but a
            // left edge of -1 is reported.
            const QRectF pill = h.root()->property("cardFrame").toRectF();
            if (pill.left() < 0 || pill.right() > panel.width())
                pass.problems << s.name + QStringLiteral(": the pill leaves the panel (%1 wide)").arg(pill.width());
            // Comes after the checks, which do not stop the loop, so a state with layout problems
            // gets its picture too. The language and state are both in the name, which keeps the
            // pictures of different runs apart.
            QVERIFY(TextFit::shoot(h, pass.shots, QStringLiteral("bar-%1-%2").arg(pass.language, s.name)));
        }
        // Taken once for the whole run, so a QML warning is reported without the name of the state
        // that caused it.
        const QStringList warnings = h.takeWarnings();
        // Checked before the layout problems, and a failure returns here: when there are both,
        // only the warnings are printed.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        QVERIFY2(pass.problems.isEmpty(), qPrintable(pass.problems.join('\n')));
    }
};

// The test class is declared in this .cpp, so its moc output has to be included here, after the
// class.
SHUOJIAN_QML_TEST_MAIN(TestBarLanguages)
#include "test_bar_languages.moc"
