#pragma once
// Keeps the personal vocabulary in step across the user's computers through the shared key-value
// store: one entry, "words.v1", holding the snapshot text. A synchronisation reads the entry, merges
// it with the local store and writes back whichever side changed; a burst of requests gives one run.
//
// The store is a folder the user chose (a setting); without one the vocabulary stays on this
// computer and `available` is false. Reads and writes of the store run on the queue "words.sync"
// (a mount may be slow); availability is published and the merge with the local store runs on the
// main thread without a pause, so a term added meanwhile is either in this merge or in the next.
#include "platform/cloudkv/CloudKeyValueStore.h"
#include "vocabulary/MyTerms.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class FolderKeyValueStore;
class SerialQueue;

class ICloudWords : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(int localRev READ localRev NOTIFY localRevChanged)
    // The sync folder as chosen (empty: none), for the vocabulary card's folder row.
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)

public:
    static inline const QString kEntryKey = QStringLiteral("words.v1");
    static inline const QString kFolderKey = QStringLiteral("words.syncFolder");
    static constexpr double kLaunchDelay = 0.5;
    static constexpr double kEditDelay = 3.0;

    // What the store needs told when the folder setting changes (the folder store's setFolder);
    // empty when the store takes no folder (tests with a fake).
    using FolderSink = std::function<void(const QString& folder)>;

    // settings: where the folder setting and the vocabulary (MyTerms) live.
    // nowMs: milliseconds since 1970 (default: the system clock).
    ICloudWords(Defaults& settings, CloudKeyValueStore& store, FolderSink folderSink = {},
                std::function<qint64()> nowMs = {}, QObject* parent = nullptr);
    ~ICloudWords() override;

    bool available() const { return available_; }
    int localRev() const { return localRev_; }
    QString folder() const;

    // Main thread. Once: listens for the store's changes and MyTerms' edits, then syncs in 0.5 s;
    // later calls only schedule that sync.
    void start();
    // Replaces a waiting synchronisation by one that runs after delaySeconds.
    void scheduleSync(double delaySeconds);
    // Rechecks availability (on the queue), publishing only a real change.
    void refreshAvailable();
    // One synchronisation; the store is read on the queue and the merge follows on the main thread.
    void sync();
    // Sets (or, with an empty text, clears) the sync folder; a file: URL is taken as its path.
    // Rechecks availability and syncs 0.5 s later, as after signing in or out.
    Q_INVOKABLE void setFolder(const QString& folderOrUrl);
    Q_INVOKABLE void clearFolder() { setFolder(QString()); }
    // The application became active: recheck and sync soon.
    Q_INVOKABLE void applicationBecameActive();
    // Main thread, after an edit of the vocabulary (MyTerms::add, remove): once started, syncs
    // 3 s later; a further edit within them restarts the wait.
    Q_INVOKABLE void termsEdited();

    // Tests and the benchmark: whether a synchronisation is running, and waiting for the queue.
    bool syncing() const { return running_; }
    void waitForQueue();

    // The main-thread part of one synchronisation, given what was read from the store: updates the
    // local store and gives the text to write, or none when the store is to be left alone.
    struct Merged {
        std::optional<QString> write;
        bool localChanged = false;
    };
    static std::optional<Merged> mergeWithLocal(Defaults& settings, const std::optional<QString>& remote, qint64 nowMs);

signals:
    void availableChanged();
    void localRevChanged();
    void folderChanged();
    // After each synchronisation, whatever its outcome (tests).
    void synced();

private:
    void setAvailable(bool on);
    void merge(bool available, const Result<std::optional<QString>>& remote);
    void finish();

    Defaults& settings_;
    CloudKeyValueStore& store_;
    FolderSink folderSink_;
    std::function<qint64()> nowMs_;
    bool available_ = false;
    int localRev_ = 0;
    QTimer pending_;
    bool started_ = false;
    bool running_ = false;
    bool again_ = false;  // asked for while running
    std::unique_ptr<SerialQueue> q_;
};
