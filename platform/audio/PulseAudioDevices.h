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
    Result<PulseConnection*> connection();
    void watch();  // loop lock held

    std::mutex m_;  // guards the connection slot and the listeners
    std::unique_ptr<PulseConnection> conn_;
    bool subscribed_ = false;
    QString lastDefault_;  // loop thread only
    std::map<int, Listener> listeners_;
    int nextToken_ = 1;
};
