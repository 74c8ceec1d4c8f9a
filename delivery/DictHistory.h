#pragma once
// The recent-dictation history: the texts of the last 24 hours, at most 20, newest first, in one
// small JSON file (an array of {"t", "n", "text"} objects). A plain value over the file: every
// writer loads, changes and saves the whole list while holding the one process-wide lock; readers
// need no lock because every save replaces the file atomically.
#include "logic/DictHistoryEntry.h"
#include "platform/foundation/Paths.h"

#include <QDateTime>
#include <QString>

#include <mutex>
#include <vector>

class DictHistory {
public:
    using Entry = DictHistoryEntry;

    static constexpr double kMaxAgeSeconds = 86400.0;
    static constexpr int kMaxEntries = 20;

    // The standard file: Paths::appFolder() + "/history/history.json". Creates nothing on disk.
    DictHistory();
    // `disk` is what the file is written through (tests play a full disk with it).
    explicit DictHistory(QString file, Paths::DiskCalls disk = {});

    const QString& file() const { return file_; }
    // Serialises every writer of the history in the process.
    static std::mutex& lock();

    // The stored entries pruned at `now`; empty when the file is missing, unreadable or invalid
    // (one bad element makes the whole file invalid).
    std::vector<Entry> load(const QDateTime& now) const;
    // Entries of the last 86400 s (future ones too) with a text, newest first, at most 20.
    static std::vector<Entry> prune(std::vector<Entry> entries, const QDateTime& now);
    // Writes the list (folder 0700, file 0600, atomic replace). True only when all succeeded; a
    // file that is there but cannot be read is left as it is (false).
    bool save(const std::vector<Entry>& entries) const;
    // Load, insert the text at the front, prune and save, all at one `now` and under the lock.
    bool add(const QString& text) const;
    bool add(const QString& text, const QDateTime& now) const;

    // The JSON form and its strict reading (nullopt for anything but an array of valid entries).
    static QByteArray encode(const std::vector<Entry>& entries);
    static std::optional<std::vector<Entry>> decode(const QByteArray& json);
    // User-perceived characters (grapheme clusters) of a text.
    static qint64 characterCount(const QString& text);

private:
    QString file_;
    Paths::DiskCalls disk_;
};
