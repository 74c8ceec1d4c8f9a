#pragma once
// The shared key-value store as files in a folder that the user's own sync tool (or a network
// share) keeps in step between computers: the entry of a key is the file "shuojian.<key>.json",
// replaced atomically on every write. No folder set means "not signed in".
//
// Another writer is noticed two ways: a watch on the folder (a watch on the file would end with
// the first atomic replace) and a look every few seconds, because network and FUSE mounts raise no
// events. Either compares the file's identity (inode, size, times) with the last one this store
// read or wrote, so its own writes and unrelated files in the folder notify nobody.
#include "platform/cloudkv/CloudKeyValueStore.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <mutex>

class SerialQueue;

class FolderKeyValueStore : public QObject, public CloudKeyValueStore {
    Q_OBJECT
public:
    static constexpr qint64 kMaxEntryBytes = 4 * 1024 * 1024;  // a full vocabulary is far smaller
    static constexpr double kLookInterval = 30.0;

    // Main thread. lookInterval: seconds between looks (tests use less).
    explicit FolderKeyValueStore(double lookInterval = kLookInterval, QObject* parent = nullptr);
    ~FolderKeyValueStore() override;

    // Main thread: the folder to use; empty for none.
    void setFolder(const QString& folder);
    QString folder() const;
    // The file that holds key's entry inside the folder; empty for a key that is not a plain name.
    static QString fileName(const QString& key);

    bool available() override;
    Result<std::optional<QString>> read(const QString& key) override;
    Status write(const QString& key, const QString& text) override;
    void setChangeHandler(std::function<void()> handler) override;

    // Runs one look now and waits for it (tests).
    void lookNow();

    struct Identity {
        bool folder = false;  // the folder is there
        bool exists = false;  // the file is there
        quint64 dev = 0, ino = 0;
        qint64 size = 0, mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Identity&) const = default;
    };

private:
    void look();
    void scheduleLook();
    void remember(const QString& key, const Identity& id);

    double lookInterval_;
    QFileSystemWatcher watcher_;
    mutable std::mutex m_;
    QString folder_;
    std::map<QString, std::optional<Identity>> seen_;  // per key read or written; none: not yet known
    std::optional<bool> folderSeen_;                    // the folder was there at the last look
    std::function<void()> handler_;
    std::unique_ptr<SerialQueue> q_;  // last: joined before the rest goes
};
