#pragma once
// A scripted stand-in for the audio engine. A FakeAudioSystem hands out engines (its factory()),
// one per start attempt, each following the next script in line (then the default script). Tests
// push buffers through the live tap, post configuration changes, and read the calls made.
#include "platform/audio/AudioEngine.h"

#include <QStringList>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

struct FakeEngineScript {
    AudioFormat output{48000, 1};
    std::optional<AudioFormat> hardware;  // none: same as output
    std::optional<Error> formatError;
    bool formatRaises = false;
    std::optional<Error> tapError;
    bool tapRaises = false;
    std::optional<Error> startError;
    bool startRaises = false;
    double startDelaySec = 0;
    double formatDelaySec = 0;
};

class FakeAudioEngine;

class FakeAudioSystem : public std::enable_shared_from_this<FakeAudioSystem> {
public:
    static std::shared_ptr<FakeAudioSystem> create();

    AudioEngineFactory factory();
    void pushScript(FakeEngineScript script);
    void setDefaultScript(FakeEngineScript script);
    // Changes what the live engines report from now on (a device switch), and with
    // `alsoNewEngines` what engines made later report by default.
    void setCurrentFormat(AudioFormat output, bool alsoNewEngines = true);

    // Calls made on all engines, e.g. "new 1", "format 1", "installTap 1 1024", "start 1",
    // "removeTap 1", "stop 1", "delete 1".
    QStringList calls() const;
    int enginesMade() const;
    int liveEngines() const;
    bool hasLiveTap() const;

    // Hands a buffer to the tap of the live engine that has one (on the caller's thread, which
    // plays the engine's delivery thread); false when no tap is installed.
    bool inject(const float* samples, qint64 frames, AudioFormat format);
    // Posts a configuration change from every live engine; `stopEngine` stops them first, as
    // a device switch does.
    void postConfigurationChange(bool stopEngine);

private:
    friend class FakeAudioEngine;
    FakeAudioSystem() = default;
    FakeEngineScript takeScript();
    void record(const QString& call);

    mutable std::mutex m_;
    std::list<FakeEngineScript> scripts_;
    FakeEngineScript defaultScript_;
    QStringList calls_;
    std::vector<FakeAudioEngine*> live_;
    int made_ = 0;
};

class FakeAudioEngine : public AudioEngine {
public:
    FakeAudioEngine(std::shared_ptr<FakeAudioSystem> system, FakeEngineScript script, int number);
    ~FakeAudioEngine() override;

    Result<AudioFormat> inputOutputFormat() override;
    Result<AudioFormat> inputHardwareFormat() override;
    Status installTap(qint64 bufferFrames, AudioTapBlock block) override;
    void removeTap() override;
    Status start() override;
    void stop() override;
    bool isRunning() const override;
    int observeConfigurationChange(std::function<void()> fn) override;
    void removeConfigurationObserver(int token) override;

    int number() const { return number_; }

private:
    friend class FakeAudioSystem;
    std::shared_ptr<FakeAudioSystem> system_;
    FakeEngineScript script_;
    int number_;
    // guarded by system_->m_
    AudioTapBlock tap_;
    bool running_ = false;
    std::vector<std::pair<int, std::function<void()>>> observers_;
    int nextToken_ = 1;
};
