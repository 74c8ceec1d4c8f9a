// The account in the running program, end to end on the test session's desktop: the user presses
// the sign-in button of the My page (through the accessibility bus), the program opens the start
// address in the desktop's browser (a test browser registered for web addresses in the program's
// home), the stand-in's start page redirects to the shuojian://auth callback, the browser hands it
// to the desktop (xdg-open), which starts a second copy of the program with it through the handler
// the program registered for itself (it runs from the build folder: nothing else handles the
// scheme), and that copy forwards it to the running one; the redeem links the account and the
// section shows it. A forged callback is refused; a replayed one is ignored. Then sign-out through
// its sheet, a deletion cancelled at its sheet (no request), and a deletion confirmed in the
// browser. Then a desktop whose opener finds no browser: the card says so and offers the link.
// Last, a mimeapps.list the program must leave alone: the card says why no handler was set; one
// behind a chain of links, edited where it lives, with no note; and a FIFO there, on which
// neither the launch nor the sign-in blocks.
#include "E2eProgram.h"
#include "platform/foundation/AppInfo.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/AccountService.h"
#include "tools/standin/StandIn.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QTest>

#include <sys/stat.h>

namespace {
const QString kSignIn = QStringLiteral("使用 Apple 登入");
const QString kSignOut = QStringLiteral("登出");
const QString kDelete = QStringLiteral("刪除帳號");
const QString kCancel = QStringLiteral("取消");

// The callback the browser handed back for the n-th page it opened (1-based), empty when none.
QString handoff(const QStringList& lines, int n) {
    int seen = 0;
    for (const QString& l : lines)
        if (l.startsWith(QLatin1String("handoff ")) && ++seen == n)
            return l.section(QLatin1Char(' '), 1, 1);
    return {};
}
// GIO's handler for shuojian: addresses in the program's desktop ("-" for none): its id and program.
QString handlerOf(const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("from gi.repository import Gio\n"
                                                  "d = Gio.AppInfo.get_default_for_uri_scheme('shuojian')\n"
                                                  "print(d.get_id() + ' ' + d.get_executable() if d else '-')\n")});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
// The program's user has an opener that finds no browser: the page's address shows on the card.
void noBrowser(E2eProgram& app) {
    const QString bin = TestSupport::sandboxRoot() + QStringLiteral("/no-browser-bin");
    QDir().mkpath(bin);
    E2eProgram::writeText(
        bin + QStringLiteral("/xdg-open"),
        QStringLiteral("#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n"));
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    app.extraEnvironment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
}
// What the card's "copy the link" put on the clipboard, once it starts with `prefix`.
QString copied(const QString& prefix) {
    QString out;
    TestSupport::waitUntil(
        [&] {
            QProcess xclip;
            xclip.start(QStringLiteral("xclip"),
                        {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
            xclip.waitForFinished(5000);
            out = QString::fromUtf8(xclip.readAllStandardOutput());
            return out.startsWith(prefix);
        },
        10000);
    return out;
}
int opened(const QStringList& lines) {
    return int(std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(QLatin1String("open ")); }));
}
}  // namespace

class AccountE2eSessionTest : public QObject {
    Q_OBJECT
    StandIn::Server service_;
    std::unique_ptr<StandIn::AccountService> account_;
    E2eProgram app_{QStringLiteral("account")};

    // Waits until the browser's page n has handed its callback to the program; when it does not,
    // the program's log and the browser's record go to the test output.
    bool waitForHandoff(int n) {
        if (TestSupport::waitUntil([&] { return !handoff(app_.browserLines(), n).isEmpty(); }, 15000))
            return true;
        app_.printLog();
        qWarning().noquote() << "browser:" << app_.browserLines().join(QLatin1Char('\n'));
        return false;
    }

    // Presses the sign-in button and waits until the browser's callback has linked the account
    // and the section shows it; n: the browser page this opens.
    void signIn(int n) {
        const int redeemed = account_->redeemed();
        QVERIFY(app_.ui({QStringLiteral("press"), kSignIn}, 15));
        QVERIFY(waitForHandoff(n));
        QVERIFY(TestSupport::waitUntil([&] { return account_->redeemed() == redeemed + 1 && account_->linked(); }, 10000));
        QVERIFY(app_.ui({QStringLiteral("has"), kSignOut}));
        QVERIFY(app_.ui({QStringLiteral("gone"), kSignIn}));
    }

private slots:
    void initTestCase() {
        QVERIFY(service_.isListening());
        StandIn::Server::installDefaults(service_);
        account_ = std::make_unique<StandIn::AccountService>(service_);
        app_.installBrowser();
        app_.writeReadySettings();
        // The system's data folders without /usr/local: no installed copy handles the scheme.
        app_.extraEnvironment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
        QCOMPARE(handlerOf(app_.environment(service_.baseUrl())), QStringLiteral("-"));
        QVERIFY(app_.start(service_.baseUrl()));
        QVERIFY(app_.ui({QStringLiteral("press"), QStringLiteral("我的")}, 20));
    }

    void cleanupTestCase() {
        app_.stop();
        QCOMPARE(app_.exitCode(), 0);
        // No ticket, verifier or delete ticket of the exchanges reached the log.
        const QString log = app_.log();
        QVERIFY(!log.contains(QLatin1String("tk-")));
        QVERIFY(!log.contains(QLatin1String("dt-")));
        QVERIFY(!log.contains(QLatin1String("verifier")));
    }

    // A page that hands back a forged callback (another state, a line break and extra
    // parameters): the exchange fails as a bad state, nothing is redeemed or linked, and none of
    // the forged text reaches the log.
    void forgedCallbackIsRefused() {
        // The section shows once the service's status offers account login.
        QVERIFY(app_.ui({QStringLiteral("has"), kSignIn}, 15));
        account_->setCallbackOverride([](const QString&) {
            return QStringLiteral("shuojian://auth?state=0123456789abcdef0123456789abcdef%0A12-16%20forged&ticket=tk-x&extra=1");
        });
        QVERIFY(app_.ui({QStringLiteral("press"), kSignIn}));
        QVERIFY(waitForHandoff(1));
        QVERIFY(TestSupport::waitUntil([&] { return app_.log().contains(QStringLiteral("登入：狀態=failed")); }));
        const QString log = app_.log();
        QVERIFY2(log.contains(QStringLiteral("登入步驟：start 成功=0")) && log.contains(QStringLiteral("原因=bad_state")),
                 qPrintable(log.right(600)));
        QVERIFY(!log.contains(QLatin1String("forged")));
        QCOMPARE(service_.count("/auth/apple/redeem"), 0);
        QVERIFY(!account_->linked());
        account_->setCallbackOverride(nullptr);
        QVERIFY(app_.ui({QStringLiteral("has"), kSignIn}));
    }

    void signInThroughTheBrowser() {
        QVERIFY(!account_->linked());
        signIn(2);

        QStringList lines = app_.browserLines();
        QCOMPARE(opened(lines), 2);
        lines = lines.mid(lines.indexOf(QRegularExpression(QStringLiteral("^open .*")), 1));
        // The browser was given the service's start page with a fresh challenge; the second copy
        // started with the callback forwarded it and ended with status 0.
        const QUrl start(lines.first().section(QLatin1Char(' '), 1));
        QCOMPARE(start.toString(QUrl::RemoveQuery), service_.baseUrl() + QStringLiteral("/auth/apple/start"));
        QVERIFY(!QUrlQuery(start).hasQueryItem(QStringLiteral("purpose")));
        QVERIFY(lines.contains(QStringLiteral("handoff ") + handoff(lines, 1) + QStringLiteral(" 0")));
        const auto starts = account_->starts();
        QCOMPARE(int(starts.size()), 2);
        QVERIFY(starts[1].challenge != starts[0].challenge);
        // The redeem carried the verifier whose SHA-256 is the challenge, the start's nonce and
        // the device identity.
        const auto redeems = service_.requests("/auth/apple/redeem");
        QCOMPARE(int(redeems.size()), 1);
        const QJsonObject body = QJsonDocument::fromJson(redeems[0].body).object();
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(body.value(QStringLiteral("verifier")).toString().toUtf8(),
                                                              QCryptographicHash::Sha256)
                                         .toHex()),
                 starts[1].challenge);
        QCOMPARE(body.value(QStringLiteral("nonce")).toString(), starts[1].nonce);
        QVERIFY(redeems[0].header("x-device-id").has_value());
        QVERIFY(TestSupport::waitUntil([&] { return app_.log().contains(QStringLiteral("登入：狀態=signed_in 已連結=1")); }));
        QVERIFY(app_.log().contains(QStringLiteral("登入步驟：redeem 成功=1")));

        // The callbacks came through the handler the program registered for the user: its entry
        // names the build's program, made the default beside the browser's.
        const QString id = QStringLiteral("com.quillfen.saytype.mac-url-handler.desktop");
        const QString entry = E2eProgram::readText(app_.dataHome() + QStringLiteral("/applications/") + id);
        QVERIFY2(entry.contains(QStringLiteral("\nExec=") + E2eProgram::binary() + QStringLiteral(" %u\n")), qPrintable(entry));
        QVERIFY(entry.contains(QStringLiteral("\nMimeType=x-scheme-handler/shuojian;\n")));
        const QString mimeapps = E2eProgram::readText(app_.configHome() + QStringLiteral("/mimeapps.list"));
        QVERIFY2(mimeapps.contains(QStringLiteral("x-scheme-handler/shuojian=") + id) &&
                     mimeapps.contains(QStringLiteral("x-scheme-handler/https=shuojian-e2e-browser.desktop")),
                 qPrintable(mimeapps));
        QCOMPARE(handlerOf(app_.environment(service_.baseUrl())), id + QLatin1Char(' ') + E2eProgram::binary());
    }

    // The browser's callback replayed (a reload, a second tab): the running copy has no exchange
    // waiting, says so and changes nothing.
    void replayedCallbackIsIgnored() {
        const QString callback = handoff(app_.browserLines(), 2);
        QVERIFY(!callback.isEmpty());
        QCOMPARE(app_.runSecond({callback}), 0);
        QVERIFY(TestSupport::waitUntil([&] { return app_.log().contains(QStringLiteral("單一執行：轉來的網址沒有等待中的登入接收")); }));
        QCOMPARE(service_.count("/auth/apple/redeem"), 1);
        QVERIFY(account_->linked());
        QVERIFY(app_.ui({QStringLiteral("has"), kSignOut}));
    }

    void signOutThroughItsSheet() {
        QVERIFY(app_.ui({QStringLiteral("press"), kSignOut}));
        // The sheet, a dialog named by its question: its own sign-out button, next to its cancel
        // button.
        QVERIFY(app_.ui({QStringLiteral("has"), QStringLiteral("dialog|要登出 Apple 帳號嗎？")}));
        QVERIFY(app_.ui({QStringLiteral("has"), kCancel}));
        QVERIFY(app_.ui({QStringLiteral("press"), kSignOut, kCancel}));
        QVERIFY(service_.waitForRequests("/account/apple/release", 1, 10000));
        QVERIFY(!account_->linked());
        QVERIFY(app_.ui({QStringLiteral("has"), kSignIn}));
        QVERIFY(app_.ui({QStringLiteral("gone"), kSignOut}));
        QVERIFY(TestSupport::waitUntil([&] { return app_.log().contains(QStringLiteral("登入步驟：release 成功=1")); }));
    }

    void deletionCancelledAtItsSheetSendsNothing() {
        signIn(3);
        QVERIFY(app_.ui({QStringLiteral("press"), kDelete}));
        QVERIFY(app_.ui({QStringLiteral("has"), QStringLiteral("dialog|要刪除帳號嗎？")}));
        QVERIFY(app_.ui({QStringLiteral("has"), kCancel}));
        QVERIFY(app_.ui({QStringLiteral("press"), kCancel}));
        QVERIFY(app_.ui({QStringLiteral("gone"), kCancel}));
        QTest::qWait(500);
        QCOMPARE(opened(app_.browserLines()), 3);  // no confirmation page
        QCOMPARE(service_.count("/account/apple/delete"), 0);
        QVERIFY(account_->linked());
    }

    void deletionConfirmedInTheBrowser() {
        QVERIFY(app_.ui({QStringLiteral("press"), kDelete}));
        QVERIFY(app_.ui({QStringLiteral("press"), kDelete, kCancel}));
        // The confirmation goes through the browser as a sign-in for the purpose "delete", whose
        // redeem yields the delete ticket the deletion sends.
        QVERIFY(waitForHandoff(4));
        QCOMPARE(account_->starts().back().purpose, QStringLiteral("delete"));
        QVERIFY(service_.waitForRequests("/account/apple/delete", 1, 10000));
        QVERIFY(TestSupport::waitUntil([&] { return !account_->linked(); }));
        QVERIFY(app_.ui({QStringLiteral("has"), kSignIn}));
        QVERIFY(TestSupport::waitUntil([&] { return app_.log().contains(QStringLiteral("登入步驟：delete 成功=1")); }));
        QVERIFY(app_.log().contains(QStringLiteral("登入：狀態=signed_out 已連結=0")));
    }

    // The desktop's opener finds no browser (xdg-open ends with its status for that): the card
    // says so in place of "the window that opened", shows the page's address and copies it; the
    // sign-in waits until cancelled.
    void browserThatCannotBeOpenedShowsTheLink() {
        E2eProgram app{QStringLiteral("account-no-browser")};
        const int pagesLoaded = service_.count("/auth/apple/start");
        const QString bin = TestSupport::sandboxRoot() + QStringLiteral("/no-browser-bin");
        QVERIFY(QDir().mkpath(bin));
        E2eProgram::writeText(bin + QStringLiteral("/xdg-open"),
                              QStringLiteral("#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n"));
        QVERIFY(QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        app.extraEnvironment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        app.writeReadySettings();
        QVERIFY(app.start(service_.baseUrl()));
        QVERIFY(app.ui({QStringLiteral("press"), QStringLiteral("我的")}, 20));
        QVERIFY(app.ui({QStringLiteral("press"), kSignIn}, 15));
        const QString note = QStringLiteral("無法開啟瀏覽器。請複製下面的連結，貼到瀏覽器的網址列繼續。");
        QVERIFY(app.ui({QStringLiteral("has"), note}, 15));
        const QString page = service_.baseUrl() + QStringLiteral("/auth/apple/start?");
        QVERIFY(app.ui({QStringLiteral("has"), page + QLatin1Char('*')}));

        QVERIFY(app.ui({QStringLiteral("press"), QStringLiteral("複製連結")}));
        QString copied;
        QVERIFY2(TestSupport::waitUntil([&] {
            QProcess xclip;
            xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
            xclip.waitForFinished(5000);
            copied = QString::fromUtf8(xclip.readAllStandardOutput());
            return copied.startsWith(page);
        }, 10000), qPrintable(copied));
        const QUrlQuery query{QUrl(copied)};
        QCOMPARE(query.queryItemValue(QStringLiteral("challenge")).size(), 64);
        QCOMPARE(query.queryItemValue(QStringLiteral("state")).size(), 32);
        QCOMPARE(service_.count("/auth/apple/start"), pagesLoaded);  // no browser loaded it

        QVERIFY(app.ui({QStringLiteral("press"), kCancel}));
        QVERIFY(app.ui({QStringLiteral("gone"), note}));
        QVERIFY(app.ui({QStringLiteral("has"), kSignIn}));

        // Any other link too: Help's web page says the same under itself, with its address.
        QVERIFY(app.ui({QStringLiteral("press"), QStringLiteral("使用說明")}));
        // The link is in the page's footer: the wheel over the page brings it into view.
        QString at;
        QVERIFY(app.ui({QStringLiteral("extents"), QStringLiteral("常見問題")}, 10, &at));
        const QStringList xywh = at.trimmed().split(QLatin1Char(' '));
        QCOMPARE(xywh.size(), 4);
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), xywh[0], xywh[1]});
        const auto toBottom = [] {
            for (int i = 0; i < 30; ++i)
                QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("5")});
        };
        toBottom();
        const QString web = AppInfo::webBase() + QStringLiteral("/saytype/");
        QVERIFY(app.ui({QStringLiteral("press"), QString(web).remove(QRegularExpression(QStringLiteral("^https?://"))).chopped(1)}));
        QVERIFY(app.ui({QStringLiteral("has"), note}, 15));
        toBottom();
        QVERIFY(app.ui({QStringLiteral("has"), web}));
        QVERIFY(app.ui({QStringLiteral("has"), QStringLiteral("複製連結")}));
        app.stop();
        QCOMPARE(app.exitCode(), 0);
    }

    // The user's mimeapps.list is there but larger than the program reads whole: it is left as it
    // is and nothing takes shuojian: addresses, yet the page opens in the browser and the sign-in
    // waits; the card says the handler could not be set and why, until the sign-in is cancelled.
    void handlerThatCannotBeSetIsSaid() {
        E2eProgram app{QStringLiteral("account-no-handler")};
        app.installBrowser();
        const QString mimeapps = app.configHome() + QStringLiteral("/mimeapps.list");
        QString list = E2eProgram::readText(mimeapps);
        QVERIFY(list.contains(QStringLiteral("shuojian-e2e-browser.desktop")));
        for (int i = 0; i < 20000; ++i)
            list += QStringLiteral("# kept by the user's own tools, line %1 .......................\n").arg(i, 5, 10, QLatin1Char('0'));
        QVERIFY(list.size() > 1024 * 1024);
        E2eProgram::writeText(mimeapps, list);
        app.extraEnvironment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
        QCOMPARE(handlerOf(app.environment(service_.baseUrl())), QStringLiteral("-"));
        app.writeReadySettings();
        const int pagesLoaded = service_.count("/auth/apple/start");
        QVERIFY(app.start(service_.baseUrl()));
        QVERIFY(app.ui({QStringLiteral("press"), QStringLiteral("我的")}, 20));
        QVERIFY(app.ui({QStringLiteral("press"), kSignIn}, 15));
        const QString note = QStringLiteral("這台電腦無法設定成把瀏覽器的登入結果交回說箋：") + mimeapps +
                             QStringLiteral(" cannot be read whole (larger than 1048576 bytes), so it is left as it is");
        QVERIFY(app.ui({QStringLiteral("has"), note}, 15));
        QVERIFY(TestSupport::waitUntil([&] { return service_.count("/auth/apple/start") == pagesLoaded + 1; }, 15000));
        QCOMPARE(E2eProgram::readText(mimeapps), list);
        QCOMPARE(handlerOf(app.environment(service_.baseUrl())), QStringLiteral("-"));

        QVERIFY(app.ui({QStringLiteral("press"), kCancel}));
        QVERIFY(app.ui({QStringLiteral("gone"), note}));
        QVERIFY(app.ui({QStringLiteral("has"), kSignIn}));
        app.stop();
        QCOMPARE(app.exitCode(), 0);
    }

    // The user's mimeapps.list is a link to a link to the file in a dotfiles folder. The program
    // registers itself there, and knows at once that GIO names it: the card shows no note by the
    // time the page is given to the opener. The address handed to the desktop, as the browser
    // hands it, then reaches the program and the sign-in completes. The links stay links.
    void signInThroughAChainOfLinks() {
        E2eProgram app{QStringLiteral("account-link")};
        app.installBrowser();
        const QString mimeapps = app.configHome() + QStringLiteral("/mimeapps.list");
        const QString dotfile = app.home() + QStringLiteral("/dotfiles/mimeapps.list");
        const QString link = app.home() + QStringLiteral("/links/mimeapps.list");
        QVERIFY(QDir().mkpath(QFileInfo(dotfile).path()) && QDir().mkpath(QFileInfo(link).path()));
        QVERIFY(QFile::rename(mimeapps, dotfile));
        QVERIFY(QFile::link(dotfile, link) && QFile::link(link, mimeapps));
        const QString list = E2eProgram::readText(dotfile);
        noBrowser(app);
        app.extraEnvironment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
        app.writeReadySettings();
        QVERIFY(!account_->linked());
        QVERIFY(app.start(service_.baseUrl()));
        QVERIFY(app.ui({QStringLiteral("press"), QStringLiteral("我的")}, 20));
        QVERIFY(app.ui({QStringLiteral("press"), kSignIn}, 15));
        // The page goes to the opener once the handler is known.
        QVERIFY(app.ui(
            {QStringLiteral("has"), QStringLiteral("無法開啟瀏覽器。請複製下面的連結，貼到瀏覽器的網址列繼續。")}, 15));
        QVERIFY(app.ui({QStringLiteral("gone"), QStringLiteral("這台電腦無法設定成把瀏覽器的登入結果交回說箋：*")}));
        const QString id = QStringLiteral("com.quillfen.saytype.mac-url-handler.desktop");
        QCOMPARE(handlerOf(app.environment(service_.baseUrl())), id + QLatin1Char(' ') + E2eProgram::binary());
        QCOMPARE(QFileInfo(mimeapps).symLinkTarget(), link);
        QCOMPARE(QFileInfo(link).symLinkTarget(), dotfile);
        QCOMPARE(E2eProgram::readText(dotfile), QStringLiteral("[Default Applications]\nx-scheme-handler/shuojian=") +
                                                    id + QLatin1Char('\n') + list.mid(23));

        // The browser, given the page by hand, hands the callback to the desktop.
        QVERIFY(app.ui({QStringLiteral("press"), QStringLiteral("複製連結")}));
        const QString page = copied(service_.baseUrl() + QStringLiteral("/auth/apple/start?"));
        QVERIFY2(page.startsWith(service_.baseUrl()), qPrintable(page));
        QProcessEnvironment env = app.environment(service_.baseUrl());
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        QProcess browser;
        browser.setProcessEnvironment(env);
        browser.start(QStringLiteral("/usr/bin/python3"), {E2eProgram::script(QStringLiteral("e2e_browser.py")),
                                                           QStringLiteral("--record"), app.browserRecord(), page});
        QVERIFY(browser.waitForFinished(20000));
        QVERIFY2(TestSupport::waitUntil([&] { return account_->linked(); }, 15000),
                 qPrintable(app.browserLines().join(QLatin1Char('\n'))));
        QVERIFY(app.ui({QStringLiteral("has"), kSignOut}, 15));
        QVERIFY(app.ui({QStringLiteral("press"), kSignOut}));
        QVERIFY(app.ui({QStringLiteral("press"), kSignOut, kCancel}));
        QVERIFY(TestSupport::waitUntil([&] { return !account_->linked(); }, 10000));
        app.stop();
        QCOMPARE(app.exitCode(), 0);
    }

    // A FIFO at mimeapps.list, which GLib's reader would wait on for ever, and the registration a
    // build-tree copy left, which the launch checks with GIO: the window answers at once after the
    // launch; a sign-in shows the card's note on the FIFO and stays cancellable. The FIFO stays.
    void aFifoBlocksNothing() {
        E2eProgram app{QStringLiteral("account-fifo")};
        const QString apps = app.dataHome() + QStringLiteral("/applications");
        QVERIFY(QDir().mkpath(apps));
        const QString entry = apps + QStringLiteral("/com.quillfen.saytype.mac-url-handler.desktop");
        E2eProgram::writeText(entry, QStringLiteral("[Desktop Entry]\nType=Application\nName=Shuojian\nExec=") +
                                         E2eProgram::binary() + QStringLiteral(" %u\nTryExec=") + E2eProgram::binary() +
                                         QStringLiteral("\nNoDisplay=true\nMimeType=x-scheme-handler/shuojian;\n"
                                                        "X-Shuojian-Own-Entry=true\n"));
        const QString mimeapps = app.configHome() + QStringLiteral("/mimeapps.list");
        QCOMPARE(::mkfifo(QFile::encodeName(mimeapps).constData(), 0600), 0);
        noBrowser(app);
        app.extraEnvironment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
        app.writeReadySettings();
        QVERIFY(app.start(service_.baseUrl()));
        QVERIFY(app.ui({QStringLiteral("press"), QStringLiteral("我的")}, 20));
        QVERIFY(app.ui({QStringLiteral("press"), kSignIn}, 15));
        const QString note = QStringLiteral("這台電腦無法設定成把瀏覽器的登入結果交回說箋：") + mimeapps +
                             QStringLiteral(" is not a regular file, so it is left as it is");
        QVERIFY(app.ui({QStringLiteral("has"), note}, 15));
        QVERIFY(app.ui({QStringLiteral("press"), kCancel}));
        QVERIFY(app.ui({QStringLiteral("gone"), note}));
        QVERIFY(app.ui({QStringLiteral("has"), kSignIn}));
        app.stop();
        QCOMPARE(app.exitCode(), 0);
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(mimeapps).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
        QVERIFY(QFileInfo::exists(entry));
    }
};

SHUOJIAN_TEST_MAIN(AccountE2eSessionTest)
#include "test_account_e2e_session.moc"
