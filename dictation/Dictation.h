#pragma once
// The one controller of a dictation: the phase machine that the bar, the status item and the
// windows watch, and every per-recording field. A double Control starts a recording through the
// gates; the microphone opens on the recorder's own queue; a 0.05 s tick watches the microphone,
// publishes level and time and ends the recording by the pause rule, the time cap or silence;
// captions and the speculative request run alongside; the finish queues the take before any
// request and starts the final transcription, whose outcome goes to the result hand-off. The
// definitions are split by part, one file each; Dictation.cpp's opening comment names them.
#include "audio/Recorder.h"
#include "cloud/SegmentSession.h"
#include "cloud/Tr.h"
#include "dictation/DictationGates.h"
#include "dictation/DictationInserter.h"
#include "dictation/DictationOverlay.h"
#include "dictation/DictationPhase.h"
#include "dictation/FinTimes.h"
#include "dictation/FinalTranscription.h"
#include "dictation/FinishHandoff.h"
#include "dictation/GenBox.h"
#include "dictation/LiveCaption.h"
#include "dictation/PauseGuessJob.h"
#include "logic/VoiceLevel.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileProblem.h"
#include "platform/sound/SoundPlayer.h"
#include "platform/speech/SpeechRecognizer.h"
#include "platform/workspace/Workspace.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioDevices;
class CloudClient;
class Defaults;
class DictHistory;
class QTimer;
class QueueInFlight;
class QueueResend;
class QueueStore;
class Usage;

// Without a hand-off of its own (env.handoff), the controller is the result hand-off: it delivers
// the text, or opens the resend card, and owns the held card and the resend card.
class Dictation : public QObject, public FinishHandoff {
    Q_OBJECT
    Q_PROPERTY(QVariantMap phase READ phaseMap NOTIFY phaseChanged)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY captionChanged)
    Q_PROPERTY(QString lastText READ lastText NOTIFY lastTextChanged)
    Q_PROPERTY(QString lastHow READ lastHow NOTIFY lastHowChanged)
    Q_PROPERTY(QString doneLabel READ doneLabel NOTIFY doneLabelChanged)
    Q_PROPERTY(QString heldNote READ heldNote NOTIFY heldNoteChanged)
    Q_PROPERTY(QString chipLabel READ chipLabel NOTIFY chipLabelChanged)
    Q_PROPERTY(bool trHint READ trHint NOTIFY trHintChanged)
    Q_PROPERTY(int historyRev READ historyRev NOTIFY historyRevChanged)
    Q_PROPERTY(int queueCount READ queueCount NOTIFY queueCountChanged)
    Q_PROPERTY(bool warming READ warming NOTIFY warmingChanged)
    Q_PROPERTY(bool heldNotEditable READ heldNotEditable NOTIFY heldNotEditableChanged)
    Q_PROPERTY(bool heldPasted READ heldPasted NOTIFY heldPastedChanged)
    Q_PROPERTY(bool heldNoTyping READ heldNoTyping NOTIFY heldNoTypingChanged)

public:
    // Collaborators. The pointers must outlive the controller; empty functions take the system's own.
    struct Env {
        CloudClient* cloud = nullptr;  // the service; none: nothing is sent (tests give the calls)
        Defaults* defaults = nullptr;   // required
        Usage* usage = nullptr;         // required
        QueueStore* queue = nullptr;    // required
        QueueInFlight* inFlight = nullptr;
        DictationOverlay* overlay = nullptr;
        DictationInserter* inserter = nullptr;
        FinishHandoff* handoff = nullptr;  // none: the controller's own runFinish
        // The queue's senders (card resend, drain) and their cleaning; none: prune only, no resend.
        QueueResend* resend = nullptr;
        DictHistory* history = nullptr;    // required for the hand-off (none: nothing is stored)
        DictationGates* gates = nullptr;
        SpeechRecognizer* speech = nullptr;
        SoundPlayer* sound = nullptr;
        Workspace* workspace = nullptr;
        std::shared_ptr<AudioDevices> devices;                     // none: the sound server's
        QString backupFolder;                                      // Recorder::backupFolder()
        std::function<double()> now;                               // absolute seconds
        std::function<std::shared_ptr<Recorder>()> makeRecorder;  // Recorder::create over `devices`
        std::function<float(const Recorder&)> level;               // Recorder::level
        std::function<QString()> inputDeviceName;                  // MicLog::inputDeviceName(devices)
        std::function<QString()> inputDeviceSummary;              // MicLog::inputDeviceSummary(devices)
        std::function<QString()> speechLocale;                     // L10n::speechLocale
        std::function<std::optional<QString>()> effectiveLanguage;  // Tr::effectiveLanguage
        std::function<void(bool recording, double recStart)> hotkeyRecording;
        std::function<void(bool busy)> setDictationBusy;
        std::function<SegmentUploader::Transport(const QString& script)> segmentTransport;
        std::function<void()> cleanQueue;                           // prune, sparing claimed names
        std::function<void(const QString&)> log;                    // MicLog::write
        FinalTranscription::Requests requests;
        // The speculative request; empty: Cloud::transcribeSpeculative.
        // It gets the recording's request (script, output language, multiline, style, terms, tail
        // file, segments, caption excerpt) and sets the speculative id, flag and label itself.
        std::function<std::optional<Cloud::TranscribeResult>(const Cloud::TranscribeRequest&, std::stop_token stop)>
            transcribeSpeculative;
        std::function<void(const QString&)> copyText;                // the clipboard (QClipboard)
        // The desktop lets no program type for the user (Pasteboard::waylandTypingShut); empty: it does.
        std::function<bool()> typingShut;
        std::function<std::optional<Tr::Response>()> takeLastReply;  // takes from the dictation's own reply holder
        std::function<void()> refreshUsage;                           // Cloud::refreshUsage on a task
        std::function<void()> flushPending;                           // NetTiming::flushPending
        std::function<void()> flushPendingAfterInsert;                // NetTiming::flushPendingAfterInsert
        std::function<void(std::optional<double>)> setStopUptime;    // NetTiming::setStopUptime
        // Seconds between ticks; 0: no timer, the owner calls tick() (tests with a scripted clock).
        double tickInterval = 0.05;
    };

    static constexpr double kWarmWatch = 3.0;
    static constexpr double kStartGiveUp = 8.0;
    static constexpr double kNoSpeech = 6.0;
    static constexpr double kCap = 120.0;

    explicit Dictation(Env env, QObject* parent = nullptr);
    ~Dictation() override;

    // The controller the composition root made (none before).
    static Dictation* shared();
    static void setShared(Dictation* d);

    // --- published fields ---
    const DictationPhase& phaseValue() const { return phase_; }
    QVariantMap phaseMap() const { return phase_.toMap(); }
    float level() const { return level_; }
    double elapsed() const { return elapsed_; }
    QString caption() const { return caption_; }
    QString lastText() const { return lastText_; }
    QString lastHow() const { return lastHow_; }
    QString doneLabel() const { return doneLabel_; }
    QString heldNote() const { return heldNote_; }
    QString chipLabel() const { return chipLabel_.value_or(QString()); }
    bool trHint() const { return trHint_; }
    int historyRev() const { return historyRev_; }
    int queueCount() const { return queueCount_; }
    bool warming() const { return warming_; }
    bool heldNotEditable() const { return heldNotEditable_; }
    bool heldPasted() const { return heldPasted_; }
    // The held text could not be pasted because this desktop lets no program type (a Wayland
    // session without uinput or the remote-desktop portal): the card says so, and offers no paste.
    bool heldNoTyping() const { return heldNoTyping_; }

    void setQueueCount(int n);
    void bumpHistoryRev();

    // --- entry points (main thread) ---
    void toggle(const QString& reason, std::optional<double> time = std::nullopt);
    void controlPressed();
    void escPressed();
    void showError(const QString& text);
    void phaseDidChange();
    void flashTrHint();
    void showChip(const QString& label);
    void refreshQueueCount();
    // The queue's "not sent" recordings (QueueResend::notSentCount).
    int notSentCount() const;
    void pasteLast();
    Q_INVOKABLE void flashChipHint();  // the bar's language chip
    void scheduleHide(double seconds);
    void holdCard(double seconds);
    // One step of the card hold (the 0.2 s timer runs it).
    void heldTick();

    // --- result hand-off and cards (main thread) ---
    // A sent recording's outcome: success delivers the text, failure opens the resend card.
    void runFinish(const Run& run) override;
    // Records a text that came back (last text, history, units, sound) and starts its delivery.
    // True when nothing more needs keeping: the history holds the text, or it was blank.
    bool deliver(const QString& text, bool trFailed);
    // Opens the resend card with `note` under its title.
    void showQueued(const QString& note);
    // The cards' buttons.
    Q_INVOKABLE void pasteHeld(const QString& text);
    Q_INVOKABLE void copyHeld();
    Q_INVOKABLE void dismissHeld();
    Q_INVOKABLE void resendNow();
    // Background drain of the queue; its end shows a notice while the bar is free.
    void drainQueue();
    // Any thread: the same drain, run on the calling thread. Returns once it is over, with its end
    // (drainFinished) already posted to the main thread, ahead of anything the caller posts next.
    // `send` false: no request, only the texts handed out before are stored.
    void drainQueueNow(std::stop_token stop, bool send = true);
    void drainFinished(int count);

    // Tells the user once, by a notice on the bar as soon as it is free, what keeps the history
    // from saving (read after every road that wrote it, so a problem that went away and comes
    // back is told again) and a queued recording that cannot be read.
    void noteStorage(const std::optional<FileProblem>& unreadable = std::nullopt);
    // The same for the settings file: none once it saves again.
    void noteSettings(const std::optional<FileProblem>& problem);
    static constexpr double kFileNoticeSeconds = 8.0;
    // Waits for the card's resend still running (tests, shutdown).
    void waitForResends();

    // The recording tick (the timer calls it every 0.05 s).
    void tick();
    void finish(bool send, const QString& message, const QString& reason);

    // --- per-recording state, for the bar, the hand-off and tests ---
    std::optional<RunningApp> recordedApp() const { return recordedApp_; }
    const std::optional<QString>& recOut() const { return recOut_; }
    const QString& recId() const { return recId_; }
    std::shared_ptr<Recorder> recorder() const { return rec_; }
    bool micReady() const { return micReady_; }
    const PauseEngine& engine() const { return eng_; }
    PauseEngine& engine() { return eng_; }
    std::shared_ptr<SegmentSession> segmentSession() const { return segSess_; }
    std::shared_ptr<PauseGuessJob> speculativeJob() const { return speculativeJob_; }
    int speculativeDiscards() const { return speculativeDiscards_; }
    std::shared_ptr<FinTimes> finTimes() const { return finT_; }
    const GenBox& genBox() const { return *genBox_; }
    const std::vector<float>& allDb() const { return allDb_; }
    bool tickRunning() const;
    LiveCaption& live() { return *live_; }
    const FinalTranscription& finalTranscription() const { return final_; }
    // Waits until the caption queue has run what was queued before (tests, shutdown).
    void syncCaptionQueue();
    // Waits for the final transcriptions still running (tests, shutdown).
    void waitForFinishes();

signals:
    void phaseChanged();
    void levelChanged();
    void elapsedChanged();
    void captionChanged();
    void lastTextChanged();
    void lastHowChanged();
    void doneLabelChanged();
    void heldNoteChanged();
    void chipLabelChanged();
    void trHintChanged();
    void historyRevChanged();
    void queueCountChanged();
    void warmingChanged();
    void heldNotEditableChanged();
    void heldPastedChanged();
    void heldNoTypingChanged();

private:
    // Published fields and the settings the parts read (Dictation.cpp).
    void setPhase(DictationPhase p);
    void setWarming(bool w);
    void setLevel(float l);
    void setElapsed(double e);
    void setCaption(const QString& c);
    void setTrHint(bool on);
    double pauseLength() const;
    bool soundOn() const;
    int endMode() const;
    void write(const QString& line) const;

    // The start of a recording (DictationStart.cpp).
    void start(double time);

    // Hint flashes and hiding (DictationNotices.cpp).
    void flashHint();
    void hideIfIdle();
    // Files the user is told about once (DictationNotices.cpp).
    enum class FileSubject { history, settings, recording };
    static QString fileProblemText(FileSubject s, const FileProblem& p);
    void tellOnce(FileSubject s, const std::optional<FileProblem>& p);
    // The text of a problem a card shows now: it counts as told.
    QString tellInCard(FileSubject s, const FileProblem& p);
    void showPendingNotice();
    void drainEnded(int sent, int stored, const std::optional<FileProblem>& unreadable);

    // The tick (DictationTick.cpp).
    void stopTick();
    void startBeep();

    // Microphone (DictationMic.cpp).
    void openMic(int gen, std::shared_ptr<Recorder> r);
    void micOpened(int gen, std::shared_ptr<Recorder> r, std::optional<Error> error, const QString& name,
                   const QString& summary, qint64 ms, bool reopen);
    void reopenMic();
    void reopenOnQueue(std::shared_ptr<Recorder> old, int gen, std::shared_ptr<Recorder> fresh);
    void discardTake(std::shared_ptr<Recorder> r, std::optional<QString> keep);
    void retireLiveRecorder();

    // Segments and the speculative request (DictationSegments.cpp).
    void setupSegments(const std::shared_ptr<Recorder>& r);
    void cancelSegments();
    void speculativeStep();

    // Captions (DictationCaptions.cpp).
    void startCaptions(int gen, std::shared_ptr<Recorder> r, double hotAt);
    void applyCaption(int gen, const QString& text);
    void stopCaptions();

    // The end of a recording (DictationFinish.cpp).
    void logSessionEnd(const QString& reason, bool send);

    // Hand-off (DictationHandoff.cpp).
    void insertResult(const QString& text, bool trFailed);
    void showHeld(const QString& text, const QString& note, const DictationInserter::Result& r);
    void showDone(const QString& label, double hideAfter);
    void setLastHow(DictationInserter::Result::How how);
    void setLastText(const QString& text);
    void setHeldNote(const QString& note);
    void setDoneLabel(const QString& label);
    bool storeInHistory(const QString& text);
    void addUnits(const QString& text);
    void playDoneSound();
    void cancelHide();
    void runResendAll();
    void resendDelivered(const QString& joined, const DictationInserter::Result& r);
    // A text handed out that the history could not keep stays with its recording.
    void keepUnstored(const QString& file, const QString& text);

    Env env_;
    FinalTranscription final_;
    QPointer<Dictation> self_;

    DictationPhase phase_;
    float level_ = 0;
    double elapsed_ = 0;
    QString caption_;
    QString lastText_;
    QString lastHow_;
    QString doneLabel_ = QStringLiteral("已送出");
    QString heldNote_;
    std::optional<QString> recOut_;
    std::optional<QString> chipLabel_;
    bool trHint_ = false;
    int historyRev_ = 0;
    int queueCount_ = 0;
    std::optional<RunningApp> recordedApp_;
    QString recMultiline_ = QStringLiteral("1");
    bool warming_ = false;
    double warmAt_ = 0;
    bool warmRetried_ = false;
    double recOpenAt_ = 0;
    std::shared_ptr<Recorder> rec_;
    bool micReady_ = false;
    double hotAt_ = 0;
    std::shared_ptr<GenBox> genBox_ = std::make_shared<GenBox>();
    QTimer* tick_ = nullptr;
    bool ticking_ = false;
    PauseEngine eng_;
    std::vector<float> allDb_;
    std::vector<float> recentDb_;
    float maxDb_ = -160;
    QString routeInfo_;
    double startAt_ = 0;
    QTimer* hideWork_ = nullptr;
    QTimer* heldTimer_ = nullptr;
    double heldDeadline_ = 0;
    double cardSeconds_ = 8;
    bool heldNotEditable_ = true;
    bool heldPasted_ = false;
    bool heldNoTyping_ = false;
    std::shared_ptr<LiveCaption> live_;
    std::vector<SampleSink> pcmSinks_;
    std::shared_ptr<SegmentSession> segSess_;
    std::shared_ptr<PauseGuessJob> speculativeJob_;
    int speculativeDiscards_ = 0;
    std::shared_ptr<FinTimes> finT_ = std::make_shared<FinTimes>();
    std::shared_ptr<TrLast> lastReply_ = std::make_shared<TrLast>();  // the reply that settled the take
    QString recId_;

    bool hotkeyRecording_ = false;
    double hotkeyRecStart_ = 0;

    QString toldHistory_;             // the history's problem the user was told, until it saves
    QString toldSettings_;            // the same for the settings file
    QSet<QString> toldRecordings_;    // recordings the user was told cannot be read
    std::vector<std::pair<FileSubject, QString>> pendingNotices_;  // told when the bar is free

    std::vector<std::shared_ptr<Task>> finishes_;  // final transcriptions (main thread)
    std::vector<std::shared_ptr<Task>> resends_;   // the card's resends (main thread)
    // Every speculative request still running, discarded ones too: their functions use the
    // environment, so the controller must outlive them (main thread).
    std::vector<std::shared_ptr<Task>> speculativeTasks_;
    std::shared_ptr<SerialQueue> captionQueue_;    // "mic.caption"; last, so it drains first
};
