/*
 * Runs a scriptable HTTP server on its own thread and keeps a log of what clients send. Each
 * connection is read through a stream that also keeps the raw bytes, so that handle() can record
 * the headers in the order they were sent. handle() then picks a reply for the path: a queued one
 * first, then a responder, then a default, and otherwise 404. A reply can be delayed, sent in
 * pieces, stalled or cut off part way. Waits are taken in short slices or on a condition variable,
 * so the destructor can end them early.
 */
#include "tools/standin/StandIn.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QList>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace StandIn {

// Returns the first match if a header was sent more than once. An absent header gives nullopt,
// which differs from one sent with an empty value.
std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
    for (const Header& h : headers)
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return h.value;
    return std::nullopt;
}

std::vector<QByteArray> RecordedRequest::headerNames() const {
    std::vector<QByteArray> names;
    for (const Header& h : headers)
        names.push_back(h.name);
    return names;
}

namespace {

class TeeStream;
// The connection being served on this thread; the handler reads the raw request head from it,
// because the parsed request keeps headers sorted, not in the order they were sent.
thread_local TeeStream* currentStream = nullptr;

// For an address family other than IPv4 or IPv6 the result is empty and port keeps the caller's
// value. The buffer has the IPv6 size, which an IPv4 address also fits.
std::string addressOf(const sockaddr_storage& ss, int& port) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
        port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
        port = ntohs(a->sin6_port);
    }
    return buf;
}

}  // namespace

// Two mutexes with separate jobs: m guards the reply tables and the log, while stopMutex serves
// only the pauses. A reply that is sleeping therefore never blocks other requests or a test that
// reads the log.
struct Server::Impl {
    class Http;
    std::unique_ptr<Http> http;
    std::thread thread;
    // Zero or less means that nothing is bound; isListening() relies on that.
    int port = 0;
    QString host;
    QString listenError;

    // Atomic because the socket waits and the connection loop read it without taking stopMutex.
    std::atomic<bool> stopping{false};
    std::mutex stopMutex;
    std::condition_variable stopCv;

    mutable std::mutex m;
    // Used together with m and signalled after each log entry. Both are mutable because the const
    // readers and waitForRequests() need them.
    mutable std::condition_variable recorded;
    std::map<QByteArray, std::deque<Reply>> queues;
    std::map<QByteArray, Reply> defaults;
    std::map<QByteArray, Server::Responder> responders;
    std::vector<RecordedRequest> log;
    std::atomic<int> connectionCount{0};

    // Sleeps unless the server is being stopped; false when cut short.
    bool pause(double seconds) {
        if (seconds <= 0)
            return !stopping;
        std::unique_lock lk(stopMutex);
        // wait_for returns the predicate's value, which is true when the server is stopping, so
        // the result is negated: true means that the full time has passed.
        return !stopCv.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return stopping.load(); });
    }

    void handle(const httplib::Request& req, httplib::Response& res, int connection, const QByteArray& head,
                double arrivedAt);
};

using ServerImpl = StandIn::Server::Impl;

namespace {

// Stands in for the library's own socket stream. It passes reads and writes through and keeps a
// copy of the incoming bytes for handle(). It does not own the descriptor, which the connection
// loop closes.
class TeeStream : public httplib::Stream {
public:
    TeeStream(int fd, ServerImpl* impl) : fd_(fd), impl_(impl) {}

    bool is_readable() const override { return wait(POLLIN, 5000); }
    bool is_writable() const override { return wait(POLLOUT, 5000); }
    ssize_t read(char* ptr, size_t size) override {
        if (!wait(POLLIN, 5000))
            return -1;
        // Zero from recv means that the peer closed its end, and it is passed on as it is; a
        // timeout or a stopping server gives -1 above.
        const ssize_t n = ::recv(fd_, ptr, size, 0);
        // Only the request head is needed, so the copy stops growing at 64 KiB and a large upload
        // is not held twice. The size is tested before appending, so the last read may go past the
        // limit.
        if (n > 0 && captured.size() < 64 * 1024)
            captured.append(ptr, qsizetype(n));
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!wait(POLLOUT, 5000))
            return -1;
        // MSG_NOSIGNAL turns a write to a connection the client has dropped into an error;
        // otherwise SIGPIPE could end the whole test process.
        return ::send(fd_, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
            ip = addressOf(ss, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
            ip = addressOf(ss, port);
    }
    socket_t socket() const override { return fd_; }

    // Waits for the socket in short slices so that a stopping server is not held up.
    bool wait(short events, int timeoutMs) const {
        // With 5000 ms this makes up to 100 polls of 50 ms, so a stop is noticed within about one
        // slice. A poll interrupted by a signal counts as a whole slice, which can shorten the
        // wait a little.
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (impl_->stopping)
                return false;
            pollfd p{fd_, events, 0};
            const int r = ::poll(&p, 1, 50);
            if (r > 0)
                return true;  // ready, or hung up: the next call will not block
            if (r < 0 && errno != EINTR)
                return false;
        }
        return false;
    }

    QByteArray captured;
    int connection = 0;
    double arrivedAt = 0;

private:
    int fd_;
    ServerImpl* impl_;
};

}  // namespace

// Overrides the library's handling of an accepted socket so that requests are read through a
// TeeStream. It has to do the keep-alive loop and the closing of the socket itself.
class Server::Impl::Http : public httplib::Server {
public:
    explicit Http(ServerImpl* impl) : impl_(impl) {}

private:
    bool process_and_close_socket(socket_t sock) override {
        int one = 1;
        // Sends small writes at once. With Nagle's algorithm the pieces of a chunked reply could
        // be held back and merged, which would spoil their timing.
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        TeeStream stream(sock, impl_);
        // Numbered once per socket, starting at 1, so requests logged with the same number came
        // over the same kept-alive connection.
        stream.connection = ++impl_->connectionCount;
        bool ok = true;
        // At most 100 requests per connection. On the last one, served == 99 tells the library to
        // close the connection, so the client learns of it from the reply.
        for (int served = 0; served < 100 && !impl_->stopping; ++served) {
            if (!stream.wait(POLLIN, 5000))
                break;
            // A peer that closed its end leaves the socket readable with nothing to read.
            char probe;
            // MSG_PEEK leaves the byte in place for the parser, and MSG_DONTWAIT keeps the probe
            // from blocking.
            if (::recv(sock, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                break;
            // Has to happen before each request is parsed; otherwise the copy would still begin
            // with the head of the previous one and handle() would record the wrong headers.
            stream.captured.clear();
            // Taken from the steady clock when the first bytes are ready, in seconds. Its zero
            // point is arbitrary, so only differences between such values mean anything.
            stream.arrivedAt = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            // The handler runs inside process_request on this same thread, so the pointer has to
            // be set around the call and cleared before the stream goes away.
            currentStream = &stream;
            bool closed = false;
            ok = process_request(stream, served == 99, closed, [](httplib::Request&) {});
            currentStream = nullptr;
            if (!ok || closed)
                break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    ServerImpl* impl_;
};

// Called on the threads that serve connections, possibly several at once. It records the request,
// chooses the reply and hands it to the library, which does the sending after this returns.
void Server::Impl::handle(const httplib::Request& req, httplib::Response& res, int connection,
                          const QByteArray& head, double arrivedAt) {
    RecordedRequest rec;
    rec.arrivedAt = arrivedAt;
    rec.method = QByteArray::fromStdString(req.method);
    const QByteArray target = QByteArray::fromStdString(req.target);
    // The tables are keyed by path without the query: "/usage?a=1" is looked up as "/usage" and
    // "a=1" is kept in query.
    const qsizetype q = target.indexOf('?');
    rec.path = q < 0 ? target : target.left(q);
    rec.query = q < 0 ? QByteArray() : target.mid(q + 1);
    rec.body = QByteArray::fromStdString(req.body);
    rec.connection = connection;
    // Header lines of the raw head, after the request line, up to the blank line.
    const qsizetype end = head.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = head.left(end < 0 ? head.size() : end).split('\n');
    // Index 0 is the request line. Lines with no colon, or with one in first place, are skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            rec.headers.push_back({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    Reply reply;
    bool found = false;
    Server::Responder responder;
    {
        std::lock_guard lk(m);
        auto qi = queues.find(rec.path);
        // A queued reply is used once. When the queue runs empty, the path falls back to its
        // responder or default, so a test can script one failure followed by normal answers.
        if (qi != queues.end() && !qi->second.empty()) {
            reply = qi->second.front();
            qi->second.pop_front();
            found = true;
        } else if (auto ri = responders.find(rec.path); ri != responders.end()) {
            responder = ri->second;
        } else if (auto di = defaults.find(rec.path); di != defaults.end()) {
            reply = di->second;
            found = true;
        }
        // Logged before the reply is worked out or delayed, so waitForRequests() can return while
        // the client is still waiting for its answer.
        log.push_back(rec);
    }
    recorded.notify_all();
    // Outside the lock: a responder may keep state of its own under its own lock.
    if (responder) {
        reply = responder(rec);
        found = true;
    }
    if (!found)
        reply = Reply::json(404, R"({"error":"not_found"})");

    // Cut short only when the server is stopping; the chosen reply is then dropped.
    if (!pause(reply.delayBeforeHeaders))
        return;

    res.status = reply.status;
    // The type is passed along with the body and not added as an ordinary header. JSON applies
    // when the reply names no type.
    std::string contentType = "application/json";
    for (const Header& h : reply.headers) {
        if (h.name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            contentType = h.value.toStdString();
        else
            res.headers.emplace(h.name.toStdString(), h.value.toStdString());
    }
    // A negative stall or close position switches that feature off, while 0 means before the first
    // byte. A chunk size of zero or less means one piece.
    const bool plain = reply.stallAfterBytes < 0 && reply.closeAfterBytes < 0 && reply.chunkBytes <= 0;
    if (plain) {
        res.set_content(reply.body.toStdString(), contentType);
        return;
    }
    const QByteArray body = reply.body;
    // The declared length is that of the whole body, so a client can tell that a reply was cut
    // off. The sending happens after handle() has returned, so body and reply are captured by
    // value.
    res.set_content_provider(size_t(body.size()), contentType,
                             [this, body, reply](size_t offset, size_t, httplib::DataSink& sink) {
                                 const qint64 total = body.size();
                                 qint64 pos = qint64(offset);
                                 bool stalled = false;
                                 for (;;) {
                                     // Tested before the stall and before the end. With 10 bytes,
                                     // chunks of 4 and a close after 6, the pieces are 4 and 2,
                                     // and then the connection drops.
                                     if (reply.closeAfterBytes >= 0 && pos >= reply.closeAfterBytes)
                                         return false;  // drops the connection mid-reply
                                     // Stalls once. A position equal to the body size still counts
                                     // and holds the reply open after its last byte.
                                     if (!stalled && reply.stallAfterBytes >= 0 && pos >= reply.stallAfterBytes) {
                                         stalled = true;
                                         if (!pause(reply.stallSeconds))
                                             return false;
                                         continue;
                                     }
                                     if (pos >= total)
                                         return true;
                                     qint64 piece = reply.chunkBytes > 0 ? std::min(reply.chunkBytes, total - pos) : total - pos;
                                     if (reply.closeAfterBytes >= 0)
                                         piece = std::min(piece, reply.closeAfterBytes - pos);
                                     // Ends a piece exactly at the stall position. With 100 bytes,
                                     // chunks of 20 and a stall after 30, the pieces are 20 and
                                     // 10, then the stall, then 20, 20, 20 and 10.
                                     if (!stalled && reply.stallAfterBytes >= 0)
                                         piece = std::min(piece, reply.stallAfterBytes - pos);
                                     if (!sink.write(body.constData() + pos, size_t(piece)))
                                         return false;
                                     pos += piece;
                                     // The interval falls between pieces; there is none after the
                                     // last one.
                                     if (reply.chunkBytes > 0 && pos < total && !pause(reply.chunkInterval))
                                         return false;
                                 }
                             });
}

namespace {
// Why host:port cannot be bound, found by trying it the way the server does (the library reports
// only that it failed).
QString bindError(const std::string& host, int port) {
    // No family is fixed, so a host name may yield both IPv4 and IPv6 addresses, and each is tried
    // in turn.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return QString::fromLocal8Bit(::gai_strerror(rc));
    // Holds the error of the latest address tried. A successful bind resets it to 0 and ends the
    // loop.
    int err = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const bool bound = ::bind(fd, a->ai_addr, a->ai_addrlen) == 0;
        err = bound ? 0 : errno;
        ::close(fd);
        if (bound)
            break;
    }
    ::freeaddrinfo(found);
    if (err == EADDRINUSE)
        return QStringLiteral("the port is already in use");
    // Zero means that the trial bind worked although the server's own attempt did not, so there is
    // no system error to quote.
    return err ? QString::fromLocal8Bit(std::strerror(err)) : QStringLiteral("the server could not listen");
}
}  // namespace

// Binds before starting the thread, so the port or the error is known when the constructor
// returns. A failure does not throw; callers have to ask isListening().
Server::Server(int port, const QString& host) : d(std::make_unique<Impl>()) {
    d->host = host;
    d->http = std::make_unique<Impl::Http>(d.get());
    // 256 MiB; the library refuses larger request bodies before they reach the handler.
    d->http->set_payload_max_length(256u * 1024 * 1024);
    // The connection loop in Http has the same 5 seconds and 100 requests written into it, so
    // change both places together.
    d->http->set_keep_alive_timeout(5);
    d->http->set_keep_alive_max_count(100);
    // Captures the Impl pointer, which stays valid because Impl owns the library server. Without a
    // current stream the request is logged with connection 0 and no headers.
    auto handler = [impl = d.get()](const httplib::Request& req, httplib::Response& res) {
        TeeStream* s = currentStream;
        impl->handle(req, res, s ? s->connection : 0, s ? s->captured : QByteArray(), s ? s->arrivedAt : 0);
    };
    // One pattern for all paths, so the choice of reply, including the 404, lies entirely in
    // handle().
    const std::string any = ".*";
    d->http->Get(any, handler);
    d->http->Post(any, handler);
    d->http->Put(any, handler);
    d->http->Patch(any, handler);
    d->http->Delete(any, handler);
    d->http->Options(any, handler);
    // cpp-httplib's default sets SO_REUSEPORT, with which a second stand-in on a port already
    // served would share it and take part of its requests. SO_REUSEADDR alone lets a port left in
    // TIME_WAIT be taken again, and a port someone listens on is refused.
    d->http->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const std::string h = host.toStdString();
    // Port 0 asks the system for a free one, and the number it picked is stored. A fixed port that
    // cannot be bound is stored as -1.
    if (port == 0)
        d->port = d->http->bind_to_any_port(h);
    else
        d->port = d->http->bind_to_port(h, port) ? port : -1;
    if (d->port <= 0)
        d->listenError = bindError(h, port);
    // The wait below lasts at most 400 times 5 ms, which is 2 seconds.
    if (d->port > 0) {
        d->thread = std::thread([this] { d->http->listen_after_bind(); });
        // stop() is ignored until the loop runs, so wait for it before anyone can stop us.
        for (int i = 0; i < 400 && !d->http->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Server::~Server() {
    {
        // The flag is set under the mutex so that a pause which has just tested it and is about to
        // sleep cannot miss the wake-up.
        std::lock_guard lk(d->stopMutex);
        d->stopping = true;
    }
    d->stopCv.notify_all();
    // Comes after the flag, so that connections still pausing or waiting on a socket are already
    // winding up when the thread is joined. With a failed bind there is no thread to join.
    d->http->stop();
    if (d->thread.joinable())
        d->thread.join();
}

bool Server::isListening() const { return d->port > 0; }
QString Server::listenError() const { return d->listenError; }
int Server::port() const { return d->port; }
QString Server::baseUrl() const { return QStringLiteral("http://%1:%2").arg(d->host).arg(d->port); }

// Replies for one path are used in the order they were added, ahead of its responder or default.
void Server::enqueue(const QByteArray& path, Reply reply) {
    std::lock_guard lk(d->m);
    d->queues[path].push_back(std::move(reply));
}

void Server::setDefault(const QByteArray& path, Reply reply) {
    std::lock_guard lk(d->m);
    d->defaults[path] = std::move(reply);
}

// An empty function removes the responder, and the path goes back to its default.
void Server::setResponder(const QByteArray& path, Responder responder) {
    std::lock_guard lk(d->m);
    if (responder)
        d->responders[path] = std::move(responder);
    else
        d->responders.erase(path);
}

void Server::clearQueues() {
    std::lock_guard lk(d->m);
    d->queues.clear();
}

// Returns a copy, so a caller can go through it while further requests are being logged.
std::vector<RecordedRequest> Server::requests() const {
    std::lock_guard lk(d->m);
    return d->log;
}

std::vector<RecordedRequest> Server::requests(const QByteArray& path) const {
    std::lock_guard lk(d->m);
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : d->log)
        if (r.path == path)
            out.push_back(r);
    return out;
}

int Server::count(const QByteArray& path) const { return int(requests(path).size()); }

void Server::clearRequests() {
    std::lock_guard lk(d->m);
    d->log.clear();
}

// Counts everything in the log, including requests from before the call, so it returns at once if
// n are already there. Call clearRequests() first to wait for new ones. False means that the time
// ran out.
bool Server::waitForRequests(const QByteArray& path, int n, int timeoutMs) const {
    std::unique_lock lk(d->m);
    return d->recorded.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
        int c = 0;
        for (const RecordedRequest& r : d->log)
            c += r.path == path ? 1 : 0;
        return c >= n;
    });
}

// Counts sockets, not requests, so a connection that never sent anything is included.
int Server::connections() const { return d->connectionCount; }

// Defaults come last in the lookup, so a queued reply or a responder, such as the one
// AccountService sets for /usage, takes over without removing them. With "units" at 0 the weekly
// card stays hidden.
void Server::installDefaults(Server& s) {
    s.setDefault("/usage", Reply::json(200, R"({"device_code":"","diag_open":true,"tr":{"on":true},)"
                                            R"("seg_asr":true,"local_text_upload":false,)"
                                            R"("account_login":false,"account_linked":false,)"
                                            R"("week_report":{"units":0}})"));
    s.setDefault("/transcribe", Reply::json(200, R"({"text":"這是本機測試服務的回覆。"})"));
    s.setDefault("/segment", Reply::json(200, R"({"t":"片段","s":0,"g":"standin"})"));
    s.setDefault("/commit", Reply::json(200, "{}"));
    s.setDefault("/trace", Reply::json(200, "{}"));
    s.setDefault("/announcements", Reply::json(200, R"({"items":[]})"));
    s.setDefault("/diag", Reply::json(200, R"({"code":"TEST-0001","dup":false})"));
}

}  // namespace StandIn
