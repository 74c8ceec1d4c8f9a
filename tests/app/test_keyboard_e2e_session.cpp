// The running program from the keyboard, as someone who does not use a mouse meets it, read over
// the accessibility bus as a screen reader reads it: keys typed on the X keyboard (XTest), the
// focused object read after each. Tab moves the focus through every control of the guide's steps,
// of each page of the main window and of the report sheet, each once and back to the start, the
// focused object changing with every press; Space presses the focused control (the guide's way
// forward, the sidebar's entries, the report button); Esc closes the sheet and the focus returns
// to the button that opened it. Titles reach the bus as headings.
#include "E2eProgram.h"
#include "platform/x11/XTestInput.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QTest>

namespace {
constexpr quint32 kTab = 0xff09;
constexpr quint32 kSpace = 0x0020;
constexpr quint32 kEscape = 0xff1b;
constexpr quint32 kLeft = 0xff51;
constexpr quint32 kShift = 0xffe1;
}  // namespace

class KeyboardE2eSessionTest : public QObject {
    Q_OBJECT
    StandIn::Server service_;
    E2eProgram app_{QStringLiteral("keyboard")};
    XTestInput keys_;

    bool ui(const QStringList& command, double timeoutS = 10) { return app_.ui(command, timeoutS); }
    void key(quint32 keysym) {
        QVERIFY(keys_.tap(keysym).ok());
        keys_.sync();
    }
    // "role|name" of the focused object ("" when none).
    QString focused() {
        QString out;
        app_.ui({QStringLiteral("focused")}, 3, &out, true);
        return out.section(u'|', 0, 1);
    }
    // "role|name" of every object that says it has the focus.
    QStringList focusedAll() {
        QString out;
        app_.ui({QStringLiteral("focusedall")}, 3, &out, true);
        QStringList all;
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
            all << line.section(u'|', 0, 1);
        return all;
    }
    // Waits for the focus to be on "role|name".
    bool focusIs(const QString& stop, int ms = 5000) { return TestSupport::waitUntil([&] { return focused() == stop; }, ms); }
    // The stops of one walk round with Tab (the focused object first), as "role|name"; empty when
    // the walk failed (a press that did not move the focus, or no way back).
    QStringList walk(int most) {
        QString out;
        if (!app_.ui({QStringLiteral("tabwalk"), QString::number(most)}, 60, &out))
            return {};
        QStringList stops;
        for (const QString& line : out.split(u'\n'))
            if (!line.isEmpty())
                stops << line.section(u'|', 0, 1);
        return stops;
    }
    // Whether the walk is the circle `expected`, begun anywhere on it.
    static bool sameCircle(const QStringList& walked, const QStringList& expected) {
        for (int at = 0; at < walked.size(); ++at)
            if (walked.mid(at) + walked.mid(0, at) == expected)
                return true;
        return false;
    }
    // Tab until the focus is on "role|name" (at most `most` presses).
    bool tabTo(const QString& stop, int most = 60) {
        for (int i = 0; i < most; ++i) {
            const QString before = focused();
            if (before == stop)
                return true;
            if (!keys_.tap(kTab).ok())
                return false;
            keys_.sync();
            if (!TestSupport::waitUntil([&] { return focused() != before; }, 3000))
                return false;  // Tab left the focus where it was
        }
        return focused() == stop;
    }
    bool dumpHas(const QString& line) {
        QString dump;
        app_.ui({QStringLiteral("dump")}, 10, &dump);
        for (const QString& l : dump.split(u'\n'))
            if (l.trimmed().startsWith(line + u'|'))
                return true;
        return false;
    }

private slots:
    void initTestCase() {
        StandIn::Server::installDefaults(service_);
        QVERIFY(keys_.open().ok());
        // A first start: the guide opens.
        QVERIFY(app_.start(service_.baseUrl()));
    }

    void cleanupTestCase() {
        app_.stop();
        QCOMPARE(app_.exitCode(), 0);
    }

    void guideFromTheKeyboard() {
        QVERIFY(ui({QStringLiteral("has"), QStringLiteral("歡迎使用說箋")}, 20));
        QVERIFY(dumpHas(QStringLiteral("heading|歡迎使用說箋")));
        // Open with the focus on the way forward; Space goes on.
        QVERIFY2(focusIs(QStringLiteral("push button|下一步")), qPrintable(focused()));
        key(kSpace);
        QVERIFY(ui({QStringLiteral("has"), QStringLiteral("同意並繼續")}));
        QVERIFY(dumpHas(QStringLiteral("heading|語音會送到雲端辨識")));
        const QStringList consent = walk(20);
        QVERIFY2(sameCircle(consent, {"push button|同意並繼續", "link|完整隱私權政策 ›", "push button|上一步", "push button|不同意"}),
                 qPrintable(consent.join(", ")));
        QVERIFY(focusIs(QStringLiteral("push button|同意並繼續")));
        key(kSpace);
        QVERIFY(TestSupport::waitUntil(
            [&] { return app_.settings().value(QStringLiteral("consent")).toObject().value(QStringLiteral("v")).toBool(); }));
        // The grants: the session's microphone and accessibility tick both; their ticks read as
        // checked boxes, and the step's controls are the bar's two.
        QVERIFY(ui({QStringLiteral("checked"), QStringLiteral("麥克風")}, 10));
        QVERIFY(ui({QStringLiteral("checked"), QStringLiteral("輔助使用")}, 10));
        const QStringList grants = walk(20);
        QVERIFY2(sameCircle(grants, {"push button|上一步", "push button|下一步"}), qPrintable(grants.join(", ")));
        // On to the test with the keyboard's way forward, a step at a time.
        for (int step = 4; step <= 6 && !ui({QStringLiteral("has"), QStringLiteral("開始使用")}, 0.5); ++step) {
            QVERIFY2(tabTo(QStringLiteral("push button|下一步"), 10), qPrintable(QStringLiteral("step %1: %2").arg(step).arg(focused())));
            key(kSpace);
            QTest::qWait(300);
        }
        QVERIFY(ui({QStringLiteral("has"), QStringLiteral("開始使用")}));
        // The test box has the focus (the dictated text goes there); Tab leaves it.
        QVERIFY2(focusIs(QStringLiteral("text|試一次")), qPrintable(focused()));
        // One focused object: the box, not also a panel around it.
        QCOMPARE(focusedAll(), QStringList{QStringLiteral("text|試一次")});
        const QStringList test = walk(20);
        QVERIFY2(sameCircle(test, {"text|試一次", "push button|上一步", "push button|略過", "push button|開始使用"}),
                 qPrintable(test.join(", ")));
        QVERIFY(tabTo(QStringLiteral("push button|開始使用"), 10));
        key(kSpace);
        QVERIFY(ui({QStringLiteral("has"), QStringLiteral("我的")}, 20));
        QVERIFY(ui({QStringLiteral("gone"), QStringLiteral("開始使用")}));
        // The main window opens with the focus on its page's entry: a screen reader reads it.
        QVERIFY2(focusIs(QStringLiteral("push button|首頁")), qPrintable(focused()));
    }

    // Each page from its sidebar entry, pressed with Space: Tab goes round the sidebar, then the
    // page's controls, each once; the page's title is a heading.
    void pagesFromTheKeyboard_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("control");  // one of the page's own stops
        QTest::newRow("home") << "首頁" << "推薦開關" << "check box|提示音";
        QTest::newRow("my") << "我的" << "我的" << "push button|我的詞庫・還沒有詞";
        QTest::newRow("settings") << "設定" << "設定" << "push button|開始 ›";
        QTest::newRow("help") << "使用說明" << "使用說明" << "push button|按兩下 Control 沒反應？";
        QTest::newRow("contact") << "聯絡我們" << "聯絡我們" << "push button|寫信給我們";
    }
    void pagesFromTheKeyboard() {
        QFETCH(QString, page);
        QFETCH(QString, heading);
        QFETCH(QString, control);
        QVERIFY2(tabTo(QStringLiteral("push button|") + page), qPrintable(focused()));
        key(kSpace);
        QVERIFY(TestSupport::waitUntil([&] { return dumpHas(QStringLiteral("heading|") + heading); }, 5000));
        const QStringList stops = walk(150);
        QVERIFY2(!stops.isEmpty(), "the walk did not come round");
        const QStringList sidebar = {"push button|首頁", "push button|我的", "push button|設定", "push button|使用說明",
                                     "push button|複製", "push button|聯絡我們"};
        const int home = stops.indexOf(sidebar.first());
        QVERIFY2(home >= 0, qPrintable(stops.join(", ")));
        const QStringList round = stops.mid(home) + stops.mid(0, home);
        QCOMPARE(round.mid(0, sidebar.size()), sidebar);
        QVERIFY2(round.mid(sidebar.size()).contains(control), qPrintable(round.join(", ")));
    }

    // A chooser of the settings page (the formatting: "聊天 | 一般") is one stop, as a radio group:
    // the arrows move the focus and choose, a screen reader reads the option as a checked radio
    // button, and Tab and Shift+Tab go on from it to the controls around it, never to the
    // window's first control.
    void chooserFromTheKeyboard() {
        QVERIFY(ui({QStringLiteral("press"), QStringLiteral("設定")}));
        QVERIFY(TestSupport::waitUntil([&] { return dumpHas(QStringLiteral("heading|設定")); }, 5000));
        QVERIFY2(tabTo(QStringLiteral("radio button|一般")), qPrintable(focused()));
        QTest::qWait(300);  // the page scrolls to the focus
        key(kLeft);
        QVERIFY2(focusIs(QStringLiteral("radio button|聊天")), qPrintable(focused()));
        QVERIFY(TestSupport::waitUntil([&] {
            return app_.settings().value(QStringLiteral("style")).toObject().value(QStringLiteral("v")).toString() == QStringLiteral("chat");
        }));
        QVERIFY(ui({QStringLiteral("checked"), QStringLiteral("radio button|聊天")}));
        QVERIFY(ui({QStringLiteral("unchecked"), QStringLiteral("radio button|一般")}));
        key(kTab);
        QVERIFY(TestSupport::waitUntil([&] { return focused() != QStringLiteral("radio button|聊天"); }, 3000));
        const QString after = focused();
        QVERIFY2(!after.isEmpty() && after != QStringLiteral("push button|首頁") && !after.startsWith(QStringLiteral("radio button|")),
                 qPrintable(after));
        QVERIFY(keys_.key(kShift, true).ok());
        key(kTab);
        QVERIFY(keys_.key(kShift, false).ok());
        keys_.sync();
        QVERIFY2(focusIs(QStringLiteral("radio button|聊天")), qPrintable(focused()));
    }

    // The report sheet: Space on the report button opens it with the focus on "送出"; Tab stays
    // inside it; Esc closes it and the focus is back on the report button.
    void sheetFromTheKeyboard() {
        QVERIFY(ui({QStringLiteral("press"), QStringLiteral("聯絡我們")}));
        QVERIFY(tabTo(QStringLiteral("push button|傳送診斷報告")));
        key(kSpace);
        QVERIFY(TestSupport::waitUntil([&] { return dumpHas(QStringLiteral("heading|將送出以下資料")); }, 5000));
        QVERIFY2(focusIs(QStringLiteral("push button|送出")), qPrintable(focused()));
        const QStringList sheet = walk(20);
        QVERIFY2(sameCircle(sheet, {"push button|送出", "text|將送出以下資料", "push button|取消"}), qPrintable(sheet.join(", ")));
        key(kEscape);
        QVERIFY(ui({QStringLiteral("gone"), QStringLiteral("將送出以下資料")}));
        QVERIFY2(focusIs(QStringLiteral("push button|傳送診斷報告")), qPrintable(focused()));
        QCOMPARE(service_.count("/diag"), 0);
    }
};

SHUOJIAN_TEST_MAIN(KeyboardE2eSessionTest)
#include "test_keyboard_e2e_session.moc"
