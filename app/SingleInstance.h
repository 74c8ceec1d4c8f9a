#pragma once
// One running copy per user. The first copy takes an exclusive lock on a file in the user's
// runtime folder and listens on a local socket beside it (owner-only); a later copy finds the lock
// taken, hands its request ("reopen", "contact" or a shuojian: address) to the running copy over
// the socket and ends. The kernel drops the lock with the process, so a copy that was killed
// leaves nothing that blocks the next start: its socket file is removed by the next owner.
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // A request longer than this is dropped unread.
    static constexpr int kMaxRequest = 8192;

    enum class Role { primary, secondary, failed };

    // folder: where the lock file and the socket live; base: their common name.
    SingleInstance(QString folder, QString base, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The runtime folder ($XDG_RUNTIME_DIR, else Qt's private fallback, owner-only).
    static QString defaultFolder();

    // Takes the lock without waiting. primary: this copy holds it and listens (a socket left by a
    // dead copy is removed first); secondary: another copy holds it; failed: no lock could be made
    // (the caller runs on as the only copy it knows of).
    Role claim();
    Role role() const { return role_; }
    // Why the claim failed or the server does not listen; empty otherwise.
    QString error() const { return error_; }

    // Secondary: sends the request and waits for the running copy's acknowledgement. A copy that
    // holds the lock but does not listen yet is retried until the time is up.
    bool forward(const QString& request, int timeoutMs = 3000);

    QString lockPath() const;
    QString socketPath() const;

signals:
    // Primary: a request arrived from another copy of this user.
    void requested(const QString& request);

private:
    void accept();
    void read(QLocalSocket* socket);

    QString folder_;
    QString base_;
    int lockFd_ = -1;
    Role role_ = Role::failed;
    QString error_;
    QLocalServer* server_ = nullptr;
};
