#pragma once
// The account back end against the stand-in service, with a fake browser: the URL opener fetches
// the start address from the stand-in and hands the redirect's callback address to the inbox the
// way the single-instance forwarding does.
#include "account/AuthLastError.h"
#include "account/AuthService.h"
#include "account/RealAuthBackend.h"
#include "account/WebAuthInbox.h"
#include "platform/desktop/FakeUrlOpener.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/AccountService.h"
#include "tools/standin/StandIn.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <memory>
#include <mutex>

struct AuthTestRig {
    enum class Browser { follow, followTwice, closedTab };

    StandIn::Server server;
    StandIn::AccountService account{server};
    Http::Session session{QStringLiteral("auth-test"), 15, 40};
    FakeUrlOpener opener;
    LogSink log;
    // Where the lines go besides `log` (mic.log, for a test of the whole log); set before use.
    std::function<void(const QString&)> alsoLog;
    std::function<void(const QString&)> logLine = [this, sink = log.fn()](const QString& line) {
        sink(line);
        if (alsoLog)
            alsoLog(line);
    };
    WebAuthInbox inbox{logLine};
    AuthLastError lastError;
    std::mutex statusLock;
    QVariantMap status;
    std::atomic<int> refreshes{0};
    Browser browser = Browser::follow;
    std::atomic<int> delivered{0};  // callbacks the inbox took
    std::atomic<int> refused{0};    // callbacks the inbox ignored
    // The desktop's handler of the callback address: why it cannot be set, nothing when it is.
    std::function<std::optional<QString>()> ensureHandler;
    int ensured = 0;
    // While set, each answer waits in `heldAnswers` (to be run by the test), as a registration
    // still asking the desktop does; else it comes before the call returns.
    bool holdAnswers = false;
    std::vector<std::function<void()>> heldAnswers;
    std::vector<std::shared_ptr<Task>> tasks;
    std::unique_ptr<RealAuthBackend> backend;

    explicit AuthTestRig(std::chrono::milliseconds timeLimit = std::chrono::minutes(10)) {
        opener.onOpen = [this](const QUrl& url) { openInBrowser(url); };
        RealAuthBackend::Options o;
        o.timeLimit = timeLimit;
        o.ensureCallbackHandler = [this](std::function<void(std::optional<QString>)> done) {
            ++ensured;
            const std::optional<QString> why = ensureHandler ? ensureHandler() : std::nullopt;
            if (holdAnswers)
                heldAnswers.push_back([done, why] { done(why); });
            else
                done(why);
        };
        backend = std::make_unique<RealAuthBackend>(service(), opener, inbox, lastError, logLine, o);
    }
    ~AuthTestRig() {
        for (auto& t : tasks)
            t->wait();
        // Callbacks the browser posted still run while everything they use is alive.
        QCoreApplication::processEvents();
        backend.reset();
    }

    AuthService service() {
        AuthService s;
        const QString base = server.baseUrl();
        s.apiBase = [base] { return base; };
        s.deviceId = [] { return QStringLiteral("00112233aabbccdd"); };
        s.session = &session;
        s.refreshStatus = [this](std::stop_token st) {
            Http::Request r;
            r.url = QUrl(server.baseUrl() + QStringLiteral("/usage"));
            const auto reply = session.send(r, st);
            ++refreshes;
            if (reply.ok() && reply.value().status == 200) {
                std::lock_guard lk(statusLock);
                status = QJsonDocument::fromJson(reply.value().body).object().toVariantMap();
            }
        };
        s.status = [this] {
            std::lock_guard lk(statusLock);
            return status;
        };
        return s;
    }

    // The browser: loads the start page and follows its redirect to our scheme.
    void openInBrowser(const QUrl& url) {
        if (browser == Browser::closedTab)
            return;
        const int times = browser == Browser::followTwice ? 2 : 1;
        tasks.push_back(Task::run([this, url, times](std::stop_token st) {
            Http::Request r;
            r.url = url;
            const auto reply = session.send(r, st);
            if (!reply.ok())
                return;
            const QString location = QString::fromUtf8(reply.value().headers.value("Location").value_or(QByteArray()));
            for (int i = 0; i < times; ++i)
                onMain([this, location] { (inbox.deliver(location) ? delivered : refused)++; });
        }));
    }

    // Runs one exchange to its end.
    std::pair<AuthResult, std::optional<QString>> webSignIn(const std::optional<QString>& purpose = std::nullopt) {
        bool done = false;
        std::pair<AuthResult, std::optional<QString>> out{AuthResult::cancelled(), std::nullopt};
        backend->webSignIn(purpose, [&](AuthResult r, std::optional<QString> t) {
            out = {r, t};
            done = true;
        });
        if (!TestSupport::waitUntil([&] { return done; }, 20000))
            qFatal("exchange did not end");
        return out;
    }
    bool release() {
        std::optional<bool> out;
        backend->release([&](bool r) { out = r; });
        if (!TestSupport::waitUntil([&] { return out.has_value(); }, 20000))
            qFatal("release did not end");
        return *out;
    }
    DeleteOutcome deleteAccount() {
        std::optional<DeleteOutcome> out;
        backend->deleteAccount([&](DeleteOutcome r) { out = r; }, {});
        if (!TestSupport::waitUntil([&] { return out.has_value(); }, 20000))
            qFatal("deletion did not end");
        return *out;
    }
};
