#pragma once
// The dictation road, built and connected in one place: the global hotkey starts and ends a
// recording on the dictation controller, the controller records through real recorders, shows
// the floating bar, sends the take, hands the text to delivery (or keeps it on the held card),
// and the queue's senders (the resend card, the background drain, the recent list's actions)
// share one in-flight set with the finish.
//
// The composition root makes one road at launch, after the application object, and keeps it for
// the life of the program. The whole-road session test builds the same class.
//
// Construction: DictationRoad(DictationRoad::Parts{...}). Every reference in Parts must outlive
// the road. The road owns the in-flight set, the resend service, the inserter, the controller and
// the bar. It does not start the hotkey listener (start() does), does not set
// Dictation::setShared, and runs no timer of its own: the shell calls drainQueue(stop) at launch and
// on its 30-second timer, and cleanQueue() at launch.
#include <QObject>

#include <memory>
#include <stop_token>

class Accessibility;
class AudioDevices;
class CloudClient;
class Defaults;
class DictHistory;
class Dictation;
class DictationGates;
class Hotkey;
class Inserter;
class OverlayOnDemand;
class Pasteboard;
class ViewEngine;
class QueueInFlight;
class QueueResend;
class QueueStore;
class SoundPlayer;
class SpeechRecognizer;
class UpdateManager;
class Usage;
class Workspace;

class DictationRoad : public QObject {
    Q_OBJECT
public:
    struct Parts {
        CloudClient& cloud;            // the service client
        Defaults& defaults;            // the settings store
        Usage& usage;                  // the service status and today's units
        QueueStore& queue;             // the resend queue folder
        DictHistory& history;          // the recent-dictation history
        Hotkey& hotkey;                // the global Control hotkey
        Workspace& workspace;          // front application and activation
        Accessibility& accessibility;  // focus probe and insert
        Pasteboard& pasteboard;        // paste and the held card's copy
        ViewEngine& views;             // the QML engine of our views, made on demand
        SoundPlayer* sound = nullptr;  // start, end and done sounds; none: silent
        DictationGates* gates = nullptr;  // minimum build and microphone gates; none: open
        SpeechRecognizer* speech = nullptr;  // none: the platform's (unavailable on Linux)
        std::shared_ptr<AudioDevices> devices = {};  // the sound server's device facts; none: a connection of its own
        UpdateManager* updates = nullptr;  // told after every phase change whether a dictation is busy
    };

    explicit DictationRoad(Parts parts, QObject* parent = nullptr);
    ~DictationRoad() override;

    // Starts the hotkey listener (main thread).
    void start();
    // The background drain of the queue (at launch after the first status refresh, and on the
    // shell's timer), on the calling worker: it returns once the drain is over and its end is
    // posted to the main thread, so what the caller does next (the launch's queue count and
    // pending-resend card) comes after it. `send` false: no request, only the texts handed out
    // before go into the history.
    void drainQueue(std::stop_token stop, bool send = true);
    // Prunes the queue and sweeps orphan sidecars (at launch).
    void cleanQueue();

    Dictation& dictation() const { return *dictation_; }
    // The floating bar, whose window exists only while it is needed.
    OverlayOnDemand& bar() const { return *overlay_; }
    // The recent list's actions (resend one file, clear all, the queued recordings).
    QueueResend& resend() const { return *resend_; }
    QueueInFlight& inFlight() const { return *inFlight_; }
    Inserter& inserter() const { return *inserter_; }

private:
    class InserterBridge;
    class OverlayBridge;

    Parts parts_;
    std::unique_ptr<QueueInFlight> inFlight_;
    std::unique_ptr<QueueResend> resend_;
    std::unique_ptr<Inserter> inserter_;
    std::unique_ptr<InserterBridge> bridge_;
    std::unique_ptr<OverlayBridge> overlayBridge_;
    std::unique_ptr<Dictation> dictation_;
    std::unique_ptr<OverlayOnDemand> overlay_;
};
