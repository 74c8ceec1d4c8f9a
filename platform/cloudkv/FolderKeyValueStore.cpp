#include "platform/cloudkv/FolderKeyValueStore.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Paths.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Identity = FolderKeyValueStore::Identity;

bool isFolder(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

Identity identify(const QString& folder, const QString& file) {
    Identity id;
    id.folder = isFolder(folder);
    struct stat st {};
    if (id.folder && ::lstat(QFile::encodeName(file).constData(), &st) == 0) {
        id.exists = true;
        id.dev = quint64(st.st_dev);
        id.ino = quint64(st.st_ino);
        id.size = qint64(st.st_size);
        id.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        id.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    return id;
}

// The folder's content comes from other computers (and, in a shared folder, other people): a
// symbolic link in place of the entry is neither followed for reading nor written through.
bool isSymLink(const QString& file) {
    struct stat st {};
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

FolderKeyValueStore::FolderKeyValueStore(double lookInterval, QObject* parent)
    : QObject(parent), lookInterval_(lookInterval), q_(std::make_unique<SerialQueue>(QStringLiteral("kv.folder"))) {
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { q_->async([this] { look(); }); });
    scheduleLook();
}

FolderKeyValueStore::~FolderKeyValueStore() {
    q_.reset();  // waits for a look or read in progress; delayed looks are dropped
}

void FolderKeyValueStore::scheduleLook() {
    q_->asyncAfter(lookInterval_, [this] {
        look();
        scheduleLook();
    });
}

QString FolderKeyValueStore::fileName(const QString& key) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$"));
    if (!plain.match(key).hasMatch())
        return {};
    return QStringLiteral("shuojian.") + key + QStringLiteral(".json");
}

void FolderKeyValueStore::setFolder(const QString& folder) {
    {
        std::lock_guard lk(m_);
        if (folder_ == folder)
            return;
        folder_ = folder;
        for (auto& [key, id] : seen_)
            id.reset();
        folderSeen_.reset();
    }
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
    if (!folder.isEmpty() && isFolder(folder))
        watcher_.addPath(folder);
}

QString FolderKeyValueStore::folder() const {
    std::lock_guard lk(m_);
    return folder_;
}

void FolderKeyValueStore::setChangeHandler(std::function<void()> handler) {
    std::lock_guard lk(m_);
    handler_ = std::move(handler);
}

bool FolderKeyValueStore::available() {
    const QString dir = folder();
    if (dir.isEmpty() || !isFolder(dir))
        return false;
    return ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}

void FolderKeyValueStore::remember(const QString& key, const Identity& id) {
    std::lock_guard lk(m_);
    seen_[key] = id;
}

Result<std::optional<QString>> FolderKeyValueStore::read(const QString& key) {
    const QString dir = folder();
    const QString name = fileName(key);
    if (name.isEmpty())
        return Error::posix(EINVAL, QStringLiteral("not a plain key: ") + key);
    if (dir.isEmpty())
        return Error::posix(ENOENT, QStringLiteral("no sync folder"));
    const QString path = dir + QLatin1Char('/') + name;
    // Taken before the read: a replace during the read then differs from it at the next look.
    // Also after a failed read: the entry is watched from now on, so a readable replacement is
    // reported.
    const Identity before = identify(dir, path);
    remember(key, before);
    if (!before.folder)
        return Error::posix(ENOENT, QStringLiteral("sync folder missing: ") + dir);
    if (isSymLink(path))
        return Error::posix(ELOOP, QStringLiteral("symbolic link in place of ") + path);
    Result<QByteArray> bytes = Paths::readFile(path, kMaxEntryBytes);
    if (!bytes) {
        // No file in a folder that is there is "no entry"; the folder gone in the meantime is not.
        if (bytes.error().is(ErrorDomain::posix, ENOENT) && isFolder(dir))
            return std::optional<QString>();
        return bytes.error();
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes.value());
    if (utf8.hasError())
        return Error::posix(EILSEQ, QStringLiteral("not UTF-8: ") + path);
    return std::optional<QString>(std::move(text));
}

Status FolderKeyValueStore::write(const QString& key, const QString& text) {
    const QString dir = folder();
    const QString name = fileName(key);
    if (name.isEmpty())
        return Error::posix(EINVAL, QStringLiteral("not a plain key: ") + key);
    if (dir.isEmpty() || !isFolder(dir))
        return Error::posix(ENOENT, QStringLiteral("sync folder missing: ") + dir);
    const QString path = dir + QLatin1Char('/') + name;
    if (isSymLink(path))
        return Error::posix(ELOOP, QStringLiteral("symbolic link in place of ") + path);
    const QByteArray bytes = text.toUtf8();
    if (Status s = Paths::writePrivateFile(path, bytes); !s)
        return s;
    // Taken as our own only while the file still holds what we wrote: another computer's replace
    // landing right after ours must not pass for ours, or no look would report it.
    const Identity written = identify(dir, path);
    const Result<QByteArray> back = Paths::readFile(path, kMaxEntryBytes);
    if (back && back.value() == bytes)
        remember(key, written);
    return {};
}

void FolderKeyValueStore::lookNow() {
    q_->sync([this] { look(); });
}

void FolderKeyValueStore::look() {
    QString dir;
    std::map<QString, std::optional<Identity>> seen;
    {
        std::lock_guard lk(m_);
        dir = folder_;
        seen = seen_;
    }
    if (dir.isEmpty())
        return;
    const bool folderThere = isFolder(dir);
    bool changed = false;
    {
        std::lock_guard lk(m_);
        if (folder_ != dir)
            return;  // the folder was changed meanwhile
        // The folder coming or going changes availability even before any entry was read.
        changed = folderSeen_.has_value() && *folderSeen_ != folderThere;
        folderSeen_ = folderThere;
    }
    for (const auto& entry : seen) {
        const QString& key = entry.first;
        const Identity now = identify(dir, dir + QLatin1Char('/') + fileName(key));
        std::lock_guard lk(m_);
        if (folder_ != dir)
            return;
        std::optional<Identity>& known = seen_[key];
        if (known != now) {
            changed = changed || known.has_value();
            known = now;
        }
    }
    // A watch ends when its folder goes (an unmount, a rename); put it back once it is there again.
    QPointer<FolderKeyValueStore> self(this);
    onMain([self, dir, folderThere] {
        if (self && folderThere && self->folder() == dir && !self->watcher_.directories().contains(dir))
            self->watcher_.addPath(dir);
    });
    if (changed) {
        std::function<void()> h;
        {
            std::lock_guard lk(m_);
            h = handler_;
        }
        if (h)
            h();
    }
}
