#pragma once
// Device facts and the default-input listener on the PulseAudio server, over one shared
// connection that is made on first use and remade when the server went away.
#include "platform/audio/AudioDevices.h"

#include <map>
#include <mutex>

class PulseConnection;

class PulseAudioDevices : public AudioDevices {
public:
    PulseAudioDevices();
    ~PulseAudioDevices() override;

    Result<std::optional<AudioInputDevice>> defaultInput() override;
    InputDeviceCount countInputDevices() override;
    int addDefaultInputListener(std::shared_ptr<SerialQueue> queue, std::function<void()> fn) override;
    void removeDefaultInputListener(int token) override;

    struct Listener {
        std::shared_ptr<SerialQueue> queue;
        std::function<void()> fn;
    };

private:
    // The live connection (made or remade as needed); callers keep it while they use it.
    Result<std::shared_ptr<PulseConnection>> connection();
    void watch();  // loop lock held

    // Lock order: m_ before the main-loop lock. The main-loop thread takes only listenersLock_,
    // which is never held while waiting for anything.
    std::mutex m_;  // guards the connection slot
    std::shared_ptr<PulseConnection> conn_;
    bool subscribed_ = false;
    QString lastDefault_;  // loop thread only
    std::mutex listenersLock_;
    std::map<int, Listener> listeners_;
    int nextToken_ = 1;
    bool hasListeners();
};
