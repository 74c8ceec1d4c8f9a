#pragma once
// Sending queued recordings again: one recording (with the retry rule), the whole queue for the
// bar's resend card, the quiet background drain, and the recent list's actions (resend one file by
// name, clear the history and the queue together). Also the queue's cleaning (pruning plus the
// sweep of orphan sidecars).
//
// Every sender claims a recording's name in the shared QueueInFlight before it touches the file and
// releases it when done, so the finish of a dictation, the bar's resend, the drain and the recent
// list never send one recording twice, and pruning never deletes one being sent. A recording leaves
// the queue only once the history holds its text (or the text came back blank).
//
// A text that came back while the history could keep nothing stays with its recording (in the
// shared memory of the queue and in its ".text" sidecar): it goes into the history as soon as the
// history can take it, and is never sent for or handed out again. While the history can keep
// nothing, nothing is sent: every sender checks what a save needs before its first request.
//
// Threads: the blocking operations (resendQueued, resendAll, drain, resendFile) run on a worker; the
// *Async forms run them on a task of their own and answer on the main thread. clearHistoryAndQueue,
// queuedRecordings and cleanQueue may run on any thread.
#include "cloud/CloudError.h"
#include "cloud/Transcribe.h"
#include "delivery/DictHistory.h"
#include "delivery/QueueInFlight.h"
#include "delivery/QueueStore.h"
#include "logic/RecentRows.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileProblem.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

class CloudClient;

class QueueResend {
public:
    // Collaborators. queue, inFlight and history must outlive the object; empty functions take the
    // program's own (the service's through `cloud`; without a client nothing is sent).
    struct Env {
        CloudClient* cloud = nullptr;
        QueueStore* queue = nullptr;        // required
        QueueInFlight* inFlight = nullptr;  // required: the one set the dictation's finish uses too
        DictHistory* history = nullptr;     // required
        Defaults* settings = nullptr;       // required: the "style", script and vocabulary a resend sends
        Cloud::TranscribeFn transcribe;     // Cloud::transcribe
        Cloud::RetrySleep sleep;            // sleepFor
        // X-Script for a recording with that output language (none: no translation); Tr::script.
        std::function<QString(const std::optional<QString>&)> script;
        // The crash backups (take id + ".caf"): a recording whose text is stored takes the backup
        // of its record id along, so that no recovery at the next launch queues it again. Empty:
        // none.
        QString backupFolder;
        std::function<QString()> newId;                 // randomHexId
        std::function<QDateTime()> now;                 // the current time
        std::function<void(const QString&)> log;        // MicLog::write
        // Main thread: today's units for a text the recent list got back (Usage::addToday).
        std::function<void(const QString&)> addToday;
        // What the ".text" sidecars are written through (tests play a full disk with it).
        Paths::DiskCalls disk;
        // Called after each step of a recording's retirement (tests stop the process there).
        std::function<void()> retireStep;
    };

    // What stopped or skipped a send, for the user: the history could keep nothing (so nothing
    // more was sent), a queued recording's sidecar could not be read (that recording was kept and
    // not sent).
    struct Problems {
        std::optional<FileProblem> history;
        std::optional<FileProblem> unreadable;
    };

    // What a resend of the whole queue brought back.
    struct Summary {
        QStringList texts;    // to hand out: in queue order, as they came; never one handed out before
        int remaining = 0;    // recordings in the queue folder afterwards that count as not sent
        bool failed = false;  // a send failed, or the history could not keep a text (problems.history)
        QString lastError;    // the reply status of the failure in decimal, else empty
        int stored = 0;       // texts handed out before, now in the history
        Problems problems;
    };

    // What a drain did: ran false when another drain was running; listed is the number of
    // recordings it found, sent the number of texts that came back and were stored, stored the
    // number of texts that had come back before and are now in the history.
    struct Drain {
        bool ran = false;
        int listed = 0;
        int sent = 0;
        int stored = 0;
        Problems problems;
    };

    explicit QueueResend(Env env);
    // Cancels the running tasks and waits for them.
    ~QueueResend();
    QueueResend(const QueueResend&) = delete;
    QueueResend& operator=(const QueueResend&) = delete;

    QueueStore& queue() const { return *env_.queue; }
    QueueInFlight& inFlight() const { return *env_.inFlight; }
    DictHistory& history() const { return *env_.history; }

    // Prunes the queue (sparing claimed names), deletes sidecars whose recording is gone, logs what
    // the pruning took; deletes the history's kept copies of damaged files past their 24 hours.
    void cleanQueue();

    // The output-language code of a queued recording's ".tr" sidecar, when it is one of the output
    // codes; none otherwise.
    static std::optional<QString> readTrSidecar(const QString& recording);
    // A ".tr" sidecar that is there but cannot be read: the output language the recording asked for
    // is unknown, so it is not sent (without it the text would come back untranslated).
    static std::optional<FileProblem> unreadableSidecar(const QString& recording);

    // A text that came back for `recording` and that the history could not keep: the recording's
    // name takes the handed-out mark (a rename, which a full disk allows), and the text is
    // remembered in `memory` and in the recording's ".text" sidecar (the sidecar's outcome comes
    // back).
    static Status keepText(QueueInFlight& memory, const QString& recording, const QString& text,
                           const Paths::DiskCalls& disk = {});
    // Whether the text of a queued recording was handed out already: its name's mark, a ".text"
    // beside it (even one that cannot be trusted), or this run's memory.
    static bool handedOut(const QueueInFlight* memory, const QString& recording);
    // The recordings of the queue that count as "not sent": all of them, but for those whose text
    // was handed out while the history reports that it cannot save (their text reached the user;
    // the history's notice speaks for them).
    static int notSentCount(const QueueStore& queue, const QueueInFlight* memory, const DictHistory* history);
    int notSentCount() const { return notSentCount(*env_.queue, env_.inFlight, env_.history); }
    // The recordings of the queue whose text was handed out: they wait for the history alone,
    // whatever notSentCount says (a drain that sends nothing stores them). A listing of the folder
    // and no reads, cheap enough for a timer.
    static int handedOutCount(const QueueStore& queue, const QueueInFlight* memory);
    int handedOutCount() const { return handedOutCount(*env_.queue, env_.inFlight); }

    // Sends one queued recording with up to three attempts, under its record id (its sidecar's, else
    // its name's, else one made once per process and written to the sidecar). The caller holds the
    // claim. The recording stays in the queue: the caller removes it once the text is safe. One
    // whose ".tr" cannot be read is not sent (a platform error).
    Cloud::Outcome<QString> resendQueued(const QString& recording, std::stop_token stop);

    // Sends every queued recording nobody else is sending, oldest first; stops at the first
    // failure. Each text that came back goes into the history (trimmed; blank ones are not kept)
    // and only then does its recording leave the queue; the summary carries the texts as they came.
    // A text kept from before goes into the history without a request and is not handed out
    // again; a text the history cannot keep stays with its recording and stops the run.
    Summary resendAll(std::stop_token stop);

    // The background drain: like resendAll, but each text goes into the history, and the recording
    // is deleted only after the history saved it. A second drain while one runs does nothing.
    // `finished` runs on the main thread with the drain's figures before the drain counts as over
    // (not called when another drain was running or the queue was empty). With `send` false it
    // makes no request: it only stores the texts that came back before (the service is away, or
    // nothing else waits).
    Drain drain(std::stop_token stop, const std::function<void(const Drain&)>& finished = {}, bool send = true);
    void drainAsync(std::function<void(const Drain&)> finished);
    bool draining() const;

    // Recent list: the queued recordings, oldest first.
    std::vector<RecentRows::QItem> queuedRecordings() const;
    // Recent list: resends the recording of that file name; its trimmed text (empty when blank), or
    // none when the name is not a queue recording's, the file is gone, or the send failed. While
    // another road sends it, this waits for that send (the name counts as a manual resend
    // meanwhile): an empty text when the recording then left the queue, else none.
    // A text kept from before goes into the history without a request (an empty text back: it
    // counts as handed out already); one the history cannot keep stays with the recording (none).
    std::optional<QString> resendFile(const QString& name, std::stop_token stop, Problems* problems = nullptr);
    void resendFileAsync(const QString& name, std::function<void(std::optional<QString>, Problems)> done);
    // The names the recent list is resending now.
    QSet<QString> manualResends() const;
    // Recent list: empties the history (and deletes its kept copies) and deletes every queued
    // recording. Refuses (true) while a drain runs or any recording is being sent; false when it
    // cleared.
    bool clearHistoryAndQueue();

    // A name the recent list may hand over: a plain file name of a recording ("…/…", "..", and
    // names without the ".m4a" ending are refused).
    static bool validRecordingName(const QString& name);

    // Waits for the running asynchronous operations (tests, shutdown).
    void waitForTasks();

private:
    void write(const QString& line) const;
    // The text of `recording` is safe (in the history, or blank): it leaves the queue, and a crash
    // backup of the same take with it, in an order a stop cannot undo (QueueStore::retire).
    void retire(const QString& recording) const;
    // Whether a listed recording can be sent at all (a file with content, a ".tr" that can be
    // read); logs the ones skipped (once per recording and run), and notes an unreadable sidecar
    // in `problems`.
    bool sendable(const QString& recording, Problems& problems) const;
    // Why a recording cannot be sent: the log line, and the sidecar's problem when that is it.
    struct Skip {
        QString line;
        std::optional<FileProblem> unreadable;
    };
    static std::optional<Skip> skipReason(const QString& recording);
    // Claims a listed recording for this sender when nobody else holds it and it can be sent.
    bool claimSendable(const QString& recording, const QString& name, Problems& problems);
    // What a save of the history lacks now (logged when that changes); none when it can save.
    std::optional<FileProblem> historyBlocked();
    // A text of the recording that came back before and was not stored: `handed` when there is
    // one (it was handed out or may have been), `text` when it can be read.
    struct Kept {
        bool handed = false;
        std::optional<QString> text;
    };
    Kept kept(const QString& recording, const QString& name) const;
    // The history could not keep `text`: the recording keeps it, and says so in the log.
    void keep(const QString& recording, const QString& text) const;
    void track(std::shared_ptr<Task> t);

    // Shared with the main-thread end of a drain, which may run after this object is gone.
    struct Sets {
        std::mutex lock;
        QSet<QString> manual;
        bool draining = false;
        QString blocked;  // the last line logged for a history that could keep nothing
        QSet<QString> skipped;  // skip lines logged in this run
    };

    Env env_;
    std::shared_ptr<Sets> sets_ = std::make_shared<Sets>();
    std::mutex tasksLock_;
    std::vector<std::shared_ptr<Task>> tasks_;
};
