/*
 * Checks the contact mail from its wording to its delivery: labels and info rows per interface
 * language, the percent-encoding of the mailto link, and the mailer's choice between a mail
 * program and the fallback. Tests whose texts depend on the language set it first, then build
 * their input with the shared facts(). The mailer tests hand in a launcher and a callback that
 * counts fallbacks, so both outcomes can be seen without a mail program starting. The last test
 * drives the fallback's copy model against the real clipboard and its timed "copied" flags.
 */
#include "common/L10n.h"
#include "diagnostics/ContactFallback.h"
#include "diagnostics/ContactMail.h"
#include "platform/foundation/Defaults.h"
#include "platform/mail/FakeMailLauncher.h"
#include "platform/mail/GioMailLauncher.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QUrlQuery>

namespace {
// Reads the current language on each call, so setLanguage() has to come first. The model and the
// diagnostics code stay unset, which gives five rows and an "unavailable" model; the version comes
// out as "1.4.2", without spaces and "v".
ContactMail::Facts facts() {
    ContactMail::Facts f;
    f.version = ContactMail::cleanVersion(QStringLiteral("  v1.4.2 "));
    f.deviceCode = QStringLiteral("ab12cd34ef56");
    f.system = QStringLiteral("Debian 12");
    f.language = L10n::currentLanguage();
    return f;
}
}  // namespace

class TestContactMail : public QObject {
    Q_OBJECT

    TestSettings settings;

    // The cache is cleared after the write, or the texts could still come from the language of an
    // earlier test.
    void setLanguage(const QString& code) {
        settings.set(QStringLiteral("language"), code);
        L10n::clearCache();
    }


private slots:
    void english() {
        setLanguage(QStringLiteral("en"));
        const ContactMail::Labels l = ContactMail::labels();
        QCOMPARE(l.sep, QStringLiteral(": "));
        QCOMPARE(ContactMail::dashLine(QStringLiteral("en")), QStringLiteral("--"));
        const QStringList rows = ContactMail::infoRows(l, facts());
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows[4], QStringLiteral("Interface language: English"));
        QVERIFY2(rows[0].endsWith(l.product + QStringLiteral(" 1.4.2")), qPrintable(rows[0]));
        // A missing model keeps its row and shows the placeholder, so the positions of the rows
        // after it do not shift.
        QCOMPARE(rows[2], l.model + QStringLiteral(": ") + l.unavailable);
    }

    void japanese() {
        setLanguage(QStringLiteral("ja"));
        const ContactMail::Labels l = ContactMail::labels();
        // The full-width colon stands without a following space, unlike the English ": ".
        QCOMPARE(l.sep, QStringLiteral("："));
        QCOMPARE(l.language, QStringLiteral("表示言語"));
        QCOMPARE(ContactMail::dashLine(QStringLiteral("ja")), QStringLiteral("——"));
        QCOMPARE(ContactMail::infoRows(l, facts()).at(4), QStringLiteral("表示言語：日本語"));
    }

    void rowsAndBody() {
        setLanguage(QStringLiteral("zh"));
        const ContactMail::Labels l = ContactMail::labels();
        ContactMail::Facts f = facts();
        QCOMPARE(ContactMail::infoRows(l, f).size(), 5);
        f.diagCode = QStringLiteral("AB12-CD34");
        const QStringList rows = ContactMail::infoRows(l, f);
        // The code adds a sixth row at the end, after the language; the first five keep their
        // places.
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows.last(), QStringLiteral("診斷代碼：AB12-CD34"));
        QCOMPARE(rows.first(), QStringLiteral("App：說箋 AI 輸入法 1.4.2"));
        // The prompt is followed by two empty lines, the dash line and the rows, with no line
        // break after the last row.
        QCOMPARE(ContactMail::body(l, QStringLiteral("——"), {QStringLiteral("a"), QStringLiteral("b")}),
                 QStringLiteral("（請在這裡寫下你的意見）\n\n\n——\na\nb"));
        QCOMPARE(ContactMail::cleanVersion(std::nullopt), QString());
        // Only one leading "v" is removed, so "vv2" keeps its second one.
        QCOMPARE(ContactMail::cleanVersion(QStringLiteral("vv2")), QStringLiteral("v2"));
        QCOMPARE(ContactMail::languageLabel(QStringLiteral("xx")), QStringLiteral("Interface language"));
        // A key missing from the table comes back unchanged, where languageLabel() above falls
        // back to English.
        QCOMPARE(ContactMail::lookup(QStringLiteral("xx"), {{QStringLiteral("en"), QStringLiteral("English")}}), QStringLiteral("xx"));
    }

    void linkEncoding() {
        const QString subject = QStringLiteral("a+b?c");
        // Each of these characters has a meaning in a link: a bare "&" would end the body, "#"
        // would start a fragment, "%" an escape, and some mail programs read "+" as a space.
        const QString body = QStringLiteral("1+1=2 & 50% #tag?\n第二行");
        const QUrl url = ContactMail::link(QStringLiteral("support@shuojian.app"), subject, body);
        const QByteArray encoded = url.toEncoded();
        QVERIFY2(encoded.startsWith("mailto:support@shuojian.app?subject="), encoded.constData());
        QVERIFY2(encoded.contains("a%2Bb%3Fc"), encoded.constData());
        QVERIFY2(!encoded.mid(encoded.indexOf('?') + 1).contains('?'), encoded.constData());
        QVERIFY2(!encoded.contains('+'), encoded.constData());
        // Parsing the encoded bytes again shows that the escaping loses nothing, the line break
        // and the Chinese text included.
        const QUrlQuery q(QUrl::fromEncoded(encoded));
        QCOMPARE(q.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);
        QCOMPARE(q.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
    }

    void mailerFallsBack() {
        setLanguage(QStringLiteral("zh"));
        QStringList shown;
        int fallbacks = 0;
        auto show = [&](const QStringList& rows) {
            shown = rows;
            ++fallbacks;
        };
        FakeMailLauncher none;
        // With no handler the mailer asks once about "mailto", opens nothing and passes the rows
        // to the callback.
        none.handler = false;
        QVERIFY(!ContactMailer(none, QStringLiteral("s@x.org"), show).open(facts()));
        QCOMPARE(fallbacks, 1);
        QCOMPARE(none.asked, QStringList{QStringLiteral("mailto")});
        QVERIFY(none.opened.isEmpty());
        QCOMPARE(shown, ContactMail::infoRows(ContactMail::labels(), facts()));

        FakeMailLauncher failing;
        // Here a handler exists but opening fails: the one attempt is recorded, and the fallback
        // count goes from 1 to 2.
        failing.openFails = true;
        QVERIFY(!ContactMailer(failing, QStringLiteral("s@x.org"), show).open(facts()));
        QCOMPARE(fallbacks, 2);
        QCOMPARE(failing.opened.size(), 1);

        FakeMailLauncher ok;
        QVERIFY(ContactMailer(ok, QStringLiteral("s@x.org"), show).open(facts()));
        // Still 2, so a successful open does not also show the fallback.
        QCOMPARE(fallbacks, 2);
        QCOMPARE(ok.opened.size(), 1);
        const QUrlQuery q(ok.opened[0]);
        QCOMPARE(ok.opened[0].path(), QStringLiteral("s@x.org"));
        QCOMPARE(q.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("說箋 AI 輸入法 意見回饋"));
        QVERIFY(q.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).endsWith(QStringLiteral("介面語言：繁體中文")));
    }

    // No program takes mailto links (a sandbox without applications): the fallback shows.
    void gioWithoutHandler() {
        // Set before the launcher is made, so that its search for applications looks in this
        // folder. The variable stays set for the rest of the process.
        qputenv("XDG_DATA_DIRS", (TestSupport::sandboxRoot() + QStringLiteral("/no-apps")).toUtf8());
        GioMailLauncher gio;
        QVERIFY(!gio.hasHandler(QStringLiteral("mailto")));
        int fallbacks = 0;
        QVERIFY(!ContactMailer(gio, QStringLiteral("s@x.org"), [&](const QStringList&) { ++fallbacks; }).open(facts()));
        QCOMPARE(fallbacks, 1);
    }

    void fallbackCopies() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        ContactFallback model(QStringLiteral("support@shuojian.app"), QStringLiteral("主旨"), QStringLiteral("App：說箋\n裝置代碼：x"),
                              clipboard);
        QSignalSpy mail(&model, &ContactFallback::copiedMailChanged);
        model.copyMail();
        QCOMPARE(clipboard->text(), QStringLiteral("support@shuojian.app"));
        QVERIFY(model.copiedMail());
        QVERIFY(!model.copiedDiag());
        QTest::qWait(500);
        model.copyMail();  // a second click does not extend the first one's 1.5 s
        model.copyDiag();
        QCOMPARE(clipboard->text(), QStringLiteral("App：說箋\n裝置代碼：x"));
        // The first copy's flag has about 1000 ms left here. Had the second click restarted the
        // 1.5 s, the flag would outlast this 1400 ms wait.
        QVERIFY(TestSupport::waitUntil([&] { return !model.copiedMail(); }, 1400));
        QVERIFY(model.copiedDiag());
        // The second flag was set about 500 ms after the first, so it ends about 500 ms after it
        // too.
        QVERIFY(TestSupport::waitUntil([&] { return !model.copiedDiag(); }, 1000));
        // One change to true and one to false; the repeated click signals nothing.
        QCOMPARE(mail.count(), 2);
    }
};

SHUOJIAN_GUI_TEST_MAIN(TestContactMail)
#include "test_contact_mail.moc"
