/*
 * Keeps the service's status record and a daily count of dictated units, both saved in the
 * settings so that they survive a restart. refreshUsage() fetches and checks the record on the
 * calling thread, then hands the writes to the main thread and waits for them. Only the record is
 * guarded by a lock for readers on other threads; the online flag and the count are not. The count
 * starts over when the local day differs from the stored one, which is checked at construction and
 * before each addition.
 */
#include "cloud/Usage.h"

#include "common/L10n.h"
#include "cloud/CloudClient.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

const QString kUsageJson = QStringLiteral("usage.json");
const QString kTodayUnits = QStringLiteral("today.units");
const QString kTodayDay = QStringLiteral("today.day");
const QString kDiagOpen = QStringLiteral("diag.open");
const QString kDiagOpenAt = QStringLiteral("diag.openAt");

// Any JSON text, a top-level scalar included (QJsonDocument alone takes objects and arrays only).
std::optional<QJsonValue> parseJsonValue(const QByteArray& body) {
    // Inside brackets a bare 5 parses as [5]. The size test then rejects an empty body, which
    // gives no element, and a body such as 1,2, which gives two.
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + body + "]", &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

std::optional<QVariantMap> storedRecord(const Defaults& d) {
    const auto data = d.getData(kUsageJson);
    if (!data)
        return std::nullopt;
    const auto v = parseJsonValue(*data);
    if (!v || !v->isObject())
        return std::nullopt;
    return v->toObject().toVariantMap();
}

// Runs fn on the main thread and waits for it. A cancelled task stops waiting and fn no longer
// runs: the program is ending, and its main thread, which runs no posted work any more, is joining
// this very task. Whether fn ran.
bool runOnMainAndWait(std::stop_token stop, std::function<void()> fn) {
    // Waiting on the main thread for work posted to that same thread would block forever, so fn
    // runs in place.
    if (isMainThread() || !QCoreApplication::instance()) {
        fn();
        return true;
    }
    struct Wait {
        std::mutex m;
        std::condition_variable_any cv;
        bool done = false;
        bool abandoned = false;
    };
    // Shared, since the posted call may still run after the waiter has returned.
    auto w = std::make_shared<Wait>();
    onMain([fn = std::move(fn), w] {
        // Under the lock: the waiter cannot give up (and leave what fn refers to) while fn runs.
        std::lock_guard lk(w->m);
        if (w->abandoned)
            return;
        fn();
        w->done = true;
        w->cv.notify_all();
    });
    std::unique_lock lk(w->m);
    // wait() returns with the lock held and reports whether done is set, even after a stop.
    // Setting abandoned under that lock means fn has either finished or will never start.
    if (w->cv.wait(lk, stop, [&w] { return w->done; }))
        return true;
    w->abandoned = true;
    return false;
}

bool isAsciiAlnum(QChar c) {
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Whether a character is a letter or a number, judged by its first code point.
bool isLetterOrNumber(QStringView cluster) {
    if (cluster.isEmpty())
        return false;
    // A character beyond U+FFFF takes two code units, so a surrogate pair is joined before the
    // test.
    char32_t cp = cluster.at(0).unicode();
    if (cluster.size() > 1 && cluster.at(0).isHighSurrogate() && cluster.at(1).isLowSurrogate())
        cp = QChar::surrogateToUcs4(cluster.at(0), cluster.at(1));
    return QChar::isLetter(cp) || QChar::isNumber(cp);
}

}  // namespace

namespace {
std::atomic<Usage*> sharedUsage{nullptr};
}

Usage& Usage::shared() {
    Usage* u = sharedUsage.load();
    if (!u)
        qFatal("Usage::shared() asked before the composition root registered the instance");
    return *u;
}

void Usage::setShared(Usage* usage) { sharedUsage.store(usage); }

Usage::Usage(Defaults& defaults, std::function<QDateTime()> clock, QObject* parent)
    : QObject(parent), defaults_(defaults), clock_(clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); }) {
    // The saved count is loaded before rollDay(), which resets it if it belongs to another day.
    todayUnits_ = defaults_.getInt(kTodayUnits).value_or(0);
    if (auto rec = storedRecord(defaults_))
        raw_ = *rec;
    rollDay();
}

QVariantMap Usage::raw() const {
    std::lock_guard lk(rawLock_);
    return raw_;
}

void Usage::setRaw(const QVariantMap& raw) {
    {
        // The lock ends before the signal: a slot called directly may call raw(), which takes the
        // same non-recursive mutex.
        std::lock_guard lk(rawLock_);
        raw_ = raw;
    }
    emit rawChanged();
}

void Usage::setOnline(bool online) {
    if (online_ == online)
        return;
    online_ = online;
    emit onlineChanged();
}

void Usage::rollDay() {
    const QDateTime now = clock_();
    const QDateTime start = now.date().startOfDay(now.timeZone());
    const double day = double(start.toMSecsSinceEpoch()) / 1000.0;
    const double stored = defaults_.getDouble(kTodayDay).value_or(0.0);
    // Any difference starts a new count, also after a clock set back or a changed time zone. With
    // nothing stored the day reads as 0, so the first run writes both keys.
    if (day == stored)
        return;
    defaults_.set(kTodayDay, day);
    defaults_.set(kTodayUnits, qint64(0));
    if (todayUnits_ != 0) {
        todayUnits_ = 0;
        emit todayUnitsChanged();
    }
}

void Usage::addToday(qint64 n) {
    // Rolled first, so units dictated after midnight land in the new day's count.
    rollDay();
    todayUnits_ += n;
    defaults_.set(kTodayUnits, todayUnits_);
    emit todayUnitsChanged();
}

// "Hi 5月" gives 4 without words (H, i, 5, 月) and 3 with them (Hi, 5, 月). Anything but an ASCII
// letter or digit ends the run, and adds 1 itself if it is a letter or number.
qint64 Usage::units(const QString& text, bool words) {
    qint64 count = 0;
    bool inWord = false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start)
            end = text.size();
        const QStringView cluster = QStringView(text).mid(start, end - start);
        start = end;
        const bool letterOrNumber = isLetterOrNumber(cluster);
        if (!words) {
            count += letterOrNumber ? 1 : 0;
            continue;
        }
        if (cluster.size() == 1 && isAsciiAlnum(cluster.at(0))) {
            if (!inWord)
                ++count;
            inWord = true;
        } else {
            count += letterOrNumber ? 1 : 0;
            inWord = false;
        }
    }
    return count;
}

QString Usage::formatUnits(qint64 n) {
    const QString s = L10n::formatLocale().toString(n);
    return s.isEmpty() ? QString::number(n) : s;
}

namespace Cloud {

bool refreshUsage(CloudClient& client, Usage& usage, std::stop_token stop) {
    Http::Request req = client.makeRequest(QStringLiteral("/usage"), "GET", EndpointTimeout::usage);
    const Result<Http::Response> r = client.session().send(req, stop);
    // Offline means no response or a 200 whose body is not JSON. Another status, or JSON that is
    // not an object, leaves the online state and the record unchanged.
    if (!r.ok()) {
        runOnMainAndWait(stop, [&usage] { usage.setOnline(false); });
        return false;
    }
    if (r.value().status != 200)
        return false;
    const auto value = parseJsonValue(r.value().body);
    if (!value) {
        runOnMainAndWait(stop, [&usage] { usage.setOnline(false); });
        return false;
    }
    if (!value->isObject())
        return false;
    const QJsonObject obj = value->toObject();
    // obj and usage are captured by reference, which holds because this function does not return
    // while the lambda runs, and an abandoned one no longer touches them.
    return runOnMainAndWait(stop, [&usage, &obj] {
        Defaults& d = usage.defaults();
        const QJsonValue diag = obj.value(QStringLiteral("diag_open"));
        // A missing or non-boolean member is stored as false.
        d.set(kDiagOpen, diag.isBool() && diag.toBool());
        d.set(kDiagOpenAt, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
        usage.setRaw(obj.toVariantMap());
        usage.setOnline(true);
        d.set(kUsageJson, QJsonDocument(obj).toJson(QJsonDocument::Compact));
    });
}

std::optional<std::pair<bool, double>> diagOpenState(const Defaults& defaults) {
    const auto open = defaults.getBool(kDiagOpen);
    if (!open)
        return std::nullopt;
    // Stored as a double; an integer would not have been written by us.
    const QVariant at = defaults.object(kDiagOpenAt);
    if (at.typeId() != QMetaType::Double)
        return std::nullopt;
    return std::make_pair(*open, at.toDouble());
}

}  // namespace Cloud
