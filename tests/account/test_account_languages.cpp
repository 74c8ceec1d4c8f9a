// The account section in every interface language, through the program's own text tables, hosted
// at the My page's 480-point slot: the 220-point sign-in button, every failure notice, the signed-in
// card, the 380-point sign-out sheet and the 440-point deletion sheet must show every text whole
// (none elided, cut or reaching out of its box), the note and link of a page no browser could
// open and the note of a callback handler that could not be set included. With SHUOJIAN_SHOTS_DIR set, every state is also
// saved there as a PNG per language, light and dark.
#include "FakeAuthBackend.h"
#include "account/AuthLastError.h"
#include "account/AuthModel.h"
#include "common/L10n.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/LanguagePass.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"

#include <functional>

namespace {
// A sign-in page's address as long as the service's are.
const QString kPage = QStringLiteral(
    "http://127.0.0.1:8787/auth/apple/start?nonce=0123456789abcdef0123456789abcdef"
    "&challenge=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef&state=fedcba9876543210fedcba9876543210");
}  // namespace

class TestAccountLanguages : public QObject {
    Q_OBJECT

    LanguagePass pass;

private slots:
    void fits_data() { TextFit::languageRows(); }
    void fits() {
        QVERIFY(pass.begin());
        for (bool dark : pass.appearances()) {
            FakeAuthBackend real, unconnected;
            AuthLastError lastError;
            LogSink log;
            QVariantMap status = {{QStringLiteral("account_login"), true}, {QStringLiteral("account_linked"), false}};
            QmlHarness h(TextFit::tables());
            LanguagePass::appear(h, dark);
            AuthModel model(AuthModel::Collaborators{real, unconnected, [&status] { return status; }, lastError, log.fn()});
            QQuickItem* view = h.loadSource(
                "import QtQuick\nimport Shuojian.Common\nRectangle { id: host; width: 520; height: 560; color: Theme.windowBg\n"
                "  property QtObject model\n"
                "  Loader { x: 20; y: 20; width: 480; source: 'qrc:/shuojian/account/AccountSection.qml'\n"
                "           onLoaded: item.model = Qt.binding(function() { return host.model }) } }",
                {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)}});
            QVERIFY2(view, qPrintable(h.takeWarnings().join('\n')));
            model.applyStatus(status);

            const QList<std::pair<QString, std::function<void()>>> states = {
                {"signed-out", [] {}},
                {"signing-in", [&] { model.signIn(); }},
                {"signing-in-unopened", [&] { real.setUnopenedPage(kPage); }},
                // A new sign-in that could not make this program the callback's handler.
                {"signing-in-handler-problem", [&] {
                     real.setUnopenedPage({});
                     model.cancelSignIn();
                     real.signIns.clear();
                     real.problem = QStringLiteral("/home/user/.config/mimeapps.list cannot be read whole "
                                                   "(larger than 1048576 bytes), so it is left as it is");
                     model.signIn();
                 }},
                {"failed-cooling", [&] {
                     real.problem.clear();
                     real.answerSignIn(AuthResult::failed(AuthFailureKind::deviceCooling));
                 }},
                {"failed-apple-unavailable", [&] { model.signIn(); real.answerSignIn(AuthResult::failed(AuthFailureKind::appleUnavailable)); }},
                {"failed-apple-error", [&] { model.signIn(); real.answerSignIn(AuthResult::failed(AuthFailureKind::appleError)); }},
                {"failed-rate-limited", [&] { model.signIn(); real.answerSignIn(AuthResult::failed(AuthFailureKind::rateLimited)); }},
                {"failed-timed-out", [&] { model.signIn(); real.answerSignIn(AuthResult::failed(AuthFailureKind::timedOut)); }},
                {"failed-not-linked", [&] { model.signIn(); real.answerSignIn(AuthResult::failed(AuthFailureKind::deviceNotLinked)); }},
                {"signed-in", [&] { model.signIn(); real.answerSignIn(AuthResult::success()); }},
                {"confirm-sign-out", [&] { model.askSignOut(); }},
                {"sign-out-failed", [&] { model.signOut(); real.answerRelease(false); }},
                {"confirm-delete", [&] { model.askDelete(); }},
                {"deleting", [&] { model.deleteAccount(); }},
                {"deleting-unopened", [&] { real.setUnopenedPage(kPage + QStringLiteral("&purpose=delete")); }},
                {"delete-failed", [&] {
                     real.setUnopenedPage({});
                     real.answerDelete(DeleteOutcome::failed);
                 }},
            };
            for (const auto& [name, set] : states) {
                set();
                QVERIFY(pass.look(h, dark, QStringLiteral("account-") + name));
            }
            const QStringList warnings = h.takeWarnings();
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        }
        QVERIFY2(pass.problems.isEmpty(), qPrintable(pass.problems.join('\n')));
    }
};

SHUOJIAN_QML_TEST_MAIN(TestAccountLanguages)
#include "test_account_languages.moc"
