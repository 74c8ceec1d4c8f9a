#pragma once
// The recent-dictation history: the texts of the last 24 hours, at most 20, newest first, in one
// small JSON file (an array of {"t", "n", "text"} objects). A plain value over the file: every
// writer loads, changes and saves the whole list while holding the one process-wide lock; readers
// need no lock because every save replaces the file atomically. A file with damaged entries is read
// without them (said once in mic.log), and the first save over it keeps it as it was beside it, as
// "<file>.bak".
#include "logic/DictHistoryEntry.h"
#include "platform/foundation/FileProblem.h"
#include "platform/foundation/Paths.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DictHistory {
public:
    using Entry = DictHistoryEntry;

    static constexpr double kMaxAgeSeconds = 86400.0;
    static constexpr int kMaxEntries = 20;
    // Room a save needs beyond the file as it is: the entry of a long dictation.
    static constexpr qsizetype kEntryRoom = 4096;

    // The standard file: Paths::appFolder() + "/history/history.json". Creates nothing on disk.
    DictHistory();
    // `disk` is what the file is written through (tests play a full disk with it).
    explicit DictHistory(QString file, Paths::DiskCalls disk = {});

    const QString& file() const { return file_; }
    // Serialises every writer of the history in the process.
    static std::mutex& lock();

    // The stored entries pruned at `now`; empty when the file is missing, unreadable or no JSON
    // array. Damaged elements are left out and the good ones kept.
    std::vector<Entry> load(const QDateTime& now) const;
    // Where the file is kept as it was before a save replaced it damaged: file() + ".bak".
    QString backupFile() const { return file_ + QStringLiteral(".bak"); }
    // Entries of the last 86400 s (future ones too) with a text, newest first, at most 20.
    static std::vector<Entry> prune(std::vector<Entry> entries, const QDateTime& now);
    // Writes the list (folder 0700, file 0600, atomic replace). True only when all succeeded; a
    // file that is there but cannot be read is left as it is (false).
    bool save(const std::vector<Entry>& entries) const;
    // Load, insert the text at the front, prune and save, all at one `now` and under the lock.
    bool add(const QString& text) const;
    bool add(const QString& text, const QDateTime& now) const;

    // Whether a save of one more text could succeed now: the folder, a file that can be read, and
    // room on the disk for the file with a long entry more (tried with a file of that size beside
    // it, through the same disk calls). What it lacks, or none. Senders ask before they send a
    // recording whose text would have nowhere to go.
    std::optional<FileProblem> checkWritable() const;
    // What kept the latest save (or check) of this file from succeeding; none once one succeeded.
    // Shared by the copies of this value.
    std::optional<FileProblem> problem() const;

    // The JSON form and its strict reading (nullopt for anything but an array of valid entries).
    static QByteArray encode(const std::vector<Entry>& entries);
    static std::optional<std::vector<Entry>> decode(const QByteArray& json);
    // The lenient reading: the valid entries, and how many elements were damaged (-1: the whole
    // file is no JSON array).
    struct Decoded {
        std::vector<Entry> entries;
        int damaged = 0;
    };
    static Decoded decodeValid(const QByteArray& json);
    // User-perceived characters (grapheme clusters) of a text.
    static qint64 characterCount(const QString& text);

private:
    // The outcome of a save or check, remembered for problem().
    void note(std::optional<FileProblem> p) const;
    std::optional<FileProblem> saveProblem(const QByteArray& data) const;
    // The file's bytes when it is damaged and no backup of it was kept yet (what the next save
    // must keep first); none otherwise.
    std::optional<QByteArray> unkeptDamage() const;

    struct State {
        std::mutex lock;
        std::optional<FileProblem> problem;
    };

    QString file_;
    Paths::DiskCalls disk_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
