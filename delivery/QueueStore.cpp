#include "delivery/QueueStore.h"

#include "platform/foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool sameFolder(const QString& a, const QString& b) {
    if (cleanAbsolute(a) == cleanAbsolute(b))
        return true;
    // The same folder reached through a symbolic link (for example a linked data folder).
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

void makeOwnerOnly(const QString& path) { (void)::chmod(QFile::encodeName(path).constData(), 0600); }

// Moves `from` to `to`, replacing `to` only once the new file is complete. A rename when the
// file system allows it; otherwise a copy beside the target, a rename over it, and only then the
// removal of the source. The source is never deleted unless the target holds the whole file.
bool moveReplacing(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    const QFileInfo target(to);
    const QString partial = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".partial");
    QFile::remove(partial);
    if (!QFile::copy(from, partial)) {
        QFile::remove(partial);
        return false;
    }
    if (QFileInfo(partial).size() != QFileInfo(from).size()) {
        QFile::remove(partial);
        return false;
    }
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(to).constData()) != 0) {
        QFile::remove(partial);
        return false;
    }
    // A source that cannot be removed leaves a second copy behind, never a lost recording.
    QFile::remove(from);
    return true;
}

}  // namespace

QueueStore::QueueStore(QString dir) : dir_(QDir::cleanPath(std::move(dir))) { (void)Paths::ensurePrivateDir(dir_); }

namespace {
std::atomic<QueueStore*> sharedStore{nullptr};
}

QueueStore& QueueStore::shared() {
    QueueStore* s = sharedStore.load();
    if (!s)
        qFatal("QueueStore::shared() asked before the composition root registered the store");
    return *s;
}

void QueueStore::setShared(QueueStore* store) { sharedStore.store(store); }

QString QueueStore::defaultFolder() { return Paths::appFolder() + QStringLiteral("/queue"); }

QDateTime QueueStore::distantPast() {
    static const QDateTime past(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return past;
}

QDateTime QueueStore::modDate(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return distantPast();
    const QDateTime d = info.lastModified().toUTC();
    return d.isValid() ? d : distantPast();
}

QStringList QueueStore::files() const {
    const QDir d(dir_);
    if (!d.exists())
        return {};
    // Files and dangling links (their date cannot be read, so pruning takes them first); a folder
    // or a pipe that happens to carry the extension is no recording.
    const QFileInfoList entries =
        d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    struct Item {
        QString path;
        qint64 ms;
    };
    std::vector<Item> items;
    items.reserve(size_t(entries.size()));
    for (const QFileInfo& e : entries) {
        // ".m4a" alone is a hidden name without an extension.
        if (e.suffix() != QLatin1String("m4a") || e.completeBaseName().isEmpty())
            continue;
        if (!e.isFile() && !(e.isSymLink() && !e.exists()))
            continue;
        const QString path = e.absoluteFilePath();
        items.push_back({path, modDate(path).toMSecsSinceEpoch()});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.ms < b.ms; });
    QStringList out;
    out.reserve(qsizetype(items.size()));
    for (const Item& i : items)
        out << i.path;
    return out;
}

QString QueueStore::withExtension(const QString& path, const QString& ext) {
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    const int dot = int(path.lastIndexOf(QLatin1Char('.')));
    // A leading dot starts a hidden name, not an extension.
    const QString stem = (dot > slash + 1) ? path.left(dot) : path;
    return stem + QLatin1Char('.') + ext;
}

std::optional<QString> QueueStore::validRecordId(const QString& sidecarText) {
    const QString id = sidecarText.trimmed();
    if (id.size() < 8 || id.size() > 64)
        return std::nullopt;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        if (!ok)
            return std::nullopt;
    }
    return id;
}

namespace {
const QLatin1StringView kMark(".handed");

// The recording's path without the handed-out mark, extension included.
QString unmarked(const QString& recording) {
    const QString plain = QueueStore::withExtension(recording, QStringLiteral("m4a"));
    const QString stem = plain.chopped(4);
    const int slash = int(stem.lastIndexOf(QLatin1Char('/')));
    if (stem.endsWith(kMark) && stem.size() - kMark.size() > slash + 1)
        return stem.chopped(kMark.size()) + QStringLiteral(".m4a");
    return plain;
}

QString marked(const QString& recording) { return unmarked(recording).chopped(4) + kMark + QStringLiteral(".m4a"); }

// A rename that never replaces a file at `to`; needs no free space.
bool renameNoReplace(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a second link, then the old name goes.
    if (::link(f.constData(), t.constData()) != 0)
        return false;
    (void)::unlink(f.constData());
    return true;
}
}  // namespace

bool QueueStore::handedOut(const QString& recording) {
    return QFileInfo(unmarked(recording)).fileName() != QFileInfo(withExtension(recording, QStringLiteral("m4a"))).fileName();
}

QString QueueStore::markHandedOut(const QString& recording) {
    if (handedOut(recording))
        return recording;
    const QString to = marked(recording);
    return renameNoReplace(recording, to) ? to : recording;
}

QString QueueStore::sidecar(const QString& recording, const QString& ext) { return withExtension(unmarked(recording), ext); }

bool QueueStore::hasRecording(const QString& sidecarPath) {
    const QString plain = withExtension(sidecarPath, QStringLiteral("m4a"));
    const auto there = [](const QString& p) { return QFileInfo::exists(p) || QFileInfo(p).isSymLink(); };
    return there(plain) || there(marked(plain)) || there(withExtension(plain, QStringLiteral("retired")));
}

std::optional<QString> QueueStore::recordId(const QString& recording) {
    const Result<QByteArray> bytes = Paths::readFile(sidecar(recording, QStringLiteral("rid")));
    if (bytes)
        if (std::optional<QString> id = validRecordId(QString::fromUtf8(bytes.value())))
            return id;
    const QString base = QFileInfo(unmarked(recording)).completeBaseName();
    if (!base.startsWith(QLatin1String("rec-")))
        return std::nullopt;
    const QString fromName = base.mid(4);
    // validRecordId trims; a name with spaces around its id is not the id's name.
    if (fromName != fromName.trimmed())
        return std::nullopt;
    return validRecordId(fromName);
}

QString QueueStore::recordingName(const QString& recordId) {
    return QStringLiteral("rec-") + recordId + QStringLiteral(".m4a");
}

bool QueueStore::holds(const QString& path) const { return sameFolder(QFileInfo(path).absolutePath(), dir_); }

QString QueueStore::adopt(const QString& path) const { return adopt(path, QFileInfo(path).fileName()); }

QString QueueStore::adopt(const QString& path, const QString& name) const {
    if (holds(path) && QFileInfo(path).fileName() == name)
        return path;
    const QString target = dir_ + QLatin1Char('/') + name;
    // The folder may have been removed while the program ran; make it again before the move.
    (void)Paths::ensurePrivateDir(dir_);
    if (!moveReplacing(path, target))
        return path;
    makeOwnerOnly(target);
    return target;
}

void QueueStore::remove(const QString& recording) {
    QFile::remove(withExtension(recording, QStringLiteral("m4a")));
    for (const char* ext : {"tr", "rid", "ml", "text"})
        QFile::remove(sidecar(recording, QLatin1String(ext)));
}

void QueueStore::removeBackup(const QString& recording, const QString& backupFolder) {
    if (backupFolder.isEmpty())
        return;
    // A record id is letters and digits only, so it names a file inside the folder and no other.
    if (const std::optional<QString> id = recordId(recording))
        QFile::remove(QDir::cleanPath(backupFolder) + QLatin1Char('/') + *id + QStringLiteral(".caf"));
}

void QueueStore::retire(const QString& recording, const QString& backupFolder, const std::function<void()>& afterStep) {
    const auto step = [&afterStep] {
        if (afterStep)
            afterStep();
    };
    // Read while the ".rid" is still there.
    const std::optional<QString> id = recordId(recording);
    const QString marker = sidecar(recording, QStringLiteral("retired"));
    if (recording != marker) {
        // The step that takes the text out of every sender's and the recovery's reach; a rename
        // needs no free space. Where it fails the take stays queued whole, not half removed.
        if (std::rename(QFile::encodeName(recording).constData(), QFile::encodeName(marker).constData()) != 0 &&
            errno != ENOENT)
            return;
        step();
    }
    // A record id is letters and digits only, so it names a file inside the folder and no other.
    if (id && !backupFolder.isEmpty()) {
        QFile::remove(QDir::cleanPath(backupFolder) + QLatin1Char('/') + *id + QStringLiteral(".caf"));
        step();
    }
    for (const char* ext : {"tr", "rid", "ml", "text"}) {
        QFile::remove(sidecar(recording, QLatin1String(ext)));
        step();
    }
    QFile::remove(marker);
    step();
}

QStringList QueueStore::retiring() const {
    QStringList out;
    const QFileInfoList entries =
        QDir(dir_).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries)
        if (e.suffix() == QLatin1String("retired") && !e.completeBaseName().isEmpty() && (e.isFile() || e.isSymLink()))
            out << e.absoluteFilePath();
    return out;
}

bool QueueStore::hasKeptText(const QString& recording) {
    const QFileInfo info(sidecar(recording, QStringLiteral("text")));
    return info.exists() || info.isSymLink();
}

std::optional<QString> QueueStore::trustedKeptText(const QByteArray& bytes) {
    if (bytes.size() > kMaxTextCharacters * 4)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError() || text.trimmed().isEmpty())
        return std::nullopt;
    qsizetype points = 0;
    for (const QChar c : text) {
        // A dictation holds no control characters but tabs and line ends: NUL bytes, escapes,
        // DEL and the C1 controls are damage, not speech.
        if (c.category() == QChar::Other_Control && c != u'\t' && c != u'\n' && c != u'\r')
            return std::nullopt;
        if (!c.isLowSurrogate())
            ++points;
    }
    if (points > kMaxTextCharacters)
        return std::nullopt;
    return text;
}

std::optional<QString> QueueStore::keptText(const QString& recording) {
    // One byte past the longest a kept text can be is enough to refuse it unread.
    const Result<QByteArray> bytes =
        Paths::readFile(sidecar(recording, QStringLiteral("text")), kMaxTextCharacters * 4 + 1);
    if (!bytes)
        return std::nullopt;
    return trustedKeptText(bytes.value());
}

QueueStore::PruneCounts QueueStore::prune(const QDateTime& now, const QSet<QString>& protect,
                                          const QString& backupFolder) const {
    // The backup first: a stop in between leaves the take queued, never a backup that a relaunch
    // would queue again for another 7 days.
    const auto removeTake = [&backupFolder](const QString& f) {
        removeBackup(f, backupFolder);
        return QFile::remove(f);
    };
    PruneCounts counts;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (const QString& f : files()) {
        const double age = double(nowMs - modDate(f).toMSecsSinceEpoch()) / 1000.0;
        if (age > kMaxAgeSeconds && !protect.contains(QFileInfo(f).fileName()) && removeTake(f))
            ++counts.expired;
    }
    const QStringList left = files();
    qsizetype excess = left.size() - kMaxItems;
    for (const QString& f : left) {
        if (excess <= 0)
            break;
        if (protect.contains(QFileInfo(f).fileName()))
            continue;
        // The walk advances even when a deletion fails, so a stuck file never costs a younger
        // recording its place; only real deletions are counted.
        if (removeTake(f))
            ++counts.overflow;
        --excess;
    }
    return counts;
}

Status QueueStore::writeSidecar(const QString& recording, const QString& ext, const QString& text,
                                const Paths::DiskCalls& disk) {
    const QString path = sidecar(recording, ext);
    // One that is there but unreadable read as missing; what it holds is not ours to replace.
    if (std::optional<Error> e = Paths::unreadable(path))
        return *e;
    return Paths::writePrivateFile(path, text.toUtf8(), disk);
}
