#pragma once
// For the program's whole life, one log line per change of the system's default input device,
// with whether a default input exists and how many input devices there are. The composition root
// makes one and starts it at launch.
#include "platform/audio/AudioDevices.h"
#include "platform/foundation/Dispatch.h"

#include <functional>
#include <memory>
#include <mutex>

class DefaultInputWatcher {
public:
    using Log = std::function<void(const QString&)>;

    DefaultInputWatcher(std::shared_ptr<AudioDevices> devices, Log log);
    // Removes the listener; a change notification already queued still finishes first.
    ~DefaultInputWatcher();
    DefaultInputWatcher(const DefaultInputWatcher&) = delete;
    DefaultInputWatcher& operator=(const DefaultInputWatcher&) = delete;

    // Registers the listener once; later calls do nothing. False when it could not be registered
    // (no sound server).
    bool start();

    // The serial queue "mic.defaultin" on which change notifications are delivered.
    const std::shared_ptr<SerialQueue>& defaultInputQueue() const { return queue_; }

    // The listener's body (on the queue): logs the change, or nothing when a query failed.
    static void logDefaultInputChange(AudioDevices& devices, const Log& log);

private:
    const std::shared_ptr<AudioDevices> devices_;
    const Log log_;
    const std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>(QStringLiteral("mic.defaultin"));
    std::mutex lock_;
    int token_ = -1;
};
