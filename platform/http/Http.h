#pragma once
// The HTTP layer: named sessions, each with its own connection cache shared by every thread that
// sends on it, and one blocking call per request, meant to run on a worker thread.
//
// Time-outs: the request time-out is an idle limit (no byte moved in either direction for that
// long, connecting included); the session's resource time-out is a limit on the whole transfer.
// Both fail with NSURLErrorDomain -1001. A triggered stop token aborts at once with -999.
// Transport failures come back as Error{"NSURLErrorDomain", code} with the URL-loading numbers
// below; any HTTP status, 4xx and 5xx included, is a successful Response.
#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace Http {

// URL-loading error numbers (domain "NSURLErrorDomain").
namespace Code {
inline constexpr qint64 unknown = -1;
inline constexpr qint64 cancelled = -999;
inline constexpr qint64 badURL = -1000;
inline constexpr qint64 timedOut = -1001;
inline constexpr qint64 unsupportedURL = -1002;
inline constexpr qint64 cannotFindHost = -1003;
inline constexpr qint64 cannotConnectToHost = -1004;
inline constexpr qint64 networkConnectionLost = -1005;
inline constexpr qint64 dnsLookupFailed = -1006;
inline constexpr qint64 httpTooManyRedirects = -1007;
inline constexpr qint64 resourceUnavailable = -1008;
inline constexpr qint64 notConnectedToInternet = -1009;
inline constexpr qint64 badServerResponse = -1011;
inline constexpr qint64 cannotParseResponse = -1017;
inline constexpr qint64 dataLengthExceedsMaximum = -1103;
inline constexpr qint64 dataNotAllowed = -1020;
inline constexpr qint64 fileDoesNotExist = -1100;
inline constexpr qint64 noPermissionsToReadFile = -1102;
inline constexpr qint64 secureConnectionFailed = -1200;
inline constexpr qint64 serverCertificateUntrusted = -1202;
}  // namespace Code

inline Error urlError(qint64 code, QString message = {}) {
    return Error(ErrorDomain::url, code, std::move(message));
}
inline bool isURLError(const Error& e) { return e.domain == ErrorDomain::url; }

struct Header {
    QByteArray name;
    QByteArray value;
};

// Response headers: kept in arrival order, looked up without regard to case.
class Headers {
public:
    void add(QByteArray name, QByteArray value) { list_.push_back({std::move(name), std::move(value)}); }
    // The first value with that name, or none.
    std::optional<QByteArray> value(const QByteArray& name) const;
    bool contains(const QByteArray& name) const { return value(name).has_value(); }
    const std::vector<Header>& all() const { return list_; }
    void clear() { list_.clear(); }

private:
    std::vector<Header> list_;
};

struct Request {
    QByteArray method = "GET";
    QUrl url;
    // Sent in this order. Names and values with control characters (CR, LF, NUL, ...) are refused
    // before anything is sent, so an outside text cannot add a header or split the request.
    std::vector<Header> headers;
    // Body from memory, or streamed from a file (takes precedence when set).
    QByteArray body;
    QString bodyFile;
    // The request (idle) time-out in seconds; none takes the session's.
    std::optional<double> timeout;
    // Replies larger than this fail with -1103 rather than filling memory.
    qint64 maxResponseBytes = 64LL * 1024 * 1024;

    Request& header(const QByteArray& name, const QByteArray& value) {
        headers.push_back({name, value});
        return *this;
    }
};

// The four transfer times as wall-clock seconds since 1970; none when the transfer never got
// there (a response that never started has no responseStart and no responseEnd).
struct Timings {
    std::optional<double> requestStart;   // connected, request about to be written
    std::optional<double> requestEnd;     // the last byte of the body handed to the connection
    std::optional<double> responseStart;  // first byte of the reply
    std::optional<double> responseEnd;    // the whole reply read
};

struct Response {
    int status = 0;
    Headers headers;
    QByteArray body;
    Timings timings;
};

// What a failed or finished transfer measured; handed to the caller's observer either way.
using MetricsObserver = std::function<void(const Timings&)>;

class Session {
public:
    // A session with its own connection cache. requestTimeout applies to requests that set none.
    Session(QString name, double requestTimeout, double resourceTimeout);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const QString& name() const { return name_; }
    double requestTimeout() const { return requestTimeout_; }
    double resourceTimeout() const { return resourceTimeout_; }

    // One attempt, blocking the calling thread. The observer, when given, receives the timings
    // of the transfer whether it succeeded or not.
    Result<Response> send(const Request& request, std::stop_token stop = {},
                          const MetricsObserver& observer = {}) const;

    // Ends the session (at quit): every transfer on it stops at once with -999, and every later
    // send fails with -999 without touching the network. A reply that trickles in for days on a
    // request without a total limit cannot outlive the program this way.
    void invalidateAndCancel();
    bool isInvalidated() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString name_;
    double requestTimeout_;
    double resourceTimeout_;
};

// True when a header name or value may be sent as it is (no control characters, name a token).
bool isSafeHeaderName(const QByteArray& name);
bool isSafeHeaderValue(const QByteArray& value);

}  // namespace Http
