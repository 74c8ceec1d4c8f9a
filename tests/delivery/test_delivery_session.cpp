// Delivery on a real desktop (the test session: Xvfb, openbox, the AT-SPI bus): typed into GTK and
// Qt fields and read back whole, pasted into windows without accessibility and into a terminal-like
// window, the user's clipboard put back whole after the target read it, our own window, bringing
// back the remembered application, and hostile targets and clipboards.
#include "delivery/Inserter.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/foundation/Clock.h"
#include "platform/pasteboard/QtPasteboard.h"
#include "platform/pasteboard/X11ClipboardReader.h"
#include "platform/workspace/X11Workspace.h"
#include "platform/workspace/ProcessInfo.h"
#include "tests/delivery/TextProbe.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>

#include <csignal>

namespace {

using How = DeliveryResult::How;

// The longest time the main thread went without running its event loop while it was watched.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = Clock::uptime();
            if (last_ > 0)
                worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
        timer_.start();
    }
    double worst() const { return worst_; }

private:
    QTimer timer_;
    double last_ = 0;
    double worst_ = 0;
};

// The clipboard as another program sees it, read within `limit` seconds off the main thread (which
// may be the owner).
PasteboardCopy readClipboardWithin(double limit) {
    PasteboardCopy copy;
    bool done = false;
    auto task = Task::run([&](std::stop_token st) {
        copy = X11ClipboardReader::read(limit, st);
        done = true;
    });
    TestSupport::waitUntil([&] { return done; }, int(limit * 1000) + 5000);
    task->wait();
    return copy;
}

PasteboardSnapshot readClipboard() { return readClipboardWithin(10.0).items; }

QString clipboardText() {
    for (const auto& item : readClipboard())
        for (const auto& [type, data] : item)
            if (type == QLatin1String("text/plain"))
                return QString::fromUtf8(data);
    return {};
}

QMap<QString, QByteArray> typesOf(const PasteboardSnapshot& s) {
    QMap<QString, QByteArray> m;
    for (const auto& item : s)
        for (const auto& [type, data] : item)
            m.insert(type, data);
    return m;
}

}  // namespace

class DeliverySessionTest : public QObject {
    Q_OBJECT
    X11Workspace ws;
    AtspiAccessibility ax;
    std::unique_ptr<QtPasteboard> pb;
    LogSink mic;
    std::unique_ptr<Inserter> inserter;

    std::optional<DeliveryResult> deliver(const QString& text, std::optional<RunningApp> remembered = std::nullopt,
                                          int waitMs = 10000) {
        std::optional<DeliveryResult> out;
        inserter->deliver(text, remembered, [&](DeliveryResult r) { out = r; });
        TestSupport::waitUntil([&] { return out.has_value(); }, waitMs);
        return out;
    }
    bool front(const TextProbe& p) { return p.bringToFront(ws); }
    // The deliveries' outcome lines of the log, one per delivery. On a loaded machine the focus
    // probe may also log a retry before it gets its answer; that is not an outcome.
    QStringList outcomes() {
        QStringList out;
        for (const QString& line : mic.all())
            if (line.startsWith(QStringLiteral("貼上結果：")))
                out << line;
        return out;
    }
    bool oneDirectInsert() {
        const QStringList out = outcomes();
        return out.size() == 1 && out.first().startsWith(QStringLiteral("貼上結果：直接插入 app="));
    }
    // Our window `w` in front and, when given, `field` holding the focus; still so half a second
    // later, for a busy window manager can act on a request of the test's earlier steps late and
    // hand the front back to another window after it was ours (then it is asked again).
    bool frontOwn(QWidget& w, QWidget* field = nullptr) {
        // A window just shown may not be known to the desktop as ours yet on a loaded machine.
        std::optional<RunningApp> app;
        TestSupport::waitUntil([&] { return (app = ws.applicationOfWindow(quint32(w.winId()))).has_value(); },
                               TestSupport::kEventLimitMs);
        if (!app)
            return false;
        const auto holds = [&] {
            if (field && QApplication::activeWindow() == &w && QApplication::focusWidget() != field)
                field->setFocus();
            const auto f = ws.frontmostApplication();
            return f && f->pid == QCoreApplication::applicationPid() && QApplication::activeWindow() == &w &&
                   (!field || QApplication::focusWidget() == field);
        };
        for (int tries = 0; tries < 3; ++tries) {
            if (!TextProbe::bringToFront(ws, *app, holds))
                return false;
            QTest::qWait(500);
            if (holds())
                return true;
        }
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the test session");
        QVERIFY(ax.isEnabled());
        pb = std::make_unique<QtPasteboard>();
        Inserter::Hooks h;
        h.micLog = mic.fn();
        h.systemLog = [](const QString&) {};
        inserter = std::make_unique<Inserter>(ws, ax, *pb, h);
        QVERIFY(TextProbe::installTerminalEntry());
    }
    void cleanupTestCase() { inserter.reset(); }
    void init() { mic.lines.clear(); }

    void exactInsertIntoEachField_data() {
        QTest::addColumn<QString>("toolkit");
        QTest::addColumn<QString>("kind");
        QTest::newRow("GTK entry") << "gtk" << "entry";
        QTest::newRow("GTK text view") << "gtk" << "textview";
        QTest::newRow("Qt line edit") << "qt" << "lineedit";
        QTest::newRow("Qt text edit") << "qt" << "textedit";
    }
    void exactInsertIntoEachField() {
        QFETCH(QString, toolkit);
        QFETCH(QString, kind);
        TextProbe p;
        QVERIFY(toolkit == QLatin1String("gtk") ? p.startGtk(QStringLiteral("org.example.Gtk"), kind) : p.startQt(kind));
        QVERIFY(front(p));
        struct Case {
            QString before;
            int start, end;
            QString text, after;
        };
        const QList<Case> cases = {
            {QStringLiteral("hello world"), 5, 5, QStringLiteral(", dictated"), QStringLiteral("hello, dictated world")},
            {QStringLiteral("hello world"), 6, 11, QStringLiteral("世界"), QStringLiteral("hello 世界")},
            {QStringLiteral("ab"), 1, 1, QStringLiteral("說箋😀𠀀é"), QStringLiteral("a說箋😀𠀀éb")},
            {QString(), 0, 0, QStringLiteral("第一句。"), QStringLiteral("第一句。")},
        };
        for (const Case& c : cases) {
            QVERIFY(p.prepare(c.before, c.start, c.end));
            mic.lines.clear();
            const auto r = deliver(c.text);
            QVERIFY(r);
            QCOMPARE(*r, (DeliveryResult{How::insert, false, false, QStringLiteral("讀回確認"), false, false}));
            QTRY_COMPARE(p.value(), c.after);
            qInfo().noquote() << kind << "field value:" << p.value();
            QVERIFY2(oneDirectInsert(), qPrintable(mic.all().join(QLatin1Char('\n'))));
        }
    }

    // A GTK entry that completes inline: it adds the rest of its suggestion, selected, at the end
    // of the whole text, so after the typed text when the caret was at the end, and after the old
    // text behind the caret when it was inside. Either way the text stands at the caret and nothing
    // of the old text was lost: a confirmed insert, and nothing is pasted a second time.
    void fieldThatCompletesInline_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("selection");
        QTest::newRow("empty field") << "" << 0 << "去台北車站" << "selection 3 5";
        QTest::newRow("caret inside the text") << "[]" << 1 << "[去台北] 車站" << "selection 5 8";
    }
    void fieldThatCompletesInline() {
        QFETCH(QString, before);
        QFETCH(int, caret);
        QFETCH(QString, after);
        QFETCH(QString, selection);
        TextProbe p;
        QVERIFY(p.startGtk(QStringLiteral("org.example.Completing"), QStringLiteral("completing")));
        QVERIFY(front(p));
        QVERIFY(p.prepare(before, caret, caret));
        mic.lines.clear();
        const auto r = deliver(QStringLiteral("去台北"));
        QVERIFY(r);
        QCOMPARE(*r, (DeliveryResult{How::insert, false, false, QStringLiteral("讀回確認"), false, false}));
        QTRY_COMPARE(p.value(), after);
        QTest::qWait(1000);  // a second delivery would have landed by now
        QCOMPARE(p.value(), after);
        p.send(QStringLiteral("get"));
        QVERIFY(TestSupport::waitUntil([&] { return p.has(selection); }, 5000));
        QVERIFY2(oneDirectInsert(), qPrintable(mic.all().join(QLatin1Char('\n'))));
    }

    void focusedButtonIsNotEditable() {
        TextProbe p;
        QVERIFY(p.startGtk(QStringLiteral("org.example.Button"), QStringLiteral("button")));
        QVERIFY(front(p));
        const auto r = deliver(QStringLiteral("不該貼"));
        QCOMPARE(*r, (DeliveryResult{How::keep, true, true, QStringLiteral("不在輸入框"), true, false}));
        QCOMPARE(clipboardText(), QStringLiteral("不該貼"));
        QCOMPARE(outcomes(), QStringList{QStringLiteral(
                                "貼上結果：先留著 app=org.example.Button 原因=不在輸入框 剪貼簿有辨識文字=是 彈卡片=是")});
    }

    // No accessibility at all: the focus stays unknown, the text is pasted and stays on the clipboard.
    void windowWithoutAccessibilityGetsThePaste() {
        TextProbe owner;
        QVERIFY(owner.startClipboardOwner(QStringLiteral("multi")));
        TextProbe p;
        QVERIFY(p.startGtk(QStringLiteral("org.example.NoAx"), QStringLiteral("entry"), true));
        QVERIFY(front(p));
        const auto r = deliver(QStringLiteral("貼進去 paste"));
        QCOMPARE(*r, (DeliveryResult{How::keep, false, true, QStringLiteral("已貼上但無法確認（找不到焦點），文字留在剪貼簿"),
                                     false, true}));
        QTRY_COMPARE(p.value(), QStringLiteral("貼進去 paste"));
        const QStringList lines = mic.all();
        QCOMPARE(lines.filter(QStringLiteral("焦點探測失敗")).size(), 3);
        QVERIFY(lines.contains(QStringLiteral("焦點探測 第3次仍問不到，照未確認處理 app=org.example.NoAx")));
        QCOMPARE(clipboardText(), QStringLiteral("貼進去 paste"));
    }

    // Terminal-like window: typing through accessibility is refused, Control+Shift+V pastes, and
    // the user's clipboard of several types comes back whole once the terminal has read.
    void terminalPasteAndWholeRestore() {
        TextProbe owner;
        QVERIFY(owner.startClipboardOwner(QStringLiteral("multi")));
        const PasteboardSnapshot before = readClipboard();
        const auto types = typesOf(before);
        QCOMPARE(types.keys(), (QStringList{"application/x-shuojian-test", "image/png", "text/html", "text/plain"}));
        TextProbe term;
        QVERIFY(term.startGtk(QStringLiteral("org.example.Term"), QStringLiteral("terminal")));
        QVERIFY(front(term));
        const auto r = deliver(QStringLiteral("ls -l"));
        QCOMPARE(*r, (DeliveryResult{How::paste, false, false, QStringLiteral("不能直接插入"), false, false}));
        QTRY_COMPARE(term.value(), QStringLiteral("ls -l"));  // not the control character of Control+V
        QTRY_VERIFY(owner.has(QStringLiteral("lost")));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardText() == QStringLiteral("使用者的剪貼簿 text"), 5000);
        QCOMPARE(typesOf(readClipboard()), types);
    }

    // A target that reads long after the keystroke still gets the text, not the user's old clipboard.
    void targetThatReadsLate() {
        TextProbe owner;
        QVERIFY(owner.startClipboardOwner(QStringLiteral("multi")));
        TextProbe term;
        QVERIFY(term.startGtk(QStringLiteral("org.example.Term"), QStringLiteral("terminal"), false, 1200));
        QVERIFY(front(term));
        QCOMPARE(deliver(QStringLiteral("late reader"))->how, How::paste);
        QTRY_VERIFY_WITH_TIMEOUT(term.has(QStringLiteral("clipboard-read")), 5000);
        QTRY_COMPARE(term.value(), QStringLiteral("late reader"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardText() == QStringLiteral("使用者的剪貼簿 text"), 5000);
    }

    void usersOwnCopyDuringThePasteWins() {
        TextProbe owner;
        QVERIFY(owner.startClipboardOwner(QStringLiteral("multi")));
        TextProbe term;
        QVERIFY(term.startGtk(QStringLiteral("org.example.Term"), QStringLiteral("terminal"), false, 1000));
        QVERIFY(front(term));
        QCOMPARE(deliver(QStringLiteral("dictated"))->how, How::paste);
        TextProbe copy;  // the user copies something new before the target has read
        QVERIFY(copy.startClipboardOwner(QStringLiteral("bigimage")));
        QTRY_VERIFY_WITH_TIMEOUT(term.has(QStringLiteral("clipboard-read")), 5000);
        QTest::qWait(int(Inserter::kRestoreLimit * 1000));
        QVERIFY(!copy.has(QStringLiteral("lost")));
        QCOMPARE(clipboardText(), QStringLiteral("big image"));
    }

    void twoDeliveriesInQuickSuccession() {
        TextProbe owner;
        QVERIFY(owner.startClipboardOwner(QStringLiteral("multi")));
        TextProbe term;
        QVERIFY(term.startGtk(QStringLiteral("org.example.Term"), QStringLiteral("terminal")));
        QVERIFY(front(term));
        std::optional<DeliveryResult> a, b;
        inserter->deliver(QStringLiteral("one "), std::nullopt, [&](DeliveryResult r) { a = r; });
        inserter->deliver(QStringLiteral("two"), std::nullopt, [&](DeliveryResult r) { b = r; });
        QTRY_VERIFY_WITH_TIMEOUT(a && b, 10000);
        QCOMPARE(a->how, How::paste);
        QCOMPARE(b->how, How::paste);
        QTRY_COMPARE(term.value(), QStringLiteral("one two"));
    }

    void stoppedTargetGivesTheFailureLinesWithinTheTimeouts() {
        TextProbe p;
        QVERIFY(p.startGtk(QStringLiteral("org.example.Stopped"), QStringLiteral("entry")));
        QVERIFY(front(p));
        QVERIFY(p.suspend());
        QElapsedTimer t;
        t.start();
        const auto r = deliver(QStringLiteral("x"), std::nullopt, 15000);
        char state = '?';
        quint64 ticks = 0;
        ProcessInfo::stat(p.pid(), &state, &ticks);
        p.signal(SIGCONT);
        QVERIFY(r);
        // Three attempts (1.0 + 0.35 + 0.35 s, 150 ms apart), the insert's 0.5 s calls and the paste
        // take about 3.5 s; without those limits the delivery would wait for the 15 s deadline. The
        // bound leaves room for a loaded machine.
        QVERIFY2(t.elapsed() < 9000, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(r->how == How::keep && r->unconfirmed,
                 qPrintable(QStringLiteral("probe %1 in state %2 after the delivery; the log:\n").arg(p.pid()).arg(QLatin1Char(state)) +
                            mic.all().join(QLatin1Char('\n'))));
        const QStringList fails = mic.all().filter(QStringLiteral("焦點探測失敗"));
        QCOMPARE(fails.size(), 3);
        for (const QString& l : fails)
            QVERIFY2(l.contains(QStringLiteral("AXError=-25204")) && l.contains(QStringLiteral("app=org.example.Stopped")),
                     qPrintable(l));
        QTRY_COMPARE(p.value(), QStringLiteral("x"));  // typed once it runs again
    }

    void targetThatDiesMidDelivery() {
        TextProbe p;
        QVERIFY(p.startGtk(QStringLiteral("org.example.Dies"), QStringLiteral("entry")));
        QVERIFY(front(p));
        QVERIFY(p.suspend());
        QTimer::singleShot(300, [&] { p.signal(SIGKILL); });
        QElapsedTimer t;
        t.start();
        const auto r = deliver(QStringLiteral("gone"), std::nullopt, 15000);
        QVERIFY(r);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(r->how, How::keep);
        QVERIFY(r->clipboard);
        QCOMPARE(clipboardText(), QStringLiteral("gone"));
    }

    // A 2560x1440 image (offered in many converted formats) or 50 MB on the clipboard: the main
    // thread keeps running, the paste happens, and the clipboard comes back (the image as its PNG).
    void largeClipboard_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bigType");
        QTest::newRow("2560x1440 image") << "bigimage" << "big image" << "image/png";
        QTest::newRow("50 MB") << "huge" << "huge" << "application/x-shuojian-huge";
    }
    void largeClipboard() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, bigType);
        TextProbe owner;
        QVERIFY(owner.startClipboardOwner(kind));
        const PasteboardCopy first = readClipboardWithin(10.0);
        const QByteArray original = typesOf(first.items).value(bigType);
        QVERIFY(original.size() > 1000);
        TextProbe term;
        QVERIFY(term.startGtk(QStringLiteral("org.example.Term"), QStringLiteral("terminal")));
        QVERIFY(front(term));
        StallMeter stalls;
        QElapsedTimer t;
        t.start();
        const auto r = deliver(QStringLiteral("big"));
        QCOMPARE(r->how, How::paste);
        qInfo("%s: first read %.0f ms, delivery %lld ms, longest main-thread stall %.0f ms", qPrintable(kind),
              first.seconds * 1000, t.elapsed(), stalls.worst() * 1000);
        QVERIFY2(stalls.worst() < 0.5, qPrintable(QString::number(stalls.worst())));
        QTRY_COMPARE(term.value(), QStringLiteral("big"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardText() == text, 8000);
        const auto back = typesOf(readClipboard());
        // The backup gives up on what it cannot read within its limit, and says so. A machine that
        // took over a third of that limit for the same read just now may be too busy to make it;
        // then a type left out must be the one the log names, and the rest still comes back.
        const bool skippedAndSaid = mic.find(QStringLiteral("剪貼簿備份略過 ")).contains(bigType);
        const bool cutWhenBusy = !back.contains(bigType) && skippedAndSaid && first.seconds > Inserter::kSnapshotLimit / 3;
        if (cutWhenBusy)
            qInfo("%s: the backup left the large type out", qPrintable(kind));
        QVERIFY2((back.contains(bigType) || cutWhenBusy) && back.contains(QStringLiteral("text/plain")),
                 qPrintable(back.keys().join(QLatin1Char(',')) + QStringLiteral(" (first read %1 s)").arg(first.seconds)));
        for (const QString& type : back.keys())  // no image conversion but PNG came along
            QVERIFY2(type == bigType || !type.startsWith(QLatin1String("image/")), qPrintable(type));
        // Nor the owner's drawables (PIXMAP, BITMAP): we hold the clipboard again, with what we read.
        const QStringList held = QGuiApplication::clipboard()->mimeData()->formats();
        QVERIFY2(!held.contains(QStringLiteral("PIXMAP")) && !held.contains(QStringLiteral("BITMAP")),
                 qPrintable(held.join(QLatin1Char(','))));
        if (!cutWhenBusy) {
            QCOMPARE(back.value(bigType).size(), original.size());
            QVERIFY(back.value(bigType) == original);
        }
    }

    // The watch of the clipboard's owner sees every write made after it began, however it is
    // made, and nothing else: reading the clipboard is no change.
    void clipboardWatch_data() {
        QTest::addColumn<QString>("write");
        QTest::addColumn<bool>("changed");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("a whole read") << "read" << false;
        QTest::newRow("another program copies") << "other" << true;
        QTest::newRow("the same program copies again") << "same" << true;
        QTest::newRow("our own write") << "ours" << true;
    }
    void clipboardWatch() {
        QFETCH(QString, write);
        QFETCH(bool, changed);
        TextProbe owner;
        QVERIFY(owner.startClipboardOwner(QStringLiteral("multi")));
        const std::unique_ptr<PasteboardWatch> w = pb->watch();
        QVERIFY(!w->changed());
        TextProbe other;
        if (write == QLatin1String("read")) {
            QCOMPARE(typesOf(readClipboard()).size(), 4);
        } else if (write == QLatin1String("other")) {
            QVERIFY(other.startClipboardOwner(QStringLiteral("multi")));
        } else if (write == QLatin1String("same")) {
            owner.send(QStringLiteral("copy \"again\""));  // the owner's window stays the same
            QTRY_VERIFY(owner.has(QStringLiteral("copied")));
        } else if (write == QLatin1String("ours")) {
            pb->setText(QStringLiteral("ours"));
        }
        QCOMPARE(w->changed(), changed);
        QTest::qWait(50);
        QCOMPARE(w->changed(), changed);
    }

    // A read says when it was cut short, so that a copy read ahead is not taken for the whole
    // clipboard: an owner that does not answer in time cuts it; an empty clipboard does not.
    void snapshotSaysWhenCut_data() {
        QTest::addColumn<QString>("owner");  // what becomes of the owner before the read
        QTest::addColumn<bool>("cut");
        QTest::addColumn<int>("types");
        QTest::newRow("answers") << "" << false << 4;
        QTest::newRow("stopped") << "stop" << true << 0;
        QTest::newRow("gone: empty") << "kill" << false << 0;
    }
    void snapshotSaysWhenCut() {
        QFETCH(QString, owner);
        QFETCH(bool, cut);
        QFETCH(int, types);
        TextProbe p;
        QVERIFY(p.startClipboardOwner(QStringLiteral("multi")));
        // Its claim on the clipboard has reached the server and it answers, before anything
        // happens to it (on a loaded machine the claim can land after the probe says it is ready).
        QVERIFY(TestSupport::waitUntil([&] { return typesOf(readClipboardWithin(0.5).items).size() == 4; },
                                       TestSupport::kEventLimitMs));
        if (owner == QLatin1String("stop")) {
            QVERIFY(p.suspend());
        } else if (owner == QLatin1String("kill")) {
            p.signal(SIGKILL);
            QVERIFY(TestSupport::waitUntil([&] { return p.pid() == 0; }, TestSupport::kEventLimitMs));
        }
        const PasteboardCopy copy = readClipboardWithin(0.5);
        p.signal(SIGCONT);
        QCOMPARE(copy.cut, cut);
        QCOMPARE(typesOf(copy.items).size(), types);
    }

    // The clipboard's snapshot read ahead while the text is on its way: the paste takes it when
    // the clipboard is unchanged, and the owner of a large image encodes it once, not again at the
    // paste; a copy made meanwhile, by another program or the owner itself, is read afresh and is
    // what comes back.
    void prefetchOnTheDesktop_data() {
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("restored");
        QTest::newRow("unchanged") << "" << "big image";
        QTest::newRow("another program copies") << "other" << "使用者的剪貼簿 text";
        QTest::newRow("the owner copies again") << "same" << "copied again";
    }
    void prefetchOnTheDesktop() {
        QFETCH(QString, between);
        QFETCH(QString, restored);
        const QString encoded = QStringLiteral("asked application/x-qt-image");  // each PNG the owner makes
        TextProbe owner;
        QVERIFY(owner.startClipboardOwner(QStringLiteral("bigimage")));
        TextProbe term;
        QVERIFY(term.startGtk(QStringLiteral("org.example.Term"), QStringLiteral("terminal")));
        QVERIFY(front(term));
        inserter->prefetchSnapshot();
        QTRY_COMPARE(owner.count(encoded), 1);
        TextProbe other;
        if (between == QLatin1String("other")) {
            QVERIFY(other.startClipboardOwner(QStringLiteral("multi")));
        } else if (between == QLatin1String("same")) {
            owner.send(QStringLiteral("copy \"copied again\""));
            QTRY_VERIFY(owner.has(QStringLiteral("copied")));
        }
        const auto r = deliver(QStringLiteral("pasted"));
        QCOMPARE(r->how, How::paste);
        QTRY_COMPARE(term.value(), QStringLiteral("pasted"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboardText() == restored, 5000);
        if (between.isEmpty()) {
            QCOMPARE(owner.count(encoded), 1);
            const QByteArray png = typesOf(readClipboard()).value(QStringLiteral("image/png"));
            QCOMPARE(png.left(8), QByteArray("\x89PNG\r\n\x1a\n"));
        }
    }

    // A text that goes in through accessibility: the user's clipboard is not read ahead, so its
    // owner is never asked to encode its image.
    void noReadAheadForAnInsert() {
        const QString encoded = QStringLiteral("asked application/x-qt-image");
        TextProbe owner;
        QVERIFY(owner.startClipboardOwner(QStringLiteral("bigimage")));
        TextProbe p;
        QVERIFY(p.startGtk(QStringLiteral("org.example.Gtk"), QStringLiteral("entry")));
        QVERIFY(front(p));
        QVERIFY(p.prepare(QStringLiteral("ab"), 1, 1));
        inserter->prefetchSnapshot();
        QVERIFY(TestSupport::waitUntil([&] { return inserter->prefetchWanted().has_value(); }, TestSupport::kEventLimitMs));
        QCOMPARE(*inserter->prefetchWanted(), false);
        const auto r = deliver(QStringLiteral("說"));
        QCOMPARE(r->how, How::insert);
        QTRY_COMPARE(p.value(), QStringLiteral("a說b"));
        QCOMPARE(owner.count(encoded), 0);
    }

    // The paste look ahead asks on a worker, through a reader with a connection of its own to the
    // accessibility bus: for each kind of focus it finds what the main thread's service finds (the
    // probe's verdict and role, the field's text and selection, whether it takes typing), and a
    // stopped application fails it at the same step.
    void readerAnswersAsTheService_data() {
        QTest::addColumn<QString>("toolkit");
        QTest::addColumn<QString>("kind");
        QTest::newRow("GTK entry") << "gtk" << "entry";
        QTest::newRow("GTK text view") << "gtk" << "textview";
        QTest::newRow("GTK terminal") << "gtk" << "terminal";
        QTest::newRow("GTK button") << "gtk" << "button";
        QTest::newRow("Qt line edit") << "qt" << "lineedit";
        QTest::newRow("Qt text edit") << "qt" << "textedit";
        QTest::newRow("stopped GTK entry") << "stopped" << "entry";
    }
    void readerAnswersAsTheService() {
        QFETCH(QString, toolkit);
        QFETCH(QString, kind);
        TextProbe p;
        QVERIFY(toolkit == QLatin1String("qt") ? p.startQt(kind) : p.startGtk(QStringLiteral("org.example.Gtk"), kind));
        QVERIFY(front(p));
        if (kind != QLatin1String("button") && kind != QLatin1String("terminal"))
            QVERIFY(p.prepare(QStringLiteral("a說😀b 𠀀c"), 2, 5));
        const std::optional<RunningApp> app = ws.frontmostApplication();
        QVERIFY(app && app->pid == p.pid());
        const bool stopped = toolkit == QLatin1String("stopped");
        if (stopped)
            QVERIFY(p.suspend());
        const double limit = stopped ? 0.5 : 3.0;

        struct Seen {
            FocusProbe probe;
            std::optional<AxTextState> text;
            bool editable = false;
        };
        const auto look = [&](AxReader& r) {
            Seen s;
            AxElement el;
            s.probe = Inserter::probeWith(r, *app, limit, &el);
            if (el) {
                if (Result<AxTextState> t = r.textState(el, limit))
                    s.text = t.value();
                s.editable = r.isEditable(el, limit).valueOr(false);
            }
            return s;
        };
        const Seen main = look(ax);
        Seen worker;
        const std::unique_ptr<AxReader> reader = ax.reader({});
        Task::run([&](std::stop_token) { worker = look(*reader); })->wait();
        if (stopped)
            p.signal(SIGCONT);

        QCOMPARE(worker.probe.focus, main.probe.focus);
        QCOMPARE(worker.probe.role, main.probe.role);
        QCOMPARE(worker.probe.failStep, main.probe.failStep);
        QCOMPARE(worker.text, main.text);
        QCOMPARE(worker.editable, main.editable);
        if (stopped)
            QCOMPARE(worker.probe.focus, Focus::unknown);
        else
            QVERIFY2(main.probe.focus != Focus::unknown, qPrintable(main.probe.failStep.value_or(QString())));
        if (kind != QLatin1String("button") && kind != QLatin1String("terminal") && !stopped) {
            QVERIFY(worker.text);
            QCOMPARE(worker.text->value, QStringLiteral("a說😀b 𠀀c"));
            QVERIFY(worker.text->selectionEnd > worker.text->selectionStart);
        }
    }

    void ownWindowAndBringingBack() {
        QWidget own;
        auto* field = new QLineEdit(&own);
        own.resize(300, 60);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        TextProbe p;
        QVERIFY(p.startGtk(QStringLiteral("org.example.Remembered"), QStringLiteral("entry")));
        QVERIFY(front(p));
        const auto remembered = ws.frontmostApplication();
        QVERIFY(remembered);

        // Our own field has the focus: typed there, no accessibility involved.
        field->setText(QStringLiteral("ab"));
        field->setCursorPosition(1);
        QVERIFY(frontOwn(own, field));
        const auto typed = deliver(QStringLiteral("自"), remembered);
        QVERIFY(typed);
        QVERIFY2(typed->how == How::insert && typed->reason == QStringLiteral("自己視窗輸入框直接插入"),
                 qPrintable(typed->reason + QLatin1Char('\n') + mic.all().join(QLatin1Char('\n'))));
        QCOMPARE(field->text(), QStringLiteral("a自b"));

        // No field of ours: the remembered application comes back and gets the text.
        QVERIFY(p.prepare(QString(), 0, 0));
        field->clearFocus();
        own.setFocus();
        QVERIFY(frontOwn(own));
        const auto r = deliver(QStringLiteral("帶回來"), remembered);
        QCOMPARE(*r, (DeliveryResult{How::insert, false, false, QStringLiteral("讀回確認"), false, false}));
        QTRY_COMPARE(p.value(), QStringLiteral("帶回來"));
        QVERIFY2(mic.all().contains(QStringLiteral("貼上目標：前景是說箋自己，已帶回 org.example.Remembered")),
                 qPrintable(mic.all().join(QLatin1Char('\n'))));

        // The remembered application has quit.
        p.stop();
        QVERIFY(frontOwn(own));
        const auto kept = deliver(QStringLiteral("沒地方"), remembered);
        QCOMPARE(*kept, (DeliveryResult{How::keep, true, true, QStringLiteral("前景是說箋自己且無可回的 App"), true, false}));
        QVERIFY(mic.all().contains(QStringLiteral("貼上目標：前景是說箋自己，記下的 App 已結束，不貼，文字放剪貼簿＋卡片")));
        QCOMPARE(clipboardText(), QStringLiteral("沒地方"));
    }
};

int main(int argc, char** argv) {
    TestSupport::sandbox();
    QApplication app(argc, argv);
    DeliverySessionTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_delivery_session.moc"
