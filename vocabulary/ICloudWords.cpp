#include "vocabulary/ICloudWords.h"

#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Text.h"

#include <QPointer>
#include <QUrl>

#include <utility>

namespace {

void logProblem(const QString& what, const Error& error) {
    SystemLog::write(QStringLiteral("words"), what + QStringLiteral(": ") + Text::replaceControlCharacters(error.describe()),
                     SystemLog::Level::Error);
}

}  // namespace

ICloudWords::ICloudWords(Defaults& settings, CloudKeyValueStore& store, FolderSink folderSink,
                         std::function<qint64()> nowMs, QObject* parent)
    : QObject(parent), settings_(settings), store_(store), folderSink_(std::move(folderSink)), nowMs_(std::move(nowMs)),
      q_(std::make_unique<SerialQueue>(QStringLiteral("words.sync"))) {
    if (!nowMs_)
        nowMs_ = &MyTerms::nowMs;
    pending_.setSingleShot(true);
    // A coarse timer may fire 5 % early: 150 ms before the 3 s pause after an edit has passed.
    pending_.setTimerType(Qt::PreciseTimer);
    connect(&pending_, &QTimer::timeout, this, &ICloudWords::sync);
    const QString dir = folder();
    if (folderSink_)
        folderSink_(dir);
    // Until the first look on the queue says otherwise: a chosen folder counts as signed in.
    available_ = !dir.isEmpty();
}

ICloudWords::~ICloudWords() {
    store_.setChangeHandler({});
    q_.reset();  // a read or write in progress ends first; what it posts finds this object gone
}

QString ICloudWords::folder() const { return settings_.getString(kFolderKey).value_or(QString()); }

void ICloudWords::start() {
    if (started_) {
        scheduleSync(kLaunchDelay);
        return;
    }
    started_ = true;
    QPointer<ICloudWords> self(this);
    store_.setChangeHandler([self] {
        onMain([self] {
            if (self)
                self->scheduleSync(kLaunchDelay);
        });
    });
    refreshAvailable();
    scheduleSync(kLaunchDelay);
}

void ICloudWords::termsEdited() {
    if (started_)
        scheduleSync(kEditDelay);
}

void ICloudWords::scheduleSync(double delaySeconds) {
    pending_.start(int(delaySeconds * 1000));
}

void ICloudWords::setAvailable(bool on) {
    if (available_ == on)
        return;
    available_ = on;
    emit availableChanged();
}

void ICloudWords::refreshAvailable() {
    QPointer<ICloudWords> self(this);
    CloudKeyValueStore* store = &store_;
    q_->async([self, store] {
        const bool on = store->available();
        onMain([self, on] {
            if (self)
                self->setAvailable(on);
        });
    });
}

void ICloudWords::setFolder(const QString& folderOrUrl) {
    QString dir = folderOrUrl;
    const QUrl url(folderOrUrl);
    if (url.isLocalFile())
        dir = url.toLocalFile();
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    if (dir == folder())
        return;
    if (dir.isEmpty())
        settings_.remove(kFolderKey);
    else
        settings_.set(kFolderKey, dir);
    if (folderSink_)
        folderSink_(dir);
    emit folderChanged();
    setAvailable(!dir.isEmpty());
    refreshAvailable();
    scheduleSync(kLaunchDelay);
}

void ICloudWords::applicationBecameActive() {
    refreshAvailable();
    scheduleSync(kLaunchDelay);
}

void ICloudWords::waitForQueue() {
    q_->sync([] {});
}

void ICloudWords::sync() {
    if (running_) {
        again_ = true;
        return;
    }
    running_ = true;
    QPointer<ICloudWords> self(this);
    CloudKeyValueStore* store = &store_;
    q_->async([self, store] {
        const bool on = store->available();
        Result<std::optional<QString>> remote = on ? store->read(kEntryKey) : std::optional<QString>();
        onMain([self, on, remote] {
            if (self)
                self->merge(on, remote);
        });
    });
}

void ICloudWords::merge(bool on, const Result<std::optional<QString>>& remote) {
    setAvailable(on);
    if (!on)
        return finish();
    if (!remote) {
        // Not the same as no entry: taking it for one would replace the other computers' terms
        // with this one's. Nothing is written until a read succeeds.
        logProblem(QStringLiteral("read of the shared vocabulary failed"), remote.error());
        return finish();
    }
    const std::optional<QString> read = remote.value();
    const std::optional<Merged> merged = mergeWithLocal(settings_, read, nowMs_());
    if (!merged)
        return finish();  // unreadable entry: left as it is, and so is the local store
    if (merged->localChanged) {
        ++localRev_;
        emit localRevChanged();
    }
    if (!merged->write)
        return finish();
    QPointer<ICloudWords> self(this);
    CloudKeyValueStore* store = &store_;
    const QString text = *merged->write;
    q_->async([self, store, read, text] {
        // Another computer may have written since our read; then merge again instead of writing
        // over its change.
        Result<std::optional<QString>> now = store->read(kEntryKey);
        bool again = false;
        if (!now) {
            logProblem(QStringLiteral("read of the shared vocabulary failed"), now.error());
        } else if (now.value() != read) {
            again = true;
        } else if (Status s = store->write(kEntryKey, text); !s) {
            logProblem(QStringLiteral("write of the shared vocabulary failed"), s.error());
        }
        onMain([self, again] {
            if (!self)
                return;
            if (again)
                self->scheduleSync(kLaunchDelay);
            self->finish();
        });
    });
}

void ICloudWords::finish() {
    running_ = false;
    emit synced();
    if (std::exchange(again_, false))
        sync();
}

std::optional<ICloudWords::Merged> ICloudWords::mergeWithLocal(Defaults& settings, const std::optional<QString>& remoteText,
                                                               qint64 now) {
    using namespace MyTerms;
    const QStringList manual = loadList(settings, kManualKey);
    const QStringList learned = loadList(settings, kTermsKey);
    const TimeMap times = loadTimes(settings, kTimesKey);
    const TimeMap del = loadTimes(settings, kDeletedKey);

    std::optional<WordSync::Snapshot> remote = remoteText ? WordSync::decode(*remoteText) : WordSync::empty();
    if (!remote)
        return std::nullopt;
    const WordSync::LocalSnapshot local = WordSync::local(manual, learned, times, del, std::nullopt, now);
    const WordSync::Snapshot merged = WordSync::merge(local.snapshot, *remote, now);
    const WordSync::Applied applied = WordSync::apply(merged.terms, merged.words, merged.phrases, merged.del);
    const QString text = WordSync::encode(merged);

    Merged out;
    const bool rewrite =
        applied.manual != manual || applied.learned != learned || applied.times != local.times || applied.del != del;
    // Times filled in or dropped are saved on their own only when the full rewrite below (which
    // ends with the same times) does not follow.
    if (local.times != times && !rewrite)
        saveTimes(settings, kTimesKey, local.times);
    if (rewrite) {
        // One write: a crash cannot leave the lists of the merge with the times of before.
        saveAll(settings, applied.manual, applied.learned, applied.times, applied.del);
        out.localChanged = true;
    }
    if (!remoteText || text != *remoteText)
        out.write = text;
    return out;
}
