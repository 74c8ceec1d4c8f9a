#pragma once
// A local stand-in of the transcription service for tests and for trying the program by hand.
//
// It listens on 127.0.0.1 (an ephemeral port unless one is given) and answers every path from a
// script: a queue of replies per path, taken one per request, then the path's default reply.
// Replies can be delayed, stall or trickle mid-body, or drop the connection half-way. Every request
// is recorded with its method, path, query, headers in the order they arrived, and body.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace StandIn {

struct Header {
    QByteArray name;
    QByteArray value;
};

struct Reply {
    int status = 200;
    std::vector<Header> headers;  // Content-Type defaults to application/json when not given
    QByteArray body;

    double delayBeforeHeaders = 0;  // seconds before anything is sent
    // After this many body bytes, go silent for stallSeconds, then send the rest.
    qint64 stallAfterBytes = -1;
    double stallSeconds = 0;
    // After this many body bytes, close the connection (Content-Length promised the whole body).
    qint64 closeAfterBytes = -1;
    // Send the body in pieces of chunkBytes, one every chunkInterval seconds (a slow, steady reply).
    qint64 chunkBytes = 0;
    double chunkInterval = 0;

    static Reply json(int status, QByteArray body) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    Reply& header(QByteArray name, QByteArray value) {
        headers.push_back({std::move(name), std::move(value)});
        return *this;
    }
};

struct RecordedRequest {
    QByteArray method;
    QByteArray path;   // without the query
    QByteArray query;  // raw text after "?", empty when none
    std::vector<Header> headers;  // as they arrived, in order, names as sent
    QByteArray body;
    int connection = 0;  // 1-based number of the connection it came on
    // When its first byte could be read: seconds on std::chrono::steady_clock (benchmarks time
    // the client's side up to here).
    double arrivedAt = 0;

    // First value of a header, compared without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // Header names in arrival order.
    std::vector<QByteArray> headerNames() const;
};

class Server {
public:
    // Starts listening on host:port (port 0 = any free port) and serves on its own threads.
    explicit Server(int port = 0, const QString& host = QStringLiteral("127.0.0.1"));
    ~Server();  // stops at once: waits, stalls and keep-alive connections are cut short
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool isListening() const;
    // Why it does not listen ("the port is already in use", ...); empty while it listens.
    QString listenError() const;
    int port() const;
    // "http://127.0.0.1:<port>", the value for SHUOJIAN_API_BASE.
    QString baseUrl() const;

    // Queues a reply for the next request to path (e.g. "/usage").
    void enqueue(const QByteArray& path, Reply reply);
    // The reply for path once its queue is empty.
    void setDefault(const QByteArray& path, Reply reply);
    // Computes the reply for path from the request once its queue is empty (before the default).
    // Runs on a server thread. An empty responder removes the path's one.
    using Responder = std::function<Reply(const RecordedRequest&)>;
    void setResponder(const QByteArray& path, Responder responder);
    // Forget every queued reply (defaults stay).
    void clearQueues();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const QByteArray& path) const;
    int count(const QByteArray& path) const;
    void clearRequests();
    // Waits until path has seen at least n requests; false on time-out.
    bool waitForRequests(const QByteArray& path, int n, int timeoutMs = 5000) const;
    // Connections accepted so far (a reused connection is not counted again).
    int connections() const;

    // The replies a fresh server gives: a plausible service for trying the program by hand.
    static void installDefaults(Server& s);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace StandIn
