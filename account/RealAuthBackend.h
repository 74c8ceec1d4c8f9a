#pragma once
// The account back end that talks to the service: the sign-in exchange through the user's browser
// (start address with the challenge of a fresh verifier, callback with a one-time ticket, redeem
// with the verifier), the sign-out and the account deletion. Lives on the main thread; requests
// run on worker tasks and their results come back to the main thread.
#include "account/AuthBackend.h"
#include "account/AuthService.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class AuthLastError;
class Task;
class UrlOpener;
class WebAuthInbox;
class WebAuthSession;
struct WebAuthOutcome;

class RealAuthBackend : public QObject, public AuthBackend {
    Q_OBJECT
public:
    struct Options {
        // How long a sign-in page may stay open before the exchange ends as cancelled.
        std::chrono::milliseconds timeLimit = std::chrono::minutes(10);
        // n random bytes as 2n hex digits (the secure source unless a test gives another).
        std::function<QString(int)> randomHex;
        // Seconds on a monotonic clock, for the step durations.
        std::function<double()> clock;
        // Brings up the main window before the browser opens (so the application is in front when
        // the user comes back).
        std::function<void()> showMainWindow;
        // Before a page opens: makes sure the desktop hands the callback address to a program (a
        // copy of this one), registering this one where nothing would take it, without blocking
        // the caller. Its answer, on the main thread: why it could not (the page opens all the
        // same), nothing when a program takes it. The page opens once it has answered.
        std::function<void(std::function<void(std::optional<QString>)>)> ensureCallbackHandler;
    };

    RealAuthBackend(AuthService service, UrlOpener& opener, WebAuthInbox& inbox, AuthLastError& lastError,
                    std::function<void(const QString&)> log, Options options, QObject* parent = nullptr);
    RealAuthBackend(AuthService service, UrlOpener& opener, WebAuthInbox& inbox, AuthLastError& lastError,
                    std::function<void(const QString&)> log, QObject* parent = nullptr);
    ~RealAuthBackend() override;

    void signIn(std::function<void(AuthResult)> done) override;
    void release(std::function<void(bool)> done) override;
    void cancel() override;
    void deleteAccount(std::function<void(DeleteOutcome)> done, std::function<void()> pageClosed) override;

    // One exchange; a purpose of "delete" yields a delete ticket instead of an account.
    void webSignIn(const std::optional<QString>& purpose,
                   std::function<void(AuthResult, std::optional<QString>)> done);

    // Whether a sign-in page is waiting for its callback.
    bool waitingForBrowser() const;
    QString unopenedPage() const override;
    void onUnopenedPageChanged(std::function<void()> changed) override { unopenedChanged_ = std::move(changed); }
    QString handlerProblem() const override { return handlerProblem_; }
    void onHandlerProblemChanged(std::function<void()> changed) override {
        handlerProblemChanged_ = std::move(changed);
    }

signals:
    void waitingForBrowserChanged();

public:
    // One reply as the rules read it: no status and no body for a transport failure.
    struct Reply {
        std::optional<int> status;
        std::optional<QByteArray> body;
    };

private:
    void webAuth(const QUrl& start, std::function<void(WebAuthOutcome)> done);
    void send(Http::Request request, std::function<bool(const Reply&)> refreshWhen,
              std::function<void(Reply)> done);
    Http::Request request(const QString& path, bool json) const;
    void logStep(const QString& step, bool ok, double started, std::optional<int> status,
                 const std::optional<QString>& reason);
    // A refused request (reason of the body, its status) or one without reply (neither).
    void failStep(const QString& step, double started, const Reply& reply);
    double now() const;

    AuthService service_;
    UrlOpener& opener_;
    WebAuthInbox& inbox_;
    AuthLastError& lastError_;
    std::function<void(const QString&)> log_;
    Options options_;
    QPointer<WebAuthSession> session_;
    std::function<void()> unopenedChanged_;
    QString handlerProblem_;
    std::function<void()> handlerProblemChanged_;
    std::vector<std::shared_ptr<Task>> tasks_;
};
