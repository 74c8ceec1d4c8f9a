/*
 * Lets one copy per folder and base name own a file lock, and carries one-line requests to it over
 * a local socket. claim() settles the role; in the owner, the event loop then drives accept() and
 * read(), which answers "ok" and emits the request. forward() is the other end: it blocks its
 * caller and needs only the socket path. The lock alone decides ownership, so an owner whose
 * socket fails stays primary.
 */
#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A connection that has not sent its line by then is dropped.
constexpr int kReadTimeoutMs = 2000;
const QByteArray kAck = QByteArrayLiteral("ok\n");

bool peerIsThisUser(qintptr fd) {
    // The kernel supplies these credentials, not the peer's own message. A failed query counts as
    // another user.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
}
}  // namespace

SingleInstance::SingleInstance(QString folder, QString base, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), base_(std::move(base)) {}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock: the other way round, a new owner could already be listening
    // at this path and lose its socket file. The lock file itself stays on disk.
    if (server_)
        server_->close();  // removes the socket file
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

QString SingleInstance::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::lockPath() const { return folder_ + QLatin1Char('/') + base_ + QStringLiteral(".lock"); }
QString SingleInstance::socketPath() const { return folder_ + QLatin1Char('/') + base_ + QStringLiteral(".sock"); }

SingleInstance::Role SingleInstance::claim() {
    if (folder_.isEmpty() || !QFileInfo(folder_).isDir()) {
        error_ = QStringLiteral("no runtime folder");
        return role_ = Role::failed;
    }
    const QByteArray path = QFile::encodeName(lockPath());
    // O_NOFOLLOW: a link planted at the lock's name is refused rather than followed.
    lockFd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        error_ = QStringLiteral("lock file: ") + QString::fromLocal8Bit(std::strerror(errno));
        return role_ = Role::failed;
    }
    // The lock belongs to the open file description, so a child process that inherited it would
    // keep it held after this copy ended; O_CLOEXEC above prevents that for programs started with
    // exec.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close() may overwrite errno, and the value decides between
        // secondary and failed.
        const int e = errno;
        ::close(lockFd_);
        lockFd_ = -1;
        if (e == EWOULDBLOCK)
            return role_ = Role::secondary;
        error_ = QStringLiteral("lock: ") + QString::fromLocal8Bit(std::strerror(e));
        return role_ = Role::failed;
    }
    role_ = Role::primary;
    // Holding the lock, any socket file is a dead copy's.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    // Has to be set before listen(), which creates the socket file with these permissions.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath())) {
        error_ = QStringLiteral("listen: ") + server_->errorString();
        delete server_;
        server_ = nullptr;
        return role_;  // still the only copy; it just cannot be reached
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return role_;
}

void SingleInstance::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        if (!peerIsThisUser(s->socketDescriptor())) {
            s->abort();
            s->deleteLater();
            continue;
        }
        // The socket is the timer's context, so the timer does nothing once the socket is deleted.
        QTimer::singleShot(kReadTimeoutMs, s, [s] { s->abort(); });
        connect(s, &QLocalSocket::readyRead, this, [this, s] { read(s); });
        // Bytes that came before readyRead was connected raise no signal for it, so they are read
        // here.
        if (s->bytesAvailable() > 0)
            read(s);
    }
}

void SingleInstance::read(QLocalSocket* s) {
    // A partial line waits for more data, unless it has already outgrown the limit.
    if (!s->canReadLine()) {
        if (s->bytesAvailable() > kMaxRequest)
            s->abort();
        return;
    }
    const QByteArray line = s->readLine(kMaxRequest + 1);
    // A line over the limit comes back cut, without its newline, and is dropped rather than passed
    // on shortened.
    if (!line.endsWith('\n')) {
        s->abort();
        return;
    }
    // One request per connection: anything after the first line is ignored. The answer is sent
    // before the signal, so a slow handler does not keep the other copy waiting.
    disconnect(s, &QLocalSocket::readyRead, this, nullptr);
    s->write(kAck);
    s->flush();
    s->disconnectFromServer();
    emit requested(QString::fromUtf8(line.chopped(1)));
}

bool SingleInstance::forward(const QString& request, int timeoutMs) {
    const QByteArray line = request.toUtf8() + '\n';
    // The newline counts towards the limit. One inside the request would make the reader take only
    // the part before it.
    if (line.size() > kMaxRequest || request.contains(QLatin1Char('\n')))
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket s;
        s.connectToServer(socketPath());
        // Only connecting is retried; after the write each failure returns false, so a request is
        // not sent twice.
        if (!s.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // The owner may hold the lock without listening yet.
            QThread::msleep(50);
            continue;
        }
        s.write(line);
        if (!s.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        // Waits until a whole line is in, the time is up or the connection ends; a missing or
        // partial answer then fails the comparison.
        while (!s.canReadLine() && s.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
        }
        return s.readLine(16) == kAck;
    }
    return false;
}
