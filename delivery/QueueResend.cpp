#include "delivery/QueueResend.h"

#include "cloud/CloudClient.h"
#include "cloud/Tr.h"
#include "common/MicLog.h"
#include "logic/Rules.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

QueueResend::QueueResend(Env env) : env_(std::move(env)) {
    Q_ASSERT(env_.queue && env_.inFlight && env_.history && env_.settings);
    if (!env_.transcribe)
        env_.transcribe = [cloud = env_.cloud](const Cloud::TranscribeRequest& r,
                                               std::stop_token st) -> Cloud::Outcome<Cloud::TranscribeResult> {
            if (!cloud)
                return Cloud::ServiceError(Cloud::cancellationError());
            return Cloud::transcribe(*cloud, r, st);
        };
    if (!env_.sleep)
        env_.sleep = &sleepFor;
    if (!env_.script)
        env_.script = [settings = env_.settings](const std::optional<QString>& outLang) {
            return Tr::script(*settings, outLang);
        };
    if (!env_.newId)
        env_.newId = &randomHexId;
    if (!env_.now)
        env_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!env_.log)
        env_.log = &MicLog::write;
}

QueueResend::~QueueResend() {
    std::vector<std::shared_ptr<Task>> tasks;
    {
        std::lock_guard g(tasksLock_);
        tasks = tasks_;
    }
    for (auto& t : tasks)
        t->cancel();
    waitForTasks();
}

void QueueResend::write(const QString& line) const { env_.log(line); }

void QueueResend::retire(const QString& recording) const {
    QueueStore::retire(recording, env_.backupFolder, env_.retireStep);
    env_.inFlight->forget(QFileInfo(recording).fileName());
    env_.inFlight->forget(QFileInfo(QueueStore::sidecar(recording, QStringLiteral("m4a"))).fileName());
}

void QueueResend::track(std::shared_ptr<Task> t) {
    std::lock_guard g(tasksLock_);
    std::erase_if(tasks_, [](const std::shared_ptr<Task>& x) { return x->finished(); });
    tasks_.push_back(std::move(t));
}

void QueueResend::waitForTasks() {
    for (;;) {
        std::shared_ptr<Task> next;
        {
            std::lock_guard g(tasksLock_);
            std::erase_if(tasks_, [](const std::shared_ptr<Task>& x) { return x->finished(); });
            if (tasks_.empty())
                return;
            next = tasks_.front();
        }
        next->wait();
    }
}

void QueueResend::cleanQueue() {
    const QueueStore::PruneCounts pruned = env_.queue->prune(env_.now(), env_.inFlight->snapshot(), env_.backupFolder);
    // Sidecars whose recording is gone (pruned, or removed by an older version half-way).
    const QDir dir(env_.queue->dir());
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        const QString ext = e.suffix();
        if (ext != QLatin1String("tr") && ext != QLatin1String("rid") && ext != QLatin1String("ml") &&
            ext != QLatin1String("text"))
            continue;
        if (!QueueStore::hasRecording(e.absoluteFilePath()))
            QFile::remove(e.absoluteFilePath());
    }
    // The history's copies of damaged files go on their own clock, not only at its next save.
    env_.history->dropExpiredCopies(env_.now());
    if (pruned.expired + pruned.overflow > 0)
        write(QStringLiteral("佇列：清理 過期（超過 7 天）") + QString::number(pruned.expired) +
              QStringLiteral(" 段、超過 20 筆 ") + QString::number(pruned.overflow) + QStringLiteral(" 段"));
}

std::optional<QString> QueueResend::readTrSidecar(const QString& recording) {
    const Result<QByteArray> bytes = Paths::readFile(QueueStore::sidecar(recording, QStringLiteral("tr")));
    if (!bytes)
        return std::nullopt;
    const QString code = QString::fromUtf8(bytes.value()).trimmed();
    if (!Tr::outputCodes().contains(code))
        return std::nullopt;
    return code;
}

std::optional<FileProblem> QueueResend::unreadableSidecar(const QString& recording) {
    const QString tr = QueueStore::sidecar(recording, QStringLiteral("tr"));
    if (std::optional<Error> e = Paths::unreadable(tr))
        return FileProblem::unreadableFile(*e, tr);
    return std::nullopt;
}

Status QueueResend::keepText(QueueInFlight& memory, const QString& recording, const QString& text,
                             const Paths::DiskCalls& disk) {
    // The mark first: it needs no room, so a relaunch on a full disk still knows the text went out.
    const QString now = QueueStore::markHandedOut(recording);
    memory.keepText(QFileInfo(recording).fileName(), text);
    memory.keepText(QFileInfo(now).fileName(), text);
    return QueueStore::writeSidecar(now, QStringLiteral("text"), text, disk);
}

bool QueueResend::handedOut(const QueueInFlight* memory, const QString& recording) {
    return QueueStore::handedOut(recording) || QueueStore::hasKeptText(recording) ||
           (memory && memory->keptText(QFileInfo(recording).fileName()));
}

int QueueResend::notSentCount(const QueueStore& queue, const QueueInFlight* memory, const DictHistory* history) {
    const QStringList files = queue.files();
    if (!history || !history->problem())
        return int(files.size());
    return int(std::count_if(files.cbegin(), files.cend(), [memory](const QString& f) { return !handedOut(memory, f); }));
}

int QueueResend::handedOutCount(const QueueStore& queue, const QueueInFlight* memory) {
    const QStringList files = queue.files();
    return int(std::count_if(files.cbegin(), files.cend(), [memory](const QString& f) { return handedOut(memory, f); }));
}

void QueueResend::keep(const QString& recording, const QString& text) const {
    const Status s = keepText(*env_.inFlight, recording, text, env_.disk);
    if (!s)
        write(QStringLiteral("佇列：文字記不進附檔（") + QString::number(s.error().code) + QStringLiteral("），只記在這次執行裡"));
}

QueueResend::Kept QueueResend::kept(const QString& recording, const QString& name) const {
    if (std::optional<QString> t = env_.inFlight->keptText(name))
        return {true, QueueStore::trustedKeptText(t->toUtf8())};
    if (!QueueStore::hasKeptText(recording))
        return {QueueStore::handedOut(recording), std::nullopt};
    // One that cannot be trusted (empty, blank, not UTF-8, too long, control characters) is fetched again, but the
    // text went out before: it is only stored.
    return {true, QueueStore::keptText(recording)};
}

std::optional<FileProblem> QueueResend::historyBlocked() {
    std::optional<FileProblem> p = env_.history->checkWritable();
    const QString line = p ? QStringLiteral("佇列：最近紀錄存不進去（") + QString::number(p->error.code) +
                                 QStringLiteral("），先不重送")
                           : QString();
    bool changed = false;
    {
        std::lock_guard g(sets_->lock);
        changed = sets_->blocked != line;
        sets_->blocked = line;
    }
    if (p && changed)
        write(line);
    return p;
}

std::optional<QueueResend::Skip> QueueResend::skipReason(const QString& recording) {
    const QFileInfo info(recording);
    if (!(info.isFile() && info.size() > 0))
        return Skip{QStringLiteral("佇列：略過無法送出的錄音（") + Text::replaceControlCharacters(info.fileName()) +
                        QStringLiteral("，") + (info.exists() ? QStringLiteral("空檔") : QStringLiteral("讀不到")) +
                        QStringLiteral("）"),
                    std::nullopt};
    if (std::optional<FileProblem> p = unreadableSidecar(recording))
        return Skip{QStringLiteral("佇列：略過語言附檔讀不到的錄音（") + Text::replaceControlCharacters(info.fileName()) +
                        QStringLiteral("，") + QString::number(p->error.code) + QStringLiteral("），錄音留著"),
                    p};
    return std::nullopt;
}

bool QueueResend::sendable(const QString& recording, Problems& problems) const {
    const std::optional<Skip> skip = skipReason(recording);
    if (!skip)
        return true;
    // Every drain meets it again: said once a run, not twice a minute.
    bool first = false;
    {
        std::lock_guard g(sets_->lock);
        first = !sets_->skipped.contains(skip->line);
        sets_->skipped.insert(skip->line);
    }
    if (first)
        write(skip->line);
    if (skip->unreadable && !problems.unreadable)
        problems.unreadable = skip->unreadable;
    return false;
}

bool QueueResend::claimSendable(const QString& recording, const QString& name, Problems& problems) {
    if (!env_.inFlight->claim(name))
        return false;
    if (sendable(recording, problems))
        return true;
    env_.inFlight->release(name);
    return false;
}

Cloud::Outcome<QString> QueueResend::resendQueued(const QString& recording, std::stop_token stop) {
    if (std::optional<FileProblem> p = unreadableSidecar(recording))
        return p->error;
    const std::optional<QString> tr = readTrSidecar(recording);
    std::optional<QString> rid = QueueStore::recordId(recording);
    if (!rid) {
        // Made once per recording in this process: when the sidecar cannot be written (a full
        // disk), every resend until then still carries the same id.
        rid = env_.inFlight->recordIdFor(QFileInfo(recording).fileName(), env_.newId);
        const Status s = QueueStore::writeSidecar(recording, QStringLiteral("rid"), *rid);
        if (!s)
            write(QStringLiteral("重送：錄音編號寫不進附檔（") + QString::number(s.error().code) +
                  QStringLiteral("），照樣送出"));
    }
    // Without a ".tr" the recording asked for no translation: the script follows the same rule as
    // any request without an output language.
    Cloud::TranscribeRequest req;
    req.multiline = QStringLiteral("1");
    req.style = Cloud::TranscribeRequest::currentStyle(*env_.settings);
    req.script = env_.script(tr);
    req.outLang = tr;
    req.terms = Cloud::TranscribeRequest::currentTerms(*env_.settings, req.script);
    req.recId = *rid;
    req.file = recording;
    req.label = QStringLiteral("/transcribe");
    const Cloud::TranscribeFn& transcribe = env_.transcribe;
    auto r = Cloud::withRetry<Cloud::TranscribeResult>(
        stop,
        [&](int attempt, const std::optional<QString>& prevErr) -> Cloud::Outcome<Cloud::TranscribeResult> {
            if (stop.stop_requested())
                return Cloud::ServiceError(Cloud::cancellationError());
            Cloud::TranscribeRequest a = req;
            a.attempt = attempt;
            a.prevErr = prevErr;
            return transcribe(a, stop);
        },
        env_.sleep);
    if (!r.ok())
        return r.error();
    return r.value().text;
}

QueueResend::Summary QueueResend::resendAll(std::stop_token stop) {
    cleanQueue();
    Summary sum;
    const QStringList files = env_.queue->files();
    if (!files.isEmpty()) {
        if (std::optional<FileProblem> p = historyBlocked()) {
            sum.failed = true;
            sum.problems.history = p;
        }
    }
    for (const QString& f : sum.failed ? QStringList() : files) {
        const QString name = QFileInfo(f).fileName();
        if (!claimSendable(f, name, sum.problems))
            continue;
        const Kept before = kept(f, name);
        QString got;
        if (before.text) {
            got = *before.text;
        } else {
            auto r = resendQueued(f, stop);
            if (!r.ok()) {
                env_.inFlight->release(name);
                sum.failed = true;
                const Cloud::CloudError* c = r.error().cloud();
                sum.lastError = c && c->kind() == Cloud::CloudError::Kind::http ? QString::number(c->status()) : QString();
                break;
            }
            got = r.value();
        }
        // The caller delivers the texts, but only the history keeps one past a quit: the
        // recording goes once the history holds its text (a blank text has nothing to keep).
        const QString text = got.trimmed();
        bool stored = true;
        if (!text.isEmpty()) {
            stored = env_.history->add(text, env_.now());
            write(QStringLiteral("最近紀錄：") + (stored ? QStringLiteral("已存") : QStringLiteral("存檔失敗")) +
                  QStringLiteral("（") + QString::number(DictHistory::characterCount(text)) + QStringLiteral(" 字）"));
        }
        if (stored)
            retire(f);
        else if (!before.text)
            keep(f, text);
        // A text goes out once: one handed out before is only stored.
        if (!before.handed)
            sum.texts << got;
        else if (stored && !text.isEmpty())
            ++sum.stored;
        env_.inFlight->release(name);
        if (!stored) {
            sum.failed = true;
            sum.problems.history = env_.history->problem();
            break;
        }
    }
    sum.remaining = notSentCount();
    return sum;
}

QueueResend::Drain QueueResend::drain(std::stop_token stop, const std::function<void(const Drain&)>& finished, bool send) {
    cleanQueue();
    Drain d;
    {
        std::lock_guard g(sets_->lock);
        if (sets_->draining)
            return d;
        sets_->draining = true;
    }
    d.ran = true;
    auto over = [sets = sets_] {
        std::lock_guard g(sets->lock);
        sets->draining = false;
    };
    const QStringList files = env_.queue->files();
    d.listed = int(files.size());
    if (files.isEmpty()) {
        over();
        return d;
    }
    auto end = [&] {
        if (finished)
            onMain([finished, d, over] {
                finished(d);
                over();
            });
        else
            over();
        return d;
    };
    // Nothing is sent for a text that would have nowhere to go.
    if (std::optional<FileProblem> p = historyBlocked()) {
        d.problems.history = p;
        return end();
    }
    // Said only when there is something to send: a recording kept back (a sidecar that cannot be
    // read) would otherwise bring the line every 30 s.
    const qsizetype sendable = !send ? 0 : std::count_if(files.cbegin(), files.cend(), [this](const QString& f) {
        return !env_.inFlight->contains(QFileInfo(f).fileName()) && !skipReason(f);
    });
    if (sendable > 0)
        write(QStringLiteral("佇列：補辨識 ") + QString::number(sendable) + QStringLiteral(" 段"));
    for (const QString& f : files) {
        const QString name = QFileInfo(f).fileName();
        // Without sending, only a text handed out before can be stored.
        if (!send && !handedOut(env_.inFlight, f))
            continue;
        if (!claimSendable(f, name, d.problems))
            continue;
        const Kept before = kept(f, name);
        QString got;
        if (before.text) {
            got = *before.text;
        } else if (!send) {
            // Handed out, but its text cannot be read back: it takes a request.
            env_.inFlight->release(name);
            continue;
        } else {
            auto r = resendQueued(f, stop);
            if (!r.ok()) {
                env_.inFlight->release(name);
                break;
            }
            got = r.value();
        }
        // Trimmed as every road stores it; a blank text has nothing to keep.
        const QString text = got.trimmed();
        if (text.isEmpty()) {
            retire(f);
            env_.inFlight->release(name);
            continue;
        }
        // The recording is the only other copy of this text: it goes only once the history has it.
        if (!env_.history->add(text, env_.now())) {
            write(QStringLiteral("佇列：補辨識的文字存不進最近紀錄，錄音留在佇列"));
            if (!before.text)
                keep(f, text);
            d.problems.history = env_.history->problem();
            env_.inFlight->release(name);
            break;
        }
        retire(f);
        if (before.handed) {
            ++d.stored;
            write(QStringLiteral("佇列：先前的文字已存進最近紀錄（") +
                  QString::number(DictHistory::characterCount(text)) + QStringLiteral(" 字）"));
        } else {
            ++d.sent;
            write(recentDictationLine(QStringLiteral("補送成功"), DictHistory::characterCount(text)));
        }
        env_.inFlight->release(name);
    }
    return end();
}

void QueueResend::drainAsync(std::function<void(const Drain&)> finished) {
    track(Task::run([this, finished = std::move(finished)](std::stop_token st) { (void)drain(st, finished); }));
}

bool QueueResend::draining() const {
    std::lock_guard g(sets_->lock);
    return sets_->draining;
}

std::vector<RecentRows::QItem> QueueResend::queuedRecordings() const {
    std::vector<RecentRows::QItem> out;
    const double now = double(env_.now().toMSecsSinceEpoch()) / 1000.0;
    for (const QString& f : env_.queue->files()) {
        const QDateTime d = QueueStore::modDate(f);
        const double t = d == QueueStore::distantPast() ? now : double(d.toMSecsSinceEpoch()) / 1000.0;
        out.push_back({QFileInfo(f).fileName(), t});
    }
    return out;
}

bool QueueResend::validRecordingName(const QString& name) {
    if (name.contains(QLatin1Char('/')) || name.contains(QStringLiteral("..")) || name.contains(QChar(0)))
        return false;
    return name.size() > 4 && name.endsWith(QLatin1String(".m4a"));
}

std::optional<QString> QueueResend::resendFile(const QString& name, std::stop_token stop, Problems* problems) {
    Problems ignored;
    Problems& found = problems ? *problems : ignored;
    if (!validRecordingName(name)) {
        write(QStringLiteral("最近的聽寫：拒絕重送不是佇列錄音的名稱（") + Text::replaceControlCharacters(name) +
              QStringLiteral("）"));
        return std::nullopt;
    }
    const QString file = env_.queue->dir() + QLatin1Char('/') + name;
    if (!QFileInfo(file).isFile())
        return std::nullopt;
    {
        std::lock_guard g(sets_->lock);
        if (sets_->manual.contains(name))
            return std::nullopt;  // the list is resending it already
        sets_->manual.insert(name);
    }
    auto unmark = [&] {
        std::lock_guard g(sets_->lock);
        sets_->manual.remove(name);
    };
    if (!env_.inFlight->claim(name)) {
        // Another road (the drain, a dictation's finish) is sending it: the list shows it being
        // sent, and that send's outcome is this one's. Its text came back when the recording left
        // the queue; it is in the history then, and not sent a second time.
        const bool over = env_.inFlight->waitReleased(name, stop);
        unmark();
        if (over && !QFileInfo::exists(file))
            return QString();
        return std::nullopt;
    }
    auto release = [&] {
        unmark();
        env_.inFlight->release(name);
    };
    if (!sendable(file, found)) {
        release();
        return std::nullopt;
    }
    const Kept before = kept(file, name);
    if (before.text) {
        // Handed out before: it goes into the history without a request, and counts as handed.
        const QString text = before.text->trimmed();
        if (!text.isEmpty() && !env_.history->add(text, env_.now())) {
            write(QStringLiteral("最近的聽寫：文字存不進最近紀錄，錄音留在佇列"));
            found.history = env_.history->problem();
            release();
            return std::nullopt;
        }
        retire(file);
        write(QStringLiteral("最近的聽寫：先前的文字已存進最近紀錄（") + QString::number(DictHistory::characterCount(text)) +
              QStringLiteral(" 字）"));
        release();
        return QString();
    }
    if (std::optional<FileProblem> p = historyBlocked()) {
        found.history = p;
        release();
        return std::nullopt;
    }
    auto r = resendQueued(file, stop);
    if (!r.ok()) {
        const Cloud::CloudError* c = r.error().cloud();
        // The description may carry the transport's own text: one line, whatever it holds.
        write(QStringLiteral("最近的聽寫：重送失敗（") +
              Text::replaceControlCharacters(c ? c->errorDescription() : QStringLiteral("錯誤")) + QStringLiteral("）"));
        release();
        return std::nullopt;
    }
    const QString text = r.value().trimmed();
    if (!text.isEmpty() && !env_.history->add(text, env_.now())) {
        // Nowhere for the user to see it yet: the recording keeps it for the history, and it is
        // never sent for again.
        write(QStringLiteral("最近的聽寫：文字存不進最近紀錄，錄音留在佇列"));
        keep(file, text);
        found.history = env_.history->problem();
        release();
        return std::nullopt;
    }
    retire(file);
    write(recentDictationLine(QStringLiteral("重送成功"), DictHistory::characterCount(text)));
    release();
    // A text that may have been handed out before (its ".text" could not be read) is not counted again.
    return before.handed ? QString() : text;
}

void QueueResend::resendFileAsync(const QString& name, std::function<void(std::optional<QString>, Problems)> done) {
    auto addToday = env_.addToday;
    track(Task::run([this, name, done = std::move(done), addToday](std::stop_token st) {
        Problems problems;
        const std::optional<QString> text = resendFile(name, st, &problems);
        onMain([text, problems, done, addToday] {
            if (text && !text->isEmpty() && addToday)
                addToday(*text);
            if (done)
                done(text, problems);
        });
    }));
}

QSet<QString> QueueResend::manualResends() const {
    std::lock_guard g(sets_->lock);
    return sets_->manual;
}

bool QueueResend::clearHistoryAndQueue() {
    {
        std::lock_guard g(sets_->lock);
        if (sets_->draining || !sets_->manual.isEmpty())
            return true;
    }
    if (!env_.inFlight->snapshot().isEmpty())
        return true;
    // Claim every recording before deleting it: a sender that starts meanwhile finds the name
    // taken and leaves it alone, or holds it first and the clearing is refused.
    const QStringList files = env_.queue->files();
    QStringList claimed;
    for (const QString& f : files) {
        const QString name = QFileInfo(f).fileName();
        if (!env_.inFlight->claim(name)) {
            for (const QString& n : claimed)
                env_.inFlight->release(n);
            return true;
        }
        claimed << name;
    }
    // Every copy of the history goes too: a damaged file kept beside it holds the same texts.
    if (!env_.history->clear())
        write(QStringLiteral("最近的聽寫：清除最近紀錄失敗"));
    // A backup kept beside a queued take (its file could not be finished) would bring the take
    // back at the next launch: it goes first, so a stop half-way leaves the take queued.
    for (const QString& f : files) {
        QueueStore::removeBackup(f, env_.backupFolder);
        QueueStore::remove(f);
    }
    for (const QString& n : claimed) {
        env_.inFlight->forget(n);
        env_.inFlight->release(n);
    }
    write(QStringLiteral("最近的聽寫：已清除全部（含佇列錄音）"));
    return false;
}
