#pragma once
// The resend queue folder: recordings whose text has not come back yet, each `<name>.m4a` with
// optional UTF-8 sidecars `<name>.rid` (record id), `<name>.tr` (output-language code), `<name>.ml`
// and `<name>.text` (the text that came back while the history could not keep it: it is stored
// once the history can, and never sent for or handed out again). A recording is named
// "rec-<record id>.m4a", so its id survives a sidecar that could not be written; older ones are
// named after a UUID and have their id only in the sidecar. A recording whose text was handed out
// carries that in its name too, "<name>.handed.m4a" (a rename needs no free space, where a ".text"
// may not be written on a full disk); its sidecars keep the unmarked "<name>.<ext>". A recording
// whose text is safe is renamed "<name>.retired" for as long as its removal takes (see retire()).
// The store keeps no state; every call reads the folder afresh, so it may be used from
// any thread. Nothing here throws or logs: file errors turn into empty listings, the distant past,
// or a returned location that tells the caller the file did not move.
#include "platform/foundation/Paths.h"
#include "platform/foundation/Result.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QueueStore {
public:
    // Age and count limits of the queue.
    static constexpr double kMaxAgeSeconds = 604800.0;  // 7 days
    static constexpr int kMaxItems = 20;

    struct PruneCounts {
        int expired = 0;
        int overflow = 0;
        bool operator==(const PruneCounts&) const = default;
    };

    // The store over `dir`. The folder (and its parents) is created owner-only; a failure is
    // ignored and later listings then find nothing.
    explicit QueueStore(QString dir);

    // The program's store, made over defaultFolder() and registered by the composition root.
    // Asking before one is registered is a programming error and stops the program.
    static QueueStore& shared();
    static void setShared(QueueStore* store);
    // Paths::appFolder() + "/queue".
    static QString defaultFolder();

    const QString& dir() const { return dir_; }

    // The recordings (absolute paths of files, or dangling links, whose extension is exactly
    // "m4a"), oldest first by modification date; equal dates keep name order; unreadable dates
    // sort first.
    QStringList files() const;

    // Content modification date of a file, or distantPast() when it cannot be read.
    static QDateTime modDate(const QString& path);
    static QDateTime distantPast();

    // The valid record id of a recording from its ".rid" sidecar: trimmed, 8 to 64 ASCII letters
    // or digits. When the sidecar gives none (missing, unreadable, invalid), the id its name
    // "rec-<id>.m4a" carries; none when that is no valid id either (a UUID name).
    static std::optional<QString> recordId(const QString& recording);
    // The name of the recording with that record id: "rec-<id>.m4a".
    static QString recordingName(const QString& recordId);
    // The rule alone, on the sidecar's text.
    static std::optional<QString> validRecordId(const QString& sidecarText);

    // Moves `path` into the folder under its own name and returns where the file now is: the
    // target on success, `path` unchanged when the file already lies in the folder or could not be
    // moved. A queued file of the same name is replaced only once the new one is complete. The
    // adopted recording is owner-only.
    QString adopt(const QString& path) const;
    // The same under the name `name` (a plain file name) instead of its own.
    QString adopt(const QString& path, const QString& name) const;

    // Deletes a recording (the path given) and its sidecars (tr, rid, ml, text); missing files are
    // no failure.
    static void remove(const QString& recording);
    // Deletes the crash backup of a recording's take (its record id + ".caf" in `backupFolder`;
    // nothing for an empty folder or a take without a readable id). A take that leaves the queue
    // unsent loses its backup first, so no later recovery queues it again.
    static void removeBackup(const QString& recording, const QString& backupFolder);

    // The text of a queued recording is safe (in the history, or blank): the recording leaves the
    // queue with its sidecars and the crash backup of its record id (id + ".caf" in
    // `backupFolder`; none for an empty folder). The order lets a stop after any step leave the
    // take either whole in the queue or with nothing to send or recover: first the recording is
    // renamed to its marker "<name>.retired" (no sender lists it, and a relaunch knows the take is
    // over), then the backup goes, then the sidecars, then the marker. A recording that cannot be
    // renamed stays queued as it was. `afterStep` runs after each step (tests stop there).
    static void retire(const QString& recording, const QString& backupFolder,
                       const std::function<void()>& afterStep = {});
    // The markers of retirements that a stop cut short; retire() on one finishes it.
    QStringList retiring() const;

    // The sidecar ".text" of a recording: whether there is one (even one that cannot be read),
    // and its text when it can be trusted (see trustedKeptText).
    static bool hasKeptText(const QString& recording);
    static std::optional<QString> keptText(const QString& recording);
    // The longest text a dictation can give back: the longest audio a take can hold (a crash
    // backup's 600 s) at 50 characters a second, well beyond any speech. In code points.
    static constexpr qsizetype kMaxTextCharacters = 600 * 50;
    // The bytes of a ".text" as a kept text: none when empty, blank, not UTF-8, longer than
    // kMaxTextCharacters or holding a control character other than tab, line feed and carriage
    // return (C0, DEL or C1: such a file is damaged, not a dictation).
    static std::optional<QString> trustedKeptText(const QByteArray& bytes);

    // Whether the recording's name carries the mark of a text handed out.
    static bool handedOut(const QString& recording);
    // Marks the recording as handed out by renaming it to "<name>.handed.m4a" (never over another
    // file); where it is now: the marked path, or `recording` when it was marked already or the
    // rename failed.
    static QString markHandedOut(const QString& recording);
    // Where a sidecar of the recording lies: its name without the mark, with the extension `ext`.
    static QString sidecar(const QString& recording, const QString& ext);
    // Whether a sidecar (any name with an extension) still has its recording, marked or not, or the
    // marker of its retirement (which still needs the record id its ".rid" holds).
    static bool hasRecording(const QString& sidecarPath);

    // Deletes recordings older than 7 days, then the oldest beyond 20, sparing every name in
    // `protect`. A recording goes after the crash backup of its take in `backupFolder` (see
    // removeBackup); its sidecars stay for the orphan sweep. The counts hold the deletions that
    // actually happened.
    PruneCounts prune(const QDateTime& now, const QSet<QString>& protect, const QString& backupFolder = {}) const;

    // Writes a UTF-8 sidecar next to a recording (at sidecar(recording, ext)), atomically and
    // owner-only, through `disk`. A failure leaves any earlier sidecar as it was; so does one that
    // is there but cannot be read (its error comes back).
    static Status writeSidecar(const QString& recording, const QString& ext, const QString& text,
                               const Paths::DiskCalls& disk = {});

    // `path` with its extension replaced by `ext` (the extension is what follows the last dot of
    // the file name).
    static QString withExtension(const QString& path, const QString& ext);

    // Whether `path` lies directly in this store's folder.
    bool holds(const QString& path) const;

private:
    QString dir_;
};
