// The contact page (at the main window's 639-point content width), its 440-point report sheet in
// every phase and the 440-point mail fallback window, in every interface language through the
// program's own text tables: every text must show whole (none elided, cut or reaching out of its
// box). With SHUOJIAN_SHOTS_DIR set, every state is also saved there as a PNG per language, light
// and dark.
#include "common/L10n.h"
#include "diagnostics/ContactFallback.h"
#include "diagnostics/ContactMail.h"
#include "diagnostics/ContactPage.h"
#include "diagnostics/DiagFlow.h"
#include "diagnostics/DiagUploader.h"
#include "platform/foundation/Defaults.h"
#include "tests/diagnostics/SendGate.h"
#include "tests/support/FocusWalk.h"
#include "tests/support/LanguagePass.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>

#include <functional>

namespace {

// A fixed time in seconds, handed to the page as its clock and used as the base for the stored
// times, so that these do not depend on when the test runs.
constexpr double kNow = 2000000;

DiagReport sampleReport() {
    DiagReport r;
    r.appVersion = QStringLiteral("1.0");
    r.build = QStringLiteral("57");
    r.model = QStringLiteral("ThinkPad X1 Carbon Gen 11");
    r.os = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    r.lang = QStringLiteral("de");
    r.deviceCode = QStringLiteral("ab12cd34ef56");
    // Gives eight log lines, the seconds padded to two digits: 08:05:00.042 up to 08:05:07.042.
    for (int i = 0; i < 8; ++i)
        r.mic << QStringLiteral("09-14 08:05:%1.042 hotkey").arg(i, 2, 10, QLatin1Char('0'));
    return r;
}


}  // namespace

// Both tests run once per language row and build their window anew for each appearance. Layout
// problems gather in pass.problems and are judged at the end of a test, so one failure can list
// several misfits instead of stopping at the first.
class TestContactLanguages : public QObject {
    Q_OBJECT

    LanguagePass pass;

    // Checks (light) or only shoots (dark) the harness's window in its present state.
    void look(QmlHarness& h, bool dark, const QString& name) { QVERIFY(pass.look(h, dark, name)); }
    // With pictures asked for, in the two languages with the longest words and the tallest
    // letters: each stop of a Tab round with its focus ring.
    void rings(QmlHarness& h, bool dark, const QString& name) {
        if (pass.shots.isEmpty() || (pass.language != QLatin1String("de") && pass.language != QLatin1String("th")))
            return;
        // The file name joins state, language and appearance, e.g. rings-contact-open-de-dark, so
        // pictures from different rounds do not overwrite one another.
        QVERIFY(FocusWalk::saveRings(h.window(), pass.shots,
                                     QStringLiteral("rings-%1-%2-%3").arg(name, pass.language, dark ? "dark" : "light")));
    }
    // Two buttons side by side must not be drawn over one another (each text fits its own
    // button, so the text check alone does not see it).
    void apart(QmlHarness& h, const char* left, const char* right, const QString& name) {
        QQuickItem* a = QmlHarness::findItem(h.window().contentItem(), QLatin1String(left));
        QQuickItem* b = QmlHarness::findItem(h.window().contentItem(), QLatin1String(right));
        // A missing or hidden button counts as a problem too; otherwise a renamed item would let
        // the overlap check pass unnoticed. The return also keeps null pointers from the code
        // below.
        if (!a || !b || !a->isVisible() || !b->isVisible()) {
            pass.problems << QStringLiteral("%1 %2: %3 or %4 not shown").arg(pass.language, name, QLatin1String(left), QLatin1String(right));
            return;
        }
        // Each item measures in its own coordinates, so both rectangles are mapped to the scene
        // before they are compared.
        const QRectF ra = a->mapRectToScene(QRectF(0, 0, a->width(), a->height()));
        const QRectF rb = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
        // Rectangles that merely touch do not intersect: x ranges 0 to 100 and 100 to 200 pass, 0
        // to 100 and 99 to 200 are reported if the heights overlap as well.
        if (ra.intersects(rb))
            pass.problems << QStringLiteral("%1 %2: %3 and %4 overlap").arg(pass.language, name, QLatin1String(left), QLatin1String(right));
    }

private slots:
    void contactPage_data() { TextFit::languageRows(); }
    void contactPage() {
        QVERIFY(pass.begin());
        for (bool dark : pass.appearances()) {
            // A new settings file for each appearance. The states set further down are stored in
            // it, and with a shared file the second round would no longer start from the closed
            // page.
            QTemporaryDir dir;
            Defaults store(dir.filePath(QStringLiteral("s.json")));
            // Declared before the flow, whose send hook keeps a reference to it: locals are
            // destroyed in reverse order, so the gate outlives the flow.
            SendGate gate;
            // The report is the fixed sample, and a send blocks in the gate until the test
            // releases a result, which holds the sending phase still long enough to be looked at.
            DiagFlow flow(DiagFlow::Hooks{[] { return sampleReport(); },
                                          [&gate](const DiagReport&, std::stop_token st) { return gate.wait(st); },
                                          {},
                                          QGuiApplication::clipboard()});
            ContactPage page(store, flow, [] { return kNow; }, [] {});
            // Comes after the page, so the window and its view are gone before the model they
            // show.
            QmlHarness h(TextFit::tables());
            LanguagePass::appear(h, dark);
            h.window().setColor(h.theme().windowBg());
            QQuickItem* view = h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/diagnostics/ContactView.qml")),
                                         {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&page)}});
            QVERIFY2(view, qPrintable(h.takeWarnings().join('\n')));
            view->setSize(QSizeF(639, 640));
            h.window().resize(639, 640);
            look(h, dark, QStringLiteral("contact-closed"));
            // The open state is written straight into the store, as switched on 60 seconds before
            // kNow.
            store.set(QStringLiteral("diag.open"), true);
            store.set(QStringLiteral("diag.openAt"), kNow - 60);
            // A temporary uploader on the same store records an earlier successful send, three
            // days back: 2000000 - 259200 = 1740800.
            DiagUploader(DiagUploader::Target{}, store).remember(DiagSendResult::ok(QStringLiteral("K9X2-77AB"), false), QStringLiteral("0123"), kNow - 3 * 86400);
            // The store was changed behind the page's back, so the page is refreshed before the
            // next look.
            page.refresh();
            look(h, dark, QStringLiteral("contact-open"));
            rings(h, dark, QStringLiteral("contact-open"));
            page.sendReport();
            look(h, dark, QStringLiteral("contact-sheet-preview"));
            rings(h, dark, QStringLiteral("contact-sheet-preview"));
            // Takes one send from start to result: start it, look at the sheet while the gate
            // holds it, release the answer, then wait up to 5 seconds for the expected phase. The
            // gate stores the answer, so it is not lost if release runs before the send reaches
            // wait().
            const auto answer = [&](const DiagSendResult& r, DiagFlow::Phase until) {
                flow.send();
                look(h, dark, QStringLiteral("contact-sheet-sending"));
                gate.release(r);
                QVERIFY(TestSupport::waitUntil([&] { return flow.phase() == until; }, 5000));
            };
            answer(DiagSendResult::failed(DiagFail::network), DiagFlow::Failed);
            look(h, dark, QStringLiteral("contact-sheet-failed-network"));
            // The next send starts from the failed sheet left by the previous one, so the retry
            // path is used as well.
            answer(DiagSendResult::failed(DiagFail::tooMany), DiagFlow::Failed);
            look(h, dark, QStringLiteral("contact-sheet-failed-too-many"));
            answer(DiagSendResult::failed(DiagFail::other), DiagFlow::Failed);
            look(h, dark, QStringLiteral("contact-sheet-failed-other"));
            answer(DiagSendResult::ok(QStringLiteral("AB12-CD34"), false), DiagFlow::Done);
            look(h, dark, QStringLiteral("contact-sheet-done"));
            rings(h, dark, QStringLiteral("contact-sheet-done"));
            apart(h, "writeMailButton", "doneButton", QStringLiteral("contact-sheet-done"));
            // Copying puts the sheet into another state, so the neighbouring buttons are compared
            // again, this time with the copy button included.
            flow.copyCode();
            look(h, dark, QStringLiteral("contact-sheet-copied"));
            apart(h, "copyButton", "writeMailButton", QStringLiteral("contact-sheet-copied"));
            apart(h, "writeMailButton", "doneButton", QStringLiteral("contact-sheet-copied"));
            flow.reset();
            // Leaves an answer in the gate and wakes its waiters, so a send still blocked there
            // could return before the flow is destroyed.
            gate.release(DiagSendResult::failed(DiagFail::network));
            // Warnings collected by the harness fail the test even if every text fits; they are
            // taken per appearance because each round has its own harness.
            const QStringList warnings = h.takeWarnings();
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        }
        // Judged after all appearances, so the message lists the problems of the whole language at
        // once.
        QVERIFY2(pass.problems.isEmpty(), qPrintable(pass.problems.join('\n')));
    }

    void fallback_data() { TextFit::languageRows(); }
    void fallback() {
        QVERIFY(pass.begin());
        for (bool dark : pass.appearances()) {
            const QString rows = QStringLiteral("App: 1.0 (57)\nDevice: ab12cd34ef56\nModel: ThinkPad X1 Carbon Gen 11");
            // The model gets fixed diagnostic rows and the real mail subject, so the subject is
            // checked as the program words it.
            ContactFallback model(QStringLiteral("support@shuojian.app"), ContactMail::subject(), rows, QGuiApplication::clipboard());
            QmlHarness h(TextFit::tables());
            LanguagePass::appear(h, dark);
            h.window().setColor(h.theme().windowBg());
            QQuickItem* v = h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/diagnostics/ContactFallbackView.qml")),
                                      {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)}});
            QVERIFY2(v, qPrintable(h.takeWarnings().join('\n')));
            // The window takes the size the view gives itself, unlike the contact page, where the
            // test sets 639 by 640.
            h.window().resize(int(v->width()), int(v->height()));
            look(h, dark, QStringLiteral("fallback"));
            // Both copy actions run before the second look, so one picture covers the two copied
            // states together.
            model.copyMail();
            model.copyDiag();
            look(h, dark, QStringLiteral("fallback-copied"));
            const QStringList warnings = h.takeWarnings();
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        }
        QVERIFY2(pass.problems.isEmpty(), qPrintable(pass.problems.join('\n')));
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included after it.
SHUOJIAN_QML_TEST_MAIN(TestContactLanguages)
#include "test_contact_languages.moc"
