#pragma once
// Where the sign-in callback (shuojian://auth?...) arrives. The browser starts a second instance of
// the program with the callback address; that instance forwards it over the single-instance
// socket, and the receiving side hands it to deliver(). At most one browser session waits here.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class WebAuthSession;

class WebAuthInbox {
public:
    explicit WebAuthInbox(std::function<void(const QString&)> log);

    // Main thread. True when a waiting session took the address; otherwise it is ignored and a
    // line (without the address, which may hold a ticket) is logged.
    bool deliver(const QString& address);

    // Called by the session itself.
    void wait(WebAuthSession* session);
    void stopWaiting(WebAuthSession* session);
    bool hasWaiting() const { return !waiting_.isNull(); }

private:
    std::function<void(const QString&)> log_;
    QPointer<WebAuthSession> waiting_;
};
