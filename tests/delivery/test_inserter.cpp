// Delivery logic against fakes: every outcome of the sequence, the focus probe's attempts and lines,
// the read-back of the accessibility insert, the roads while this program is in front, and when the
// user's pasteboard comes back.
#include "delivery/Inserter.h"
#include "delivery/InserterLiveEnv.h"
#include "platform/accessibility/FakeAccessibility.h"
#include "platform/foundation/Clock.h"
#include "platform/pasteboard/FakePasteboard.h"
#include "platform/pasteboard/X11ClipboardReader.h"
#include "platform/workspace/FakeWorkspace.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <thread>

namespace {

using How = DeliveryResult::How;

// A scripted environment recording what the sequence asked of it.
struct ScriptEnv : DeliverEnv {
    bool isTrusted = true;
    bool isWeb = false;
    Focus focus = Focus::editable;
    std::optional<QString> insertReason;
    std::optional<PasteError> pasteError;
    QStringList calls;

    bool trusted() override { return isTrusted; }
    bool webTech() override { return isWeb; }
    Focus probeFocus() override {
        calls << QStringLiteral("probe");
        return focus;
    }
    std::optional<QString> insertAX(const QString&) override {
        calls << QStringLiteral("insert");
        return insertReason;
    }
    std::optional<PasteError> paste(const QString&) override {
        calls << QStringLiteral("paste");
        return pasteError;
    }
    void scheduleRestore() override { calls << QStringLiteral("restore"); }
    void putOnClipboard(const QString&) override { calls << QStringLiteral("clipboard"); }
};

// A text field of this program: takes committed text, answers the input-method queries.
class OwnField : public QObject {
public:
    QString text;
    bool password = false;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::InputMethodQuery) {
            auto* q = static_cast<QInputMethodQueryEvent*>(e);
            q->setValue(Qt::ImEnabled, true);
            q->setValue(Qt::ImHints, int(password ? Qt::ImhHiddenText : Qt::ImhNone));
            return true;
        }
        if (e->type() == QEvent::InputMethod) {
            text += static_cast<QInputMethodEvent*>(e)->commitString();
            return true;
        }
        return QObject::event(e);
    }
};

RunningApp appOf(qint64 pid, const QString& id) {
    RunningApp a;
    a.pid = pid;
    a.bundleId = id;
    a.name = id;
    return a;
}

// Runs fn on a worker while the main thread keeps its event loop going (the inserter's worker-side
// operations hop to the main thread).
template <class F>
auto offMain(F fn) {
    std::optional<decltype(fn())> out;
    bool done = false;
    auto task = Task::run([&](std::stop_token) {
        out.emplace(fn());
        done = true;
    });
    TestSupport::waitUntil([&] { return done; }, 10000);
    task->wait();
    return *out;
}

PasteboardSnapshot snap(const QList<std::pair<QString, QByteArray>>& types) { return {PasteboardItem(types)}; }

}  // namespace

class InserterTest : public QObject {
    Q_OBJECT

    struct Rig {
        FakeWorkspace ws;
        FakeAccessibility ax;
        FakePasteboard pb;
        LogSink mic;
        LogSink sys;
        OwnField* ownFocus = nullptr;
        std::atomic<bool> waylandFocus{false};  // a Wayland window of ours has the keyboard focus
        std::unique_ptr<Inserter> inserter;
        Rig() {
            Inserter::Hooks h;
            h.micLog = mic.fn();
            h.systemLog = sys.fn();
            h.ownFocusObject = [this]() -> QObject* { return ownFocus; };
            h.ownWaylandFocus = [this] { return waylandFocus.load(); };
            inserter = std::make_unique<Inserter>(ws, ax, pb, h);
        }
        std::optional<DeliveryResult> deliver(const QString& text, std::optional<RunningApp> remembered = std::nullopt) {
            std::optional<DeliveryResult> out;
            inserter->deliver(text, remembered, [&](DeliveryResult r) { out = r; });
            TestSupport::waitUntil([&] { return out.has_value(); }, 8000);
            return out;
        }
        // An application in front whose focused field holds `value` with the caret at `caret`.
        std::shared_ptr<FakeAccessibility::Field> front(qint64 pid, const QString& id, const QString& value, int caret) {
            ws.front = appOf(pid, id);
            auto f = std::make_shared<FakeAccessibility::Field>();
            f->text = AxTextState{value, caret, caret};
            ax.apps[pid].focus = f;
            return f;
        }
    };

private slots:
    void outcomeRows_data() {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("web");
        QTest::addColumn<int>("focus");
        QTest::addColumn<QString>("insertReason");  // empty: confirmed
        QTest::addColumn<int>("pasteError");  // -1: the keystroke went out
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("card");
        QTest::addColumn<bool>("clipboard");
        QTest::addColumn<bool>("noTarget");
        QTest::addColumn<bool>("unconfirmed");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("calls");
        const int ed = int(Focus::editable), ne = int(Focus::notEditable), un = int(Focus::unknown);
        QTest::newRow("not trusted") << false << false << ed << "" << -1 << int(How::keep) << true << true << false
                                     << false << "輔助使用權限不足" << "clipboard";
        QTest::newRow("focus not editable") << true << false << ne << "" << -1 << int(How::keep) << true << true << true
                                            << false << "不在輸入框" << "probe clipboard";
        QTest::newRow("insert confirmed") << true << false << ed << "" << -1 << int(How::insert) << false << false
                                          << false << false << "讀回確認" << "probe insert";
        QTest::newRow("insert not confirmed, pasted into editable")
            << true << false << ed << "0.4秒讀回沒變" << -1 << int(How::paste) << false << false << false << false
            << "0.4秒讀回沒變" << "probe insert paste restore";
        QTest::newRow("web tech, editable") << true << true << ed << "" << -1 << int(How::paste) << false << false
                                            << false << false << "網頁技術App" << "probe paste restore";
        QTest::newRow("web tech, focus unknown")
            << true << true << un << "" << -1 << int(How::keep) << false << true << false << true
            << "已貼上但無法確認（網頁技術App），文字留在剪貼簿" << "probe paste";
        QTest::newRow("insert failed, focus unknown")
            << true << false << un << "找不到焦點" << -1 << int(How::keep) << false << true << false << true
            << "已貼上但無法確認（找不到焦點），文字留在剪貼簿" << "probe insert paste";
        QTest::newRow("paste failed") << true << false << ed << "插入失敗" << int(PasteError::noEvent) << int(How::keep) << true
                                      << true << false << false << "貼上失敗：noEvent" << "probe insert paste clipboard";
        // The keystroke would have gone into a window of ours, which is no field of the user's.
        QTest::newRow("paste refused, our window has the focus")
            << true << false << ed << "插入失敗" << int(PasteError::ownWindow) << int(How::keep) << true << true << true
            << false << "貼上失敗：ownWindow" << "probe insert paste clipboard";
    }
    void outcomeRows() {
        QFETCH(bool, trusted);
        QFETCH(bool, web);
        QFETCH(int, focus);
        QFETCH(QString, insertReason);
        QFETCH(int, pasteError);
        ScriptEnv env;
        env.isTrusted = trusted;
        env.isWeb = web;
        env.focus = Focus(focus);
        if (!insertReason.isEmpty())
            env.insertReason = insertReason;
        if (pasteError >= 0)
            env.pasteError = PasteError(pasteError);
        const DeliveryResult r = Inserter::deliverCore(QStringLiteral("字"), env);
        QFETCH(int, how);
        QFETCH(bool, card);
        QFETCH(bool, clipboard);
        QFETCH(bool, noTarget);
        QFETCH(bool, unconfirmed);
        QFETCH(QString, reason);
        QFETCH(QString, calls);
        QCOMPARE(r, (DeliveryResult{How(how), card, clipboard, reason, noTarget, unconfirmed}));
        QCOMPARE(env.calls.join(QLatin1Char(' ')), calls);
    }

    void resultLinesOfAConfirmedInsert() {
        Rig rig;
        rig.front(42, QStringLiteral("org.example.Editor"), QStringLiteral("ab"), 1);
        const auto r = rig.deliver(QStringLiteral("X"));
        QVERIFY(r);
        QCOMPARE(r->how, How::insert);
        QCOMPARE(rig.ax.apps[42].focus->text->value, QStringLiteral("aXb"));
        QCOMPARE(rig.mic.all(), QStringList{QStringLiteral(
                                    "貼上結果：直接插入 app=org.example.Editor 原因=讀回確認 剪貼簿有辨識文字=否 彈卡片=否")});
        QCOMPARE(rig.sys.all(), QStringList{QStringLiteral("放字：直接插入 app=org.example.Editor 原因=讀回確認")});
        QVERIFY(rig.pb.recorded().isEmpty());
    }

    void probeAttemptsTimeoutsAndLines() {
        {
            // Three unreadable attempts: their time-outs, three failure lines and the summary.
            Rig rig;
            rig.ws.front = appOf(7, QStringLiteral("org.example.Silent"));
            const Error silent = AxError::make(AxError::cannotComplete);
            rig.ax.apps[7].focusErrors = {silent, silent, silent};
            QElapsedTimer t;
            t.start();
            QCOMPARE(offMain([&] { return rig.inserter->probeFocus(rig.ws.front); }), Focus::unknown);
            QVERIFY(t.elapsed() >= 290);  // two waits of 150 ms
            QStringList apps;
            for (const QString& c : rig.ax.calls)
                if (c.startsWith(QLatin1String("app ")))
                    apps << c;
            QCOMPARE(apps, (QStringList{"app 7 1.00", "app 7 0.35", "app 7 0.35"}));
            const QStringList lines = rig.mic.all();
            QCOMPARE(lines.size(), 4);
            for (int i = 0; i < 3; ++i)
                QVERIFY2(lines[i].startsWith(QStringLiteral("焦點探測失敗 第%1/3次 步驟=取焦點元素 AXError=-25204 角色=無 網頁技術=否 "
                                                            "app=org.example.Silent 耗時=")
                                                 .arg(i + 1)) &&
                             lines[i].endsWith(QLatin1String("ms")),
                         qPrintable(lines[i]));
            QCOMPARE(lines[3], QStringLiteral("焦點探測 第3次仍問不到，照未確認處理 app=org.example.Silent"));
        }
        {
            // Unknown once, then answered: one failure line, then the summary for two attempts.
            Rig rig;
            rig.front(8, QStringLiteral("org.example.Slow"), QString(), 0);
            rig.ax.apps[8].roleErrors = {AxError::make(AxError::cannotComplete)};
            QCOMPARE(offMain([&] { return rig.inserter->probeFocus(rig.ws.front); }), Focus::editable);
            const QStringList lines = rig.mic.all();
            QCOMPARE(lines.size(), 2);
            QVERIFY(lines[0].startsWith(QStringLiteral("焦點探測失敗 第1/3次 步驟=取角色 AXError=-25204 角色=無 網頁技術=否 app=org.example.Slow")));
            QCOMPARE(lines[1], QStringLiteral("焦點探測 第2次問到了 app=org.example.Slow"));
        }
    }

    void probeVerdicts() {
        Rig rig;
        auto f = rig.front(9, QStringLiteral("org.example.App"), QString(), 0);
        // A button: not editable after one attempt, no line.
        f->role = QStringLiteral("AXButton");
        f->editable = false;
        QCOMPARE(offMain([&] { return rig.inserter->probeFocus(rig.ws.front); }), Focus::notEditable);
        // An editor inside a document: an editable ancestor.
        f->role = QStringLiteral("AXGroup");
        f->editableAncestor = true;
        QCOMPARE(offMain([&] { return rig.inserter->probeFocus(rig.ws.front); }), Focus::editable);
        // Another role that takes text anyway.
        f->editableAncestor = false;
        f->editable = true;
        QCOMPARE(offMain([&] { return rig.inserter->probeFocus(rig.ws.front); }), Focus::editable);
        // The application answers but reports no focused object.
        rig.ax.apps[9].focus.reset();
        const FocusProbe p = rig.inserter->probeOnce(*rig.ws.front, 1.0);  // a main-thread step
        QCOMPARE(p.focus, Focus::unknown);
        QCOMPARE(p.failStep, std::optional<QString>(QStringLiteral("取焦點元素")));
        QCOMPARE(p.axError, 0);
        QCOMPARE(rig.mic.all().size(), 0);
        // No target: unknown at once, nothing asked.
        rig.ax.calls.clear();
        QCOMPARE(offMain([&] { return rig.inserter->probeFocus(std::nullopt); }), Focus::unknown);
        QVERIFY(rig.ax.calls.isEmpty());
    }

    // Fields written with markers: "|" the caret, "«…»" the selection. `shows` is what the field
    // holds once the insert is applied (empty: the selection replaced, caret after the text).
    void insertReadBack_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shows");
        QTest::addColumn<int>("staleReads");  // reads after the insert that still see the old value
        QTest::addColumn<QString>("expected");  // empty: confirmed
        const QString unchanged = QStringLiteral("0.4秒讀回沒變");
        QTest::newRow("caret mid-text") << "hello| world" << "，你好" << "" << 0 << "";
        QTest::newRow("selection replaced") << "hello «world»" << "世界" << "" << 0 << "";
        QTest::newRow("non-BMP") << "a|b" << "😀𠀀" << "" << 0 << "";
        QTest::newRow("text already in the field") << "abc abc|" << "abc" << "" << 0 << "";
        QTest::newRow("applied after two reads") << "a|" << "b" << "" << 2 << "";
        QTest::newRow("never applied") << "a|" << "b" << "" << 100 << unchanged;
        // What the field adds beside the text or at the end.
        QTest::newRow("inline completion") << "|" << "去台北" << "去台北«車站»" << 0 << "";
        QTest::newRow("inline completion before old text") << "去|。" << "台北" << "去台北«車站»。" << 0 << "";
        QTest::newRow("inline completion over a selection") << "去«高雄»。" << "台北" << "去台北«車站»。" << 0 << "";
        QTest::newRow("completion not selected") << "去|。" << "台北" << "去台北車站|。" << 0 << "";
        QTest::newRow("caret inside, completion at the end, selected") << "[|]" << "text" << "[text]« and more»" << 0 << "";
        QTest::newRow("caret inside, completion at the end") << "[|]" << "text" << "[text] and more|" << 0 << "";
        QTest::newRow("unselected space after the text") << "a|b" << "text" << "atext |b" << 0 << "";
        QTest::newRow("space before the text") << "end.|" << "Next" << "end. Next|" << 0 << "";
        QTest::newRow("selection holding the text, applied late") << "«ab cd»" << "cd" << "cd|" << 2 << "";
        // Old text lost or changed: refused, however much of the text is there.
        QTest::newRow("lost after the caret") << "hello| world" << "X" << "helloX|" << 0 << unchanged;
        QTest::newRow("part lost after the caret") << "hello| world" << "X" << "helloX wor|" << 0 << unchanged;
        QTest::newRow("changed after the caret") << "hello| world" << "X" << "helloX World|" << 0 << unchanged;
        QTest::newRow("changed before the caret") << "hello| world" << "X" << "HelloX| world" << 0 << unchanged;
        QTest::newRow("lost before the caret") << "hello| world" << "X" << "X| world" << 0 << unchanged;
        QTest::newRow("completion over the old text") << "去|。" << "台北" << "去台北«車站»" << 0 << unchanged;
        QTest::newRow("old rest before the text") << "a|b" << "X" << "abX|" << 0 << unchanged;
        QTest::newRow("selection holding the text, never applied") << "«ab cd»" << "cd" << "" << 100 << unchanged;
    }
    void insertReadBack() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, shows);
        QFETCH(int, staleReads);
        QFETCH(QString, expected);
        // "a«b»c" or "a|bc" to a value with its selection.
        const auto parse = [](QString marked) {
            AxTextState t;
            const qsizetype caret = marked.indexOf(u'|');
            const qsizetype open = marked.indexOf(u'«');
            if (open >= 0) {
                marked.remove(open, 1);
                t.selectionStart = int(open);
                t.selectionEnd = int(marked.indexOf(u'»'));
                marked.remove(t.selectionEnd, 1);
            } else if (caret >= 0) {
                marked.remove(caret, 1);
                t.selectionStart = t.selectionEnd = int(caret);
            } else {
                t.selectionStart = t.selectionEnd = int(marked.size());
            }
            t.value = marked;
            return t;
        };
        const AxTextState before = parse(field);
        Rig rig;
        auto f = rig.front(11, QStringLiteral("org.example.Editor"), before.value, before.selectionStart);
        f->text->selectionEnd = before.selectionEnd;
        f->staleReads = staleReads;
        if (!shows.isEmpty())
            f->apply = [after = parse(shows)](AxTextState& t, const QString&) { t = after; };
        const std::optional<QString> why = offMain([&] { return rig.inserter->insertViaAX(text); });
        QCOMPARE(why.value_or(QString()), expected);
        if (shows.isEmpty() && expected.isEmpty())
            QCOMPARE(f->text->value, before.value.left(before.selectionStart) + text + before.value.mid(before.selectionEnd));
        // The rule alone agrees with the road through the field; a field that never applies the
        // insert shows its old value.
        const QString applied =
            before.value.left(before.selectionStart) + text + before.value.mid(before.selectionEnd);
        const AxTextState now = staleReads >= 100 ? before
                                : shows.isEmpty() ? AxTextState{applied, int(applied.size()), int(applied.size())}
                                                  : parse(shows);
        QCOMPARE(Inserter::readBackConfirms(before, text, now), expected.isEmpty());
    }

    void insertRefusals() {
        Rig rig;
        auto run = [&](const QString& text) {
            return offMain([&] { return rig.inserter->insertViaAX(text); }).value_or(QStringLiteral("confirmed"));
        };
        QCOMPARE(run(QStringLiteral("x")), QStringLiteral("找不到焦點"));  // nothing in front
        auto f = rig.front(12, QStringLiteral("org.example.Pw"), QStringLiteral("secret"), 6);
        f->text.reset();
        QCOMPARE(run(QStringLiteral("x")), QStringLiteral("讀不到內容"));
        QVERIFY(!rig.ax.calls.join(QLatin1Char(',')).contains(QLatin1String("insert")));  // nothing written
        f->text = AxTextState{};
        f->editable = false;
        QCOMPARE(run(QStringLiteral("x")), QStringLiteral("不能直接插入"));
        f->editable = true;
        f->insertError = AxError::make(AxError::failure);
        QCOMPARE(run(QStringLiteral("x")), QStringLiteral("插入失敗"));
    }

    void ownWindowInFront() {
        {
            Rig rig;
            rig.ws.front = appOf(QCoreApplication::applicationPid(), rig.ws.ownId);
            OwnField field;
            rig.ownFocus = &field;
            const auto r = rig.deliver(QStringLiteral("自己"), appOf(50, QStringLiteral("org.example.Editor")));
            QCOMPARE(*r, (DeliveryResult{How::insert, false, false, QStringLiteral("自己視窗輸入框直接插入"), false, false}));
            QCOMPARE(field.text, QStringLiteral("自己"));
            QCOMPARE(rig.mic.all(),
                     QStringList{QStringLiteral("貼上結果：直接插入 app=com.quillfen.saytype.mac（自己視窗的輸入框） 彈卡片=否")});
            QCOMPARE(rig.sys.all(), QStringList{QStringLiteral("放字：直接插入 app=self（自己視窗的輸入框）")});
            QVERIFY(rig.ws.activated.isEmpty());
            // A password field of ours is not a place for the text.
            field.password = true;
            rig.mic.lines.clear();
            const auto kept = rig.deliver(QStringLiteral("x"));
            QCOMPARE(kept->how, How::keep);
            QCOMPARE(field.text, QStringLiteral("自己"));
        }
        {
            // Nothing to return to, or the remembered application has quit.
            Rig rig;
            rig.ws.front = appOf(QCoreApplication::applicationPid(), rig.ws.ownId);
            const DeliveryResult keep{How::keep, true, true, QStringLiteral("前景是說箋自己且無可回的 App"), true, false};
            QCOMPARE(*rig.deliver(QStringLiteral("a")), keep);
            QCOMPARE(rig.mic.all(), QStringList{QStringLiteral("貼上目標：前景是說箋自己，沒有記下的 App，不貼，文字放剪貼簿＋卡片")});
            QCOMPARE(rig.pb.text(), QStringLiteral("a"));
            rig.ws.terminatedPids << 51;
            rig.mic.lines.clear();
            QCOMPARE(*rig.deliver(QStringLiteral("b"), appOf(51, QStringLiteral("org.example.Gone"))), keep);
            QCOMPARE(rig.mic.all(), QStringList{QStringLiteral("貼上目標：前景是說箋自己，記下的 App 已結束，不貼，文字放剪貼簿＋卡片")});
            QCOMPARE(rig.pb.text(), QStringLiteral("b"));
            QVERIFY(rig.ws.activated.isEmpty());
        }
    }

    void rememberedApplicationBroughtBack() {
        Rig rig;
        const RunningApp editor = appOf(60, QStringLiteral("org.example.Editor"));
        rig.ws.front = appOf(QCoreApplication::applicationPid(), rig.ws.ownId);
        auto f = std::make_shared<FakeAccessibility::Field>();
        rig.ax.apps[60].focus = f;
        // The editor comes to the front 200 ms after it was asked.
        QTimer::singleShot(200, [&] { rig.ws.front = editor; });
        QElapsedTimer t;
        t.start();
        const auto r = rig.deliver(QStringLiteral("回來"), editor);
        QCOMPARE(r->how, How::insert);
        QVERIFY(t.elapsed() >= 320);  // 200 ms, then 120 ms to settle
        QCOMPARE(rig.ws.activated.size(), 1);
        QCOMPARE(f->text->value, QStringLiteral("回來"));
        QCOMPARE(rig.mic.all().first(), QStringLiteral("貼上目標：前景是說箋自己，已帶回 org.example.Editor"));
        QVERIFY(rig.mic.all().last().startsWith(QStringLiteral("貼上結果：直接插入 app=org.example.Editor")));
    }

    void rememberedApplicationThatStaysBehind() {
        Rig rig;
        rig.ws.front = appOf(QCoreApplication::applicationPid(), rig.ws.ownId);
        QElapsedTimer t;
        t.start();
        const auto r = rig.deliver(QStringLiteral("x"), appOf(61, QStringLiteral("org.example.Stubborn")));
        QCOMPARE(*r, (DeliveryResult{How::keep, true, true, QStringLiteral("帶回原 App 失敗"), true, false}));
        QVERIFY2(t.elapsed() >= 750 && t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(rig.mic.all(), QStringList{QStringLiteral(
                                    "貼上目標：要帶回的 App（org.example.Stubborn）0.8 秒內沒回到前景，不貼，文字放剪貼簿＋卡片")});
        QCOMPARE(rig.pb.text(), QStringLiteral("x"));
    }

    // A Wayland window of ours (the bar on Qt's Wayland platform) has the keyboard focus, which
    // neither the X server nor the accessibility bus reports: either names nothing in front, or a
    // stale application. A keystroke road is open. Whatever would take the text, no keystroke
    // goes out, into a Wayland window or an X one: the text goes into our own focused field, or
    // into the remembered application through the accessibility bus once it is back, else it
    // stays on the clipboard with the card.
    void ownWaylandWindowHasTheFocus_data() {
        QTest::addColumn<QString>("front");    // "nothing", "wayland" or "x" (the editor's window)
        QTest::addColumn<bool>("refuses");     // the editor's field refuses the accessibility insert
        QTest::addColumn<bool>("remembered");  // the editor was in front when the recording began
        QTest::addColumn<bool>("ownField");
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("editorText");
        const int keep = int(How::keep), insert = int(How::insert);
        const QString noReturn = QStringLiteral("前景是說箋自己且無可回的 App");
        QTest::newRow("nothing in front") << "nothing" << false << false << false << keep << noReturn << "ab";
        QTest::newRow("a Wayland editor named in front") << "wayland" << true << false << false << keep << noReturn << "ab";
        QTest::newRow("an X editor named in front") << "x" << true << false << false << keep << noReturn << "ab";
        QTest::newRow("our own field") << "nothing" << false << false << true << insert << "自己視窗輸入框直接插入" << "ab";
        QTest::newRow("remembered editor stays behind") << "nothing" << false << true << false << keep << "帶回原 App 失敗" << "ab";
        QTest::newRow("remembered editor back, takes the insert")
            << "wayland" << false << true << false << insert << "讀回確認" << "a字b";
        QTest::newRow("remembered editor back, refuses the insert")
            << "wayland" << true << true << false << keep << "貼上失敗：ownWindow" << "ab";
    }
    void ownWaylandWindowHasTheFocus() {
        QFETCH(QString, front);
        QFETCH(bool, refuses);
        QFETCH(bool, remembered);
        QFETCH(bool, ownField);
        QFETCH(int, how);
        QFETCH(QString, reason);
        QFETCH(QString, editorText);
        Rig rig;
        rig.ws.wayland = true;
        rig.waylandFocus = true;
        const RunningApp editor = appOf(84, QStringLiteral("org.example.Editor"));
        auto f = rig.front(editor.pid, editor.bundleId, QStringLiteral("ab"), 1);
        if (refuses) {
            f->role = QStringLiteral("AXTextArea");
            f->editable = false;
        }
        if (front == QLatin1String("nothing"))
            rig.ws.front.reset();
        else if (front == QLatin1String("x"))
            rig.ws.front->window = 0x400001;
        OwnField own;
        if (ownField)
            rig.ownFocus = &own;

        const auto r = rig.deliver(QStringLiteral("字"), remembered ? std::optional<RunningApp>(editor) : std::nullopt);
        QVERIFY(r);
        QCOMPARE(int(r->how), how);
        QCOMPARE(r->reason, reason);
        const QStringList pb = rig.pb.recorded();
        QVERIFY2(pb.filter(QRegularExpression(QStringLiteral("^paste"))).isEmpty(), qPrintable(pb.join(u'|')));
        QCOMPARE(f->text->value, editorText);
        QCOMPARE(own.text, ownField ? QStringLiteral("字") : QString());
        if (r->how == How::keep) {
            QVERIFY(r->card);
            QVERIFY(r->clipboard);
            QVERIFY(r->noTarget);
            QCOMPARE(rig.pb.text(), QStringLiteral("字"));
        }
        if (r->reason == QLatin1String("貼上失敗：ownWindow"))
            QVERIFY2(rig.mic.all().contains(QStringLiteral("貼上目標：前景是說箋自己，不送貼上按鍵，文字放剪貼簿＋卡片")),
                     qPrintable(rig.mic.all().join(u'\n')));
    }

    // The bar takes the focus only once it shows, which may be while a text is on its way: the
    // keystroke, checked at the last moment, does not go into it either.
    void focusTakenByOurWindowBeforeTheKeystroke_data() {
        QTest::addColumn<quint32>("window");
        QTest::newRow("a Wayland editor") << 0u;
        QTest::newRow("an X editor") << 0x400001u;
    }
    void focusTakenByOurWindowBeforeTheKeystroke() {
        QFETCH(quint32, window);
        Rig rig;
        rig.ws.wayland = true;
        auto f = rig.front(85, QStringLiteral("org.example.Editor"), QStringLiteral("ab"), 1);
        f->role = QStringLiteral("AXTextArea");  // takes no insert: the paste road
        f->editable = false;
        rig.ws.front->window = window;
        rig.pb.onSnapshot = [&rig](std::stop_token) { rig.waylandFocus = true; };
        const auto r = rig.deliver(QStringLiteral("晚到"));
        QVERIFY(r);
        QCOMPARE(*r, (DeliveryResult{How::keep, true, true, QStringLiteral("貼上失敗：ownWindow"), true, false}));
        const QStringList pb = rig.pb.recorded();
        QVERIFY2(pb.contains(QStringLiteral("snapshot")), qPrintable(pb.join(u'|')));
        QVERIFY2(pb.filter(QRegularExpression(QStringLiteral("^paste"))).isEmpty(), qPrintable(pb.join(u'|')));
        QCOMPARE(rig.pb.text(), QStringLiteral("晚到"));
        QCOMPARE(rig.mic.all(),
                 (QStringList{QStringLiteral("貼上目標：前景是說箋自己，不送貼上按鍵，文字放剪貼簿＋卡片"),
                              QStringLiteral("貼上結果：先留著 app=org.example.Editor 原因=貼上失敗：ownWindow 剪貼簿有辨識文字=是 彈卡片=是")}));
    }

    // The restore waits for the target's own read of our text, however late it comes (within the
    // limit), and comes a short moment after it.
    void restoreFollowsTheTargetsRead() {
        Rig rig;
        const PasteboardSnapshot user = snap({{QStringLiteral("text/plain"), "mine"}, {QStringLiteral("text/html"), "<b>mine</b>"}});
        rig.pb.contents = user;
        auto f = rig.front(70, QStringLiteral("org.example.Slow"), QString(), 0);
        f->staleReads = 100;  // the insert is never seen: the text is pasted
        double readAt = 0;
        // The target reads 1.2 s after the keystroke: later than a fixed 0.8 s restore.
        rig.pb.onPaste = [&] {
            onMain([&] {
                QTimer::singleShot(1200, [&] {
                    readAt = Clock::uptime();
                    rig.pb.requestAt = readAt;
                });
            });
        };
        const auto r = rig.deliver(QStringLiteral("dictated"));
        QCOMPARE(r->how, How::paste);
        QCOMPARE(rig.pb.text(), QStringLiteral("dictated"));
        QTest::qWait(900);
        QCOMPARE(rig.pb.text(), QStringLiteral("dictated"));  // not yet read: still ours
        QVERIFY(TestSupport::waitUntil([&] { return rig.pb.contents == user; }, 3000));
        const double restoredAt = Clock::uptime();
        QVERIFY(readAt > 0);
        QVERIFY(restoredAt - readAt >= Inserter::kRestoreAfterRead - 0.005);
        QVERIFY(restoredAt - readAt < 0.6);  // soon after the read, not at the limit
        QVERIFY(rig.pb.recorded().contains(QStringLiteral("write 1")));
    }

    void restoreEdgeCases() {
        {
            // Empty before: empty again.
            Rig rig;
            auto f = rig.front(71, QStringLiteral("org.example.A"), QString(), 0);
            f->editable = false;  // insert refused: pasted
            f->role = QStringLiteral("AXTextArea");
            rig.pb.onPaste = [&] { rig.pb.requestAt = Clock::uptime(); };
            QCOMPARE(rig.deliver(QStringLiteral("t"))->how, How::paste);
            QVERIFY(TestSupport::waitUntil([&] { return rig.pb.recorded().contains(QStringLiteral("write 0")); }, 2000));
            QVERIFY(rig.pb.contents.isEmpty());
        }
        {
            // The user copies after the paste, before the target read: the user's copy stays.
            Rig rig;
            rig.pb.contents = snap({{QStringLiteral("text/plain"), "old"}});
            auto f = rig.front(72, QStringLiteral("org.example.B"), QString(), 0);
            f->editable = false;
            QCOMPARE(rig.deliver(QStringLiteral("t"))->how, How::paste);
            const PasteboardSnapshot copy = snap({{QStringLiteral("text/plain"), "user's new copy"}});
            rig.pb.copyByUser(copy);
            rig.pb.requestAt = Clock::uptime();
            QTest::qWait(int(Inserter::kRestoreLimit * 1000) + 200);
            QCOMPARE(rig.pb.contents, copy);
            QVERIFY(!rig.pb.recorded().join(QLatin1Char(',')).contains(QLatin1String("write")));
        }
        {
            // A target that never asks: restored at the limit.
            Rig rig;
            rig.pb.contents = snap({{QStringLiteral("text/plain"), "old"}});
            auto f = rig.front(73, QStringLiteral("org.example.C"), QString(), 0);
            f->editable = false;
            QElapsedTimer t;
            t.start();
            QCOMPARE(rig.deliver(QStringLiteral("t"))->how, How::paste);
            QVERIFY(TestSupport::waitUntil([&] { return rig.pb.text() == QLatin1String("old"); }, 5000));
            QVERIFY(t.elapsed() >= qint64(Inserter::kRestoreLimit * 1000) - 50);
        }
    }

    // A clipboard manager (or a Wayland compositor keeping the clipboard) reads our text the moment
    // it is put there, before the keystroke: that is not the target's read, and the user's
    // clipboard stays away until the target has read ours.
    void restoreWaitsForTheTargetNotTheClipboardManager() {
        Rig rig;
        rig.pb.contents = snap({{QStringLiteral("text/plain"), "old"}});
        rig.pb.readOnWrite = true;
        auto f = rig.front(74, QStringLiteral("org.example.D"), QString(), 0);
        f->editable = false;
        QCOMPARE(rig.deliver(QStringLiteral("t"))->how, How::paste);
        QTest::qWait(int(Inserter::kRestoreAfterRead * 1000) + 700);
        QCOMPARE(rig.pb.text(), QStringLiteral("t"));
        rig.pb.requestAt = Clock::uptime();  // the target reads
        QVERIFY(TestSupport::waitUntil([&] { return rig.pb.text() == QLatin1String("old"); }, 2000));
    }

    // Two pastes, the second before the first restore: the first restore finds the second paste's
    // change and does nothing; the second puts back what it found, the first text.
    void twoPastesBeforeTheFirstRestore() {
        FakePasteboard pb;
        pb.contents = snap({{QStringLiteral("text/plain"), "user"}});
        FakeWorkspace ws;
        FakeAccessibility ax;
        Inserter inserter(ws, ax, pb);
        Inserter::LiveEnv first(inserter, std::nullopt), second(inserter, std::nullopt);
        auto paste = [&](Inserter::LiveEnv& env, const QString& text) {
            QVERIFY(!offMain([&] { return inserter.pasteViaPasteboard(text, env); }));
        };
        paste(first, QStringLiteral("one"));
        inserter.scheduleRestore(first);
        paste(second, QStringLiteral("two"));
        inserter.scheduleRestore(second);
        QCOMPARE(second.saved, snap({{QStringLiteral("text/plain"), "one"}}));
        pb.requestAt = Clock::uptime();
        QVERIFY(TestSupport::waitUntil([&] { return pb.text() == QLatin1String("one"); }, 2000));
        QTest::qWait(300);
        QCOMPARE(pb.text(), QStringLiteral("one"));
        QCOMPARE(pb.recorded().filter(QStringLiteral("write")).size(), 1);
    }

    // A snapshot read ahead while the text was on its way: the paste takes it when nothing wrote
    // the pasteboard since the read began, else reads afresh; a read still running is waited for.
    // After the restore the pasteboard holds what it held at the paste.
    void prefetchedSnapshot_data() {
        QTest::addColumn<QString>("before");   // the text on the pasteboard at the prefetch; empty: nothing
        QTest::addColumn<QString>("between");  // what happens between the prefetch and the paste
        QTest::addColumn<QString>("restored");
        QTest::addColumn<bool>("taken");       // the paste took the snapshot read ahead
        QTest::newRow("unchanged") << "user" << "" << "user" << true;
        QTest::newRow("empty pasteboard") << "" << "" << "" << true;
        QTest::newRow("still reading at the paste") << "user" << "slow owner" << "user" << true;
        QTest::newRow("user copies meanwhile") << "user" << "copy" << "new copy" << false;
        QTest::newRow("read cut at its limit") << "user" << "cut" << "user" << false;
    }
    void prefetchedSnapshot() {
        QFETCH(QString, before);
        QFETCH(QString, between);
        QFETCH(QString, restored);
        QFETCH(bool, taken);
        Rig rig;
        if (!before.isEmpty())
            rig.pb.contents =
                snap({{QStringLiteral("text/plain"), before.toUtf8()}, {QStringLiteral("text/html"), "<i>x</i>"}});
        auto f = rig.front(75, QStringLiteral("org.example.Editor"), QString(), 0);
        f->editable = false;  // the insert is refused: the paste road
        f->role = QStringLiteral("AXTextArea");
        rig.pb.onPaste = [&] { rig.pb.requestAt = Clock::uptime(); };
        std::atomic<bool> open{between != QLatin1String("slow owner")};
        rig.pb.onSnapshot = [&](std::stop_token st) {
            while (!open && !st.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        rig.pb.cutSnapshots = between == QLatin1String("cut");
        rig.inserter->prefetchSnapshot();
        if (open)
            QVERIFY(TestSupport::waitUntil([&] { return rig.pb.recorded().contains(QStringLiteral("snapshot")); }));
        if (rig.pb.cutSnapshots)
            rig.pb.cutSnapshots = false;  // a fresh read is whole
        if (between == QLatin1String("copy"))
            rig.pb.copyByUser(snap({{QStringLiteral("text/plain"), "new copy"}}));

        std::optional<DeliveryResult> r;
        rig.inserter->deliver(QStringLiteral("dictated"), std::nullopt, [&](DeliveryResult d) { r = d; });
        if (!open) {
            QTest::qWait(200);
            QVERIFY(!r);  // the paste waits for the read
            QVERIFY(!rig.pb.recorded().join(QLatin1Char(',')).contains(QLatin1String("setText")));
            open = true;
        }
        QVERIFY(TestSupport::waitUntil([&] { return r.has_value(); }, 8000));
        QCOMPARE(r->how, How::paste);
        QVERIFY(TestSupport::waitUntil([&] { return rig.pb.recorded().filter(QStringLiteral("write")).size() == 1; },
                                       4000));
        QCOMPARE(rig.pb.text(), restored);
        // Read once, ahead of the delivery, when the paste took it; else once more at the paste.
        const QStringList calls = rig.pb.recorded();
        QCOMPARE(calls.first(), QStringLiteral("snapshot"));
        QCOMPARE(calls.count(QStringLiteral("snapshot")), taken ? 1 : 2);
        if (before.isEmpty())
            QCOMPARE(calls.last(), QStringLiteral("write 0"));
    }

    // The clipboard is read ahead only where the text will likely be pasted; where it goes in
    // another way the user's clipboard is not read at all. The delivery that follows takes the road
    // foreseen: the paste keystroke goes out where the clipboard was read ahead, and only there.
    // The keystroke itself is made ready at every finish, whatever the look ahead foresees. The
    // target is asked on the look ahead's worker, never on the main thread.
    void prefetchOnlyWhereAPasteIsLikely_data() {
        QTest::addColumn<QString>("front");
        QTest::addColumn<bool>("readAhead");
        QTest::newRow("field that takes the insert") << "field" << false;
        QTest::newRow("field that refuses the insert") << "refusing field" << true;
        QTest::newRow("field without readable text") << "unreadable field" << true;
        QTest::newRow("focus on a button") << "button" << false;
        QTest::newRow("not on the accessibility bus") << "off the bus" << true;
        QTest::newRow("web technology") << "web" << true;
        QTest::newRow("terminal") << "terminal" << true;
        QTest::newRow("nothing in front") << "nothing" << true;
        QTest::newRow("our own field") << "own field" << false;
        QTest::newRow("our Wayland window") << "own Wayland window" << false;
        QTest::newRow("accessibility off") << "no accessibility" << false;
    }
    void prefetchOnlyWhereAPasteIsLikely() {
        QFETCH(QString, front);
        QFETCH(bool, readAhead);
        const QString apps = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("applications"));
        QVERIFY(QDir().mkpath(apps));
        QFile entry(apps + QStringLiteral("/org.example.Term.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=T\nCategories=System;TerminalEmulator;\n");
        entry.close();

        Rig rig;
        rig.pb.contents = snap({{QStringLiteral("text/plain"), "user"}, {QStringLiteral("image/png"), "png"}});
        OwnField own;
        if (front == QLatin1String("nothing")) {
            rig.ws.front.reset();
        } else if (front == QLatin1String("own field")) {
            rig.ownFocus = &own;
            rig.ws.ownId = QStringLiteral("org.example.Self");
            rig.ws.front = appOf(QCoreApplication::applicationPid(), QStringLiteral("org.example.Self"));
        } else if (front == QLatin1String("own Wayland window")) {
            // The bar has the focus; the editor the accessibility bus names lost it.
            rig.waylandFocus = true;
            rig.ws.wayland = true;
            auto f = rig.front(81, QStringLiteral("org.example.Editor"), QStringLiteral("ab"), 1);
            f->role = QStringLiteral("AXTextArea");
            f->editable = false;
        } else if (front == QLatin1String("off the bus")) {
            rig.ws.front = appOf(80, QStringLiteral("org.example.NoAx"));
        } else {
            const QString id = front == QLatin1String("web")        ? QStringLiteral("firefox")
                               : front == QLatin1String("terminal") ? QStringLiteral("org.example.Term")
                                                                    : QStringLiteral("org.example.Editor");
            auto f = rig.front(81, id, QStringLiteral("ab"), 1);
            if (front == QLatin1String("refusing field") || front == QLatin1String("terminal")) {
                f->role = QStringLiteral("AXTextArea");  // a terminal's text, which takes no typing
                f->editable = false;
            }
            if (front == QLatin1String("unreadable field"))
                f->text.reset();
            if (front == QLatin1String("button")) {
                f->role = QStringLiteral("AXButton");
                f->editable = false;
            }
            rig.ax.enabled = front != QLatin1String("no accessibility");
        }
        rig.inserter->prefetchSnapshot();
        QVERIFY(TestSupport::waitUntil([&] { return rig.inserter->prefetchWanted().has_value(); }));
        QCOMPARE(*rig.inserter->prefetchWanted(), readAhead);
        QCOMPARE(rig.pb.keystrokesPrepared.load(), 1);
        QCOMPARE(rig.ax.askedOnMainThread.load(), 0);
        if (readAhead)
            QVERIFY(TestSupport::waitUntil([&] { return rig.pb.recorded().contains(QStringLiteral("snapshot")); }));
        else
            QVERIFY2(!rig.pb.recorded().contains(QStringLiteral("snapshot")), qPrintable(rig.pb.recorded().join(u',')));

        const auto r = rig.deliver(QStringLiteral("dictated"));
        QVERIFY(r);
        const QStringList calls = rig.pb.recorded();
        QCOMPARE(calls.filter(QRegularExpression(QStringLiteral("^paste"))).size(), readAhead ? 1 : 0);
        // Read once: ahead where a paste was coming, never elsewhere.
        QCOMPARE(calls.count(QStringLiteral("snapshot")), readAhead ? 1 : 0);
    }

    // The snapshot read ahead lives until the next delivery ends, whatever its road: the insert
    // road drops it unused and writes nothing; so do our own window's roads, a newer prefetch,
    // dropPrefetch() and the inserter's end, each stopping a read still running.
    void prefetchedSnapshotIsDropped() {
        Rig rig;
        rig.pb.contents = snap({{QStringLiteral("text/plain"), "user"}});
        std::atomic<int> reads{0}, stopped{0};
        std::atomic<bool> slow{true};
        rig.pb.onSnapshot = [&](std::stop_token st) {
            ++reads;
            while (slow && !st.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (st.stop_requested())
                ++stopped;
        };
        auto readsReach = [&](int n) { return TestSupport::waitUntil([&] { return reads == n; }); };
        auto stoppedReach = [&](int n) { return TestSupport::waitUntil([&] { return stopped == n; }); };

        // Read ahead for a field that refused the insert at the finish and takes it at the delivery.
        auto notes = rig.front(76, QStringLiteral("org.example.Notes"), QStringLiteral("ab"), 1);
        notes->role = QStringLiteral("AXTextArea");
        notes->editable = false;
        rig.inserter->prefetchSnapshot();
        QVERIFY(readsReach(1));
        notes->editable = true;
        QCOMPARE(rig.deliver(QStringLiteral("x"))->how, How::insert);
        QVERIFY(stoppedReach(1));
        QVERIFY2(!rig.pb.recorded().join(QLatin1Char(',')).contains(QLatin1String("setText")) &&
                     !rig.pb.recorded().join(QLatin1Char(',')).contains(QLatin1String("write")),
                 qPrintable(rig.pb.recorded().join(QLatin1Char(','))));
        // A newer prefetch, then dropPrefetch().
        notes->editable = false;
        rig.inserter->prefetchSnapshot();
        QVERIFY(readsReach(2));
        rig.inserter->prefetchSnapshot();
        QVERIFY(stoppedReach(2));
        QVERIFY(readsReach(3));
        rig.inserter->dropPrefetch();
        QVERIFY(stoppedReach(3));
        // Our own window comes in front with a text field of its own before the delivery.
        rig.inserter->prefetchSnapshot();
        QVERIFY(readsReach(4));
        OwnField field;
        rig.ownFocus = &field;
        rig.ws.ownId = QStringLiteral("org.example.Self");
        rig.ws.front = appOf(QCoreApplication::applicationPid(), QStringLiteral("org.example.Self"));
        QCOMPARE(rig.deliver(QStringLiteral("own"))->how, How::insert);
        QVERIFY(stoppedReach(4));
        // A delivery after a drop reads for itself: nothing is left over from before.
        slow = false;
        rig.ownFocus = nullptr;
        auto f = rig.front(77, QStringLiteral("org.example.Editor"), QString(), 0);
        f->editable = false;
        f->role = QStringLiteral("AXTextArea");
        const int before = int(rig.pb.recorded().count(QStringLiteral("snapshot")));
        QCOMPARE(rig.deliver(QStringLiteral("pasted"))->how, How::paste);
        QCOMPARE(rig.pb.recorded().count(QStringLiteral("snapshot")), before + 1);
        // The inserter's end stops a read still running and waits for it.
        slow = true;
        rig.inserter->prefetchSnapshot();
        QVERIFY(readsReach(6));
        rig.inserter.reset();
        QCOMPARE(stopped.load(), 5);
    }

    // Our own text still on the pasteboard from the previous delivery, its restore still waiting
    // for the target's read, when the next prefetch reads: when that restore comes before the next
    // paste, the snapshot read ahead is stale and the paste reads afresh (the user's clipboard comes
    // back in the end); when it does not, the second paste finds the first text, as without the
    // prefetch.
    void prefetchOverOurOwnText_data() {
        QTest::addColumn<bool>("restoreBetween");
        QTest::addColumn<QString>("final");
        QTest::newRow("first restore before the second paste") << true << "user";
        QTest::newRow("first restore after it") << false << "one";
    }
    void prefetchOverOurOwnText() {
        QFETCH(bool, restoreBetween);
        QFETCH(QString, final);
        Rig rig;
        rig.pb.contents = snap({{QStringLiteral("text/plain"), "user"}});
        auto f = rig.front(78, QStringLiteral("org.example.Editor"), QString(), 0);
        f->editable = false;
        f->role = QStringLiteral("AXTextArea");
        QCOMPARE(rig.deliver(QStringLiteral("one"))->how, How::paste);  // the target has not read yet
        rig.inserter->prefetchSnapshot();
        QVERIFY(TestSupport::waitUntil([&] { return rig.pb.recorded().count(QStringLiteral("snapshot")) == 2; }));
        if (restoreBetween) {
            rig.pb.requestAt = Clock::uptime();  // the target reads "one": the first restore runs
            QVERIFY(TestSupport::waitUntil([&] { return rig.pb.text() == QLatin1String("user"); }, 2000));
        }
        QCOMPARE(rig.deliver(QStringLiteral("two"))->how, How::paste);
        rig.pb.requestAt = Clock::uptime();
        QVERIFY(TestSupport::waitUntil([&] { return rig.pb.text() == final; }, 2000));
        QTest::qWait(int(Inserter::kRestoreAfterRead * 1000) + 300);
        QCOMPARE(rig.pb.text(), final);
        QCOMPARE(rig.pb.recorded().count(QStringLiteral("snapshot")), restoreBetween ? 3 : 2);
    }

    void pasteKeystrokeForTerminals() {
        const QString apps = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("applications"));
        QVERIFY(QDir().mkpath(apps));
        auto write = [&](const QString& id, const QByteArray& body) {
            QFile f(apps + QLatin1Char('/') + id + QStringLiteral(".desktop"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(body);
        };
        write(QStringLiteral("org.example.Term"), "[Desktop Entry]\nType=Application\nName=T\nCategories=System;TerminalEmulator;\n");
        write(QStringLiteral("org.example.Notes"), "[Desktop Entry]\nType=Application\nName=N\nCategories=Utility;\n"
                                                   "[Desktop Action x]\nCategories=TerminalEmulator;\n");
        QVERIFY(Inserter::isTerminalApp(appOf(1, QStringLiteral("org.example.Term"))));
        QVERIFY(!Inserter::isTerminalApp(appOf(1, QStringLiteral("org.example.Notes"))));
        QVERIFY(!Inserter::isTerminalApp(appOf(1, QStringLiteral("org.example.Missing"))));
        QVERIFY(!Inserter::isTerminalApp(appOf(1, QStringLiteral("../org.example.Term"))));
        QVERIFY(!Inserter::isTerminalApp(std::nullopt));

        Rig rig;
        auto f = rig.front(80, QStringLiteral("org.example.Term"), QString(), 0);
        f->editable = false;
        f->role = QStringLiteral("AXTextArea");
        QCOMPARE(rig.deliver(QStringLiteral("ls"))->how, How::paste);
        QVERIFY(rig.pb.recorded().contains(QStringLiteral("paste terminal")));
    }

    // In a Wayland session the paste keystroke goes by the X server only into an X window; a
    // Wayland window, or none the X server knows, takes the Wayland road; where that fails the
    // text stays on the clipboard with the card.
    void waylandWindowsTakeTheWaylandKeystroke_data() {
        QTest::addColumn<bool>("session");
        QTest::addColumn<quint32>("window");
        QTest::addColumn<bool>("front");
        QTest::addColumn<QString>("keystroke");
        QTest::newRow("X11 session") << false << 0u << true << "paste";
        QTest::newRow("Xwayland window") << true << 0x400001u << true << "paste";
        QTest::newRow("Wayland window") << true << 0u << true << "paste wayland";
        QTest::newRow("nothing known in front") << true << 0u << false << "paste wayland";
    }
    void waylandWindowsTakeTheWaylandKeystroke() {
        QFETCH(bool, session);
        QFETCH(quint32, window);
        QFETCH(bool, front);
        QFETCH(QString, keystroke);
        Rig rig;
        rig.ws.wayland = session;
        auto f = rig.front(82, QStringLiteral("org.example.Editor"), QString(), 0);
        f->editable = false;  // no accessibility insert: the paste road
        f->role = QStringLiteral("AXTextArea");
        rig.ws.front->window = window;
        if (!front)
            rig.ws.front.reset();
        QVERIFY(rig.deliver(QStringLiteral("v")).has_value());
        QVERIFY2(rig.pb.recorded().contains(keystroke), qPrintable(rig.pb.recorded().join('|')));

        rig.pb.pasteError = Error(QStringLiteral("Wayland"), 7, QStringLiteral("nothing types into it"));
        const auto r = rig.deliver(QStringLiteral("留著"));
        QCOMPARE(r->how, How::keep);
        QVERIFY(r->card);
        QVERIFY(r->clipboard);
        QCOMPARE(rig.pb.text(), QStringLiteral("留著"));
    }

    void webTechnology() {
        QVERIFY(Inserter::isWebTechApp(QStringLiteral("google-chrome"), QString()));
        QVERIFY(Inserter::isWebTechApp(QStringLiteral("org.mozilla.firefox"), QString()));
        QVERIFY(!Inserter::isWebTechApp(QStringLiteral("Google-Chrome"), QString()));  // exact, case-sensitive
        QVERIFY(!Inserter::isWebTechApp(QString(), QString()));
        QVERIFY(!Inserter::isWebTechApp(std::nullopt));
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("someapp"));
        QFile(exe).open(QIODevice::WriteOnly);
        QVERIFY(!Inserter::isWebTechApp(QStringLiteral("org.example.Native"), exe));
        QFile(dir.filePath(QStringLiteral("libcef.so"))).open(QIODevice::WriteOnly);
        QVERIFY(Inserter::isWebTechApp(QStringLiteral("org.example.Native"), exe));
        QVERIFY(!Inserter::isWebTechApp(appOf(QCoreApplication::applicationPid(), QStringLiteral("org.example.Native"))));

        // A web-technology application is pasted into without an insert.
        Rig rig;
        rig.front(81, QStringLiteral("chromium"), QString(), 0);
        const auto r = rig.deliver(QStringLiteral("w"));
        QCOMPARE(r->how, How::paste);
        QCOMPARE(r->reason, QStringLiteral("網頁技術App"));
        QVERIFY(!rig.ax.calls.join(QLatin1Char(',')).contains(QLatin1String("insert")));
    }

    void snapshotTargets() {
        using X11ClipboardReader::chooseTargets;
        const auto names = [](const QList<X11ClipboardReader::Choice>& cs) {
            QStringList out;
            for (const auto& c : cs)
                out << c.read + QLatin1Char('>') + c.type;
            return out;
        };
        QCOMPARE(names(chooseTargets({"TIMESTAMP", "TARGETS", "MULTIPLE", "SAVE_TARGETS", "text/html", "UTF8_STRING", "STRING",
                                      "TEXT", "COMPOUND_TEXT", "text/plain", "image/png", "image/bmp", "image/jpeg",
                                      "application/x-custom", "application/x-qt-image", "PIXMAP", "BITMAP"})),
                 (QStringList{"UTF8_STRING>text/plain", "text/html>text/html", "application/x-custom>application/x-custom",
                              "image/png>image/png"}));
        // No PNG: the first image type; Latin-1 text when nothing better is offered.
        QCOMPARE(names(chooseTargets({"image/jpeg", "image/bmp", "STRING"})),
                 (QStringList{"STRING>text/plain", "image/jpeg>image/jpeg"}));
        QVERIFY(chooseTargets({"TARGETS", "TIMESTAMP"}).isEmpty());
    }
};

SHUOJIAN_GUI_TEST_MAIN(InserterTest)
#include "test_inserter.moc"
