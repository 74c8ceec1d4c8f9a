#pragma once
// The recent-dictation history: the texts of the last 24 hours, at most 20, newest first, in one
// small JSON file (an array of {"t", "n", "text"} objects). A plain value over the file: every
// writer loads, changes and saves the whole list while holding the one process-wide lock; readers
// need no lock because every save replaces the file atomically. A file with damaged entries is read
// without them (said once in mic.log), and the save over it first keeps it as it was beside it, as
// "<file>.bak" (then "<file>.2.bak", "<file>.3.bak", ... for later damage). A kept copy goes as the
// texts it may hold would: 24 hours after the damaged file was last written. Clearing removes the
// history and every copy.
#include "logic/DictHistoryEntry.h"
#include "platform/foundation/FileProblem.h"
#include "platform/foundation/Paths.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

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
    // Where the first damaged file is kept as it was before a save replaced it: file() + ".bak";
    // later ones take the next free "<file>.<n>.bak" (n from 2). A copy's modification time is that
    // of the damaged file (never later than when it was kept).
    QString backupFile() const { return file_ + QStringLiteral(".bak"); }
    // The kept copies there are now: regular files of those names (a folder or a link there is
    // not ours and is left alone).
    QStringList keptCopies() const;
    // Deletes the kept copies whose damaged file was written more than 86400 s before `now`: every
    // text in one is older than that, so the history would have pruned it. Takes the lock.
    void dropExpiredCopies(const QDateTime& now) const;
    // Entries of the last 86400 s (future ones too) with a text, newest first, at most 20.
    static std::vector<Entry> prune(std::vector<Entry> entries, const QDateTime& now);
    // Writes the list (folder 0700, file 0600, atomic replace). True only when all succeeded; a
    // file that is there but cannot be read is left as it is (false).
    bool save(const std::vector<Entry>& entries) const;
    // Empties the history and deletes every kept copy, under the lock. The list is replaced by an
    // empty one, or, where that cannot be written (a full disk), the file is deleted; a file that
    // is there but cannot be read is left as it is (false), its copies still go. True when nothing
    // of the history is left.
    bool clear() const;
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
    // The file's bytes when it is damaged and no kept copy holds those bytes (what the next save
    // must keep first); none otherwise.
    std::optional<QByteArray> unkeptDamage() const;
    // Keeps the damaged file's bytes in the next free copy, with the file's time, and says so in
    // mic.log; a damaged file older than the history's 24 hours needs none. The write's problem
    // when the copy could not be made (the file must then stay).
    std::optional<FileProblem> keepDamage(const QByteArray& bytes) const;
    // dropExpiredCopies without taking the lock.
    void dropExpired(const QDateTime& now) const;
    // The name of the n-th copy (1: backupFile()).
    QString copyName(int n) const;

    struct State {
        std::mutex lock;
        std::optional<FileProblem> problem;
    };

    QString file_;
    Paths::DiskCalls disk_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
