#pragma once
// Device facts and the default-input listener on the PulseAudio server, over one shared
// connection that is made on first use and remade when the server went away.
#include "platform/audio/AudioDevices.h"

#include <atomic>
#include <map>
#include <mutex>

class PulseConnection;

class PulseAudioDevices : public AudioDevices {
public:
    PulseAudioDevices();
    ~PulseAudioDevices() override;

    Result<std::optional<AudioInputDevice>> defaultInput() override;
    InputDeviceCount countInputDevices() override;
    // Kept while the connection lives: a notice about any source, or a new connection, makes the
    // next call ask again; a server that went away reads as failed without asking.
    InputDeviceCount watchedInputCount() override;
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
    std::atomic<quint64> sourceNotices_{0};  // bumped on the loop thread for every source notice
    // The last watched count, the notices counted before it was asked, and its connection; m_.
    std::optional<InputDeviceCount> watchedCount_;
    quint64 watchedNotices_ = 0;
    std::weak_ptr<PulseConnection> watchedConn_;
    std::mutex listenersLock_;
    std::map<int, Listener> listeners_;
    int nextToken_ = 1;
    bool hasListeners();
};
