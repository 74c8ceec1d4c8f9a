#pragma once
// One sign-in page in the user's browser: opens the start address, then waits for the callback
// address to come back through the inbox, for a cancel, or for the time limit. It completes
// exactly once, on the main thread. When no browser could be opened it waits all the same, for
// the user to open the address by hand (unopened() says so; the address is start()).
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class UrlOpener;
class WebAuthInbox;

struct WebAuthOutcome {
    enum class Kind { callback, cancelled };
    Kind kind = Kind::cancelled;
    QString address;  // callback only
};

class WebAuthSession : public QObject {
    Q_OBJECT
public:
    WebAuthSession(UrlOpener& opener, WebAuthInbox& inbox, QUrl start, std::chrono::milliseconds timeLimit,
                   std::function<void(WebAuthOutcome)> done, QObject* parent = nullptr);
    ~WebAuthSession() override;

    // Opens the start address and waits.
    void start();
    // Waits (for the callback, a cancel, the time limit) without opening the address yet, for
    // something to be put in place first; openPage() opens it, once, while the session waits.
    void startWaiting();
    void openPage();
    // Completes a waiting session as cancelled; nothing once it has completed.
    void cancel();
    // The inbox hands over a callback address.
    void deliver(const QString& address);
    bool waiting() const { return started_ && !finished_; }
    // Whether the browser could not be opened with the start address (the desktop had no opener,
    // or its opener found no browser).
    bool unopened() const { return unopened_; }
    const QUrl& address() const { return start_; }

signals:
    void unopenedChanged();

private:
    void finish(WebAuthOutcome outcome);
    void browserFailed();

    UrlOpener& opener_;
    WebAuthInbox& inbox_;
    QUrl start_;
    QTimer limit_;
    std::function<void(WebAuthOutcome)> done_;
    bool started_ = false;
    bool opened_ = false;
    bool finished_ = false;
    bool unopened_ = false;
};
