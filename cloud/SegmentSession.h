#pragma once
// Listening and cutting for one recording: receives the 16 kHz mono samples, judges every 32 ms
// frame as speech or silence against an adaptive threshold, cuts at natural pauses and hands each
// segment to the uploader; at the end (and at a pause, for the speculative request) it produces
// the part after the segments as a temporary m4a file with its tail-silent flag.
#include "cloud/SegmentCutter.h"
#include "cloud/SegmentUploader.h"
#include "logic/VoiceLevel.h"
#include "platform/foundation/Dispatch.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class AacWriter;

class SegmentSession {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrame = 512;           // 32 ms
    static constexpr int kGateBlock = 800;       // 50 ms
    static constexpr std::size_t kMaxSamples = 2000000;  // 125 s
    static constexpr int kMaxCuts = 18;
    static constexpr int kMinTail = 4800;        // 0.3 s
    static constexpr float kSpeech = 0.35f;

    struct Tail {
        QString file;
        bool silent = false;  // no frame after the tail's first frame was judged speech
    };
    struct TailSamples {
        std::vector<float> samples;
        bool silent = false;
    };

    SegmentSession(bool enabled, QString script, std::shared_ptr<SegmentUploader> uploader);
    ~SegmentSession();
    SegmentSession(const SegmentSession&) = delete;
    SegmentSession& operator=(const SegmentSession&) = delete;

    bool enabled() const { return enabled_; }
    const QString& script() const { return script_; }
    const std::shared_ptr<SegmentUploader>& uploader() const { return uploader_; }

    // The sample sink: called on the audio thread; only appends under the lock and schedules the
    // processing on "seg.session".
    void feed(const float* samples, qsizetype count);
    // The recording ended: later samples are ignored.
    void close();

    // The calls below run on "seg.session" and wait for it; never call them from a job of it.
    // Processes what still waits in the inbox.
    void flush();
    int cutCount();
    std::vector<double> segmentLengths();
    std::vector<int> cuts();
    bool stopped();
    int frames();
    int lastSpeechFrame();
    std::size_t sampleCount();

    // The tail after the last cut (nothing without a cut). It is encoded on "seg.session" while it
    // grows, so only the encoder's last frames are left for the call; a tail shorter than 0.3 s
    // (padded) is encoded on the calling thread. The caller owns the file.
    std::optional<Tail> tailFile();
    // The samples after cut k (k = 0: everything so far); nothing when fewer than k cuts were made.
    std::optional<Tail> speculativeTailFile(int k);
    // The same tails as samples (padded to 0.3 s), for the owner's checks and tests.
    std::optional<TailSamples> lastTailSamples();
    std::optional<TailSamples> tailSamplesAfter(int k);

    // Writes the samples to a new private "seg-<UUID>.m4a" (AAC, 16 kHz mono, 48 kbit/s) in the
    // private temporary folder; nothing for no samples or when writing fails.
    static std::optional<QString> encode(const std::vector<float>& samples);

    // Level of a block in dB: 10·log10 of the mean square, -160 for silence or an empty block.
    static float meanSquareDb(const float* samples, std::size_t count);
    // Speech probability of a frame of level L against threshold T; speech exactly when ≥ 0.35.
    static float speechProbability(float level, float threshold);

private:
    void process();
    void processFrame();
    static std::optional<Tail> encodeTail(const std::optional<TailSamples>& t);
    std::optional<TailSamples> lastTailLocked() const;
    std::optional<TailSamples> tailAfterLocked(int k) const;
    TailSamples padded(std::size_t fromSample, int firstFrame) const;
    // The growing tail's encoder: restarted at every cut, fed after every batch (queue only).
    void restartTailWriter();
    void feedTailWriter();
    void dropTailWriter();

    const bool enabled_;
    const QString script_;
    const std::shared_ptr<SegmentUploader> uploader_;

    std::mutex lock_;  // guards inbox_ and closed_
    std::vector<float> inbox_;
    bool closed_ = false;

    // Used on the queue only.
    std::vector<float> work_;
    SegmentCutter cutter_;
    std::vector<float> pcm_;
    std::vector<float> pendingFrame_;
    std::vector<float> gateBuf_;
    AdaptiveGate gate_;
    int frames_ = 0;
    int lastCut_ = 0;
    int lastSpeechFrame_ = -1;
    std::vector<int> cutList_;
    bool stopped_ = false;
    std::unique_ptr<AacWriter> tailWriter_;
    std::size_t tailFrom_ = 0;     // first sample of the tail the writer holds
    std::size_t tailWritten_ = 0;  // samples of pcm_ handed to it so far

    SerialQueue sq_{QStringLiteral("seg.session")};  // last: drained before the state goes
};
