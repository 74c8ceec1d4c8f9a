// The bar view loaded offscreen against a stand-in controller: what each phase draws, the
// remaining-time, caption and capsule tables, the card buttons, plain text only and no network,
// and bad input that must keep the pill inside the panel. Any QML warning fails the test.
// With SHUOJIAN_SHOTS_DIR set, every phase is also saved there as a PNG in both appearances.
#include "dictation/BarFormat.h"
#include "dictation/Overlay.h"
#include "tests/dictation/FakeDictation.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QPainter>
#include <QTcpServer>

#include <functional>

namespace {
// A controller that publishes its phase and nothing else: the view reads every other field as
// absent, without a warning.
class PhaseOnly : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap phase MEMBER phase_ CONSTANT)
public:
    explicit PhaseOnly(QVariantMap phase) : phase_(std::move(phase)) {}
private:
    // CONSTANT because the map is set once in the constructor and has no change signal; without
    // that mark a QML binding on it would warn about a property that cannot notify.
    QVariantMap phase_;
};

// shown() walks this list in order and phases() compares the result as an ordered list, so each
// expected list in phases_data() must follow the order here. A part left out of it would never be
// reported, even when drawn by mistake.
const QStringList kParts = {"dots",       "warmingText", "levels",    "captionBlock", "remaining", "hint",
                            "thinkingText", "resendingText", "doneBadge", "doneText", "errorMark", "noticeBadge",
                            "message",    "heldCard",    "resendCard", "chip"};
QVariantMap textPayload(const QString& t) { return {{QStringLiteral("text"), t}}; }
QVariantMap resendPayload(const QString& title, const QString& note) {
    return {{QStringLiteral("title"), title}, {QStringLiteral("note"), note}};
}
}  // namespace

// QtTest runs init() and cleanup() around each test function and each data row, so no controller
// state or warning carries over from one row to the next.
class TestBarView : public QObject {
    Q_OBJECT
    std::unique_ptr<QmlHarness> h;
    // The view gets raw pointers to this controller and to the formatter, so both must outlive the
    // harness that holds the view. Members are destroyed in reverse order, harness last, which is
    // why cleanup() resets the harness explicitly first.
    std::unique_ptr<FakeDictation> d;
    std::unique_ptr<BarFormat> fmt;
    // Not owned: the harness destroys the item, so the pointer is stale after each h.reset() until
    // the next load.
    QQuickItem* view = nullptr;

    void load(const QString& endMode = QStringLiteral("both")) {
        view = h->loadUrl(QUrl(QStringLiteral("qrc:/shuojian/dictation/BarView.qml")),
                          {{QStringLiteral("d"), QVariant::fromValue<QObject*>(d.get())},
                           {QStringLiteral("fmt"), QVariant::fromValue<QObject*>(fmt.get())},
                           {QStringLiteral("endMode"), endMode}});
        // A failed check leaves load() alone, but it also marks init() as failed, and QtTest then
        // skips the body of that row.
        QVERIFY2(view, qPrintable(h->takeWarnings().join('\n')));
    }
    // The missing name is logged before null is returned; text() and colour() use the result
    // directly and need an item that exists.
    QQuickItem* item(const char* name) {
        auto* i = h->find<QQuickItem>(QString::fromLatin1(name));
        if (!i)
            qWarning("no item %s", name);
        return i;
    }
    QString text(const char* name) { return item(name)->property("text").toString(); }
    // The tests compare QColor::name(), which gives "#rrggbb" without alpha, so a change of
    // transparency is not noticed by these checks.
    QColor colour(const char* name) { return item(name)->property("color").value<QColor>(); }
    // isVisible() is the effective state: a part that is itself visible inside a hidden parent is
    // not listed. The lookup goes to the harness rather than through item(), so a part that does
    // not exist counts as not shown and logs nothing.
    QStringList shown() {
        QStringList out;
        for (const QString& n : kParts) {
            auto* i = h->find<QQuickItem>(n);
            if (i && i->isVisible())
                out << n;
        }
        return out;
    }
    // The frame is in the view's own coordinates, so other items have to be mapped into the view
    // before they are compared with it.
    QRectF pill() { return view->property("cardFrame").toRectF(); }
    // Sends a real mouse click to the centre of the item through the window, so position, stacking
    // and visibility all count. The item has to be laid out already, so callers settle after
    // changing the phase.
    void click(const char* name) {
        QQuickItem* i = item(name);
        QVERIFY(i && i->isVisible());
        const QPointF c = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        QTest::mouseClick(&h->window(), Qt::LeftButton, {}, c.toPoint());
        h->settle(10);
    }
    // The pill keeps inside the panel, with room for its bottom padding.
    void checkBounds() {
        // Layout is finished some time after a property changes; a frame read earlier could still
        // be that of the previous phase.
        h->settle();
        const QRectF p = pill();
        QVERIFY2(p.left() >= 0 && p.right() <= 640, qPrintable(QStringLiteral("pill x %1 w %2").arg(p.x()).arg(p.width())));
        // The bottom edge is fixed and the pill grows upwards: a panel 230 high less 12 of padding
        // gives 218. A pill of 219 would therefore have its top at -1 and fail the first half of
        // the check.
        QVERIFY2(p.top() >= 0 && qAbs(p.bottom() - 218) < 0.01, qPrintable(QStringLiteral("pill y %1 h %2").arg(p.y()).arg(p.height())));
    }

private slots:
    void init() {
        // Harness, controller and formatter must all exist before load(), which hands the last two
        // to the view.
        h = std::make_unique<QmlHarness>();
        d = std::make_unique<FakeDictation>();
        fmt = std::make_unique<BarFormat>();
        load();
    }
    void cleanup() {
        // Taken before the harness that collected them is destroyed.
        const QStringList w = h->takeWarnings();
        // The view goes before the controller, so no binding is left reading a deleted object. The
        // formatter may stay, as the next init() replaces it when the old view is already gone.
        h.reset();
        d.reset();
        // Checked last, because a failing QVERIFY2 returns at once and would skip the resets.
        QVERIFY2(w.isEmpty(), qPrintable(w.join(QLatin1Char('\n'))));
    }

    // The held card from a controller without the card's note or flags: drawn, and no binding
    // is handed an undefined value (the note's "set" flag was).
    void absentFieldsDoNotWarn() {
        // A local object that dies with this function, unlike the controller in the fixture; the
        // view bound to it must be gone before the end.
        PhaseOnly bare(QVariantMap{{QStringLiteral("name"), QStringLiteral("held")}, {QStringLiteral("text"), QStringLiteral("留著的字")}});
        view = nullptr;
        h.reset();
        h = std::make_unique<QmlHarness>();
        // endMode is left out as well, so the view has to manage with its own default.
        view = h->loadUrl(QUrl(QStringLiteral("qrc:/shuojian/dictation/BarView.qml")),
                          {{QStringLiteral("d"), QVariant::fromValue<QObject*>(&bare)},
                           {QStringLiteral("fmt"), QVariant::fromValue<QObject*>(fmt.get())}});
        QVERIFY(view);
        h->settle();
        QVERIFY(item("heldNote")->isVisible());
        // With no note and no flags to read, the card falls back to the same default note as the
        // "neither" row of heldStatus_data().
        QCOMPARE(text("heldNote"), QStringLiteral("點輸入框後按「貼上」或 ⌘V"));
        // Read here because the harness is replaced below, and cleanup() would see just the
        // warnings of the new one.
        const QStringList w = h->takeWarnings();
        QVERIFY2(w.isEmpty(), qPrintable(w.join(QLatin1Char('\n'))));
        // The view goes before the controller; cleanup() finds a fresh harness.
        view = nullptr;
        h.reset();
        h = std::make_unique<QmlHarness>();
    }

    // The one- and two-line phases keep the pill low, within Overlay::kLinePillReach of the
    // window's bottom (less the 12 of padding); only the cards reach higher.
    void linePhasesStayLow() {
        // Long enough to wrap once in the message; the last check of this test proves that it
        // does.
        const QString twoLines = QString(60, QChar(u'長'));
        // The steps share one controller and run in order, so the chip label set by the first
        // stays for the later ones. Level 1 is used for the capsules at their tallest.
        const QList<std::function<void()>> phases = {
            [&] { d->set_warming(true); d->set_chipLabel(QStringLiteral("→ EN")); d->setPhase(QStringLiteral("recording")); },
            [&] { d->set_warming(false); d->set_level(1.0f); d->setPhase(QStringLiteral("recording")); },
            [&] { d->setPhase(QStringLiteral("thinking")); },
            [&] { d->setPhase(QStringLiteral("done")); },
            [&] { d->setPhase(QStringLiteral("error"), textPayload(twoLines)); },
            [&] { d->setPhase(QStringLiteral("notice"), textPayload(twoLines)); },
        };
        for (const auto& set : phases) {
            set();
            h->settle();
            // kLinePillReach counts from the bottom of the window, while the pill starts 12 above
            // it, so the height allowed is 12 less.
            QVERIFY2(pill().height() <= Overlay::kLinePillReach - 12, qPrintable(QString::number(pill().height())));
        }
        // Reads the message left by the notice step. If the text fitted on one line, the height
        // check above would pass without having tried a two-line pill.
        QVERIFY(item("message")->property("lineCount").toInt() == 2);
    }

    // Several rows set a chip label for phases that must not draw it, such as idle, resending,
    // error and held, so the chip is seen to depend on the phase and not just on its label.
    void phases_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<bool>("warming");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QStringList>("parts");
        const QString chip = QStringLiteral("→ EN");
        const QStringList none;
        QTest::newRow("idle with a chip label: empty pill, no chip") << "idle" << QVariantMap() << false << "" << chip << none;
        QTest::newRow("recording, warming, chip")
            << "recording" << QVariantMap() << true << "" << chip << QStringList{"dots", "warmingText", "chip"};
        // A caption takes the place of the separate remaining and hint labels; the caption block
        // has its own copies, captionRemaining and captionHint, which remainingTime() checks.
        QTest::newRow("recording with a caption")
            << "recording" << QVariantMap() << false << "你好" << "" << QStringList{"levels", "captionBlock"};
        QTest::newRow("recording without a caption")
            << "recording" << QVariantMap() << false << "" << "" << QStringList{"levels", "remaining", "hint"};
        QTest::newRow("thinking with a chip")
            << "thinking" << QVariantMap() << false << "" << chip << QStringList{"dots", "thinkingText", "chip"};
        QTest::newRow("resending: no chip")
            << "resending" << QVariantMap() << false << "" << chip << QStringList{"dots", "resendingText"};
        QTest::newRow("done") << "done" << QVariantMap() << false << "" << "" << QStringList{"doneBadge", "doneText"};
        QTest::newRow("error") << "error" << textPayload("出錯了") << false << "" << chip << QStringList{"errorMark", "message"};
        QTest::newRow("notice") << "notice" << textPayload("提醒") << false << "" << "" << QStringList{"noticeBadge", "message"};
        QTest::newRow("held") << "held" << textPayload("留著的字") << false << "" << chip << QStringList{"heldCard"};
        QTest::newRow("resend") << "resend" << resendPayload("有 2 段未送出", "") << false << "" << "" << QStringList{"resendCard"};
    }
    void phases() {
        QFETCH(QString, phase);
        QFETCH(QVariantMap, payload);
        QFETCH(bool, warming);
        QFETCH(QString, caption);
        QFETCH(QString, chip);
        QFETCH(QStringList, parts);
        // The fields are set before the phase, so the view enters the phase with its final values.
        d->set_warming(warming);
        d->set_caption(caption);
        d->set_chipLabel(chip);
        d->setPhase(phase, payload);
        h->settle();
        QCOMPARE(shown(), parts);
        checkBounds();
        if (phase == QLatin1String("idle"))
            QCOMPARE(pill().size(), QSizeF(48, 56));
        // Both cards have a fixed width, whatever the length of their text.
        if (phase == QLatin1String("held") || phase == QLatin1String("resend"))
            QCOMPARE(item(phase == QLatin1String("held") ? "heldCard" : "resendCard")->width(), 540.0);
        if (phase == QLatin1String("error"))
            QCOMPARE(colour("errorMark").name(), QStringLiteral("#ff6b5b"));
    }

    // Texts and colours are read without settling, since a QML binding is evaluated again as soon
    // as its property signals a change. Sizes and positions are what needs the wait.
    void texts() {
        d->setPhase(QStringLiteral("recording"));
        d->set_warming(true);
        QCOMPARE(text("warmingText"), QStringLiteral("麥克風準備中…"));
        d->setPhase(QStringLiteral("resending"));
        QCOMPARE(text("resendingText"), QStringLiteral("重送中…"));
        // The switch hint takes over the resending text while it is set, and clearing it brings
        // the usual text back.
        d->set_trHint(true);
        QCOMPARE(text("resendingText"), QStringLiteral("說完再切換"));
        d->set_trHint(false);
        d->setPhase(QStringLiteral("done"));
        QCOMPARE(text("doneText"), QStringLiteral("已送出"));
        d->setPhase(QStringLiteral("resend"), resendPayload(QStringLiteral("有 3 段未送出"), QStringLiteral("網路恢復後再試")));
        QCOMPARE(text("resendTitle"), QStringLiteral("有 3 段未送出"));
        QCOMPARE(text("resendNote"), QStringLiteral("網路恢復後再試"));
        QCOMPARE(colour("resendTitle").name(), QStringLiteral("#e8a04c"));
        QCOMPARE(colour("resendNote").name(), QStringLiteral("#8a8075"));
    }

    // The label shows the whole seconds left of 120, rounded up. Up to the last ten seconds it is
    // minutes and seconds in orange; from then on it is a red countdown.
    void remainingTime_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("red");
        QTest::newRow("0") << 0.0 << "錄音中 剩餘 2:00" << false;
        QTest::newRow("0.5") << 0.5 << "錄音中 剩餘 2:00" << false;
        QTest::newRow("1.0") << 1.0 << "錄音中 剩餘 1:59" << false;
        // 60.5 seconds are left, which round up to 61 and read 1:01; rounding down would give
        // 1:00.
        QTest::newRow("59.5") << 59.5 << "錄音中 剩餘 1:01" << false;
        // Just before the switch: 10.5 seconds left round up to 11, still in the minutes form.
        QTest::newRow("109.5") << 109.5 << "錄音中 剩餘 0:11" << false;
        // The switch includes its limit: at exactly 110 elapsed, 10 are left and the countdown
        // starts.
        QTest::newRow("110") << 110.0 << "10 秒後自動送出" << true;
        QTest::newRow("119.9") << 119.9 << "1 秒後自動送出" << true;
        QTest::newRow("120") << 120.0 << "0 秒後自動送出" << true;
        // Time past the limit is held at 0 and never shows a negative count.
        QTest::newRow("130") << 130.0 << "0 秒後自動送出" << true;
        QTest::newRow("negative") << -5.0 << "錄音中 剩餘 2:00" << false;
        // Treated like 0 elapsed, the same as a negative value, so the label has no nonsense
        // number in it.
        QTest::newRow("not a number") << qQNaN() << "錄音中 剩餘 2:00" << false;
    }
    void remainingTime() {
        QFETCH(double, elapsed);
        QFETCH(QString, label);
        QFETCH(bool, red);
        d->setPhase(QStringLiteral("recording"));
        d->set_elapsed(elapsed);
        QCOMPARE(text("remaining"), label);
        const QString expected = red ? QStringLiteral("#ff6b5b") : QStringLiteral("#e07800");
        QCOMPARE(colour("remaining").name(), expected);
        // under a caption the label keeps its own colour inside the taupe row
        d->set_caption(QStringLiteral("字幕"));
        QCOMPARE(text("captionRemaining"), label);
        QCOMPARE(colour("captionRemaining").name(), expected);
        QCOMPARE(colour("captionHint").name(), QStringLiteral("#8a8075"));
    }

    void hints_data() {
        QTest::addColumn<QString>("endMode");
        QTest::addColumn<bool>("trHint");
        QTest::addColumn<QString>("hint");
        QTest::newRow("pause") << "pause" << false << "停一下就送出 · Esc 取消";
        QTest::newRow("ctrl") << "ctrl" << false << "按 Control 就送出 · Esc 取消";
        QTest::newRow("both") << "both" << false << "停一下或按 Control 就送出 · Esc 取消";
        // The switch hint replaces the end-mode text instead of being added to it, and hints()
        // expects a lighter colour for it.
        QTest::newRow("switch hint") << "pause" << true << "說完再切換";
    }
    void hints() {
        QFETCH(QString, endMode);
        QFETCH(bool, trHint);
        QFETCH(QString, hint);
        // Changes the property on the loaded view, where load() had set "both", so the hint must
        // follow a later change of the setting too.
        view->setProperty("endMode", endMode);
        d->set_trHint(trHint);
        d->setPhase(QStringLiteral("recording"));
        QCOMPARE(text("hint"), hint);
        QCOMPARE(colour("hint").name(), trHint ? QStringLiteral("#f3efe8") : QStringLiteral("#a9a095"));
    }

    void captionLength_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shown");
        // The closing Z marks the end of the text, so a result that kept the beginning instead of
        // the tail would not match.
        const QString a80 = QString(79, QLatin1Char('a')) + QLatin1Char('Z');
        QTest::newRow("80 drawn whole") << a80 << a80;
        // One character over the limit: X is dropped together with the first two letters a, and
        // the ellipsis plus the last 78 make 79 characters, not 80.
        const QString b81 = QStringLiteral("X") + a80;
        QTest::newRow("81: … and the last 78") << b81 << QStringLiteral("…") + a80.right(78);
        // user-perceived characters: 81 letters with a combining accent are 162 code units
        QString accented;
        // The letters cycle through the alphabet, so a cut at a wrong place gives a different
        // string.
        for (int i = 0; i < 81; ++i)
            accented += QString(QChar(u'a' + i % 26)) + QChar(0x0301);
        // The last 78 characters are 156 code units, two for each letter with its accent. Cutting
        // by code units would keep 39 letters or split an accent from its letter.
        QTest::newRow("combining marks count once") << accented << QStringLiteral("…") + accented.right(156);
        QString faces80;
        // Each face is two UTF-16 code units, so the text has 160 units but 80 characters, and
        // must not be shortened.
        for (int i = 0; i < 80; ++i)
            faces80 += QString::fromUtf8("😀");
        QTest::newRow("80 surrogate pairs drawn whole") << faces80 << faces80;
    }
    void captionLength() {
        QFETCH(QString, caption);
        QFETCH(QString, shown);
        d->setPhase(QStringLiteral("recording"));
        d->set_caption(caption);
        QCOMPARE(text("caption"), shown);
        QCOMPARE(item("captionBlock")->width(), 480.0);
        QCOMPARE(colour("caption").name(), QStringLiteral("#a9a095"));
    }

    // Each capsule rises from 6 by its own share of 26: at level 1 a share of 0.35 gives 6 + 9.1 =
    // 15.1, and a full share gives 32. Level 7 must give the same heights as level 1.
    void capsules_data() {
        QTest::addColumn<float>("level");
        QTest::addColumn<QList<double>>("heights");
        QTest::newRow("0") << 0.0f << QList<double>{6, 6, 6, 6, 6, 6, 6, 6};
        QTest::newRow("1") << 1.0f << QList<double>{15.1, 25.5, 20.3, 32, 24.2, 16.4, 26.8, 19};
        QTest::newRow("above 1 is clamped") << 7.0f << QList<double>{15.1, 25.5, 20.3, 32, 24.2, 16.4, 26.8, 19};
    }
    void capsules() {
        QFETCH(float, level);
        QFETCH(QList<double>, heights);
        d->setPhase(QStringLiteral("recording"));
        d->set_level(level);
        h->settle(200);  // the 0.08 s animation has run
        for (int i = 0; i < 8; ++i) {
            auto* c = h->find<QQuickItem>(QStringLiteral("capsule%1").arg(i));
            QVERIFY(c);
            // Compared with a small tolerance, as the level is a float and the heights are
            // computed in floating point.
            QVERIFY2(qAbs(c->height() - heights[i]) < 1e-6, qPrintable(QString::number(c->height())));
            QCOMPARE(c->width(), 5.0);
        }
        // The row keeps one height at each level tested, 2 more than the tallest capsule, so the
        // pill does not change height with the voice.
        QCOMPARE(item("levels")->height(), 34.0);
    }

    void heldStatus_data() {
        QTest::addColumn<bool>("notEditable");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<bool>("noTyping");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("note");
        const QString clickNote = QStringLiteral("點輸入框後按「貼上」或 ⌘V");
        const QString allowNote = QStringLiteral("要讓說箋能打字：允許寫入 /dev/uinput（udev 規則），或改用有遠端桌面 portal 的桌面");
        // With both flags set, the status for a field that is not editable wins over the pasted
        // one.
        QTest::newRow("both set") << true << true << false << "游標不在輸入框，先幫你留著（也已複製）" << clickNote;
        QTest::newRow("not editable") << true << false << false << "游標不在輸入框，先幫你留著（也已複製）" << clickNote;
        QTest::newRow("pasted") << false << true << false << "已貼上，文字也留在剪貼簿" << clickNote;
        QTest::newRow("neither") << false << false << false << "沒能確定貼上成功，結果已存到剪貼簿" << clickNote;
        // No program may type here: no paste was made, so the card says so, asks for Ctrl+V and
        // tells how typing can be allowed; its paste button is not offered.
        QTest::newRow("no typing") << false << false << true << "這個桌面不讓程式替你打字。文字已在剪貼簿，請按 Ctrl+V 貼上"
                                   << allowNote;
    }
    void heldStatus() {
        QFETCH(bool, notEditable);
        QFETCH(bool, pasted);
        QFETCH(bool, noTyping);
        QFETCH(QString, status);
        QFETCH(QString, note);
        d->set_heldNotEditable(notEditable);
        d->set_heldPasted(pasted);
        d->set_heldNoTyping(noTyping);
        d->setPhase(QStringLiteral("held"), textPayload(QStringLiteral("字")));
        h->settle();
        QCOMPARE(text("heldStatus"), status);
        QCOMPARE(text("heldNote"), note);
        QCOMPARE(colour("heldNote").name(), QStringLiteral("#8a8075"));
        QCOMPARE(item("pasteButton")->isVisible(), !noTyping);
        QVERIFY(item("copyButton")->isVisible());
        // The note takes the row's room that the buttons and the close mark leave, to the pixel.
        const QQuickItem* close = item("heldClose");
        QCOMPARE(item("heldNote")->x() + item("heldNote")->width() + 10, close->x());
        // A note from the controller replaces the default note, also in the row where typing is
        // not possible, and changes colour to stand out.
        d->set_heldNote(QStringLiteral("已複製"));
        QCOMPARE(text("heldNote"), QStringLiteral("已複製"));
        QCOMPARE(colour("heldNote").name(), QStringLiteral("#e8a04c"));
        d->set_heldNote(QString());
        d->set_heldNoTyping(false);
    }

    // thinking with the switch hint and a chip, then the hint falls back.
    void thinkingAndChip() {
        d->set_chipLabel(QStringLiteral("→ EN"));
        d->set_trHint(true);
        d->setPhase(QStringLiteral("thinking"));
        QCOMPARE(text("thinkingText"), QStringLiteral("說完再切換"));
        // The chip stays visible under the hint but is dimmed; it returns to full opacity when the
        // hint goes.
        QCOMPARE(item("chipText")->opacity(), 0.45);
        d->set_trHint(false);
        QCOMPARE(text("thinkingText"), QStringLiteral("翻譯中…"));
        QCOMPARE(item("chipText")->opacity(), 1.0);
        d->set_chipLabel(QString());
        QCOMPARE(text("thinkingText"), QStringLiteral("AI 思考中"));
        QVERIFY(!item("chip")->isVisible());
    }

    void buttons() {
        d->set_chipLabel(QStringLiteral("→ 日"));
        d->setPhase(QStringLiteral("recording"));
        // click() aims at the centre of the item, so the chip needs its final position first.
        h->settle();
        click("chip");
        d->setPhase(QStringLiteral("held"), textPayload(QStringLiteral("留著")));
        h->settle();
        click("pasteButton");
        click("copyButton");
        click("heldClose");
        d->setPhase(QStringLiteral("resend"), resendPayload(QStringLiteral("有 1 段未送出"), QString()));
        h->settle();
        click("resendButton");
        click("resendClose");
        // The calls are compared as one ordered list, so a click that triggers nothing, triggers
        // twice or reaches the wrong button fails. pasteHeld carries the text of the card, and
        // both close marks end in the same dismissHeld.
        QCOMPARE(d->calls, (QStringList{"flashChipHint", "pasteHeld:留著", "copyHeld", "dismissHeld", "resendNow", "dismissHeld"}));
    }

    // A paste click that arrives after the card changed does nothing.
    void latePasteClick() {
        d->setPhase(QStringLiteral("held"), textPayload(QStringLiteral("留著")));
        h->settle();
        // Looked up while the card is shown and kept across the phase change, as a click already
        // under way would do.
        QQuickItem* paste = item("pasteButton");
        d->setPhase(QStringLiteral("done"));
        // The signal is emitted directly, because a mouse click would not reach a button that is
        // no longer drawn. The handler itself has to notice that the phase is not held any more.
        QMetaObject::invokeMethod(paste, "clicked");
        QVERIFY(d->calls.isEmpty());
    }

    // A held text taller than 84 scrolls inside the card; the buttons stay in the pill.
    void heldTextScrolls() {
        // Thirty lines are far more than 84 can show, so the card must cap the height and scroll.
        QStringList lines;
        for (int i = 0; i < 30; ++i)
            lines << QStringLiteral("第 %1 行").arg(i);
        d->setPhase(QStringLiteral("held"), textPayload(lines.join(QLatin1Char('\n'))));
        h->settle();
        auto* scroll = item("heldScroll");
        QCOMPARE(scroll->height(), 84.0);
        QVERIFY(scroll->property("contentHeight").toDouble() > 84);
        // Without clipping, the text beyond 84 would be painted over the buttons below.
        QVERIFY(scroll->property("clip").toBool());
        checkBounds();
        // The button's rectangle is mapped into the view, the coordinates pill() uses, before the
        // two are compared.
        const QRectF button = item("pasteButton")->mapRectToItem(view, QRectF(0, 0, item("pasteButton")->width(), item("pasteButton")->height()));
        QVERIFY(pill().contains(button));
    }

    void dotsStep() {
        d->setPhase(QStringLiteral("thinking"));
        auto* dots = item("dots");
        QCOMPARE(dots->property("on").toInt(), 0);
        // The step is driven by a timer, so each change is waited for with a limit of one second;
        // the order 1, 2, 0 shows that it wraps after the third dot.
        QVERIFY(TestSupport::waitUntil([&] { return dots->property("on").toInt() == 1; }, 1000));
        QVERIFY(TestSupport::waitUntil([&] { return dots->property("on").toInt() == 2; }, 1000));
        QVERIFY(TestSupport::waitUntil([&] { return dots->property("on").toInt() == 0; }, 1000));
        QCOMPARE(item("dot0")->opacity(), 1.0);
        QCOMPARE(item("dot1")->opacity(), 0.35);
        // Moves off the first dot, so that the 0 read after the phase change proves a restart and
        // not merely an unchanged value.
        QVERIFY(TestSupport::waitUntil([&] { return dots->property("on").toInt() == 1; }, 1000));
        d->setPhase(QStringLiteral("resending"));  // a new set of dots starts at the first
        QCOMPARE(dots->property("on").toInt(), 0);
    }

    // Markup in outside text is drawn as typed and nothing is fetched.
    void plainTextOnly() {
        // A local server on a free port picked by the system: if any text were taken as markup,
        // its image would show up here as a connection.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString markup = QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:%1/a.png\">").arg(server.serverPort());
        d->set_chipLabel(markup);
        d->setPhase(QStringLiteral("recording"));
        d->set_caption(markup);
        QCOMPARE(text("caption"), markup);
        QCOMPARE(item("caption")->property("textFormat").toInt(), 0);  // Text.PlainText
        QCOMPARE(text("chipText"), markup);
        d->setPhase(QStringLiteral("error"), textPayload(markup));
        QCOMPARE(text("message"), markup);
        d->set_heldNote(markup);
        d->setPhase(QStringLiteral("held"), textPayload(markup));
        QCOMPARE(text("heldText"), markup);
        QCOMPARE(text("heldNote"), markup);
        d->setPhase(QStringLiteral("resend"), resendPayload(markup, markup));
        QCOMPARE(text("resendTitle"), markup);
        QCOMPARE(text("resendNote"), markup);
        // Parts of phases already left can still be looked up, so the format of each outside text
        // is checked in one pass at the end.
        for (const char* n : {"caption", "chipText", "message", "heldText", "heldNote", "resendTitle", "resendNote"})
            QVERIFY2(item(n)->property("textFormat").toInt() == 0, n);
        // Gives a wrongly started image load time to reach the server before the checks.
        h->settle(300);
        QVERIFY(!server.hasPendingConnections());
        // The check above covers connections that already arrived; this one waits a little for a
        // late one, and a timeout is the result wanted.
        QVERIFY(!server.waitForNewConnection(100));
    }

    // The engine itself refuses remote loads: an image from the local server never connects.
    void engineRefusesNetwork() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QByteArray qml = R"(
import QtQuick
Image { width: 10; height: 10; source: "http://127.0.0.1:PORT/x.png" })";
        // The port is known only once the server listens, so it is put into a copy of the source
        // here.
        QQuickItem* root = h->loadSource(QByteArray(qml).replace("PORT", QByteArray::number(server.serverPort())));
        QVERIFY(root);
        // Loading fails asynchronously, so the status is polled until it reports the error.
        QVERIFY(TestSupport::waitUntil([&] { return root->property("status").toInt() == 3; }, 3000));  // Image.Error
        QVERIFY(!server.hasPendingConnections());
        QVERIFY(!server.waitForNewConnection(200));
        // Left in place, it would make cleanup() fail the test.
        h->takeWarnings();  // the refused image is reported as a warning; expected here
    }

    void badInput_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("text");
        QString longText;
        for (int i = 0; i < 1000; ++i)
            longText += QStringLiteral("說箋測試文字");
        longText = longText.left(10000);
        // Mixes control codes, a tab, a CRLF, a terminal escape sequence, a Unicode line separator
        // and a NUL. QString keeps its length separately, so the e after the NUL is still part of
        // the text.
        const QString controls = QStringLiteral("a\x01\x02\tb\r\nc\x1b[31m\u2028d") + QChar(0) + QStringLiteral("e");
        // The one closing mark ends the inner embedding, while the override opened at the start
        // stays open to the end of the text.
        const QString rtl = QStringLiteral("\u202Eabc\u200F שלום עולם \u202Bمرحبا\u202C end");
        // There is no place to break between words, so wrapping at words alone would push the pill
        // wider than the panel.
        const QString noBreaks = QString(10000, QLatin1Char('W'));
        for (const char* phase : {"recording", "error", "notice", "held"}) {
            QTest::addRow("%s 10000", phase) << phase << longText;
            QTest::addRow("%s one long word", phase) << phase << noBreaks;
            QTest::addRow("%s control characters", phase) << phase << controls;
            QTest::addRow("%s right-to-left", phase) << phase << rtl;
            QTest::addRow("%s empty", phase) << phase << QString();
        }
        QTest::addRow("resend long title and note") << "resend" << longText;
    }
    void badInput() {
        QFETCH(QString, phase);
        QFETCH(QString, text);
        // The same bad text also goes into the chip label, cut to 200 units, and into the held
        // note, so those two must cope beside the main text.
        d->set_chipLabel(text.left(200));
        d->set_heldNote(text);
        // While recording, the view draws the caption and not a payload, so the text takes that
        // way in.
        if (phase == QLatin1String("recording")) {
            d->setPhase(phase);
            d->set_caption(text);
        } else if (phase == QLatin1String("resend")) {
            d->setPhase(phase, resendPayload(text, text));
        } else {
            d->setPhase(phase, textPayload(text));
        }
        checkBounds();
        // At most three lines: 17 × 1.6 is 27.2 for a line, so the limit is 81.6.
        if (phase == QLatin1String("recording"))
            QVERIFY(item("caption")->height() <= 3 * 17 * 1.6);
        if (phase == QLatin1String("error"))
            QVERIFY(item("message")->width() <= 480);
        if (phase == QLatin1String("held"))
            QVERIFY(item("heldScroll")->height() <= 84);
        // Renders a frame, so the text is really painted and not just laid out.
        QVERIFY(!h->grab().isNull());
    }

    // Every phase in both appearances, saved for looking at when SHUOJIAN_SHOTS_DIR is set.
    void screenshots() {
        const QString dir = qEnvironmentVariable("SHUOJIAN_SHOTS_DIR");
        if (dir.isEmpty())
            QSKIP("SHUOJIAN_SHOTS_DIR not set");
        QDir().mkpath(dir);
        // The area round the pill stays transparent, and the page colour painted below shows
        // through it.
        h->window().setColor(Qt::transparent);
        struct Shot {
            const char* name;
            std::function<void()> set;
        };
        // The order matters, as the shots build on one another: recording-caption sets just the
        // caption and relies on the phase of the shot before it. Elapsed 113 leaves 7 seconds,
        // which gives the red countdown.
        const QList<Shot> shots = {
            {"idle", [&] { d->setPhase("idle"); }},
            {"warming", [&] { d->set_warming(true); d->set_chipLabel("→ EN"); d->setPhase("recording"); }},
            {"recording", [&] { d->set_warming(false); d->set_chipLabel(""); d->set_level(0.7f); d->set_elapsed(12.3); d->setPhase("recording"); }},
            {"recording-caption", [&] { d->set_caption("今天下午三點的會議改到明天上午十點，請大家記得帶上季度報告 and the slides"); }},
            {"recording-last-seconds", [&] { d->set_caption(""); d->set_elapsed(113); }},
            {"thinking", [&] { d->set_chipLabel("→ EN"); d->setPhase("thinking"); }},
            {"resending", [&] { d->set_chipLabel(""); d->setPhase("resending"); }},
            {"done", [&] { d->setPhase("done"); }},
            {"error", [&] { d->setPhase("error", textPayload("網路連不上，錄音已保留，稍後會自動重送")); }},
            {"notice", [&] { d->setPhase("notice", textPayload("已複製到剪貼簿")); }},
            {"held", [&] { d->setPhase("held", textPayload("這是一段沒能確定貼上成功的文字，先留在卡片上。\n第二行\n第三行\n第四行\n第五行")); }},
            {"resend", [&] { d->setPhase("resend", resendPayload("有 2 段未送出", "網路恢復後按重送")); }},
            {"markup", [&] { d->setPhase("recording"); d->set_caption("<b>x</b><img src=\"http://127.0.0.1:9/a.png\">"); }},
        };
        for (bool dark : {false, true}) {
            h->desktop().setScheme(dark ? SystemAppearance::Scheme::dark : SystemAppearance::Scheme::light);
            for (const Shot& s : shots) {
                s.set();
                // Longer than the capsule animation, so the picture shows the final heights.
                h->settle(150);
                QImage img(640, 230, QImage::Format_ARGB32);
                // the window's surroundings: a page of the current appearance, as on a desktop
                img.fill(dark ? QColor(0x0F, 0x0F, 0x10) : QColor(0xF6, 0xF1, 0xE8));
                QPainter p(&img);
                p.drawImage(0, 0, h->grab());
                // The painter must let go of the image before it is saved.
                p.end();
                // save() returns false when the directory cannot be written, which fails the test
                // instead of silently leaving pictures out.
                QVERIFY(img.save(QStringLiteral("%1/bar-%2-%3.png").arg(dir, QLatin1String(s.name), dark ? "dark" : "light")));
            }
        }
    }
};

// The classes with Q_OBJECT are defined in this .cpp, so the generated moc code has to be included
// after them.
SHUOJIAN_QML_TEST_MAIN(TestBarView)
#include "test_bar_view.moc"
