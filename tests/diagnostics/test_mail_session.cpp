// The feedback mail through GIO, with a fake mail program registered as the mailto handler of the
// (sandboxed) session.
#include "common/L10n.h"
#include "diagnostics/ContactMail.h"
#include "platform/foundation/Defaults.h"
#include "platform/mail/GioMailLauncher.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUrlQuery>

namespace {
QString outFile() { return TestSupport::sandboxRoot() + QStringLiteral("/mail-link.txt"); }

// Creates missing parent folders and replaces any existing content. A failed QVERIFY here marks
// the test as failed but returns only from this helper, so the caller carries on.
void writeText(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// The handler runs as a separate process, so the file is polled for up to 10 seconds, and one that
// is still empty counts as not yet written. It is removed afterwards so that the next test cannot
// read an old link. On a timeout the result is an empty string.
QString takeLink() {
    QString link;
    TestSupport::waitUntil([&] {
        QFile f(outFile());
        if (!f.open(QIODevice::ReadOnly))
            return false;
        link = QString::fromUtf8(f.readAll());
        return !link.isEmpty();
    }, 10000);
    QFile::remove(outFile());
    return link;
}
}  // namespace

class TestMailSession : public QObject {
    Q_OBJECT

    TestSettings settings;

private slots:
    // Has to run before anything touches GIO, because GLib remembers the XDG folders after first
    // reading them. The desktop entry declares the handler and mimeapps.list makes it the default
    // for mailto. On launch, %u is replaced by the link, so the helper receives the output path
    // first and the link second.
    void initTestCase() {
        // Only the sandbox's applications count: the test's own handler, no system one.
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        qputenv("XDG_DATA_DIRS", (TestSupport::sandboxRoot() + QStringLiteral("/no-system-apps")).toUtf8());
        const QString helper = QStringLiteral(SHUOJIAN_FAKE_MAIL_HANDLER);
        writeText(data + QStringLiteral("/applications/shuojian-test-mail.desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Test Mail\nNoDisplay=true\n"
                                 "MimeType=x-scheme-handler/mailto;\nExec=") +
                      helper + QLatin1Char(' ') + outFile() + QStringLiteral(" %u\n"));
        writeText(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"),
                  QStringLiteral("[Default Applications]\nx-scheme-handler/mailto=shuojian-test-mail.desktop\n"));
    }

    // Subject and body arrive exactly, whatever they hold.
    void linkArrivesExact() {
        GioMailLauncher gio;
        QVERIFY(gio.hasHandler(QStringLiteral("mailto")));
        // Both texts are full of characters with a meaning in a URL. Left unescaped, the & would
        // end the subject at "a+b?c" and the # would start a fragment.
        const QString subject = QStringLiteral("說箋 a+b?c&d=e#f%g");
        const QString body = QStringLiteral("1+1=2 & x=y?\n50% #tag\n第二行 字+字\n\n--\nend");
        QVERIFY(gio.open(ContactMail::link(QStringLiteral("support@shuojian.app"), subject, body)));
        // Parsed as an encoded URL and split into items before decoding, so an escaped & inside a
        // value is not taken for a separator.
        const QUrl got = QUrl::fromEncoded(takeLink().toUtf8());
        QCOMPARE(got.scheme(), QStringLiteral("mailto"));
        QCOMPARE(got.path(), QStringLiteral("support@shuojian.app"));
        const QUrlQuery q(got);
        QCOMPARE(q.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);
        QCOMPARE(q.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
    }

    void mailerOpensTheMailProgram() {
        // The cached strings must be dropped after the language changes, or the labels could still
        // be in the previous one.
        settings.set(QStringLiteral("language"), QStringLiteral("en"));
        L10n::clearCache();
        GioMailLauncher gio;
        int fallbacks = 0;
        // The callback counts how often the mailer falls back from opening a mail program; zero
        // shows that the launch itself was accepted.
        ContactMailer mailer(gio, QStringLiteral("support@shuojian.app"), [&](const QStringList&) { ++fallbacks; });
        ContactMail::Facts f;
        f.version = QStringLiteral("1.0");
        f.deviceCode = QStringLiteral("ab12+cd?34");
        f.system = QStringLiteral("Debian 12");
        f.language = QStringLiteral("en");
        f.diagCode = QStringLiteral("AB12-CD34");
        QVERIFY(mailer.open(f));
        QCOMPARE(fallbacks, 0);
        const QUrlQuery q(QUrl::fromEncoded(takeLink().toUtf8()));
        const ContactMail::Labels l = ContactMail::labels();
        // The expected body is built with the same labels and facts, so this checks the transport
        // and not the wording. The next check looks for the device code literally, whose + and ?
        // would suffer from wrong escaping.
        QCOMPARE(q.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
                 ContactMail::body(l, QStringLiteral("--"), ContactMail::infoRows(l, f)));
        QVERIFY(q.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).contains(QStringLiteral("Device code: ab12+cd?34")) ||
                q.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).contains(QStringLiteral(": ab12+cd?34")));
    }
};

SHUOJIAN_TEST_MAIN(TestMailSession)
#include "test_mail_session.moc"
