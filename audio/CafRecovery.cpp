#include "audio/CafRecovery.h"
#include "platform/foundation/Text.h"

#include "common/MicLog.h"
#include "audio/ActiveTakes.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Paths.h"
#include "platform/media/AacWriter.h"
#include "platform/media/Caf.h"
#include "platform/media/Decode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <cmath>
#include <sys/stat.h>

// ---- failure counts in the settings store ---------------------------------------------------

DefaultsCafFailStore::DefaultsCafFailStore(Defaults& defaults) : defaults_(defaults) {}

QMap<QString, qint64> DefaultsCafFailStore::counts() const {
    const std::optional<QVariantMap> dict = defaults_.getDict(kKey);
    if (!dict)
        return {};
    QMap<QString, qint64> out;
    for (auto it = dict->cbegin(); it != dict->cend(); ++it) {
        switch (it.value().metaType().id()) {
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
            out.insert(it.key(), it.value().toLongLong());
            break;
        default:
            return {};  // one value of another type spoils the entry
        }
    }
    return out;
}

void DefaultsCafFailStore::setCount(const QString& id, qint64 count) {
    QMap<QString, qint64> c = counts();
    c.insert(id, count);
    QVariantMap dict;
    for (auto it = c.cbegin(); it != c.cend(); ++it)
        dict.insert(it.key(), it.value());
    defaults_.set(kKey, dict);
}

void DefaultsCafFailStore::remove(const QString& id) {
    QMap<QString, qint64> c = counts();
    c.remove(id);
    if (c.isEmpty()) {
        defaults_.remove(kKey);
        return;
    }
    QVariantMap dict;
    for (auto it = c.cbegin(); it != c.cend(); ++it)
        dict.insert(it.key(), it.value());
    defaults_.set(kKey, dict);
}

namespace CafRecovery {

namespace {

// A conversion failure, and whether it lies with the backup itself or with the place the
// converted file goes (temporary or queue folder).
struct Conversion {
    Result<double> result;
    bool destinationFault = false;
};

Conversion convertBackup(const QString& backup, const QString& target) {
    QFile::remove(target);
    Result<std::unique_ptr<CafReader>> reader = CafReader::open(backup);
    if (!reader)
        return {reader.error(), false};
    const CafInfo info = reader.value()->info();
    if (info.frames < 1)
        return {Error(kConvertErrorDomain, 0, QStringLiteral("no frames")), false};
    // The recording file takes 16 kHz mono; a backup in any other layout is not ours to guess at.
    if (info.sampleRate != 16000.0 || info.channels != 1)
        return {Error(kConvertErrorDomain, 0, QStringLiteral("not 16 kHz mono")), false};
    Result<std::unique_ptr<AacWriter>> writer = AacWriter::create(target, 16000, AacWriter::kDefaultBitRate);
    if (!writer)
        return {writer.error(), true};
    for (;;) {
        Result<std::vector<float>> chunk = reader.value()->read(kChunkFrames);
        if (!chunk) {
            writer.value().reset();
            QFile::remove(target);
            return {chunk.error(), false};
        }
        if (chunk.value().empty())
            break;
        const Status w = writer.value()->write(chunk.value().data(), qint64(chunk.value().size()));
        if (!w) {
            writer.value().reset();
            QFile::remove(target);
            return {w.error(), true};
        }
    }
    const Status done = writer.value()->finish();
    if (!done) {
        QFile::remove(target);
        return {done.error(), true};
    }
    return {double(info.frames) / info.sampleRate, false};
}

// The first six characters of an id for the log, with control characters replaced so a file name
// cannot forge a line.
QString logPrefix(const QString& id) {
    return QStringLiteral("旁寫備份：") + Text::replaceControlCharacters(Text::leftCharacters(id, 6));
}

QString seconds1(double s) { return QString::asprintf("%.1f", s); }

std::optional<timespec> mtimeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st.st_mtim;
}

}  // namespace

Result<double> convert(const QString& backup, const QString& target) { return convertBackup(backup, target).result; }

namespace {

// A queued file that can be the take: a regular file that plays (it opens and its first packets
// decode). An empty or unreadable one, or one cut before its index (a finish that failed on a full
// disk), holds no audio that a resend could send.
bool holdsAudio(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0)
        return false;
    return checkPlayable(path).ok();
}

struct Queued {
    bool take = false;  // a recording of the take holds its audio
    QString stand;      // else the name of a queued file of the take without its audio, if any
};

Queued findQueued(const QString& id, const QueueStore& queue) {
    Queued q;
    const auto see = [&](const QString& recording) {
        if (holdsAudio(recording))
            q.take = true;
        else if (q.stand.isEmpty())
            q.stand = QFileInfo(recording).fileName();
    };
    const QFileInfoList entries =
        QDir(queue.dir()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        const QString ext = e.suffix();
        if (ext == QLatin1String("rid")) {
            // A ".rid" names the take only through a recording beside it.
            const Result<QByteArray> bytes = Paths::readFile(e.absoluteFilePath());
            if (!bytes || QString::fromUtf8(bytes.value()).trimmed() != id)
                continue;
            const QString plain = QueueStore::withExtension(e.absoluteFilePath(), QStringLiteral("m4a"));
            bool any = false;
            for (const QFileInfo& r : entries)
                if (r.suffix() == QLatin1String("m4a") &&
                    QueueStore::sidecar(r.absoluteFilePath(), QStringLiteral("m4a")) == plain) {
                    any = true;
                    see(r.absoluteFilePath());
                }
            // Its recording is gone: the backup takes that name, beside the sidecars.
            if (!any && q.stand.isEmpty())
                q.stand = QFileInfo(plain).fileName();
        } else if (ext == QLatin1String("m4a") && !e.completeBaseName().isEmpty()) {
            const QString path = e.absoluteFilePath();
            const bool named = QFileInfo(QueueStore::sidecar(path, QStringLiteral("m4a"))).fileName() ==
                               QStringLiteral("rec-") + id + QStringLiteral(".m4a");
            if (named || QueueStore::recordId(path) == id)
                see(path);
        }
        if (q.take)
            break;
    }
    return q;
}

}  // namespace

bool isQueued(const QString& id, const QueueStore& queue) { return findQueued(id, queue).take; }

void run(const QString& backupFolder, const QueueStore& queue, const QSet<QString>& activeIds, const QDateTime& now,
         const std::optional<QString>& outputLanguage, CafFailStore& failStore, const QString& tempFolder,
         const Paths::DiskCalls& disk) {
    // A retirement that a stop cut short: the take's text is safe, so its backup and what is left
    // of it go, and nothing of it is queued again.
    for (const QString& marker : queue.retiring()) {
        const std::optional<QString> id = QueueStore::recordId(marker);
        if (id && QFileInfo::exists(QDir(backupFolder).filePath(*id + QStringLiteral(".caf")))) {
            failStore.remove(*id);
            MicLog::write(logPrefix(*id) + QStringLiteral(" 已送出，刪除備份"));
        }
        QueueStore::retire(marker, backupFolder);
    }
    const QDir folder(backupFolder);
    if (!folder.exists())
        return;
    // Files only: whatever else lies in the folder is not a backup and is never deleted here.
    QFileInfoList backups;
    for (const QFileInfo& e : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        if (e.suffix() == QLatin1String("caf") && !e.completeBaseName().isEmpty())  // ".caf" alone has no extension
            backups << e;
    std::stable_sort(backups.begin(), backups.end(),
                     [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });

    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (const QFileInfo& entry : backups) {
        const QString backup = entry.absoluteFilePath();
        const QString id = entry.completeBaseName();
        const QString prefix = logPrefix(id);

        auto dropBackup = [&](const QString& why) {
            QFile::remove(backup);
            failStore.remove(id);
            MicLog::write(prefix + why);
        };

        if (activeIds.contains(id))
            continue;
        // A queued file of the take that holds no audio is not the take: the backup takes its place
        // (and its name, so a handed-out mark stays with it).
        const Queued queued = findQueued(id, queue);
        if (queued.take) {
            dropBackup(QStringLiteral(" 已在佇列，刪除備份"));
            continue;
        }
        const std::optional<timespec> mtime = mtimeOf(backup);
        const double ageS = mtime ? double(nowMs) / 1000.0 - (double(mtime->tv_sec) + double(mtime->tv_nsec) / 1e9) : 0.0;
        if (ageS <= kRecentSeconds)
            continue;

        const QString target = QDir::cleanPath(tempFolder) + QStringLiteral("/rec-") + id + QStringLiteral(".m4a");
        auto tooShort = [&](double duration) {
            dropBackup(QStringLiteral(" 太短（") + seconds1(duration) + QStringLiteral(" 秒），丟棄"));
        };
        // `counts` is false when the fault lies with the temporary or queue folder rather than the
        // backup: the backup is then kept without counting, so a folder that cannot be written
        // never costs a recording.
        auto conversionFailed = [&](bool counts) {
            QFile::remove(target);
            if (!counts) {
                MicLog::write(prefix + QStringLiteral(" 轉檔失敗，保留一次"));
                return;
            }
            const qint64 n = failStore.counts().value(id, 0) + 1;
            if (n < 2) {
                failStore.setCount(id, n);
                MicLog::write(prefix + QStringLiteral(" 轉檔失敗，保留一次"));
            } else {
                dropBackup(QStringLiteral(" 轉檔第 ") + QString::number(n) + QStringLiteral(" 次失敗，刪除"));
            }
        };

        const QFileInfo attrs(backup);
        if (!attrs.exists() || attrs.size() <= 0) {
            tooShort(0.0);
            continue;
        }
        Result<std::unique_ptr<CafReader>> reader = CafReader::open(backup);
        if (!reader || !(reader.value()->info().sampleRate > 0) || !std::isfinite(reader.value()->info().sampleRate)) {
            conversionFailed(true);
            continue;
        }
        const double duration = double(reader.value()->info().frames) / reader.value()->info().sampleRate;
        reader.value().reset();
        if (duration <= kMinSeconds) {
            tooShort(duration);
            continue;
        }

        (void)Paths::ensurePrivateDir(tempFolder);
        const Conversion conv = convertBackup(backup, target);
        if (!conv.result) {
            conversionFailed(!conv.destinationFault);
            continue;
        }
        // Without its ".tr" the queued recording would lose its output language (and without
        // ".rid" its id, unless its name carries it). The sidecars lie beside the recording's
        // name; `at` is where the recording will be.
        const auto writeSidecars = [&](const QString& at) {
            Status sidecar = QueueStore::writeSidecar(at, QStringLiteral("rid"), id, disk);
            if (!sidecar && QueueStore::recordId(at) == id)
                sidecar = Status();
            // The output language a queued file of the take names already is the take's own.
            const bool ownTr = !queued.stand.isEmpty() && QFileInfo::exists(QueueStore::sidecar(at, QStringLiteral("tr")));
            if (sidecar && outputLanguage && !ownTr)
                sidecar = QueueStore::writeSidecar(at, QStringLiteral("tr"), *outputLanguage, disk);
            if (!sidecar)
                MicLog::write(prefix + QStringLiteral(" 附檔寫入失敗（") + QString::number(sidecar.error().code) +
                              QStringLiteral("），保留備份"));
            return bool(sidecar);
        };
        QString adopted;
        if (queued.stand.isEmpty()) {
            adopted = queue.adopt(target);
            if (!queue.holds(adopted)) {
                conversionFailed(false);
                continue;
            }
            // Sidecars that cannot be written: the recording leaves the queue again and the backup
            // stays for the next launch, uncounted.
            if (!writeSidecars(adopted)) {
                QueueStore::remove(adopted);
                continue;
            }
        } else {
            // In place of the file without audio, whose sidecars (a kept text among them) and
            // name stay: they are written first, so a failure leaves that file as it was.
            const QString at = queue.dir() + QLatin1Char('/') + queued.stand;
            if (!writeSidecars(at)) {
                QFile::remove(target);
                continue;
            }
            adopted = queue.adopt(target, queued.stand);
            if (!queue.holds(adopted)) {
                conversionFailed(false);
                continue;
            }
        }
        Paths::setModified(adopted, *mtime);  // known: a backup without a readable date is never this old
        dropBackup(QStringLiteral(" 已補進佇列（") + seconds1(conv.result.value()) + QStringLiteral(" 秒）"));
    }
}

void discard(const std::optional<QString>& id, const QString& folder) {
    if (!id)
        return;
    ActiveTakes::remove(*id);
    QFile::remove(QDir::cleanPath(folder) + QLatin1Char('/') + *id + QStringLiteral(".caf"));
}

}  // namespace CafRecovery
