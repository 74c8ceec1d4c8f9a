/*
 * Runs blocking HTTP requests on libcurl. Session::send checks the request, opens the body,
 * configures an easy handle, drives it through a multi handle in short polls, and turns the
 * outcome into a Response or a URL-loading error. One Transfer on the sending thread's stack
 * carries the state: the libcurl callbacks fill it while perform runs, and timingsOf and failureOf
 * read it afterwards. Sends on the same Session share connections, DNS results and TLS sessions
 * through a curl share object with its own locks.
 */
#include "platform/http/Http.h"

#include <curl/curl.h>

#include <QDateTime>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace Http {

namespace {

// libcurl's global setup has to be complete before a handle is made; threads creating their first
// sessions together wait here for it.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using SteadyClock = std::chrono::steady_clock;

// Per-transfer state seen by the libcurl callbacks.
struct Transfer {
    // body source
    const QByteArray* memory = nullptr;
    qint64 memoryPos = 0;
    FILE* file = nullptr;
    // openBody sets -1 for no body at all; 0 is an empty body whose length is still announced.
    qint64 bodySize = 0;
    qint64 sent = 0;
    // Set just before the read callback aborts. libcurl then reports CURLE_ABORTED_BY_CALLBACK,
    // which mapCurlCode alone would turn into cancelled.
    bool readFailed = false;
    std::optional<SteadyClock::time_point> uploadEnd;
    // reply
    Response* response = nullptr;
    bool sawHeader = false;
    std::optional<SteadyClock::time_point> firstReplyByte;
    bool tooLarge = false;
    qint64 maxBytes = 0;
    // idle tracking
    SteadyClock::time_point lastActivity = SteadyClock::now();
};

size_t readCallback(char* buffer, size_t size, size_t nitems, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t room = size * nitems;
    size_t n = 0;
    if (t->file) {
        n = std::fread(buffer, 1, room, t->file);
        if (n == 0 && std::ferror(t->file)) {
            t->readFailed = true;
            return CURL_READFUNC_ABORT;
        }
    } else if (t->memory) {
        // With a body of 10 bytes, 8 of them taken and room for 16, min(2, 16) copies the last 2;
        // the next call would copy none and return 0, which means end of body.
        const qint64 left = t->memory->size() - t->memoryPos;
        n = size_t(std::min<qint64>(left, qint64(room)));
        std::memcpy(buffer, t->memory->constData() + t->memoryPos, n);
        t->memoryPos += qint64(n);
    }
    // Only bytes that really move restart the idle clock.
    if (n > 0)
        t->lastActivity = SteadyClock::now();
    t->sent += qint64(n);
    // libcurl stops asking once the announced size was read, so the end is the last byte handed over.
    if ((n == 0 || t->sent >= t->bodySize) && !t->uploadEnd)
        t->uploadEnd = SteadyClock::now();
    return n;
}

size_t writeCallback(char* data, size_t size, size_t nmemb, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t n = size * nmemb;
    t->lastActivity = SteadyClock::now();
    // Checked before appending, so the stored body never exceeds the limit: with a limit of 100
    // and 90 bytes held, a piece of 10 is taken and one of 11 aborts.
    if (t->response->body.size() + qint64(n) > t->maxBytes) {
        t->tooLarge = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    t->response->body.append(data, qsizetype(n));
    return n;
}

// libcurl calls this once per complete header line, with the line ending included and no
// terminating NUL, hence the explicit length. Returning less than n would abort the transfer.
size_t headerCallback(char* data, size_t size, size_t nitems, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t n = size * nitems;
    t->lastActivity = SteadyClock::now();
    QByteArray line(data, qsizetype(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new status line: an interim (1xx) reply or the final one; keep only the last.
        t->response->headers.clear();
        // "HTTP/1.1 204 No Content" splits into parts whose second is "204". A missing or
        // non-numeric second part leaves the status at 0.
        const QList<QByteArray> parts = line.split(' ');
        t->response->status = parts.size() >= 2 ? parts.at(1).toInt() : 0;
        t->sawHeader = true;
        // Set only once, so an interim reply fixes the start of the response even though its
        // headers are dropped.
        if (!t->firstReplyByte)
            t->firstReplyByte = t->lastActivity;
        return n;
    }
    // Splits at the first colon, so "X: a:b" gives the name "X" and the value "a:b". The empty
    // line that closes the headers has no colon and is skipped, as is a line with nothing before
    // the colon.
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        t->response->headers.add(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    return n;
}

qint64 mapCurlCode(CURLcode rc, long osErrno) {
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return Code::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        // libcurl uses one code for every failed connect; the system error number tells a missing
        // network from a host that refuses, so ECONNREFUSED falls through to cannotConnectToHost.
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN)
            return Code::notConnectedToInternet;
        return Code::cannotConnectToHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP2:
        return Code::networkConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION:
        return Code::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return Code::secureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK:
        return Code::cancelled;
    case CURLE_URL_MALFORMAT:
        return Code::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Code::unsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS:
        return Code::httpTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RANGE_ERROR:
        return Code::badServerResponse;
    case CURLE_READ_ERROR:
        return Code::resourceUnavailable;
    // libcurl refuses a reply header beyond its limit (100 KB) as "out of memory" (as "too large"
    // from 8.6 on): a reply this side cannot take, not a memory shortage.
    case CURLE_OUT_OF_MEMORY:
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
        return Code::cannotParseResponse;
    default:
        return Code::unknown;
    }
}

}  // namespace

std::optional<QByteArray> Headers::value(const QByteArray& name) const {
    for (const Header& h : list_)
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return h.value;
    return std::nullopt;
}

// Also applied to the request method, which has to be a token as well.
bool isSafeHeaderName(const QByteArray& name) {
    if (name.isEmpty())
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // token characters only: no controls, blanks, separators or non-ASCII
        if (u <= 0x20 || u >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c))
            return false;
    }
    return true;
}

bool isSafeHeaderValue(const QByteArray& value) {
    for (char c : value) {
        // Where char is signed, a byte such as 0xC3 would be negative and look like a control
        // character. With the cast, bytes from 0x80 up, as in UTF-8 text, are accepted.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

struct Session::Impl {
    CURLSH* share = nullptr;
    // Written by invalidateAndCancel and read by sends on other threads, hence atomic.
    std::atomic<bool> invalidated{false};
    // One mutex for each kind of shared data, indexed by curl_lock_data, so a thread using the DNS
    // cache does not hold up one using the connection cache.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    // The access argument is ignored: shared and exclusive requests both take the mutex
    // exclusively.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
        static_cast<Impl*>(userp)->locks[size_t(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* userp) {
        static_cast<Impl*>(userp)->locks[size_t(data)].unlock();
    }
};

Session::Session(QString name, double requestTimeout, double resourceTimeout)
    : d(std::make_unique<Impl>()), name_(std::move(name)), requestTimeout_(requestTimeout),
      resourceTimeout_(resourceTimeout) {
    globalInit();
    d->share = curl_share_init();
    curl_share_setopt(d->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(d->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    // The lock callbacks get this pointer back as userp. The Impl is on the heap and the Session
    // cannot be copied, so the address holds for the life of the share.
    curl_share_setopt(d->share, CURLSHOPT_USERDATA, d.get());
    curl_share_setopt(d->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(d->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(d->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// Sends must have returned before this runs: they use d and the share, and libcurl refuses to
// clean up a share that an easy handle still uses. The mutexes are still alive here because
// members are destroyed after this body.
Session::~Session() {
    if (d->share)
        curl_share_cleanup(d->share);
}

// Only raises the flag and does not wait. A running perform sees it on its next round, and a later
// send sees it before opening anything.
void Session::invalidateAndCancel() { d->invalidated = true; }

bool Session::isInvalidated() const { return d->invalidated; }

namespace {

// The libcurl handles of one transfer, each released by its owner. The easy handle leaves the
// multi handle before either is cleaned up (members are destroyed in reverse order).
struct EasyCleanup {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiCleanup {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListCleanup {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

struct Handles {
    std::unique_ptr<CURLM, MultiCleanup> multi{curl_multi_init()};
    std::unique_ptr<CURL, EasyCleanup> easy{curl_easy_init()};
    // libcurl keeps a pointer to this list rather than a copy, so it has to live until the
    // transfer is over.
    std::unique_ptr<curl_slist, ListCleanup> headers;
    bool attached = false;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        // send can leave before attach, for instance when a handle could not be created, and then
        // there is nothing to remove.
        if (attached)
            curl_multi_remove_handle(multi.get(), easy.get());
    }
    void attach() {
        curl_multi_add_handle(multi.get(), easy.get());
        attached = true;
    }
};

struct Failure {
    qint64 code;
    QString why;
};

// The request as given: a usable address, a plain method and headers that cannot smuggle a line.
std::optional<Failure> checkRequest(const Request& request) {
    if (!request.url.isValid() || request.url.host().isEmpty())
        return Failure{Code::badURL, QStringLiteral("bad URL")};
    const QString scheme = request.url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return Failure{Code::unsupportedURL, QStringLiteral("unsupported URL")};
    // The method goes into the request line as given, so a blank or line break in it would change
    // that line; "GET x" is refused.
    if (!isSafeHeaderName(request.method))
        return Failure{Code::badURL, QStringLiteral("bad method")};
    for (const Header& h : request.headers) {
        if (!isSafeHeaderName(h.name) || !isSafeHeaderValue(h.value))
            return Failure{Code::badURL, QStringLiteral("refused header")};
    }
    return std::nullopt;
}

// Where the body comes from: an open upload file, the request's bytes, or none (size -1).
std::optional<Failure> openBody(const Request& request, Transfer& t, std::unique_ptr<FILE, FileCloser>& file) {
    t.bodySize = -1;
    if (!request.bodyFile.isEmpty()) {
        const QByteArray path = request.bodyFile.toLocal8Bit();
        struct stat st {};
        // Done before opening because fopen on a named pipe would block until a writer appears.
        // The size found here is also the length announced to the server.
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return Failure{Code::fileDoesNotExist, QStringLiteral("upload file missing")};
        file.reset(std::fopen(path.constData(), "rb"));
        if (!file)
            return Failure{Code::noPermissionsToReadFile, QStringLiteral("upload file unreadable")};
        // Borrowed: the caller's unique_ptr owns the file and closes it when send returns.
        t.file = file.get();
        t.bodySize = qint64(st.st_size);
    } else if (!request.body.isEmpty() || request.method == "POST" || request.method == "PUT") {
        // POST and PUT get a body even when it is empty, so bodySize becomes 0; a GET without a
        // body stays at -1. The bytes are not copied, and the request outlives the blocking send.
        t.memory = &request.body;
        t.bodySize = request.body.size();
    }
    return std::nullopt;
}

void configure(Handles& h, const Request& request, const QByteArray& url, CURLSH* share, char* errorBuffer,
               Transfer& t) {
    CURL* easy = h.easy.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    // Keeps libcurl from installing signal handlers, which act on the whole process and do not
    // suit sends on several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: the device headers must not travel to another address.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);

    const QByteArray& method = request.method;
    if (t.bodySize >= 0) {
        // Used for every request with a body, because it makes libcurl pull the body through
        // readCallback. Another method, such as PUT, then only replaces the word in the request
        // line.
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // A known size lets libcurl send a Content-Length, and it is also the mark by which
        // readCallback recognises the last byte.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.bodySize));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readCallback);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
    } else if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // Tells libcurl that no body follows. Changing only the method word would leave it waiting
        // for the bytes that a HEAD reply's Content-Length announces.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());
    }

    curl_slist* list = nullptr;
    bool hasContentType = false;
    for (const Header& hd : request.headers) {
        if (hd.name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            hasContentType = true;
        // "Name;" is libcurl's way to send a header with an empty value.
        const QByteArray line = hd.value.isEmpty() ? hd.name + ';' : hd.name + ": " + hd.value;
        // The string is copied by libcurl, so line may go out of scope on each turn.
        list = curl_slist_append(list, line.constData());
    }
    // A name with nothing after the colon removes a header libcurl would add itself. With Expect
    // in place, a larger upload could pause for an interim reply before sending its body.
    list = curl_slist_append(list, "Expect:");
    // CURLOPT_POST would otherwise label the body application/x-www-form-urlencoded, a type the
    // caller did not give.
    if (!hasContentType && t.bodySize >= 0)
        list = curl_slist_append(list, "Content-Type:");
    // Ownership is taken only after the last append, since appending to an empty list changes its
    // head.
    h.headers.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
}

// When ownError is set, this side ended the transfer and rc still holds CURLE_OK, so ownError has
// to be looked at first.
struct TransferEnd {
    CURLcode rc = CURLE_OK;
    std::optional<qint64> ownError;  // cancelled, timed out, or the multi interface failed
};

double secondsSince(SteadyClock::time_point from) {
    return std::chrono::duration<double>(SteadyClock::now() - from).count();
}

// Runs the transfer until it ends, is cancelled, goes idle too long or runs out of total time.
TransferEnd perform(Handles& h, Transfer& t, std::stop_token stop, const std::atomic<bool>& invalidated,
                    SteadyClock::time_point start, double idleLimit, double totalLimit) {
    TransferEnd out;
    h.attach();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(h.multi.get(), &running) != CURLM_OK) {
            out.ownError = Code::unknown;
            return out;
        }
        bool done = false;
        int queued = 0;
        // The multi handle carries a single easy handle, so a DONE message is about this transfer.
        // The result is copied at once because the message does not outlive later calls on the
        // handles.
        while (CURLMsg* msg = curl_multi_info_read(h.multi.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                out.rc = msg->data.result;
                done = true;
            }
        }
        // Comes before the stop and time checks, so a transfer that finished in this round keeps
        // its result even if a stop or a limit arrived meanwhile.
        if (done || running == 0)
            return out;
        if (stop.stop_requested() || invalidated) {
            out.ownError = Code::cancelled;
            return out;
        }
        // The callbacks move lastActivity, while start stays put. With an idle limit of 60 and a
        // total of 600, a reply sending a byte every 50 seconds passes the first test each time
        // and ends at the second after 600 seconds.
        if (secondsSince(t.lastActivity) > idleLimit || secondsSince(start) > totalLimit) {
            out.ownError = Code::timedOut;
            return out;
        }
        int fds = 0;
        // Returns early when a socket is ready. The cap of 25 ms bounds how long an idle wait
        // delays noticing a stop request, an invalidated session or an expired limit.
        curl_multi_poll(h.multi.get(), nullptr, 0, 25, &fds);
    }
}

// The moments of the transfer as wall-clock seconds.
Timings timingsOf(CURL* easy, const Transfer& t, const TransferEnd& out, SteadyClock::time_point start, double wallStart,
                  SteadyClock::time_point finished) {
    Timings timings;
    // Times from libcurl are relative to the start of this transfer.
    auto at = [&](CURLINFO info) -> std::optional<double> {
        curl_off_t us = 0;
        // A phase that was not reached reads as zero and becomes none, not the start time.
        if (curl_easy_getinfo(easy, info, &us) != CURLE_OK || us <= 0)
            return std::nullopt;
        // Microseconds to seconds: a wallStart of 1000.0 and 250000 us give 1000.25.
        return wallStart + double(us) / 1e6;
    };
    // Adds a steady-clock distance to the one wall-clock reading, so a system clock change during
    // the transfer cannot put the times out of order.
    auto wallOf = [&](SteadyClock::time_point tp) { return wallStart + std::chrono::duration<double>(tp - start).count(); };
    timings.requestStart = at(CURLINFO_PRETRANSFER_TIME_T);
    // Without a body, or with one not handed over to its end, the request counts as ended when it
    // started.
    if (t.bodySize >= 0 && t.uploadEnd)
        timings.requestEnd = wallOf(*t.uploadEnd);
    else
        timings.requestEnd = timings.requestStart;
    // libcurl's own start-transfer time can precede the end of an upload; the first reply byte
    // as seen here cannot.
    if (t.firstReplyByte) {
        timings.responseStart = wallOf(*t.firstReplyByte);
        // A reply that broke off or was stopped keeps its start but gets no end.
        if (!out.ownError && out.rc == CURLE_OK)
            timings.responseEnd = wallOf(finished);
    }
    return timings;
}

// What went wrong, if anything, in the URL-loading numbers.
std::optional<Failure> failureOf(const TransferEnd& out, const Transfer& t, long osErrno) {
    if (out.ownError) {
        if (*out.ownError == Code::cancelled)
            return Failure{Code::cancelled, QStringLiteral("cancelled")};
        if (*out.ownError == Code::timedOut)
            return Failure{Code::timedOut, QStringLiteral("timed out")};
        return Failure{*out.ownError, QStringLiteral("transfer failed")};
    }
    if (out.rc != CURLE_OK) {
        // The callbacks' own flags come before the mapping: an oversized reply ends as
        // CURLE_WRITE_ERROR, which mapCurlCode knows only as unknown.
        if (t.tooLarge)
            return Failure{Code::dataLengthExceedsMaximum, QStringLiteral("reply too large")};
        if (t.readFailed)
            return Failure{Code::resourceUnavailable, QStringLiteral("upload file read failed")};
        const qint64 code = mapCurlCode(out.rc, osErrno);
        if (code == Code::cannotParseResponse)
            return Failure{code, QStringLiteral("reply cannot be taken")};
        return Failure{code, QString::fromUtf8(curl_easy_strerror(out.rc))};
    }
    // libcurl can report success without a status line having been seen; status would still be 0
    // then, so this is not passed on as a Response.
    if (!t.sawHeader)
        return Failure{Code::badServerResponse, QStringLiteral("no reply")};
    return std::nullopt;
}

}  // namespace

Result<Response> Session::send(const Request& request, std::stop_token stop,
                               const MetricsObserver& observer) const {
    Timings timings;
    // Captures timings by reference: a failure before the transfer reports empty times, a later
    // one whatever was measured by then.
    auto fail = [&](const Failure& f) -> Result<Response> {
        if (observer)
            observer(timings);
        return urlError(f.code, f.why);
    };

    if (auto bad = checkRequest(request))
        return fail(*bad);
    // perform drives libcurl once before it looks at the stop token, so without this check an
    // already cancelled request could still start connecting.
    if (stop.stop_requested() || d->invalidated)
        return fail({Code::cancelled, QStringLiteral("cancelled")});

    Transfer t;
    Response response;
    t.response = &response;
    t.maxBytes = request.maxResponseBytes;
    std::unique_ptr<FILE, FileCloser> file;
    if (auto bad = openBody(request, t, file))
        return fail(*bad);

    // Declared after t and file, so the easy handle, which holds pointers to t, is destroyed
    // before them.
    Handles h;
    if (!h.easy || !h.multi)
        return fail({Code::unknown, QStringLiteral("out of resources")});
    const QByteArray url = request.url.toEncoded();
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    configure(h, request, url, d->share, errorBuffer, t);

    const double idleLimit = request.timeout.value_or(requestTimeout_);
    // Both clocks are read together because timingsOf treats them as the same moment.
    const auto start = SteadyClock::now();
    const double wallStart = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Restarts the idle clock, so time spent opening the body and handles does not count against
    // the limit.
    t.lastActivity = start;
    const TransferEnd out = perform(h, t, stop, d->invalidated, start, idleLimit, resourceTimeout_);

    // Taken before the outcome is judged, so that fail hands the observer the measured times too.
    timings = timingsOf(h.easy.get(), t, out, start, wallStart, SteadyClock::now());
    long osErrno = 0;
    curl_easy_getinfo(h.easy.get(), CURLINFO_OS_ERRNO, &osErrno);
    if (auto bad = failureOf(out, t, osErrno))
        return fail(*bad);
    response.timings = timings;
    if (observer)
        observer(timings);
    return response;
}

}  // namespace Http
