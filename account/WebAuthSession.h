#pragma once
// One sign-in page in the user's browser: opens the start address, then waits for the callback
// address to come back through the inbox, for a cancel, or for the time limit. It completes
// exactly once, on the main thread.
#include "platform/foundation/Result.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class UrlOpener;
class WebAuthInbox;

struct WebAuthOutcome {
    enum class Kind { callback, cancelled, error };
    Kind kind = Kind::cancelled;
    QString address;  // callback only
    Error error;      // error only
};

class WebAuthSession : public QObject {
    Q_OBJECT
public:
    WebAuthSession(UrlOpener& opener, WebAuthInbox& inbox, QUrl start, std::chrono::milliseconds timeLimit,
                   std::function<void(WebAuthOutcome)> done, QObject* parent = nullptr);
    ~WebAuthSession() override;

    // Opens the start address. When the desktop refuses it, the session completes (on the next
    // turn of the event loop) with the URL error "cannot connect to host".
    void start();
    // Completes a waiting session as cancelled; nothing once it has completed.
    void cancel();
    // The inbox hands over a callback address.
    void deliver(const QString& address);
    bool waiting() const { return started_ && !finished_; }

private:
    void finish(WebAuthOutcome outcome);

    UrlOpener& opener_;
    WebAuthInbox& inbox_;
    QUrl start_;
    QTimer limit_;
    std::function<void(WebAuthOutcome)> done_;
    bool started_ = false;
    bool finished_ = false;
};
