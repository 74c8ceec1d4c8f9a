#include "audio/CafRecovery.h"
#include "platform/foundation/Text.h"

#include "common/MicLog.h"
#include "audio/ActiveTakes.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Paths.h"
#include "platform/media/AacWriter.h"
#include "platform/media/Caf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <cmath>
#include <fcntl.h>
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

void setMTime(const QString& path, const timespec& when) {
    const timespec times[2] = {when, when};
    (void)::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

}  // namespace

Result<double> convert(const QString& backup, const QString& target) { return convertBackup(backup, target).result; }

bool isQueued(const QString& id, const QueueStore& queue) {
    if (QFileInfo(queue.dir() + QStringLiteral("/rec-") + id + QStringLiteral(".m4a")).isFile())
        return true;
    const QFileInfoList entries =
        QDir(queue.dir()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        const QString ext = e.suffix();
        if (ext == QLatin1String("rid")) {
            const Result<QByteArray> bytes = Paths::readFile(e.absoluteFilePath());
            if (bytes && QString::fromUtf8(bytes.value()).trimmed() == id)
                return true;
        } else if (ext == QLatin1String("m4a")) {
            if (QueueStore::recordId(e.absoluteFilePath()) == id)
                return true;
        }
    }
    return false;
}

void run(const QString& backupFolder, const QueueStore& queue, const QSet<QString>& activeIds, const QDateTime& now,
         const std::optional<QString>& outputLanguage, CafFailStore& failStore, const QString& tempFolder,
         const Paths::DiskCalls& disk) {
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
        if (isQueued(id, queue)) {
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
        const QString adopted = queue.adopt(target);
        if (!queue.holds(adopted)) {
            conversionFailed(false);
            continue;
        }
        // Without its ".tr" the queued recording would lose its output language (and without
        // ".rid" its id, unless its name carries it): take it back out and keep the backup for the
        // next launch, uncounted.
        Status sidecar = QueueStore::writeSidecar(adopted, QStringLiteral("rid"), id, disk);
        if (!sidecar && QueueStore::recordId(adopted) == id)
            sidecar = Status();
        if (sidecar && outputLanguage)
            sidecar = QueueStore::writeSidecar(adopted, QStringLiteral("tr"), *outputLanguage, disk);
        if (!sidecar) {
            QueueStore::remove(adopted);
            MicLog::write(prefix + QStringLiteral(" 附檔寫入失敗（") + QString::number(sidecar.error().code) +
                          QStringLiteral("），保留備份"));
            continue;
        }
        setMTime(adopted, *mtime);  // known: a backup without a readable date is never this old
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
