#include "delivery/DictHistory.h"
#include "platform/foundation/Text.h"

#include "platform/foundation/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {
double unixSeconds(const QDateTime& d) { return double(d.toMSecsSinceEpoch()) / 1000.0; }
}  // namespace

DictHistory::DictHistory() : file_(Paths::appFolder() + QStringLiteral("/history/history.json")) {}

DictHistory::DictHistory(QString file, Paths::DiskCalls disk) : file_(std::move(file)), disk_(std::move(disk)) {}

std::mutex& DictHistory::lock() {
    static std::mutex m;
    return m;
}

qint64 DictHistory::characterCount(const QString& text) {
    return Text::characterCount(text);
}

QByteArray DictHistory::encode(const std::vector<Entry>& entries) {
    QJsonArray arr;
    for (const Entry& e : entries) {
        QJsonObject o;
        o.insert(QStringLiteral("t"), e.t);
        o.insert(QStringLiteral("n"), e.n);
        o.insert(QStringLiteral("text"), e.text);
        arr.append(o);
    }
    return QJsonDocument(arr).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<DictHistory::Entry>> DictHistory::decode(const QByteArray& json) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    std::vector<Entry> out;
    const QJsonArray arr = doc.array();
    out.reserve(size_t(arr.size()));
    for (const QJsonValue& v : arr) {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue t = o.value(QStringLiteral("t"));
        const QJsonValue n = o.value(QStringLiteral("n"));
        const QJsonValue text = o.value(QStringLiteral("text"));
        if (!t.isDouble() || !n.isDouble() || !text.isString())
            return std::nullopt;
        const double nd = n.toDouble();
        // "n" is an integer: a fraction or a value beyond 64 bits is a wrong type.
        if (nd != std::trunc(nd) || std::fabs(nd) >= 9.2e18)
            return std::nullopt;
        out.push_back({t.toDouble(), n.toInteger(qint64(nd)), text.toString()});
    }
    return out;
}

std::vector<DictHistory::Entry> DictHistory::prune(std::vector<Entry> entries, const QDateTime& now) {
    const double nowS = unixSeconds(now);
    std::erase_if(entries, [nowS](const Entry& e) { return e.text.isEmpty() || !(nowS - e.t <= kMaxAgeSeconds); });
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.t > b.t; });
    if (entries.size() > size_t(kMaxEntries))
        entries.resize(size_t(kMaxEntries));
    return entries;
}

std::vector<DictHistory::Entry> DictHistory::load(const QDateTime& now) const {
    const Result<QByteArray> bytes = Paths::readFile(file_);
    if (!bytes)
        return {};
    std::optional<std::vector<Entry>> entries = decode(bytes.value());
    if (!entries)
        return {};
    return prune(std::move(*entries), now);
}

std::optional<FileProblem> DictHistory::saveProblem(const QByteArray& data) const {
    const QString folder = QFileInfo(file_).absolutePath();
    if (const Status made = Paths::ensurePrivateDir(folder); !made)
        return FileProblem::fromWrite(made.error(), file_);
    // A history that is there but cannot be read loaded as empty: saving would replace it.
    if (std::optional<Error> e = Paths::unreadable(file_))
        return FileProblem::unreadableFile(*e, file_);
    // The write is atomic and owner-only: a failure (a full disk) leaves the old list in place.
    if (const Status w = Paths::writePrivateFile(file_, data, disk_); !w)
        return FileProblem::fromWrite(w.error(), file_);
    return std::nullopt;
}

bool DictHistory::save(const std::vector<Entry>& entries) const {
    std::optional<FileProblem> p = saveProblem(encode(entries));
    const bool ok = !p;
    note(std::move(p));
    return ok;
}

std::optional<FileProblem> DictHistory::checkWritable() const {
    const QString folder = QFileInfo(file_).absolutePath();
    std::optional<FileProblem> p;
    if (const Status made = Paths::ensurePrivateDir(folder); !made) {
        p = FileProblem::fromWrite(made.error(), file_);
    } else if (std::optional<Error> e = Paths::unreadable(file_)) {
        p = FileProblem::unreadableFile(*e, file_);
    } else {
        // A file as large as the next save, written the way a save writes, then removed: the
        // same folder, disk and calls, so a full disk or a folder that takes no files shows here.
        const QString probe = folder + QStringLiteral("/.") + QFileInfo(file_).fileName() + QStringLiteral(".probe");
        const qint64 size = std::max<qint64>(0, QFileInfo(file_).size()) + kEntryRoom;
        const Status w = Paths::writePrivateFile(probe, QByteArray(size, ' '), disk_);
        QFile::remove(probe);
        if (!w)
            p = FileProblem::fromWrite(w.error(), file_);
    }
    note(p);
    return p;
}

std::optional<FileProblem> DictHistory::problem() const {
    std::lock_guard g(state_->lock);
    return state_->problem;
}

void DictHistory::note(std::optional<FileProblem> p) const {
    std::lock_guard g(state_->lock);
    state_->problem = std::move(p);
}

bool DictHistory::add(const QString& text) const { return add(text, QDateTime::currentDateTimeUtc()); }

bool DictHistory::add(const QString& text, const QDateTime& now) const {
    std::lock_guard<std::mutex> guard(lock());
    std::vector<Entry> entries = load(now);
    entries.insert(entries.begin(), Entry{unixSeconds(now), characterCount(text), text});
    return save(prune(std::move(entries), now));
}
