#pragma once
// One recording attempt of one dictation: owns the audio engine with its tap, the capture core,
// the take (an AAC m4a in the private temporary folder) and the crash backup. record() starts it
// all through the start sequence on the recorder's own queue; stop() finishes the files. While
// recording, configuration changes of the engine (a switch of the input device) are followed by
// reusing or rebuilding the engine; the capture core, and so the take, carries on.
#include "audio/CaptureCore.h"
#include "audio/StartSeq.h"
#include "platform/audio/AudioDevices.h"
#include "platform/audio/AudioEngine.h"
#include "platform/foundation/Dispatch.h"

#include <QString>
#include <memory>
#include <mutex>
#include <optional>

class Recorder : public std::enable_shared_from_this<Recorder> {
public:
    static inline const QString kErrorDomain = QStringLiteral("rec");
    enum ErrorCode { StartFailed = -1, AlreadyStopped = -2, NoInput = -3, TakeNotFinished = -4 };
    static constexpr int kMaxAttempts = 3;
    static constexpr int kMaxConfigChanges = 8;
    static constexpr double kFirstBufferWatchSec = 2.0;

    using Log = std::function<void(const QString&)>;

    // The engine factory and the device facts default to the system's sound server.
    static std::shared_ptr<Recorder> create(AudioEngineFactory factory = {}, std::shared_ptr<AudioDevices> devices = {});
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts recording and gives the take's path. Runs on queue() (called elsewhere it is run
    // there and waited for). Errors: domain "rec" with -1 (start failed), -2 (already stopped),
    // -3 (no input device), the error's message being the localised description and
    // lastErrorDetail() the reason; or the file system's own error when the take cannot be made.
    Result<QString> record();
    // Any thread: finishes the take and closes the backup (which stays on disk); the engine is
    // torn down afterwards on the queue.
    void stop();
    // Whether the take is a whole, playable file: success once stop() (or the start that met a
    // stop) finished it; the writer's error when finishing it failed (a full disk leaves it cut
    // before its index); -4 (TakeNotFinished) while it is not finished or there is none. Any
    // thread.
    Status takeFinished() const;
    // Input level in dB (-160 without a core or without samples).
    float level() const;

    // Set by the dictation before record().
    void setHotAt(double absoluteTime) { hotAt_ = absoluteTime; }
    void setRecId(std::optional<QString> id) { recId_ = std::move(id); }
    // Set before the recorder's first job runs, read-only afterwards.
    const std::optional<QString>& recId() const { return recId_; }
    double hotAt() const { return hotAt_; }
    void addSink(SampleSink sink);
    // The caption request: kept for a core made later, attached at once to an existing core.
    void setCaptionRequest(std::shared_ptr<SpeechAudioRequest> request);

    std::shared_ptr<SerialQueue> queue() const { return q_; }
    std::optional<QString> url() const;
    double firstAudio() const;
    int cfgCount() const;
    qint64 cfgMs() const;
    bool isStopped() const;
    std::shared_ptr<CaptureCore> core() const;
    // The "detail" of the last error record() gave: the start sequence's reason text.
    std::optional<QString> lastErrorDetail() const;
    // Successful engine starts so far (queue only; tests read it through queue()->sync).
    int generation() const { return gen_; }

    // Where backups live, and the backup of one take.
    static QString backupFolder();
    static QString backupPath(const QString& recId);

    // Seams for tests.
    void setLog(Log log) { log_ = std::move(log); }
    void setBackoffSleep(std::function<void(double)> sleep) { sleep_ = std::move(sleep); }

    // The device probe of the start sequence.
    DeviceProbe probeInput();

private:
    class Step;
    friend class Step;
    Recorder(AudioEngineFactory factory, std::shared_ptr<AudioDevices> devices);

    Status startEngine(const std::shared_ptr<CaptureCore>& core, const QString& suffix);
    void teardown();
    void handleConfigChange();
    void watchFirstBuffer(int generation);
    void noteFirstBuffer(double hotkeyTime);
    Status installTapOn(const std::shared_ptr<CaptureCore>& core);
    void observeEngine();
    std::optional<QString> runStep(const QString& name, const std::function<Status()>& action);
    void write(const QString& line) const;
    Error makeError(int code, const QString& detail);

    mutable std::mutex sl_;
    std::shared_ptr<CaptureCore> core_;
    std::shared_ptr<SpeechAudioRequest> req_;
    bool stopped_ = false;
    std::optional<QString> url_;
    double firstAudio_ = 0;
    int cfgCount_ = 0;
    qint64 cfgMs_ = 0;
    std::vector<SampleSink> sinks_;
    std::optional<QString> lastDetail_;

    // Queue only.
    std::unique_ptr<AudioEngine> engine_;
    bool tapOn_ = false;
    std::optional<int> obs_;
    std::optional<AudioFormat> lastFmt_;
    int gen_ = 0;

    std::shared_ptr<SerialQueue> q_;
    double hotAt_ = 0;
    std::optional<QString> recId_;

    AudioEngineFactory factory_;
    std::shared_ptr<AudioDevices> devices_;
    Log log_;
    std::function<void(double)> sleep_;
};
