#include "delivery/DictHistory.h"
#include "platform/foundation/Text.h"

#include "common/MicLog.h"
#include "platform/foundation/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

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

namespace {
// One element of the array as an entry; none when it is damaged.
std::optional<DictHistoryEntry> entryOf(const QJsonValue& v) {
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
    return DictHistoryEntry{t.toDouble(), n.toInteger(qint64(nd)), text.toString()};
}

// The damage of a file is said once per content, however often it is read.
void sayDamageOnce(const QString& file, const QByteArray& bytes, int damaged) {
    static std::mutex lock;
    static std::set<QByteArray> said;
    const QByteArray key = QFile::encodeName(file) + '\0' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    {
        std::lock_guard g(lock);
        if (!said.insert(key).second)
            return;
    }
    // What a save does with the file is said when it does it.
    MicLog::write(damaged < 0 ? QStringLiteral("最近紀錄：檔案損壞，全部讀不出")
                              : QStringLiteral("最近紀錄：略過 ") + QString::number(damaged) + QStringLiteral(" 筆損壞的紀錄"));
}
}  // namespace

std::optional<std::vector<DictHistory::Entry>> DictHistory::decode(const QByteArray& json) {
    const Decoded d = decodeValid(json);
    if (d.damaged != 0)
        return std::nullopt;
    return d.entries;
}

DictHistory::Decoded DictHistory::decodeValid(const QByteArray& json) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return {{}, -1};
    Decoded out;
    const QJsonArray arr = doc.array();
    out.entries.reserve(size_t(arr.size()));
    for (const QJsonValue& v : arr) {
        if (std::optional<Entry> e = entryOf(v))
            out.entries.push_back(std::move(*e));
        else
            ++out.damaged;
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
    Decoded d = decodeValid(bytes.value());
    if (d.damaged != 0 && !bytes.value().trimmed().isEmpty())
        sayDamageOnce(file_, bytes.value(), d.damaged);
    return prune(std::move(d.entries), now);
}

QString DictHistory::copyName(int n) const {
    return n <= 1 ? backupFile() : file_ + QLatin1Char('.') + QString::number(n) + QStringLiteral(".bak");
}

QStringList DictHistory::keptCopies() const {
    const QFileInfo info(file_);
    const QRegularExpression name(QStringLiteral("^") + QRegularExpression::escape(info.fileName()) +
                                  QStringLiteral(R"((?:\.([1-9][0-9]{0,8}))?\.bak$)"));
    std::vector<std::pair<int, QString>> found;
    const QFileInfoList entries =
        QDir(info.absolutePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        if (e.isSymLink() || !e.isFile())
            continue;
        const QRegularExpressionMatch m = name.match(e.fileName());
        if (!m.hasMatch())
            continue;
        const int n = m.captured(1).isEmpty() ? 1 : m.captured(1).toInt();
        // Only the names this history gives its copies: "<file>.bak", "<file>.<n>.bak" from 2.
        if (n == 1 && !m.captured(1).isEmpty())
            continue;
        found.emplace_back(n, e.absoluteFilePath());
    }
    std::sort(found.begin(), found.end());
    QStringList out;
    for (const auto& f : found)
        out << f.second;
    return out;
}

void DictHistory::dropExpiredCopies(const QDateTime& now) const {
    std::lock_guard<std::mutex> guard(lock());
    dropExpired(now);
}

void DictHistory::dropExpired(const QDateTime& now) const {
    for (const QString& c : keptCopies()) {
        const QDateTime written = QFileInfo(c).lastModified();
        if (written.isValid() && now.toMSecsSinceEpoch() - written.toMSecsSinceEpoch() > qint64(kMaxAgeSeconds * 1000))
            QFile::remove(c);
    }
}

std::optional<QByteArray> DictHistory::unkeptDamage() const {
    const Result<QByteArray> bytes = Paths::readFile(file_);
    // Nothing there, or nothing in it to keep.
    if (!bytes || bytes.value().trimmed().isEmpty())
        return std::nullopt;
    if (decodeValid(bytes.value()).damaged == 0)
        return std::nullopt;
    // Kept already (a save that kept it and then could not write the list).
    for (const QString& c : keptCopies()) {
        if (QFileInfo(c).size() != bytes.value().size())
            continue;
        if (const Result<QByteArray> kept = Paths::readFile(c); kept && kept.value() == bytes.value())
            return std::nullopt;
    }
    return bytes.value();
}

std::optional<FileProblem> DictHistory::keepDamage(const QByteArray& bytes) const {
    // The damaged file's texts are no newer than its last write; a time ahead of now is not
    // believed.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDateTime written = QFileInfo(file_).lastModified().toUTC();
    if (!written.isValid() || written > now)
        written = now;
    if (now.toMSecsSinceEpoch() - written.toMSecsSinceEpoch() > qint64(kMaxAgeSeconds * 1000)) {
        MicLog::write(QStringLiteral("最近紀錄：損壞的檔案已超過 24 小時，不留副本"));
        return std::nullopt;
    }
    int n = 1;
    for (;; ++n) {
        const QFileInfo taken(copyName(n));
        if (!taken.exists() && !taken.isSymLink())
            break;
    }
    const QString copy = copyName(n);
    if (const Status b = Paths::writePrivateFile(copy, bytes, disk_); !b) {
        MicLog::write(QStringLiteral("最近紀錄：損壞的檔案留不下副本（") + QString::number(b.error().code) +
                      QStringLiteral("），沒有覆蓋"));
        return FileProblem::fromWrite(b.error(), file_);
    }
    const qint64 ms = written.toMSecsSinceEpoch();
    Paths::setModified(copy, timespec{time_t(ms / 1000), long(ms % 1000) * 1000000L});
    MicLog::write(QStringLiteral("最近紀錄：損壞的檔案留了一份（") + QFileInfo(copy).fileName() + QStringLiteral("）"));
    return std::nullopt;
}

std::optional<FileProblem> DictHistory::saveProblem(const QByteArray& data) const {
    const QString folder = QFileInfo(file_).absolutePath();
    if (const Status made = Paths::ensurePrivateDir(folder); !made)
        return FileProblem::fromWrite(made.error(), file_);
    // A history that is there but cannot be read loaded as empty: saving would replace it.
    if (std::optional<Error> e = Paths::unreadable(file_))
        return FileProblem::unreadableFile(*e, file_);
    dropExpired(QDateTime::currentDateTimeUtc());
    // A damaged file is kept as it was before this save replaces it; without that copy it stays.
    if (std::optional<QByteArray> damaged = unkeptDamage())
        if (std::optional<FileProblem> p = keepDamage(*damaged))
            return p;
    // The write is atomic and owner-only: a failure (a full disk) leaves the old list in place.
    if (const Status w = Paths::writePrivateFile(file_, data, disk_); !w)
        return FileProblem::fromWrite(w.error(), file_);
    return std::nullopt;
}

bool DictHistory::clear() const {
    std::lock_guard<std::mutex> guard(lock());
    std::optional<FileProblem> p;
    bool emptied = false;
    const QString folder = QFileInfo(file_).absolutePath();
    const auto gone = [this] { return !QFileInfo::exists(file_) && !QFileInfo(file_).isSymLink(); };
    if (std::optional<Error> e = Paths::unreadable(file_)) {
        // Left as a save leaves it: what it holds is not known.
        p = FileProblem::unreadableFile(*e, file_);
    } else if (const Status made = Paths::ensurePrivateDir(folder); !made) {
        p = FileProblem::fromWrite(made.error(), file_);
        emptied = gone();
    } else if (const Status w = Paths::writePrivateFile(file_, encode({}), disk_); !w) {
        p = FileProblem::fromWrite(w.error(), file_);
        // A removal needs no room: a full disk keeps none of what was cleared.
        emptied = QFile::remove(file_) || gone();
    } else {
        emptied = true;
    }
    bool copiesGone = true;
    for (const QString& c : keptCopies())
        copiesGone = QFile::remove(c) && copiesGone;
    note(std::move(p));
    return emptied && copiesGone;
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
        const qint64 size = std::max<qint64>(0, QFileInfo(file_).size()) + kEntryRoom +
                            (unkeptDamage() ? std::max<qint64>(0, QFileInfo(file_).size()) : 0);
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
