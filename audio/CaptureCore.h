#pragma once
// One recording attempt's capture: every microphone buffer (tap thread, device format) is
// converted to 16 kHz mono float, metered, counted, written to the take (AAC m4a) and its backup
// (CAF) on the write queue "rec.write", handed to the sample sinks and fed to the caption request
// (or kept in a bounded preroll until one is attached).
#include "audio/CafSide.h"
#include "audio/LevelMeter.h"
#include "audio/SpeechAudioRequest.h"
#include "platform/audio/AudioEngine.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/AacWriter.h"
#include "platform/media/Resampler.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// 16 kHz mono samples of one converted buffer. Called on the tap thread with the core's lock
// held: copy what you keep, never call back into the core.
using SampleSink = std::function<void(const float* samples, qint64 count)>;

class CaptureCore {
public:
    static constexpr int kTargetRate = 16000;
    static constexpr int kTakeBitRate = 48000;
    static constexpr int kPrerollMax = 200;
    static constexpr double kBackupMaxSeconds = 600;

    // Fails with the file error when the take cannot be created. Without a backup path, or when
    // the backup cannot be created, the recording runs without backup.
    static Result<std::shared_ptr<CaptureCore>> create(const QString& takePath, const std::optional<QString>& backupPath,
                                                       CafSide::Log log, double maxBackupSeconds = kBackupMaxSeconds);
    ~CaptureCore();
    CaptureCore(const CaptureCore&) = delete;
    CaptureCore& operator=(const CaptureCore&) = delete;

    // Builds the converter for a known input format; false when none can be made.
    bool prepare(AudioFormat format);
    // Attaches the caption request (handing it the preroll, oldest first) or detaches (none).
    void attach(std::shared_ptr<SpeechAudioRequest> request);
    // The tap's only action.
    void ingest(const AudioBuffer& buffer);
    // Ends the core: later buffers are ignored; returns once the take is finished and the backup
    // closed (it stays on disk).
    void close();
    // How the take's file was finished, once close() did it: an error when the file could not be
    // written whole (a full disk), which leaves it cut before its index, not playable. None while
    // the core is open.
    std::optional<Status> finished() const;

    // Set before the engine starts.
    void addSink(SampleSink sink);
    void setOnFirst(std::function<void()> fn) { onFirst_ = std::move(fn); }

    const QString& takePath() const { return url_; }
    qint64 frames() const;
    float levelDb() const;
    int fmtRebuilds() const;
    bool isClosed() const;
    int prerollCount() const;
    bool hasBackup() const { return caf_ != nullptr; }
    // The backup writer; read it only after close() (it belongs to the write queue until then).
    const CafSide* backup() const { return caf_.get(); }
    // Runs on the write queue after everything queued so far (tests, benchmarks).
    void syncWrites() { wq_.sync([] {}); }

private:
    CaptureCore();

    QString url_;
    SerialQueue wq_;
    std::unique_ptr<AacWriter> file_;  // write queue only
    std::unique_ptr<CafSide> caf_;     // write queue only after creation

    mutable std::mutex lock_;
    LevelMeter meter_;
    std::unique_ptr<Resampler> conv_;
    double inRate_ = 16000;
    int inCh_ = 1;
    int fmtRebuilds_ = 0;
    bool closed_ = false;
    std::optional<Status> finished_;
    qint64 frames_ = 0;
    std::shared_ptr<SpeechAudioRequest> req_;
    std::vector<ConvertedBuffer> preroll_;
    bool gotFirst_ = false;
    std::vector<SampleSink> sinks_;
    std::vector<float> scratch_;

    std::function<void()> onFirst_;
};
