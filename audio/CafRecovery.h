#pragma once
// Recovery of crash backups at launch. A backup (take id + ".caf" in the backup folder) still on
// disk at launch belongs to a recording whose dictation never ended; it is converted to an AAC
// recording "rec-<id>.m4a", moved into the resend queue with its sidecars and the backup's date,
// so the normal resend still brings its text. Backups that are too short or already queued are
// deleted; one whose content cannot be converted is kept once and deleted at its second failure.
// A retirement of a sent recording that a stop cut short is finished first, its backup with it.
#include "delivery/QueueStore.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Result.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

class Defaults;

// Per-backup failure counts, kept across launches.
class CafFailStore {
public:
    virtual ~CafFailStore() = default;
    virtual QMap<QString, qint64> counts() const = 0;
    virtual void setCount(const QString& id, qint64 count) = 0;
    virtual void remove(const QString& id) = 0;
};

// The counts in the settings store under "cafRecoverFail": a dictionary from take id to integer.
// A dictionary holding anything but integers reads as empty.
class DefaultsCafFailStore : public CafFailStore {
public:
    static inline const QString kKey = QStringLiteral("cafRecoverFail");
    explicit DefaultsCafFailStore(Defaults& defaults);

    QMap<QString, qint64> counts() const override;
    void setCount(const QString& id, qint64 count) override;
    void remove(const QString& id) override;

private:
    Defaults& defaults_;
};

namespace CafRecovery {

// Backups of at most this length are dropped rather than queued.
inline constexpr double kMinSeconds = 1.2;
// Backups modified this recently may still be written by a recording that started meanwhile.
inline constexpr double kRecentSeconds = 10.0;
// Frames per read while converting, so long backups need bounded memory.
inline constexpr qint64 kChunkFrames = 16384;

// The error of a backup that holds no frames (or a format the recording file cannot take).
inline const QString kConvertErrorDomain = QStringLiteral("CafRecovery.ConvertError");

// Once per launch on the main thread, before the queue is pruned and drained. `activeIds` is a
// snapshot of the takes still recording; `outputLanguage` the output-language code in force (none
// for no translation); `tempFolder` where conversions are made before they move into the queue;
// `disk` what the sidecars are written through (tests play a full disk with it). A recording whose
// sidecars cannot be written leaves the queue again and its backup stays for the next launch; a
// ".rid" alone is not needed, the recording's name "rec-<id>.m4a" carrying the id.
void run(const QString& backupFolder, const QueueStore& queue, const QSet<QString>& activeIds, const QDateTime& now,
         const std::optional<QString>& outputLanguage, CafFailStore& failStore, const QString& tempFolder,
         const Paths::DiskCalls& disk = {});

// Whether the take `id` already waits in the queue: a recording with its audio (a file that plays:
// it opens and its first packets decode) whose record id is the id, by its name "rec-<id>.m4a"
// (the name both the recovery and a dictation's finish give it, marked handed out or not) or by its
// ".rid". A queued file of the take without its audio (empty, unreadable, cut before its index,
// gone beside its ".rid") is not the take: the recovery queues the backup in its place, under its
// name and beside its sidecars.
bool isQueued(const QString& id, const QueueStore& queue);

// Converts a backup to the recording format (AAC, 16 kHz mono) at `target`; gives the backup's
// length in seconds. A failure leaves no target behind.
Result<double> convert(const QString& backup, const QString& target);

// The take `id` is over: it leaves the active takes and its backup (id + ".caf" in `folder`) is
// deleted. Nothing for no id; a missing file is no error. Any thread.
void discard(const std::optional<QString>& id, const QString& folder);

}  // namespace CafRecovery
