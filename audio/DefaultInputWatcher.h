#pragma once
// For the program's whole life, one log line per change of the system's default input device,
// with whether a default input exists and how many input devices there are.
#include "platform/audio/AudioDevices.h"
#include "platform/foundation/Dispatch.h"

#include <functional>
#include <memory>

namespace DefaultInputWatcher {

// The serial queue "mic.defaultin" on which change notifications are delivered; made on first
// use and kept for the life of the process.
std::shared_ptr<SerialQueue> defaultInputQueue();

// The listener's body (on defaultInputQueue): logs the change, or nothing when a query failed.
void logDefaultInputChange(AudioDevices& devices, const std::function<void(const QString&)>& log);
void logDefaultInputChange();

// Input devices present; `failed` instead of a partial number. Any thread.
InputDeviceCount countInputDevices();

// Registers the listener once (launch); later calls do nothing. False when it could not be
// registered (no sound server).
bool start();

}
